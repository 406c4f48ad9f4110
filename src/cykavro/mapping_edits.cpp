#include "cykavro/mapping_edits.h"

#include <new>
#include <optional>

#include "core/dictionary_index.h"
#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "python/dict_version.h"
#include "python/mapping_index.h"
#include "python/no_python_code.h"
#include "python/owned_ref.h"

namespace kavro {

namespace {

// Checks the changes before any is made. Returns 0, or -1 with an
// exception set.
int check_changes(PyObject* changes) {
  if (!PyList_CheckExact(changes)) {
    PyErr_Format(PyExc_TypeError, "changes must be a list, not %.200s", Py_TYPE(changes)->tp_name);
    return -1;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(changes); ++i) {
    PyObject* change = PyList_GET_ITEM(changes, i);
    if (!PyTuple_CheckExact(change) || PyTuple_GET_SIZE(change) != 2) {
      PyErr_SetString(PyExc_TypeError, "a change must be a (key, value) tuple");
      return -1;
    }
    PyObject* key = PyTuple_GET_ITEM(change, 0);
    PyObject* value = PyTuple_GET_ITEM(change, 1);
    if (!PyUnicode_CheckExact(key) || (value != Py_None && !PyLong_CheckExact(value))) {
      PyErr_SetString(PyExc_TypeError, "a change must be a (str, int or None) tuple");
      return -1;
    }
    if (PyUnicode_READY(key) < 0) return -1;
    if (PyUnicode_GET_LENGTH(key) == 0) {
      PyErr_SetString(PyExc_ValueError, "a key must hold a code point or more");
      return -1;
    }
  }
  return 0;
}

}  // namespace

int edit_mapping(KavroObject* seg, PyObject* changes) {
  if (check_changes(changes) < 0) return -1;
  PyObject* mapping = seg->dict;
  if (!PyDict_CheckExact(mapping)) {
    PyErr_SetString(PyExc_TypeError, "the segmenter's mapping is not a dict");
    return -1;
  }
  // Held: where the index does not follow, the values replaced may be any
  // objects, whose release may run code that changes the segmenter.
  const Ref held_mapping = Ref::borrow(mapping);
  const Ref held_changes = Ref::borrow(changes);
  DictionaryIndex* index = seg->index;
  // An index describes only mappings of exact str keys and exact int
  // values: then nothing below runs Python code.
  const bool follow =
      index != nullptr && !dict_may_change_unseen(mapping) && index_editable(*index, mapping);
  std::optional<NoPythonCode> editing;
  if (follow) editing.emplace();
  if (follow && (index->shared() || index->read_from_file())) {
    // Others read it (a call in progress, a cutter): they keep it as it is.
    // A file's arrays are never written: the edits go to a copy.
    DictionaryIndex* copy = copy_index(*index);
    release_index(seg);
    seg->index = copy;  // null when memory ran out: the lookups answer
  }
  index = follow ? seg->index : nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(changes); ++i) {
    const Ref change = Ref::borrow(PyList_GET_ITEM(changes, i));
    PyObject* key = PyTuple_GET_ITEM(change.get(), 0);
    PyObject* value = PyTuple_GET_ITEM(change.get(), 1);
    int done;
    if (value == Py_None) {
      done = PyDict_DelItem(mapping, key);
      if (done < 0 && PyErr_ExceptionMatches(PyExc_KeyError)) {
        PyErr_Clear();
        done = 0;
      }
    } else {
      done = PyDict_SetItem(mapping, key, value);
    }
    if (done < 0) {
      if (index != nullptr) index->make_unusable();
      return -1;
    }
    if (index == nullptr) continue;
    try {
      if (follow_key(*index, mapping, key) < 0) {
        // A value the index cannot hold: the lookups answer from now on.
        index->make_unusable();
        index = nullptr;
      }
    } catch (const std::bad_alloc&) {
      index->make_unusable();
      index = nullptr;
    }
  }
  if (index != nullptr) restamp_index(*index);
  return 0;
}

}  // namespace kavro
