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

namespace {

template <bool kLarge, typename Char>
bool max_prob_cut_with_index(const Char* text, int32_t n, const DictionaryIndex& index,
                             double log_total, Route& route, SignalPace& pace) {
  double* score = route.score.reset(static_cast<size_t>(n) + 1);
  int32_t* best_end = route.best_end.reset(static_cast<size_t>(n) + 1);
  uint32_t* best_node = route.best_node.reset(static_cast<size_t>(n) + 1);
  score[n] = 0.0;
  constexpr int32_t kRun = DictionaryIndex::kWalkRun;
  for (int32_t run_to = n; run_to > 0; run_to -= kRun) {
    const int32_t run_from = run_to > kRun ? run_to - kRun : 0;
    if (!pace.advance(run_to - run_from)) return false;
    const uint32_t* run = index.begin_walk_run<kLarge>(text, n, run_from, route.ahead);
    for (int32_t idx = run_to - 1; idx >= run_from; --idx) {
      uint32_t node = index.first<kLarge>(text[idx]);
      // The single code point at idx is the first candidate.
      double best = (index.log_frequency(node) - log_total) + score[idx + 1];
      int32_t best_x = idx;
      uint32_t chosen = node;
      // Where no key begins so, the trie has no such node either.
      const uint32_t walk = run[idx - run_from];
      if ((walk & DictionaryIndex::kPair) && node != 0) {
        for (int32_t x = idx + 1; x < n; ++x) {
          if (x == idx + 2 && !index.may_begin_at(walk & ~DictionaryIndex::kPair)) break;
          node = index.child(node, text[x]);
          const ValueClass c = index.value_class(node);
          if (c == kPositive) {
            const double s = (index.log_frequency(node) - log_total) + score[x + 1];
            // A later, longer candidate wins unless it scores lower.
            if (s > best || s == best) {
              best = s;
              best_x = x;
              chosen = node;
            }
          } else if (c != kZero) {
            break;
          }
        }
      }
      score[idx] = best;
      best_end[idx] = best_x;
      best_node[idx] = chosen;
    }
  }
  // The walk: route.nodes ends up holding the words' nodes in route order.
  for (int32_t idx = 0; idx < n; idx = best_end[idx] + 1) {
    route.starts.push_back(idx);
    route.ends.push_back(best_end[idx]);
    route.nodes.push_back(best_node[idx]);
  }
  return true;
}

}  // namespace

bool max_prob_cut_with_index(const TextView& text, const DictionaryIndex& index, double log_total,
                             Route& route, SignalPace& pace) {
  route.clear();
  const int32_t n = static_cast<int32_t>(text.length);
  return with_code_units(text, [&](const auto* units) {
    return index.large() ? max_prob_cut_with_index<true>(units, n, index, log_total, route, pace)
                         : max_prob_cut_with_index<false>(units, n, index, log_total, route, pace);
  });
}

}  // namespace kavro
