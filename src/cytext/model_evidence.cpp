#include "cytext/model_evidence.h"

#include <algorithm>

#include "core/index_walk.h"
#include "core/platform.h"
#include "core/whole_text.h"

namespace kavro {
namespace cytext {

namespace {

// The default mode's words, gathered.
struct WordList {
  std::vector<std::pair<int32_t, int32_t>>& words;
  template <typename Char>
  void word(const Char*, int32_t from, int32_t to, uint32_t) {
    words.emplace_back(from, to);
  }
};

// What the dictionary tells of the characters from t[k] on, by the words
// that begin at k: the longest that begins there, the longest that ends at
// each character it reaches, and the inside of the longest of them, each
// raised in out[] where it is longer than what the walks before told. With
// kFiltered, `walk` is what begin_walks gave for start k, which lets the
// walk stop where no key goes on before it reads the trie.
template <bool kFiltered>
KAVRO_ALWAYS_INLINE void walk_from(const DictionaryIndex& index, const uint32_t* t, int32_t n,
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

}  // namespace

void LineEvidence::cut(const uint32_t* t, int32_t n) {
  words_.clear();
  WordList sink{words_};
  WordWalker<WordList> walker(index_, log_total_, CutMode::max, /*plain=*/false, sink, route_,
                              join_);
  walker.line(t, n);
}

void LineEvidence::of_cut(const uint32_t* t, int32_t n, std::vector<tagging::Evidence>& out) const {
  using tagging::Evidence;
  using tagging::length_bucket;
  out.assign(static_cast<size_t>(n), Evidence{});
  for (const auto& w : words_) {
    const uint8_t length = tagging::length_bucket(w.second - w.first);
    for (int32_t i = w.first; i < w.second; ++i) out[static_cast<size_t>(i)].cut_length = length;
    if (w.second - w.first == 1) {
      out[static_cast<size_t>(w.first)].cut = tagging::kSingle;
      continue;
    }
    out[static_cast<size_t>(w.first)].cut = tagging::kBegin;
    for (int32_t i = w.first + 1; i + 1 < w.second; ++i) {
      out[static_cast<size_t>(i)].cut = tagging::kMiddle;
    }
    out[static_cast<size_t>(w.second - 1)].cut = tagging::kEnd;
  }
  for (int32_t k = 0; k < n; ++k)
    walk_from<false>(index_, t, n, k, index_.first(t[k]), 0, out.data());
}

void RunEvidence::begin_line(int32_t n) {
  n_ = n;
  walked_ = 0;
  started_ = false;
}

const tagging::Evidence* RunEvidence::before(const uint32_t* t, int32_t to) {
  if (!started_) {
    // The line's first run: every character taken for a word of one
    // ideograph of the default mode, as those of runs are.
    ev_.assign(static_cast<size_t>(n_), tagging::Evidence{});
    started_ = true;
  }
  // The walks that reach a character start at or before it: those from
  // before the last call's end were walked for it.
  if (walked_ < to) {
    if (index_.large()) {
      walks<true>(t, to);
    } else {
      walks<false>(t, to);
    }
  }
  return ev_.data();
}

template <bool kLarge>
void RunEvidence::walks(const uint32_t* t, int32_t to) {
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

}  // namespace cytext
}  // namespace kavro
