// Walks in a dictionary index: from a start in a block, down the trie along
// the block's code points, to every word that begins there. Every way a cut
// reads the index is this one walk: the graph's scan (one start at a time),
// the fused best route of "max" and "search", the words of "all" and the
// inner cuts of "search" (all starts of a block, kWalkRun at a time, with
// the filter read first).
//
// A walk goes a level of the trie down at each step, so it ends within the
// trie's depth: an index built here is a tree, and one mapped from a file
// is taken only when its check (index_file.h) has found it one, of the
// depth its header gives, with a filter that denies no node of it.
//
// Use the block walks below while `log` is math.log and the segmenter's
// mapping is the exact dict the index describes: they give what the word
// graph and the plain lookups would give, with no Python code run. Whoever
// calls them follows the reader's rules of dictionary_index.h.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/dictionary_index.h"
#include "core/pace.h"
#include "core/platform.h"
#include "core/route.h"
#include "core/text_span.h"

namespace kavro {

// The walks are the hot loops of every cut, compiled into their callers so
// that the visitors' work is scheduled with the walk's own.
//
// The walk from start k of t[0..n) on from `node`, the node of t[k]
// (index.first(t[k]), whatever its class): visit(x, node) for each x > k
// where t[k..x] is a key with a positive value, in ascending x. With
// kFiltered, `walk` is begin_walks' word for k and the filter ends most
// walks before they reach the trie; without it (the graph's scan, which
// begins no walks) `walk` is not read.
template <bool kFiltered, typename Char, typename Visit>
KAVRO_ALWAYS_INLINE void walk_on(const DictionaryIndex& index, const Char* t, int32_t n, int32_t k,
                                 uint32_t node, uint32_t walk, Visit&& visit) {
  // Where no key begins so, the trie has no such node either.
  if (kFiltered && !(walk & DictionaryIndex::kPair)) return;
  if (node == 0) return;
  for (int32_t x = k + 1; x < n; ++x) {
    if (kFiltered && x == k + 2 && !index.may_begin_at(walk & ~DictionaryIndex::kPair)) return;
    node = index.child(node, t[x]);
    const ValueClass c = index.value_class(node);
    if (c == kPositive) {
      visit(x, node);
    } else if (c != kZero) {
      // No key goes on from here: an absent fragment, or a negative value.
      return;
    }
  }
}

// The walks from the starts [from, to) of t[0..n), begun a run at a time,
// start after start: at_start(k, node) with the node of t[k], then
// at_word(x, node) for the longer words, as walk_on gives them. False when
// the pace stopped them.
template <bool kLarge, typename Char, typename AtStart, typename AtWord>
KAVRO_ALWAYS_INLINE bool walk_starts(const DictionaryIndex& index, const Char* t, int32_t n,
                                     int32_t from, int32_t to, std::vector<uint32_t>& ahead,
                                     Pace& pace, AtStart&& at_start, AtWord&& at_word) {
  for (int32_t run_from = from; run_from < to; run_from += DictionaryIndex::kWalkRun) {
    const int32_t run_to = std::min(to, run_from + DictionaryIndex::kWalkRun);
    if (!pace.advance(run_to - run_from)) return false;
    const uint32_t* run = index.begin_walk_run<kLarge>(t, n, run_from, ahead);
    for (int32_t k = run_from; k < run_to; ++k) {
      const uint32_t node = index.first<kLarge>(t[k]);
      at_start(k, node);
      walk_on<true>(index, t, n, k, node, run[k - run_from], at_word);
    }
  }
  return true;
}

// The best route of a block by the index, as max_prob_cut gives it from
// the block's graph: the same candidates in the same order and the same
// arithmetic, the graph's scan and the scoring in one pass from the end of
// the block. `log_total` is the widened single-precision ln total_count.
// The route's words come with their nodes. False when `pace` stopped it
// (with an exception set when a signal handler raised).
bool max_prob_cut_with_index(const TextSpan& text, const DictionaryIndex& index, double log_total,
                             Route& route, Pace& pace);

// The nodes of the "all" words of a block, in route.nodes: its graph's
// positive edges in the graph's order. False when `pace` stopped it.
bool all_word_nodes(const TextSpan& text, const DictionaryIndex& index, Route& route, Pace& pace);

// The nodes of the "search" words of a block whose best route is in route
// (with its nodes): each route word's "all" words, or the word itself where
// it holds no ideograph (a block of its own, which goes whole), in
// route.nodes, with each word's start in route.word_starts. False when
// `pace` stopped it.
bool search_word_nodes(const TextSpan& text, const DictionaryIndex& index, Route& route,
                       Pace& pace);

}  // namespace kavro
