// The graph and route buffers of a cut, kept between cuts to spare
// allocations. A cut can run inside another (a subclass's cut called from
// the "search" mode, a signal handler's cut), so each takes its own from a
// free list in the module state.
#pragma once

#include <cstddef>

#include "core/route.h"
#include "cykavro/word_graph.h"

namespace kavro {

struct Scratch {
  WordGraph graph;
  Route route;

  // What the buffers hold on to.
  size_t bytes() const {
    size_t total = 0;
    const auto add = [&total](const auto& v) { total += v.capacity() * sizeof(v[0]); };
    add(graph.offsets);
    add(graph.ends);
    add(graph.keys);
    add(graph.log_frequency);
    add(graph.positive);
    add(route.starts);
    add(route.ends);
    add(route.edges);
    add(route.keys);
    add(route.nodes);
    add(route.word_starts);
    add(route.scratch_nodes);
    add(route.ahead);
    return total + route.score.bytes() + route.best_edge.bytes() + route.best_end.bytes() +
           route.best_node.bytes();
  }
};

// The buffers of finished cuts, lent to the next ones (defined in
// cutting.cpp).
struct ScratchPool {
  static constexpr size_t kKept = 8;
  Scratch* free[kKept] = {};
  size_t count = 0;
};
extern ScratchPool scratch_pool;

class ScratchLease {
 public:
  // The buffers of a long cut are let go when it ends, not kept.
  static constexpr size_t kKeptScratchBytes = size_t(4) << 20;

  // Throws std::bad_alloc when memory runs out.
  ScratchLease() {
    ScratchPool& pool = scratch_pool;
    scratch_ = pool.count == 0 ? new Scratch() : pool.free[--pool.count];
  }
  ~ScratchLease() {
    // Keep a few, and none that grew large.
    ScratchPool& pool = scratch_pool;
    if (pool.count < ScratchPool::kKept && scratch_->bytes() <= kKeptScratchBytes) {
      pool.free[pool.count++] = scratch_;
    } else {
      delete scratch_;
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return *scratch_; }

 private:
  Scratch* scratch_;
};

}  // namespace kavro
