// Where a long line may be cut into pieces that are segmented one at a
// time, each as if it were a line of its own, with the words of the whole
// line: a place that no word, no rule and no best route reaches across.
//
// With segment's rules, such a place is the end of a run that the rules
// cut out as a word (Latin letters and digits, a number with its unit, a
// year in Chinese numerals, a repeated mark): the pieces between the runs
// are cut and their words joined each on its own, the scan starts afresh
// after a run, and a run's end depends on at most the two code points
// after it. Without the rules (plain), the text is divided at its
// separators, and a separator other than white space is a word of its
// own, after which the division starts afresh. Either way a word comes
// just before the place, which the output of the piece after it counts on.
#pragma once

#include <cstdint>

#include "segment_rules.h"
#include "text_view.h"

namespace kavro {

// The last place p of t[0..n), with 0 < p < n, where a line that goes on
// after t[n - 1] may be cut, t[0] being where the line or a piece of it
// begins; -1 when there is none.
template <typename Char>
int64_t last_cut_point(const Char* t, int32_t n, bool plain) {
  if (plain) {
    for (int32_t p = n - 1; p > 0; --p) {
      const Py_UCS4 c = t[p - 1];
      if (is_separator(c) && !is_white_space(c)) return p;
    }
    return -1;
  }
  // A run is known to end where it ends only when the two code points
  // after it are at hand (for 年 before 代, and a decimal point before a
  // digit).
  int64_t last = -1;
  const auto word = [&](int32_t, int32_t end) {
    if (end + 2 <= n) last = end;
    return true;
  };
  const auto piece = [](int32_t, int32_t) { return true; };
  rules::divide_by_rules(t, n, word, piece);
  return last;
}

}  // namespace kavro
