// A block of text as the core reads it: a range of code units of one
// width (1, 2 or 4 bytes, as a str of CPython stores them, or as a decoder
// fills them), with no object behind it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ideograph_range.h"
#include "core/platform.h"

namespace kavro {

using CodePoint = uint32_t;

struct TextSpan {
  int width = 1;  // bytes of a code unit: 1, 2 or 4
  const void* data = nullptr;
  ptrdiff_t start = 0;
  ptrdiff_t length = 0;

  // Inline in every caller, as the loops over a block read it at each step.
  KAVRO_ALWAYS_INLINE CodePoint at(ptrdiff_t i) const {
    return width == 1   ? static_cast<const uint8_t*>(data)[start + i]
           : width == 2 ? static_cast<const uint16_t*>(data)[start + i]
                        : static_cast<const uint32_t*>(data)[start + i];
  }
};

// Calls f with a pointer to the block's first code unit, of its own width,
// so that a loop over the block reads them directly.
template <typename F>
decltype(auto) with_code_units(const TextSpan& text, F&& f) {
  switch (text.width) {
    case 1:
      return f(static_cast<const uint8_t*>(text.data) + text.start);
    case 2:
      return f(static_cast<const uint16_t*>(text.data) + text.start);
    default:
      return f(static_cast<const uint32_t*>(text.data) + text.start);
  }
}

// Whether the code points t[from, to) hold a segmented ideograph.
template <typename Char>
bool holds_segmented_ideograph(const Char* t, ptrdiff_t from, ptrdiff_t to) {
  for (ptrdiff_t i = from; i < to; ++i) {
    if (is_segmented_ideograph(t[i])) return true;
  }
  return false;
}
inline bool holds_segmented_ideograph(const TextSpan& text, ptrdiff_t from, ptrdiff_t to) {
  return with_code_units(text,
                         [&](const auto* t) { return holds_segmented_ideograph(t, from, to); });
}

}  // namespace kavro
