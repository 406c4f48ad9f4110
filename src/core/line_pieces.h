// Where a long line may be cut into pieces that are segmented one at a
// time, each as if it were a line of its own, with the words of the whole
// line: a place that no word, no rule and no best route reaches across.
//
// With segment's rules, such a place is the end of a run that the rules
// cut out as a word (Latin letters and digits, a number with its unit, a
// year in Chinese numerals, a repeated mark), or of a run of white space:
// the pieces between the runs are cut and their words joined each on its
// own, the scan starts afresh after a run, and a run's end depends on at
// most kRunLookahead code points after it, but where a year may go on. Without the rules (plain),
// the text is divided at its separators, and a separator other than white space is a word of its
// own, after which the division starts afresh. Either way the line has a word before the place,
// which the output of the piece after it counts on: with the rules, every code point but white
// space comes out in a word, or in a piece or run that gives one.
#pragma once

#include <cstdint>
#include <vector>

#include "core/char_classes.h"
#include "core/grapheme_break.h"
#include "core/segment_rules.h"

namespace kavro {

// How many code points after a run's end the rules read to end it there.
constexpr int32_t kRunLookahead = 5;
constexpr CodePoint kYear = 0x5E74;  // 年

// The last place p of t[0..n), with 0 < p < n, where a line that goes on
// after t[n - 1] may be cut, t[0] being where the line or a piece of it
// begins (`words_before`: a piece, after which the line has words); -1
// when there is none. Throws std::bad_alloc.
template <typename Char>
int64_t last_cut_point(const Char* t, int32_t n, bool plain, bool words_before) {
  if (plain) {
    for (int32_t p = n - 1; p > 0; --p) {
      const CodePoint c = t[p - 1];
      if (is_separator(c) && !is_white_space(c)) return p;
    }
    return -1;
  }
  // A run is known to end where it ends only when the code points after it
  // that a rule reads are at hand: two for 年 before 代 and a decimal point
  // before a digit, five for a group of thousands (a separator, three
  // digits and the code point after them). A year in Chinese numerals
  // reads any number of them before its 年: a run that ends in a numeral
  // before another numeral or 年 (○○ before 二○○一年) may be a year's part.
  // Nor is a place inside a grapheme cluster one, whose words are joined.
  std::vector<uint8_t> boundaries;
  const bool clusters = grapheme::needs_clusters(t, n);
  if (clusters) grapheme::find_boundaries(t, n, boundaries);
  const auto boundary = [&](int32_t p) { return !clusters || boundaries[p] != 0; };
  int64_t last = -1;
  const auto word = [&](int32_t, int32_t end) {
    if (end + kRunLookahead <= n && boundary(end) &&
        !(rules::is_year_numeral(t[end - 1]) &&
          (rules::is_year_numeral(t[end]) || t[end] == kYear))) {
      last = end;
    }
    return true;
  };
  const auto piece = [](int32_t, int32_t) { return true; };
  rules::divide_by_rules(t, n, word, piece);
  // Every white space is in a run of it that the rules cut out; one ends
  // where a code point of another kind follows.
  int32_t first_word = 0;  // the first code point that is no white space
  while (first_word < n && rules::is_space(t[first_word])) ++first_word;
  const int32_t from = words_before ? 1 : first_word + 1;
  for (int32_t p = n - 1; p > last && p >= from; --p) {
    if (rules::is_space(t[p - 1]) && !rules::is_space(t[p]) && boundary(p)) return p;
  }
  return last;
}

}  // namespace kavro
