// segment's words with no boundary inside a grapheme cluster: a sink that
// takes a walk's words of a text with clusters (grapheme_break.h) and hands
// them on with each word's start moved back to the start of its first
// cluster and its end on to the end of its last, so that the marks, joiners
// and selectors go with the word that holds their base.
//
// Use it for the words of one line or text, in the order segment gives
// them, and call finish() after the last. In "max" the words follow one
// another: two that come to share a cluster are one word. In "all" and
// "search" they overlap: a word that comes to be the one before it again
// is dropped. tests/grapheme_model.py does the same for the rules' model.
#pragma once

#include <cstdint>
#include <vector>

#include "core/cut_mode.h"
#include "core/grapheme_break.h"

namespace kavro {

template <typename Sink>
class ClusterWords {
 public:
  // `boundaries` are those of the text the words are of (find_boundaries),
  // kept by the caller until finish().
  ClusterWords(Sink& sink, const std::vector<uint8_t>& boundaries, CutMode mode)
      : sink_(sink), at_(boundaries), follow_(mode == CutMode::max) {}

  bool boundary(int32_t p) const { return at_[static_cast<size_t>(p)] != 0; }

  template <typename Char>
  void word(const Char* t, int32_t from, int32_t to, uint32_t node) {
    int32_t start = from, end = to;
    while (!boundary(start)) --start;
    while (!boundary(end)) ++end;
    if (start != from || end != to) node = 0;  // no longer the index's word
    if (held_) {
      if (follow_ && start < end_) {
        if (end > end_) end_ = end;
        node_ = 0;
        return;
      }
      if (!follow_ && start == start_ && end == end_) return;
      sink_.word(t, start_, end_, node_);
    }
    held_ = true;
    start_ = start;
    end_ = end;
    node_ = node;
  }

  // The last word to the sink.
  template <typename Char>
  void finish(const Char* t) {
    if (held_) sink_.word(t, start_, end_, node_);
    held_ = false;
  }

 private:
  Sink& sink_;
  const std::vector<uint8_t>& at_;
  const bool follow_;
  // The word held back, which the next one may join or repeat.
  bool held_ = false;
  int32_t start_ = 0, end_ = 0;
  uint32_t node_ = 0;
};

// Whether a walk whose words go to `sink` may stop at p: anywhere, but
// inside a cluster when the words go through ClusterWords.
template <typename Sink>
bool may_stop_at(const Sink&, int32_t) {
  return true;
}
template <typename Sink>
bool may_stop_at(const ClusterWords<Sink>& words, int32_t p) {
  return words.boundary(p);
}

template <typename Sink>
struct IsClusterWords {
  static constexpr bool value = false;
};
template <typename Sink>
struct IsClusterWords<ClusterWords<Sink>> {
  static constexpr bool value = true;
};

}  // namespace kavro
