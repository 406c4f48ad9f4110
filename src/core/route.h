// The words of a block's best route, and the scratch of the searches that
// find it (the index's walks, index_walk.h, and a binding's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
  std::vector<size_t> edges;  // the graph edge of each word
  // Each word's key as the index lends it (DictionaryIndex::key), or null.
  std::vector<const void*> keys;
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

}  // namespace kavro
