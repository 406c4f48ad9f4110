// The best route through a block's word graph: dynamic programming from the
// end of the block, then a walk from its start. The route of a block that an
// index describes is found by the walks of index_walk.h instead.
#include "cykavro/best_route.h"

#include <vector>

#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "python/module_globals.h"

namespace kavro {

int max_prob_cut(KavroObject* self, const TextView& text, const WordGraph& graph,
                 DictionaryLookup& lookup, Route& route) {
  route.clear();
  if (check_text_length(text.length) < 0) return -1;
  const int32_t n = static_cast<int32_t>(text.length);
  // ln total_count is held in single precision; it is taken even for an
  // empty block, so that a segmenter without counts fails there too.
  double log_total;
  if (LogFunction::log_total(self->total_count, &log_total) < 0) return -1;

  double* score = route.score.reset(static_cast<size_t>(n) + 1);
  size_t* best_edge = route.best_edge.reset(static_cast<size_t>(n) + 1);
  score[n] = 0.0;
  for (int32_t idx = n - 1; idx >= 0; --idx) {
    if (!lookup.pace().advance()) return -1;
    const size_t first = graph.offsets[idx];
    const size_t last = graph.offsets[idx + 1];
    double best_score = 0.0;
    int32_t best_x = -1;
    size_t best = first;
    for (size_t edge = first; edge < last; ++edge) {
      const int32_t x = graph.ends[edge];
      double log_frequency;
      if (lookup.log_frequency(text, idx, x, graph, edge, &log_frequency) < 0) return -1;
      const double s = (log_frequency - log_total) + score[x + 1];
      // Candidates compare as (score, end): a later one wins only when it is
      // greater, so equal scores go to the longer word.
      if (edge == first || s > best_score || (s == best_score && x > best_x)) {
        best_score = s;
        best_x = x;
        best = edge;
      }
    }
    score[idx] = best_score;
    best_edge[idx] = best;
  }
  for (int32_t idx = 0; idx < n;) {
    const size_t edge = best_edge[idx];
    const int32_t end = graph.ends[edge];
    route.starts.push_back(idx);
    route.ends.push_back(end);
    route.edges.push_back(edge);
    idx = end + 1;
  }
  return 0;
}

}  // namespace kavro
