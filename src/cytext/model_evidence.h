// What the dictionary and the default mode tell a character model of each
// character of a line (tagging::Evidence): the longest dictionary words that
// begin, end and hold it, read off the index, and its tag in the words that
// segment's rules and the best route give the line.
//
// Use it with an index taken for the call (taken_index.cpp), with or
// without the GIL: it reads the index and the code points alone.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/char_tagger.h"
#include "core/dictionary_index.h"
#include "core/route.h"
#include "core/word_rules.h"

namespace kavro {
namespace cytext {

class LineEvidence {
 public:
  LineEvidence(const DictionaryIndex& index, double log_total)
      : index_(index), log_total_(log_total) {}
  // The evidence of t[0..n), in out[0..n). Throws std::bad_alloc.
  void of(const uint32_t* t, int32_t n, std::vector<tagging::Evidence>& out) {
    cut(t, n);
    of_cut(t, n, out);
  }
  // The two halves of of(): the default mode's words of t[0..n) (words()),
  // then the evidence of the line cut last. Throw std::bad_alloc.
  void cut(const uint32_t* t, int32_t n);
  void of_cut(const uint32_t* t, int32_t n, std::vector<tagging::Evidence>& out) const;
  // The default mode's words of the last line given to of(), as (from, to).
  const std::vector<std::pair<int32_t, int32_t>>& words() const { return words_; }

 private:
  const DictionaryIndex& index_;
  double log_total_;
  Route route_;
  rules::JoinScratch join_;
  std::vector<std::pair<int32_t, int32_t>> words_;
};

// The evidence of the runs of single ideographs of a line, which is all a
// model of the runs reads: the dictionary's walks from each start of the
// line at most once, and only as far as its last run (the default mode's
// words of a run being words of one, their cut evidence needs no words).
//
// Use it for one line at a time, its runs in order.
class RunEvidence {
 public:
  explicit RunEvidence(const DictionaryIndex& index) : index_(index) {}
  // A line of n code points is next.
  void begin_line(int32_t n);
  // The evidence of the line t[0..n) at each character before `to` that is
  // a word of one ideograph in the default mode's words: valid there, and
  // the same as LineEvidence's, until the next begin_line. Throws
  // std::bad_alloc.
  const tagging::Evidence* before(const uint32_t* t, int32_t to);

 private:
  // The walks from the starts from walked_ to `to`, the filter's first.
  template <bool kLarge>
  void walks(const uint32_t* t, int32_t to);

  const DictionaryIndex& index_;
  std::vector<tagging::Evidence> ev_;
  std::vector<uint32_t> ahead_;  // begin_walks's scratch
  int32_t n_ = 0;
  int32_t walked_ = 0;  // the walks from the starts before it are done
  bool started_ = false;
};

}  // namespace cytext
}  // namespace kavro
