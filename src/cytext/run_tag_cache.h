// The tags of the short runs a model tagged before, by the runs' characters
// and evidence: a chunk's tags depend on nothing else (char_tagger.h reads
// no character and no evidence outside the chunk), and the same short runs
// of single ideographs come back again and again in a text.
//
// Use it for the runs of one model: of_thread(serial) gives the calling
// thread's cache, emptied when it held another model's runs, so that it
// needs no lock and outlives the calls of a thread (the blocks of a text).
// Every entry is compared whole: a hash that collides only misses. Each run
// may lie in either of a pair of slots, the one kept the longer ago giving
// way to a new run.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/char_tagger.h"

namespace kavro {
namespace cytext {

class RunTagCache {
 public:
  // The longest run it keeps.
  static constexpr int32_t kLongest = 6;

  // This thread's cache for the model numbered `serial` (never 0).
  static RunTagCache& of_thread(uint64_t serial) {
    thread_local RunTagCache cache;
    if (cache.serial_ != serial) {
      cache.slots_.assign(kSlots, Entry{});
      cache.serial_ = serial;
    }
    return cache;
  }

  // The tags of the run c[0..n), with the evidence ev[0..n), into
  // tags[0..n) when it is kept: true then.
  bool find(const uint32_t* c, const tagging::Evidence* ev, int32_t n, uint8_t* tags) {
    if (n > kLongest) return false;
    Entry key;
    Entry* pair = &slots_[fill(c, ev, n, &key)];
    for (int way = 0; way < 2; ++way) {
      const Entry& e = pair[way];
      if (e.length != key.length || std::memcmp(e.c, key.c, sizeof key.c) != 0 ||
          std::memcmp(e.ev, key.ev, sizeof key.ev) != 0) {
        continue;
      }
      for (int32_t i = 0; i < n; ++i) tags[i] = static_cast<uint8_t>((e.tags >> (2 * i)) & 3);
      pair[0].recent = way == 0;
      pair[1].recent = way == 1;
      return true;
    }
    return false;
  }
  // Keeps the tags of a run (of kLongest or fewer), in place of the run of
  // its pair of slots that was found or kept the longer ago.
  void put(const uint32_t* c, const tagging::Evidence* ev, int32_t n, const uint8_t* tags) {
    if (n > kLongest) return;
    Entry key;
    Entry* pair = &slots_[fill(c, ev, n, &key)];
    const int way = pair[0].recent ? 1 : 0;
    Entry& e = pair[way];
    e = key;
    e.tags = 0;
    for (int32_t i = 0; i < n; ++i) {
      e.tags = static_cast<uint16_t>(e.tags | (tags[i] & 3) << (2 * i));
    }
    pair[0].recent = way == 0;
    pair[1].recent = way == 1;
  }

 private:
  static constexpr int kSlotBits = 14;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  struct Entry {
    uint32_t c[kLongest] = {};
    uint16_t ev[kLongest] = {};  // each character's evidence, packed
    uint16_t tags = 0;           // 2 bits each
    uint8_t length = 0;          // 0: an empty slot
    bool recent = false;         // the one of its pair found or kept last
  };
  // The run as an entry, into *key; returns the first of its pair of
  // slots.
  static size_t fill(const uint32_t* c, const tagging::Evidence* ev, int32_t n, Entry* key) {
    uint64_t h = 0x9e3779b97f4a7c15ULL;
    for (int32_t i = 0; i < n; ++i) {
      // Each field is below 8.
      const tagging::Evidence& e = ev[i];
      key->c[i] = c[i];
      key->ev[i] = static_cast<uint16_t>(e.begins | e.ends << 3 | e.inside << 6 | e.cut << 9 |
                                         e.cut_length << 12);
      h = (h ^ (uint64_t{c[i]} << 16 | key->ev[i])) * 0xff51afd7ed558ccdULL;
    }
    key->length = static_cast<uint8_t>(n);
    h ^= h >> 29;
    return static_cast<size_t>((h * 0xc4ceb9fe1a85ec53ULL) >> (64 - kSlotBits + 1)) * 2;
  }

  std::vector<Entry> slots_;
  uint64_t serial_ = 0;
};

}  // namespace cytext
}  // namespace kavro
