// The block walks of the three modes in an index.
#include "core/index_walk.h"

namespace kavro {

namespace {

template <bool kLarge, typename Char>
bool max_prob_cut_with_index(const Char* text, int32_t n, const DictionaryIndex& index,
                             double log_total, Route& route, Pace& pace) {
  double* score = route.score.reset(static_cast<size_t>(n) + 1);
  int32_t* best_end = route.best_end.reset(static_cast<size_t>(n) + 1);
  uint32_t* best_node = route.best_node.reset(static_cast<size_t>(n) + 1);
  score[n] = 0.0;
  constexpr int32_t kRun = DictionaryIndex::kWalkRun;
  // The runs go from the end of the block, as the scores of a start need
  // those of the starts after it.
  for (int32_t run_to = n; run_to > 0; run_to -= kRun) {
    const int32_t run_from = run_to > kRun ? run_to - kRun : 0;
    if (!pace.advance(run_to - run_from)) return false;
    const uint32_t* run = index.begin_walk_run<kLarge>(text, n, run_from, route.ahead);
    for (int32_t idx = run_to - 1; idx >= run_from; --idx) {
      // The single code point at idx is the first candidate; a later,
      // longer one wins unless it scores lower.
      uint32_t chosen = index.first<kLarge>(text[idx]);
      double best = (index.log_frequency(chosen) - log_total) + score[idx + 1];
      int32_t best_x = idx;
      walk_on<true>(index, text, n, idx, chosen, run[idx - run_from],
                    [&](int32_t x, uint32_t node) {
                      const double s = (index.log_frequency(node) - log_total) + score[x + 1];
                      if (s >= best) {
                        best = s;
                        best_x = x;
                        chosen = node;
                      }
                    });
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

// Appends the nodes of the positive words of t[0..n) to `nodes`, start
// after start.
template <bool kLarge, typename Char>
bool add_all_word_nodes(const Char* t, int32_t n, const DictionaryIndex& index,
                        std::vector<uint32_t>& nodes, std::vector<uint32_t>& ahead, Pace& pace) {
  const auto add = [&nodes](int32_t, uint32_t node) { nodes.push_back(node); };
  return walk_starts<kLarge>(
      index, t, n, 0, n, ahead, pace,
      [&](int32_t, uint32_t node) {
        if (index.value_class(node) == kPositive) nodes.push_back(node);
      },
      add);
}

template <bool kLarge, typename Char>
bool search_word_nodes(const Char* text, const DictionaryIndex& index, Route& route, Pace& pace) {
  // The route's nodes move aside; the words' nodes take their place.
  std::vector<uint32_t>& route_nodes = route.scratch_nodes;
  route_nodes.swap(route.nodes);
  std::vector<uint32_t>& nodes = route.nodes;
  std::vector<int32_t>& starts = route.word_starts;
  nodes.clear();
  starts.clear();
  for (size_t i = 0; i < route_nodes.size(); ++i) {
    const int32_t start = route.starts[i];
    const int32_t end = route.ends[i];
    const bool ideograph = holds_segmented_ideograph(text, start, end + 1);
    if (ideograph && start == end) {
      // The one word of one code point, when it is a positive one: the
      // route's node of such a word is the code point's own.
      if (index.value_class(route_nodes[i]) == kPositive) nodes.push_back(route_nodes[i]);
    } else if (ideograph) {
      if (!add_all_word_nodes<kLarge>(text + start, end - start + 1, index, nodes, route.ahead,
                                      pace)) {
        return false;
      }
    } else {
      nodes.push_back(route_nodes[i]);
    }
    starts.resize(nodes.size(), start);
  }
  return true;
}

}  // namespace

bool max_prob_cut_with_index(const TextSpan& text, const DictionaryIndex& index, double log_total,
                             Route& route, Pace& pace) {
  route.clear();
  const int32_t n = static_cast<int32_t>(text.length);
  return with_code_units(text, [&](const auto* units) {
    return index.large() ? max_prob_cut_with_index<true>(units, n, index, log_total, route, pace)
                         : max_prob_cut_with_index<false>(units, n, index, log_total, route, pace);
  });
}

bool all_word_nodes(const TextSpan& text, const DictionaryIndex& index, Route& route, Pace& pace) {
  route.nodes.clear();
  const int32_t n = static_cast<int32_t>(text.length);
  return with_code_units(text, [&](const auto* t) {
    return index.large() ? add_all_word_nodes<true>(t, n, index, route.nodes, route.ahead, pace)
                         : add_all_word_nodes<false>(t, n, index, route.nodes, route.ahead, pace);
  });
}

bool search_word_nodes(const TextSpan& text, const DictionaryIndex& index, Route& route,
                       Pace& pace) {
  return with_code_units(text, [&](const auto* t) {
    return index.large() ? search_word_nodes<true>(t, index, route, pace)
                         : search_word_nodes<false>(t, index, route, pace);
  });
}

}  // namespace kavro
