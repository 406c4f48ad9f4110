// Counting the words of a walk: each distinct word once, with how often it
// occurs, where it first does, and, when asked, which word comes at each
// place in turn.
//
// Use it as the sink of a WordWalker (whole_text.h) where the counts of
// the words are wanted and not the words one by one (keywords): no word
// becomes an object, and a word that the index names (its node) is found
// by that number without its code points being read again. Nothing here
// touches a Python object. It throws std::bad_alloc.
#pragma once

#include <cstdint>
#include <vector>

#include "core/platform.h"

namespace kavro {

class WordCounts {
 public:
  // A distinct word: its first place, [from, to) in code points of the
  // whole text, and the node that named it in the last piece where one
  // did (0 for none).
  struct Word {
    int64_t from;
    int64_t to;
    uint32_t node;
    uint32_t piece;  // where `node` was seen
  };

  // With `order`, the number of each word in turn is kept too. The tables
  // start with room for the distinct words of a text of `length` code
  // points as a text has them (a fifth of its length or so), within bounds.
  WordCounts(bool order, int64_t length) : order_(order) {
    const int64_t expected = length / 4;
    while (first_size_ < kMostFirstSize && static_cast<int64_t>(first_size_) < expected) {
      first_size_ *= 2;
    }
    by_text_.first_size = first_size_;
    by_node_.first_size = first_size_;
  }

  // The next words' places count from `base` (the walk's text pointer is
  // the whole text's plus `base`), and their nodes are those of an index
  // taken anew, in which a node may name another word than in the one
  // before.
  void start_piece(int64_t base) {
    base_ = base;
    by_node_.clear();
    ++piece_;
  }
  // The node of a word in the index of the piece walked last, or 0.
  uint32_t last_node(const Word& w) const { return w.piece == piece_ ? w.node : 0; }

  template <typename Char>
  KAVRO_ALWAYS_INLINE void word(const Char* t, int32_t from, int32_t to, uint32_t node) {
    uint32_t number;
    if (node != 0) {
      uint32_t* slot = by_node_.slot(node);
      if (*slot == kNone) {
        *slot = by_text(t, from, to);
        words_[*slot].node = node;
        words_[*slot].piece = piece_;
      }
      number = *slot;
    } else {
      number = by_text(t, from, to);
    }
    ++counts_[number];
    if (order_) sequence_.push_back(number);
  }

  // The distinct words in the order in which they first occur.
  const std::vector<Word>& words() const { return words_; }
  // How often each occurs (a text has fewer than 2^31 code points).
  const std::vector<uint32_t>& counts() const { return counts_; }
  // The number (into words()) of each word in turn; empty without `order`.
  const std::vector<uint32_t>& sequence() const { return sequence_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr size_t kMostFirstSize = size_t{1} << 16;

  // Open addressing with linear probing over a power of two of slots, kept
  // at most half full, each placed by its key mixed: key -> number.
  template <typename Key>
  class Table {
   public:
    void clear() {
      slots_.clear();
      used_ = 0;
    }
    size_t first_size = 1024;  // slots, a power of two
    // The value of `key` (kNone for a new key, which the caller sets).
    uint32_t* slot(Key key) {
      return slot_by(key, [](uint32_t) { return true; });
    }
    // The same, where `same(value)` tells among the slots of `key` the one
    // sought (a key that several words share, their hash, has a slot for
    // each).
    template <typename Same>
    uint32_t* slot_by(Key key, Same same) {
      if (2 * (used_ + 1) > slots_.size()) grow();
      const size_t mask = slots_.size() - 1;
      for (size_t i = static_cast<size_t>(mix(key)) & mask;; i = (i + 1) & mask) {
        Slot& s = slots_[i];
        if (s.value == kNone) {
          s.key = key;
          ++used_;
          return &s.value;
        }
        if (s.key == key && same(s.value)) return &s.value;
      }
    }
    static uint64_t mix(uint64_t x) {
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdULL;
      x ^= x >> 33;
      return x;
    }

   private:
    struct Slot {
      Key key;
      uint32_t value;
    };
    KAVRO_NOINLINE void grow() {
      std::vector<Slot> slots(slots_.empty() ? first_size : 2 * slots_.size(), Slot{0, kNone});
      const size_t mask = slots.size() - 1;
      for (const Slot& s : slots_) {
        if (s.value == kNone) continue;
        size_t i = static_cast<size_t>(mix(s.key)) & mask;
        while (slots[i].value != kNone) i = (i + 1) & mask;
        slots[i] = s;
      }
      slots_.swap(slots);
    }
    std::vector<Slot> slots_;
    size_t used_ = 0;
  };

  // The number of the word t[from..to), by its code points: a new one for
  // a word not seen before. The words are keyed by the hash of their code
  // points and told apart by the code points themselves, a word seen
  // before read where it first occurred (t - base_ is the whole text).
  template <typename Char>
  KAVRO_NOINLINE uint32_t by_text(const Char* t, int32_t from, int32_t to) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (int32_t i = from; i < to; ++i) hash = (hash ^ t[i]) * 0x100000001b3ULL;
    hash ^= static_cast<uint64_t>(to - from) << 56;
    const Char* whole = t - base_;
    uint32_t* slot = by_text_.slot_by(hash, [&](uint32_t number) {
      const Word& seen = words_[number];
      if (seen.to - seen.from != to - from) return false;
      for (int32_t i = 0; i < to - from; ++i) {
        if (whole[seen.from + i] != t[from + i]) return false;
      }
      return true;
    });
    if (*slot == kNone) {
      *slot = static_cast<uint32_t>(words_.size());
      words_.push_back({base_ + from, base_ + to, 0, 0});
      counts_.push_back(0);
    }
    return *slot;
  }

  bool order_;
  size_t first_size_ = 1024;
  int64_t base_ = 0;
  uint32_t piece_ = 0;
  Table<uint64_t> by_text_;  // by the hash of the code points
  Table<uint32_t> by_node_;  // of the index taken last
  std::vector<Word> words_;
  std::vector<uint32_t> counts_;
  std::vector<uint32_t> sequence_;
};

}  // namespace kavro
