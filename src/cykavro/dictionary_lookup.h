// Every lookup that the word graph, the best route and the "all" mode make in
// a segmenter's mapping goes through DictionaryLookup. It answers from a
// native index of the mapping while one is valid for it, and otherwise makes
// the mapping's own `get` calls.
#pragma once

#include <Python.h>

#include <cstdint>

#include "cykavro/word_graph.h"
#include "python/owned_ref.h"
#include "python/signal_pace.h"
#include "python/text_view.h"

namespace kavro {

struct KavroObject;
class DictionaryIndex;

class DictionaryLookup {
 public:
  // `pace` checks for signals in the loops over a block.
  DictionaryLookup(KavroObject* self, SignalPace& pace) : self_(self), pace_(pace) {}
  SignalPace& pace() { return pace_; }

  // Called by the graph builder before the first scan of a block, with
  // the number of edges it expects.
  int begin_graph(WordGraph& graph, size_t edges);
  // Appends to the graph the ends e > k of the words that start at k, in
  // ascending order, after the edge of k itself that the caller has added.
  // Returns 0, or -1 with an exception set.
  int scan(const TextView& text, int32_t k, WordGraph& graph);
  // ln F(w) for w = text[k..x] (inclusive), the graph's edge `edge`.
  // Returns 0, or -1 with an exception set.
  int log_frequency(const TextView& text, int32_t k, int32_t x, const WordGraph& graph, size_t edge,
                    double* out);
  // Whether get(text[k..j]) is a positive value, for the graph's edge
  // `edge`. Returns 0, or -1 with an exception set.
  int is_positive(const TextView& text, int32_t k, int32_t j, const WordGraph& graph, size_t edge,
                  bool* out);
  // The word text[k..x] of the graph's edge `edge` as a str: the mapping's
  // own key where it is one.
  Ref word(const TextView& text, int32_t k, int32_t x, const WordGraph& graph, size_t edge);
  // The index for cutting a block of `length` code points
  // (segmenter_index), or null when the plain lookups must answer.
  DictionaryIndex* index_for_block(Py_ssize_t length);
  // Whether the graph's edges still answer from the index.
  bool indexed(const WordGraph& graph) { return index_for(graph) != nullptr; }

 private:
  // The segmenter's index when it describes the mapping as it is now and
  // can answer, or null.
  DictionaryIndex* current_index();
  // The index when the graph's nodes were scanned with it and still hold.
  DictionaryIndex* index_for(const WordGraph& graph);
  KavroObject* self_;
  SignalPace& pace_;
};

// The segmenter's index of its mapping as the mapping is now, which every
// way of cutting it reads: the one it holds, one that a copy of it built
// for the same mapping, or a new one, built once the cuts without one have
// done about the work of a build since the mapping was last indexed (with
// `work` code points more now; -1: at once), so that a program that
// changes its mapping between short cuts does not pay a build for each.
// Null when there is none yet or the mapping is not an exact dict that
// changes seen, or with MemoryError set when a build ran out of memory.
// The index may not be usable().
DictionaryIndex* segmenter_index(KavroObject* self, Py_ssize_t work);

// How many indexes of segmenters' mappings segmenter_index has built in
// the process (for Kavro.cut and kavro.segment alike), for the tests that
// hold edits to following the index without a build.
uint64_t index_builds();

// Frees the native index of a segmenter.
void release_index(KavroObject* self);

// Python's truth of `value <op> c` for a small integer constant, where op
// is Py_GT or Py_GE.
int compare_with_int(PyObject* value, long c, PyObject* c_object, int op, bool* out);

}  // namespace kavro
