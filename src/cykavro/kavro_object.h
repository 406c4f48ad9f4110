// The segmenter object Kavro: its fields, in the order of the object's
// layout, and its type. What the Kavro type's operations share; the type's
// creation and methods are segmenter.h's.
#pragma once

#include <Python.h>

#include <cstdint>

namespace kavro {

struct KavroObject;
struct TextView;
struct WordGraph;
struct Route;
class DictionaryLookup;
class DictionaryIndex;

// The table of internal methods: four slots, in this order, and its
// pointer the object's first field, as the layout of a Kavro has always
// been. The operations call one another directly (each has one body); the
// table is filled all the same, so that it keeps its four slots in their
// places for whatever reads the object's layout.
struct KavroVTable {
  PyObject* (*load_userdict)(KavroObject* self, PyObject* file_path, bool skip_dispatch);
  int (*get_DAG)(KavroObject* self, const TextView& text, DictionaryLookup& lookup,
                 WordGraph& graph);
  int (*max_prob_cut)(KavroObject* self, const TextView& text, const WordGraph& graph,
                      DictionaryLookup& lookup, Route& route);
  PyObject* (*cut)(KavroObject* self, PyObject* text, PyObject* mode, bool skip_dispatch);
};

struct KavroObject {
  PyObject_HEAD const KavroVTable* vtab;
  int32_t vocab_size;
  int32_t total_count;
  int32_t max_token_length;
  PyObject* dict;  // owned; None until the first load
  // Native index of the mapping, rebuilt when the mapping changes and the
  // plain lookups have done about the work of a build since.
  DictionaryIndex* index;
  Py_ssize_t unindexed_work;  // code points cut without an index since then
};

extern PyTypeObject KavroType;

// Adds two 32-bit values with two's-complement wrapping.
inline int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// A method of another signature as the PyCFunction of its table entry.
template <typename Function>
PyCFunction as_method(Function* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}

}  // namespace kavro
