// index_mapping: a segmenter's index, built or taken from its compiled file, at load.
#include <Python.h>

#include <new>

#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "python/mapping_index.h"

namespace kavro {
namespace cytext {

// index_mapping(seg, compiled=None): seg's index of its mapping, now, where
// none describes the mapping, so that the first cuts after a load read it
// in place of the plain lookups: the index of `compiled`, a Cutter of the
// dictionary's compiled file, when it holds exactly seg's words
// (describe_from_file, python/mapping_index.h: 0.01 to 0.02 s for the default
// dictionary), else one built. The cuts would build one anyway once they
// have done about a code point of work per key, and those lookups cost
// about twice the build: the default dictionary's 176,000 keys take 0.04 s
// to index, against 0.05 to 0.12 s of lookups at 1.5 to 4 M code points a
// second; 426,000 keys take 0.12 s, against 0.2 to 0.3 s. (A program that
// cuts less than that in all pays for a build it would not have made.)
// Returns whether the cuts can read an index; False too when memory ran out
// for it (the lookups answer then, as they would).
PyObject* index_mapping(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* compiled = Py_None;
  if (!PyArg_ParseTuple(args, "O!|O:index_mapping", &KavroType, &segmenter, &compiled)) {
    return nullptr;
  }
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  if (compiled != Py_None) {
    if (!PyObject_TypeCheck(compiled, &CutterType)) {
      PyErr_Format(PyExc_TypeError, "compiled must be a Cutter or None, not %.200s",
                   Py_TYPE(compiled)->tp_name);
      return nullptr;
    }
    CutterObject* cutter = reinterpret_cast<CutterObject*>(compiled);
    DictionaryIndex* file = cutter->index;
    // A file's index that nobody else reads (no call of the cutter is in
    // progress), taken when it holds the mapping's words exactly.
    const bool described = seg->index != nullptr && describes(*seg->index, seg->dict);
    if (cutter->segmenter == nullptr && file != nullptr && !file->shared() && !described) {
      try {
        if (describe_from_file(*file, seg->dict)) {
          release_index(seg);
          file->retain();
          seg->index = file;
          seg->unindexed_work = 0;
          Py_RETURN_TRUE;
        }
      } catch (const std::bad_alloc&) {
        // Built instead, if there is memory for that.
      }
    }
  }
  DictionaryIndex* index = segmenter_index(seg, -1);
  if (index == nullptr) {
    // None for a mapping that is no exact dict.
    if (PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
      PyErr_Clear();
    }
    Py_RETURN_FALSE;
  }
  return PyBool_FromLong(index->usable());
}

}  // namespace cytext
}  // namespace kavro
