// The best route through a block's word graph under the unigram model.
#pragma once

#include <cstdint>
#include <vector>

#include "signal_pace.h"
#include "word_graph.h"

namespace kavro {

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
  std::vector<double> score;
  std::vector<size_t> best_edge;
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

class DictionaryIndex;

// The same best route, for a mapping that the index describes and while
// `log` is math.log: the graph's scan and the scoring in one walk from the
// end of the block, with the same candidates in the same order and the same
// arithmetic. `log_total` is the widened single-precision ln total_count.
// The route's words come with their nodes. False when `pace` stopped it
// (with an exception set when a signal handler raised).
bool max_prob_cut_with_index(const TextView& text, const DictionaryIndex& index, double log_total,
                             Route& route, SignalPace& pace);

}  // namespace kavro
