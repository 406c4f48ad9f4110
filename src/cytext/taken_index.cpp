// The index that a whole-text call or segment reads, taken with the GIL.
#include <Python.h>

#include "cykavro/cut_entry.h"
#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "cytext/text_module_state.h"
#include "python/module_globals.h"
#include "python/module_state.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

// Whether `name` in kavro.cykavro's namespace is a pattern equal to
// `expected`, the one bound there at import (so that it divides as that
// one does).
bool is_own_pattern(PyObject* name, PyObject* expected) {
  PyObject* found = PyDict_GetItem(state.ns, name);
  if (found == nullptr) return false;
  if (found == expected) return true;
  if (Py_TYPE(found) != Py_TYPE(expected)) return false;
  const int equal = PyObject_RichCompareBool(found, expected, Py_EQ);
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

// Whether the segmenter's cut is Kavro's own, looked up as a call would.
// Returns 1, 0, or -1 with an exception set.
int has_own_cut(PyObject* segmenter) {
  // A Kavro itself has no instance dictionary, and its type's attributes
  // cannot be set.
  if (Py_TYPE(segmenter) == &KavroType) return 1;
  Ref cut = Ref::steal(PyObject_GetAttr(segmenter, state.s.cut));
  if (!cut) return -1;
  return Py_TYPE(cut.get()) == &PyCFunction_Type &&
         PyCFunction_GET_FUNCTION(cut.get()) == as_method(cut_entry) &&
         PyCFunction_GET_SELF(cut.get()) == segmenter;
}

// The index that a segmenter's call in `mode` reads: returns 1 with
// `taken` filled (the index retained for the call), 0 when the index cannot
// serve, or -1 with an exception set. What may run Python code comes first;
// from the moment the index is taken, nothing here runs any.
//
// The index is the segmenter's own (segmenter_index), which its cuts read
// too: one index of a mapping, built once, whichever way it is cut, and
// held between calls by nobody else, so that an edit of the mapping
// changes it in place (mapping_edits.h). A call of `work` code points (-1:
// any) builds one as the cuts do; until one is built it returns 0, and the
// caller goes the segmenter's own way.
int take_for(PyObject* segmenter, CutMode mode, Py_ssize_t work, Taken* taken) {
  const int own = has_own_cut(segmenter);
  if (own <= 0) return own;
  TextModuleState& ts = text_state;
  const uint64_t ns_version = state.ns_version.version();
  if (ns_version != ts.checked_ns_version) {
    ts.own_patterns = is_own_pattern(state.s.re_split, state.original_re_split) &&
                      is_own_pattern(state.s.re_zh, state.original_re_zh);
    PyObject* log = PyDict_GetItem(state.ns, state.s.log);
    ts.own_log = log != nullptr && log == state.original_log;
    // The comparisons ran no Python code: the namespace is as it was.
    ts.checked_ns_version = ns_version;
  }
  if (!ts.own_patterns) return 0;
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  if (mode != CutMode::all) {
    if (!ts.own_log || seg->total_count <= 0) return 0;
  }
  DictionaryIndex* index = segmenter_index(seg, work);
  if (index == nullptr) return PyErr_Occurred() ? -1 : 0;
  if (!index->usable()) return 0;
  index->retain();
  taken->index = index;
  taken->log_total = LogFunction::math_log_total(seg->total_count);
  return 1;
}

// What a Cutter's call in `mode` reads (as take_for).
int take(CutterObject* self, CutMode mode, Taken* taken) {
  if (self->segmenter == nullptr) {
    if (mode != CutMode::all && self->total_count <= 0) return 0;
    self->index->retain();
    taken->index = self->index;
    taken->log_total = LogFunction::math_log_total(self->total_count);
    return 1;
  }
  return take_for(self->segmenter, mode, /*work=*/-1, taken);
}

}  // namespace cytext
}  // namespace kavro
