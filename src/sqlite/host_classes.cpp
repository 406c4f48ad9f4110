// The character classes beyond ASCII that the core asks of its host
// (core/char_classes.h), for the SQLite extension, which has no
// interpreter: the ranges of str.isalnum and str.isspace in char_table.h.
#include <algorithm>
#include <iterator>

#include "core/char_classes.h"
#include "sqlite/char_table.h"

namespace kavro {

namespace {

template <size_t N>
bool in_ranges(const sqlite::CodeRange (&ranges)[N], CodePoint c) {
  const auto* end = std::end(ranges);
  const auto* r = std::upper_bound(std::begin(ranges), end, c,
                                   [](CodePoint x, const auto& range) { return x < range.first; });
  return r != std::begin(ranges) && c <= (r - 1)->last;
}

}  // namespace

bool host_is_space(CodePoint c) { return in_ranges(sqlite::kSpaceRanges, c); }

bool host_is_alnum(CodePoint c) { return in_ranges(sqlite::kAlnumRanges, c); }

}  // namespace kavro
