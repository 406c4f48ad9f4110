// The best route through a block's word graph under the unigram model.
#pragma once

#include <cstdint>
#include <vector>

#include "word_graph.h"

namespace kavro {

// The words of a route, in text order, as inclusive [start, end] spans.
struct Route {
  std::vector<int32_t> starts;
  std::vector<int32_t> ends;
  void clear() {
    starts.clear();
    ends.clear();
  }
};

// Slot 3 of the table of internal methods. Returns 0, or -1 with an exception
// set.
int max_prob_cut(KavroObject* self, const TextView& text, const WordGraph& graph,
                 DictionaryLookup& lookup, Route& route);

}  // namespace kavro
