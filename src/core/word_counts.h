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
  // whole text, and its count.
  struct Word {
    int64_t from;
    int64_t to;
    uint64_t count;
  };

  // With `order`, the number of each word in turn is kept too.
  explicit WordCounts(bool order) : order_(order) {}

  // The next words' places count from `base` (the walk's text pointer is
  // the whole text's plus `base`), and their nodes are those of an index
  // taken anew, in which a node may name another word than in the one
  // before.
  void start_piece(int64_t base) {
    base_ = base;
    by_node_.clear();
  }

  template <typename Char>
  KAVRO_ALWAYS_INLINE void word(const Char* t, int32_t from, int32_t to, uint32_t node) {
    uint32_t number;
    if (node != 0) {
      uint32_t* slot = by_node_.slot(node);
      if (*slot == kNone) *slot = by_text(t, from, to);
      number = *slot;
    } else {
      number = by_text(t, from, to);
    }
    ++words_[number].count;
    if (order_) sequence_.push_back(number);
  }

  // The distinct words in the order in which they first occur.
  const std::vector<Word>& words() const { return words_; }
  // The number (into words()) of each word in turn; empty without `order`.
  const std::vector<uint32_t>& sequence() const { return sequence_; }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Open addressing with linear probing over a power of two of slots, kept
  // at most half full: key -> number.
  class Table {
   public:
    void clear() {
      keys_.clear();
      values_.clear();
      used_ = 0;
    }
    // The value of `key` (kNone for a new key, which the caller sets).
    uint32_t* slot(uint64_t key) {
      return slot_by(key, mix(key), [](uint32_t) { return true; });
    }
    // The same, where the slot is placed by `hash`, and `same(value)` tells
    // among the slots of `key` the one sought (a key that several words
    // share, their hash, has a slot for each).
    template <typename Same>
    uint32_t* slot_by(uint64_t key, uint64_t hash, Same same) {
      if (2 * (used_ + 1) > keys_.size()) grow();
      const size_t mask = keys_.size() - 1;
      for (size_t i = static_cast<size_t>(hash) & mask;; i = (i + 1) & mask) {
        if (values_[i] == kNone) {
          keys_[i] = key;
          ++used_;
          return &values_[i];
        }
        if (keys_[i] == key && same(values_[i])) return &values_[i];
      }
    }
    static uint64_t mix(uint64_t x) {
      x ^= x >> 33;
      x *= 0xff51afd7ed558ccdULL;
      x ^= x >> 33;
      return x;
    }

   private:
    KAVRO_NOINLINE void grow() {
      std::vector<uint64_t> keys(keys_.empty() ? 1024 : 2 * keys_.size());
      std::vector<uint32_t> values(keys.size(), kNone);
      const size_t mask = keys.size() - 1;
      for (size_t j = 0; j < keys_.size(); ++j) {
        if (values_[j] == kNone) continue;
        size_t i = static_cast<size_t>(mix(keys_[j])) & mask;
        while (values[i] != kNone) i = (i + 1) & mask;
        keys[i] = keys_[j];
        values[i] = values_[j];
      }
      keys_.swap(keys);
      values_.swap(values);
    }
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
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
    hash = Table::mix(hash ^ static_cast<uint64_t>(to - from));
    const Char* whole = t - base_;
    uint32_t* slot = by_text_.slot_by(hash, hash, [&](uint32_t number) {
      const Word& seen = words_[number];
      if (seen.to - seen.from != to - from) return false;
      for (int32_t i = 0; i < to - from; ++i) {
        if (whole[seen.from + i] != t[from + i]) return false;
      }
      return true;
    });
    if (*slot == kNone) {
      *slot = static_cast<uint32_t>(words_.size());
      words_.push_back({base_ + from, base_ + to, 0});
    }
    return *slot;
  }

  bool order_;
  int64_t base_ = 0;
  Table by_text_;
  Table by_node_;  // of the index taken last
  std::vector<Word> words_;
  std::vector<uint32_t> sequence_;
};

}  // namespace kavro
