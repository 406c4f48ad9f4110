// The word graph of a block.
#include "cykavro/graph_building.h"

#include <cstdint>

#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"

namespace kavro {

int get_DAG(KavroObject*, const TextView& text, DictionaryLookup& lookup, WordGraph& graph) {
  graph.clear();
  if (check_text_length(text.length) < 0) return -1;
  const int32_t n = static_cast<int32_t>(text.length);
  graph.offsets.reserve(static_cast<size_t>(n) + 1);
  graph.ends.reserve(static_cast<size_t>(n) * 2);
  if (lookup.begin_graph(graph, static_cast<size_t>(n) * 2) < 0) return -1;
  for (int32_t k = 0; k < n; ++k) {
    if (!lookup.pace().advance()) return -1;
    graph.offsets.push_back(graph.ends.size());
    // The single code point at k is always a candidate.
    graph.ends.push_back(k);
    if (lookup.scan(text, k, graph) < 0) return -1;
  }
  graph.offsets.push_back(graph.ends.size());
  return 0;
}

}  // namespace kavro
