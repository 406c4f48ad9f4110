// The segmenter object Kavro, its table of internal methods and the override
// dispatch.
#pragma once

#include <Python.h>

#include <cstdint>

#include "cykavro/best_route.h"
#include "cykavro/word_graph.h"
#include "python/module_state.h"

namespace kavro {

class DictionaryIndex;

// The table of internal methods: four slots, in this order, and its
// pointer the object's first field, as the layout of a Kavro has always
// been. No native code calls load_userdict through it (the entries call
// load_userdict_body directly); the slot stays so that the table keeps its
// four slots in their places for whatever reads the object's layout.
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
extern KavroVTable kavro_vtable;

// Readies the type (fills the table first). Returns 0, or -1.
int ready_segmenter_type();

// Adds two 32-bit values with two's-complement wrapping.
inline int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The override dispatch of an internal call. Sets *override to a new reference
// to the Python method that replaces the native body, or leaves it null when
// the native body is to run. Returns 0, or -1 with an exception set.
int find_override(KavroObject* self, PyObject* name, PyCFunction native_entry, DispatchCache& cache,
                  PyObject** override_method);
// Whether the dispatch is known, without running any code, to reach the
// native body: for an object of the module's own type, or one whose type and
// instance dictionary are as they were when the dispatch last found it.
bool dispatch_known_native(KavroObject* self, const DispatchCache& cache);

// The Python-visible cut, which the dispatch recognises as the native body.
// cut takes the fast calling convention where the interpreter hands it the
// keyword names as given; from 3.9 on, the interpreter would refuse names
// that are not str with its own message before cut could give its own.
#if PY_VERSION_HEX < 0x03090000
#define KAVRO_CUT_FASTCALL 1
constexpr int kCutFlags = METH_FASTCALL | METH_KEYWORDS;
PyObject* cut_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
#else
#define KAVRO_CUT_FASTCALL 0
constexpr int kCutFlags = METH_VARARGS | METH_KEYWORDS;
PyObject* cut_entry(PyObject* self, PyObject* args, PyObject* kwds);
#endif

// A method of another signature as the PyCFunction of its table entry.
template <typename Function>
PyCFunction as_method(Function* f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(f));
}
// Slot 4 of the table of internal methods.
PyObject* cut_body(KavroObject* self, PyObject* text, PyObject* mode, bool skip_dispatch);

}  // namespace kavro
