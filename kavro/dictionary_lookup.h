// Every lookup that the word graph, the best route and the "all" mode make in
// a segmenter's mapping goes through DictionaryLookup. It answers from a
// native index of the mapping while one is valid for it, and otherwise makes
// the mapping's own `get` calls.
#pragma once

#include <Python.h>

#include <cstdint>

#include "owned_ref.h"
#include "text_view.h"
#include "word_graph.h"

namespace kavro {

struct KavroObject;
class DictionaryIndex;

// The module global `log`, looked up at each use.
class LogFunction {
 public:
  // ln of the segmenter's total count, rounded to single precision and
  // widened back. Returns 0, or -1 with an exception set.
  int log_total(int32_t total_count, double* out);
  // ln F for a frequency object. Returns 0, or -1 with an exception set.
  int of_object(PyObject* frequency, double* out);
  // Whether `log` is still the math.log bound at import.
  int is_math_log(bool* out);

 private:
  Ref current();
  bool checked_ = false;
  bool is_math_log_ = false;
  uint64_t checked_version_ = 0;
};

class DictionaryLookup {
 public:
  explicit DictionaryLookup(KavroObject* self) : self_(self) {}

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
                    LogFunction& log, double* out);
  // Whether get(text[k..j]) is a positive value, for the graph's edge
  // `edge`. Returns 0, or -1 with an exception set.
  int is_positive(const TextView& text, int32_t k, int32_t j, const WordGraph& graph, size_t edge,
                  bool* out);
  // The word text[k..x] of the graph's edge `edge` as a str: the mapping's
  // own key where it is one.
  Ref word(const TextView& text, int32_t k, int32_t x, const WordGraph& graph, size_t edge);
  // The index when it describes the segmenter's mapping as it is now (built
  // on first need), or null when the plain lookups must answer.
  DictionaryIndex* index() { return valid_index(); }
  // Whether the graph's edges still answer from the index.
  bool indexed(const WordGraph& graph) { return index_for(graph) != nullptr; }

 private:
  // The index of the segmenter's mapping when it describes the mapping as
  // it is now (built on first need), or null for the plain lookups.
  DictionaryIndex* valid_index();
  // The index when the graph's nodes were scanned with it and still hold.
  DictionaryIndex* index_for(const WordGraph& graph);
  KavroObject* self_;
};

// Frees the native index of a segmenter.
void release_index(KavroObject* self);

// Python's truth of `value <op> c` for a small integer constant.
int compare_with_int(PyObject* value, long c, PyObject* c_object, int op, bool* out);

}  // namespace kavro
