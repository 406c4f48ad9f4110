// What the dictionary and the default mode tell a character model of each
// character of a line (tagging::Evidence): the longest dictionary words that
// begin, end and hold it, read off the index, and its tag in the words that
// segment's rules and the best route give the line.
//
// Use it with an index taken for the call (taken_index.cpp), with or
// without the GIL: it reads the index and the code points alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/char_tagger.h"
#include "core/dictionary_index.h"
#include "core/index_walk.h"
#include "core/platform.h"
#include "core/route.h"
#include "core/word_rules.h"

namespace kavro {
namespace cytext {

// What the dictionary tells of the characters from t[k] on, by the words
// that begin at k: the longest that begins there, the longest that ends at
// each character it reaches, and the inside of the longest of them, each
// raised in out[] where it is longer than what the walks before told. With
// kFiltered, `walk` is what begin_walks gave for start k, which lets the
// walk stop where no key goes on before it reads the trie.
template <bool kFiltered, typename Char>
KAVRO_ALWAYS_INLINE void walk_from(const DictionaryIndex& index, const Char* t, int32_t n,
                                   int32_t k, uint32_t node, uint32_t walk,
                                   tagging::Evidence* out) {
  using tagging::Evidence;
  using tagging::length_bucket;
  if (node == 0) return;
  Evidence& e = out[k];
  if (index.value_class(node) == kPositive) {
    e.begins = std::max<uint8_t>(e.begins, 1);
    e.ends = std::max<uint8_t>(e.ends, 1);
  }
  int32_t longest = k;
  walk_on<kFiltered>(index, t, n, k, node, walk, [&](int32_t x, uint32_t) {
    const uint8_t b = length_bucket(x - k + 1);
    e.begins = std::max(e.begins, b);
    Evidence& last = out[x];
    last.ends = std::max(last.ends, b);
    longest = x;
  });
  // The longest word from k holds every shorter one's inside, with a
  // bucket no smaller: one pass over it, as long as the walk was.
  const uint8_t b = length_bucket(longest - k + 1);
  for (int32_t i = k + 1; i < longest; ++i) out[i].inside = std::max(out[i].inside, b);
}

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
  // The evidence of the line t[0..n) at each character of the run
  // [from, to) and of the runs before it, each a word of one ideograph in
  // the default mode's words: valid there, and the same as LineEvidence's,
  // until the next begin_line. Throws std::bad_alloc.
  template <typename Char>
  const tagging::Evidence* of_run(const Char* t, int32_t from, int32_t to) {
    if (!started_) {
      // The line's first run: every character taken for a word of one
      // ideograph of the default mode, as those of runs are.
      ev_.assign(static_cast<size_t>(n_), tagging::Evidence{});
      started_ = true;
    }
    // The walks that reach a character start at or before it, within the
    // longest key: those from before the last call's end were walked for
    // it, those from further back reach no character of the run.
    const int32_t reach = static_cast<int32_t>(std::min<uint32_t>(
        std::max<uint32_t>(index_.longest_key(), 1), static_cast<uint32_t>(from) + 1));
    walked_ = std::max(walked_, from - reach + 1);
    if (walked_ < to) {
      if (index_.large()) {
        walks<true>(t, to);
      } else {
        walks<false>(t, to);
      }
    }
    return ev_.data();
  }

 private:
  // The walks from the starts from walked_ to `to`, the filter's first.
  template <bool kLarge, typename Char>
  void walks(const Char* t, int32_t to) {
    while (walked_ < to) {
      const int32_t count = std::min(to - walked_, DictionaryIndex::kWalkRun);
      // The filter's words of a start read the two code points after it.
      const int32_t ahead = std::min(n_ - walked_, count + 2);
      const uint32_t* words = index_.begin_walks<kLarge>(t + walked_, ahead, ahead_);
      for (int32_t k = 0; k < count; ++k) {
        const int32_t at = walked_ + k;
        walk_from<true>(index_, t, n_, at, index_.first<kLarge>(t[at]), words[k], ev_.data());
      }
      walked_ += count;
    }
  }

  const DictionaryIndex& index_;
  std::vector<tagging::Evidence> ev_;
  std::vector<uint32_t> ahead_;  // begin_walks's scratch
  int32_t n_ = 0;
  int32_t walked_ = 0;  // the walks from the starts before it are done
  bool started_ = false;
};

}  // namespace cytext
}  // namespace kavro
