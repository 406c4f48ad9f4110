// Recovering the ideographs that no word covers: in "all" and "search",
// each segmented ideograph of a piece that is in none of its words is a
// word of its own, at its place in their order (by start). Both the
// whole-text walks (whole_text.h) and segment's way through a segmenter's
// own cut (cytext/segment_entry.cpp) place them so.
//
// When to use it: with the words of one piece in order of their starts
// (each start at or after the one before), told as they come: lost(end)
// before a word that starts at `end` gives the places before it that no
// word before it reaches, then word(from, to) takes the word in. lost(end of
// the piece) gives the rest.
#pragma once

#include <algorithm>
#include <cstddef>

#include "core/ideograph_range.h"

namespace kavro {

class LostIdeographs {
 public:
  // A piece that begins at `from`.
  void begin(ptrdiff_t from) {
    done_ = from;
    reach_ = from;
  }
  // found(p) for each place p before `end`, in order, where at(p) is a
  // segmented ideograph that no word reaches: a place before a word's
  // start that no word before it reaches is in none. False as soon as
  // found returns false.
  template <typename At, typename Found>
  bool lost(ptrdiff_t end, At&& at, Found&& found) {
    for (ptrdiff_t p = std::max(done_, reach_); p < end; ++p) {
      if (is_segmented_ideograph(at(p)) && !found(p)) return false;
    }
    done_ = std::max(done_, end);
    return true;
  }
  // A word of the piece, [from, to), after lost(from).
  void word(ptrdiff_t to) { reach_ = std::max(reach_, to); }

 private:
  ptrdiff_t done_ = 0;   // the places before it are told
  ptrdiff_t reach_ = 0;  // the end of the piece's words so far
};

}  // namespace kavro
