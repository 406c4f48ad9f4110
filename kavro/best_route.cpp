// The best route through a block's word graph: dynamic programming from the
// end of the block, then a walk from its start.
#include "best_route.h"

#include <vector>

#include "dictionary_index.h"
#include "dictionary_lookup.h"
#include "segmenter.h"

namespace kavro {

int max_prob_cut(KavroObject* self, const TextView& text, const WordGraph& graph,
                 DictionaryLookup& lookup, Route& route) {
  route.clear();
  if (check_text_length(text.length) < 0) return -1;
  const int32_t n = static_cast<int32_t>(text.length);
  LogFunction log;
  // ln total_count is held in single precision; it is taken even for an
  // empty block, so that a segmenter without counts fails there too.
  double log_total;
  if (log.log_total(self->total_count, &log_total) < 0) return -1;

  std::vector<double>& score = route.score;
  std::vector<size_t>& best_edge = route.best_edge;
  score.assign(static_cast<size_t>(n) + 1, 0.0);
  best_edge.assign(static_cast<size_t>(n) + 1, 0);
  for (int32_t idx = n - 1; idx >= 0; --idx) {
    const size_t first = static_cast<size_t>(graph.offsets[idx]);
    const size_t last = static_cast<size_t>(graph.offsets[idx + 1]);
    double best_score = 0.0;
    int32_t best_x = -1;
    size_t best = first;
    for (size_t edge = first; edge < last; ++edge) {
      const int32_t x = graph.ends[edge];
      double log_frequency;
      if (lookup.log_frequency(text, idx, x, graph, edge, log, &log_frequency) < 0) return -1;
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

void max_prob_cut_with_index(const TextView& text, const DictionaryIndex& index, double log_total,
                             Route& route) {
  route.clear();
  const int32_t n = static_cast<int32_t>(text.length);
  std::vector<double>& score = route.score;
  std::vector<size_t>& best_end = route.best_edge;
  score.assign(static_cast<size_t>(n) + 1, 0.0);
  best_end.assign(static_cast<size_t>(n) + 1, 0);
  std::vector<PyObject*>& best_key = route.keys;
  best_key.assign(static_cast<size_t>(n) + 1, nullptr);
  for (int32_t idx = n - 1; idx >= 0; --idx) {
    if (idx >= 3) index.prefetch(index.first(text.at(idx - 3)));
    uint32_t node = index.first(text.at(idx));
    // The single code point at idx is the first candidate.
    double best = (index.log_frequency(node) - log_total) + score[idx + 1];
    int32_t best_x = idx;
    PyObject* key = index.key(node);
    for (int32_t x = idx + 1; x < n && node != 0; ++x) {
      node = index.child(node, text.at(x));
      const ValueClass c = index.value_class(node);
      if (c == kPositive) {
        const double s = (index.log_frequency(node) - log_total) + score[x + 1];
        // A later, longer candidate wins unless it scores lower.
        if (s > best || s == best) {
          best = s;
          best_x = x;
          key = index.key(node);
        }
      } else if (c != kZero) {
        break;
      }
    }
    score[idx] = best;
    best_end[idx] = static_cast<size_t>(best_x);
    best_key[idx] = key;
  }
  // The walk: route.keys ends up holding the words' keys in route order.
  size_t words = 0;
  for (int32_t idx = 0; idx < n; idx = static_cast<int32_t>(best_end[idx]) + 1) {
    route.starts.push_back(idx);
    route.ends.push_back(static_cast<int32_t>(best_end[idx]));
    best_key[words++] = best_key[idx];
  }
  best_key.resize(words);
}

}  // namespace kavro
