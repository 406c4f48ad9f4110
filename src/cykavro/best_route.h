// The best route through a block's word graph under the unigram model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cykavro/word_graph.h"
#include "python/signal_pace.h"

namespace kavro {

// Scratch of a size set before each use, whose items are all written before
// they are read: it grows without filling, so that a long block's tables
// take their pages as the dynamic programming reaches them.
template <typename T>
class Table {
 public:
  // Makes room for n items; their values are unset. Throws std::bad_alloc.
  T* reset(size_t n) {
    if (n > capacity_) {
      items_.reset(new T[n]);
      capacity_ = n;
    }
    return items_.get();
  }
  size_t bytes() const { return capacity_ * sizeof(T); }

 private:
  std::unique_ptr<T[]> items_;
  size_t capacity_ = 0;
};

// The words of a route, in text order, as inclusive [start, end] spans.
struct Route {
  std::vector<int32_t> starts;
  std::vector<int32_t> ends;
  std::vector<size_t> edges;    // the graph edge of each word
  std::vector<PyObject*> keys;  // each word's key, or null, when the graph told them
  std::vector<uint32_t> nodes;  // each word's index node, when an index told them
  // Scratch of the cuts that read words off an index.
  std::vector<int32_t> word_starts;
  std::vector<uint32_t> scratch_nodes;
  std::vector<uint32_t> ahead;
  // Scratch of the dynamic programming, kept to spare allocations.
  Table<double> score;
  Table<size_t> best_edge;
  Table<int32_t> best_end;
  Table<uint32_t> best_node;
  void clear() {
    starts.clear();
    ends.clear();
    edges.clear();
    keys.clear();
    nodes.clear();
  }
};

// Slot 3 of the table of internal methods. Returns 0, or -1 with an exception
// set.
int max_prob_cut(KavroObject* self, const TextView& text, const WordGraph& graph,
                 DictionaryLookup& lookup, Route& route);

}  // namespace kavro
