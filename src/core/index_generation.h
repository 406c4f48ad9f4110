// The generations of indexes: a number for each new or edited index, never
// one that another index of the process had, so that a reader that kept
// something of an index tells a changed one apart (dictionary_index.h).
// One count for the process, whichever binding or thread takes one.
#pragma once

#include <atomic>
#include <cstdint>

namespace kavro {

inline uint64_t take_index_generation() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kavro
