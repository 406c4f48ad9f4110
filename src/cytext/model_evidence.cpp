/*
 * Walks a line in the default mode to collect its words, then turns them and the dictionary walks
 * into evidence for each character. of_cut reads the words cut left, so both need the same line.
 */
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
    // A word [2, 5) gets kBegin at 2, kMiddle at 3, kEnd at 4; with two characters the loop is
    // empty.
    out[static_cast<size_t>(w.first)].cut = tagging::kBegin;
    for (int32_t i = w.first + 1; i + 1 < w.second; ++i) {
      out[static_cast<size_t>(i)].cut = tagging::kMiddle;
    }
    out[static_cast<size_t>(w.second - 1)].cut = tagging::kEnd;
  }
  // These walks only raise begins, ends and inside, so the cut fields set above stay.
  for (int32_t k = 0; k < n; ++k)
    walk_from<false>(index_, t, n, k, index_.first(t[k]), 0, out.data());
}

void RunEvidence::begin_line(int32_t n) {
  n_ = n;
  walked_ = 0;
  // Leaves ev_ stale: of_run refills it at the line's first run, so a line without runs skips that
  // cost.
  started_ = false;
}

}  // namespace cytext
}  // namespace kavro
