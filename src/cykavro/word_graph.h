// The word graph of a block: for each position, the inclusive end positions of
// the candidate words that start there, ascending, the position itself first.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

namespace kavro {

struct WordGraph {
  // Ends of the words that start at k: ends[offsets[k]] .. ends[offsets[k+1]-1].
  // Offsets are of the machine's size, as a block may have more edges than
  // 32 bits can count.
  std::vector<size_t> offsets;
  std::vector<int32_t> ends;
  // What a native index told of each edge's word, when the lookup scanned
  // with one (index_generation names it; 0 when it did not): the mapping's
  // key (null when the word is none), ln F and whether the value is
  // positive. The lookup alone decides whether these may still be used.
  std::vector<PyObject*> keys;
  std::vector<double> log_frequency;
  std::vector<uint8_t> positive;  // whether each edge's word has a positive value
  uint64_t index_generation = 0;

  int32_t size() const { return static_cast<int32_t>(offsets.empty() ? 0 : offsets.size() - 1); }
  void clear() {
    offsets.clear();
    ends.clear();
    keys.clear();
    log_frequency.clear();
    positive.clear();
    index_generation = 0;
  }
};

}  // namespace kavro
