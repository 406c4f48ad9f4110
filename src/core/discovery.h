// The counting of discovery: how often each short string of ideographs
// recurs in a text, anywhere and inside the runs of words of one ideograph
// that the default cut leaves, in memory that a budget bounds.
//
// Use it to gather the statistics of a text from which new words are
// chosen (kavro/discover.py chooses): feed each line with the marks of its
// single-ideograph words to one GramCounter per thread, then merge them.
// Nothing here needs an interpreter.
//
// Exact while the table fits its budget; past it, the table is pruned the
// way lossy counting prunes: the entries seen least are dropped, and
// floor() says how many occurrences a dropped string may have had, so
// that any count read is at most floor() below the truth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ideograph_range.h"

namespace kavro {
namespace discovery {

// The longest string counted, in ideographs (each takes 15 bits of a key).
constexpr int kLongestGram = 8;
constexpr int kShortestGram = 2;
// The ideographs counted alone, one slot each.
constexpr uint32_t kIdeographs = kLastSegmentedIdeograph - kFirstSegmentedIdeograph + 1;

// A string of 2 to kLongestGram ideographs: each is c - U+4E00 + 1 (never
// 0) in 15 bits, the first four in `lo`, the rest in `hi`; unused slots 0.
struct GramKey {
  uint64_t lo = 0;
  uint64_t hi = 0;
  bool operator==(const GramKey& o) const { return lo == o.lo && hi == o.hi; }
  // The key with one more ideograph at place `at` (0-based).
  GramKey with(int at, uint32_t c) const {
    GramKey k = *this;
    const uint64_t code = c - kFirstSegmentedIdeograph + 1;
    if (at < 4) {
      k.lo |= code << (15 * at);
    } else {
      k.hi |= code << (15 * (at - 4));
    }
    return k;
  }
  int length() const;
  // The key of the ideographs [from, to) of this one.
  GramKey slice(int from, int to) const;
  // The ideographs of the key into out (room for kLongestGram); returns
  // how many.
  int code_points(uint32_t* out) const;
};

struct GramCounts {
  uint32_t raw = 0;    // anywhere in the text
  uint32_t run = 0;    // inside runs of words of one ideograph
  uint32_t mixed = 0;  // as two or more whole words of the cut, some of
                       // one ideograph and some longer
};

// What the cut made of a code point of a line, as add_line reads it.
enum WordMark : uint8_t {
  kSingle = 1,     // a word of one ideograph
  kWordStart = 2,  // the first code point of a word, or one in no word
};

// An open-addressed table of GramKey to GramCounts, in at most `budget`
// bytes of slots (and a pruning's survivors), grown by doubling.
class GramTable {
 public:
  struct Slot {
    GramKey key;  // lo == 0: empty
    GramCounts counts;
  };
  explicit GramTable(size_t budget_bytes);
  // Adds to the counts of key. Throws std::bad_alloc.
  void add(const GramKey& key, const GramCounts& counts);
  size_t size() const { return size_; }
  uint32_t floor() const { return floor_; }
  // Calls f(key, counts) for each entry.
  template <typename F>
  void each(F&& f) const {
    for (const Slot& s : slots_) {
      if (s.key.lo != 0) f(s.key, s.counts);
    }
  }
  // The counts of key, or null when it has none.
  const GramCounts* counts_of(const GramKey& key) const;
  // The entries of `other` added to these (other's floor too).
  void merge(const GramTable& other);

 private:
  static size_t hash(const GramKey& k) {
    uint64_t h = k.lo * 0x9E3779B97F4A7C15u ^ (k.hi + 0x632BE59BD9B4E019u) * 0xC2B2AE3D27D4EB4Fu;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  Slot& find(const GramKey& key);
  void rehash(size_t capacity);
  void prune();
  std::vector<Slot> slots_;
  size_t size_ = 0;
  size_t mask_ = 0;
  size_t max_slots_;
  uint32_t floor_ = 0;  // a dropped entry had at most this many (raw)
};

// The counts of one thread's share of a text.
class GramCounter {
 public:
  GramCounter(size_t budget_bytes, int longest);
  // One line of code points, with marks[i] the WordMark bits of t[i] by
  // the default cut. Throws std::bad_alloc.
  void add_line(const uint32_t* t, size_t n, const uint8_t* marks);
  void merge(const GramCounter& other);
  const GramTable& grams() const { return table_; }
  // How often the ideograph c occurs.
  uint64_t ideograph(uint32_t c) const { return chars_[c - kFirstSegmentedIdeograph]; }
  uint64_t ideographs() const { return ideographs_; }
  int longest() const { return longest_; }

 private:
  GramTable table_;
  std::vector<uint64_t> chars_;
  uint64_t ideographs_ = 0;
  int longest_;
};

}  // namespace discovery
}  // namespace kavro
