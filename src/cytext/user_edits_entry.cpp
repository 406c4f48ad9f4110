// The users' edits of a segmenter's words, for kavro.user_words.
#include <Python.h>

#include <algorithm>
#include <new>

#include "core/word_rules.h"
#include "cykavro/kavro_object.h"
#include "cykavro/mapping_edits.h"
#include "cytext/cytext_entries.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

// edit_words(seg, changes, counters): the changes of edit_mapping, then
// the counters (max_token_length, total_count, vocab_size) set.
PyObject* edit_words(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* changes;
  int max_token_length;
  int total_count;
  int vocab_size;
  if (!PyArg_ParseTuple(args, "O!O(iii):edit_words", &KavroType, &segmenter, &changes,
                        &max_token_length, &total_count, &vocab_size)) {
    return nullptr;
  }
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  try {
    if (edit_mapping(seg, changes) < 0) return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  seg->max_token_length = max_token_length;
  seg->total_count = total_count;
  seg->vocab_size = vocab_size;
  Py_RETURN_NONE;
}

// set_word(seg, word, frequency): gives a word of seg's mapping (an exact
// dict of int values) the frequency, its absent prefixes made keys with 0,
// and the counters follow: total_count by the difference, vocab_size by
// whether it is a word (not 0) now and was before, max_token_length to its
// length. Returns (journal, counters): the (key, value before or None) of
// each key changed, for edit_words to take back, and the counters now.
// ValueError for a word longer than kLongestUserWord, unless it is taken
// out (frequency 0) and is there.
PyObject* set_word(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* word;
  PyObject* frequency;
  if (!PyArg_ParseTuple(args, "O!UO!:set_word", &KavroType, &segmenter, &word, &PyLong_Type,
                        &frequency)) {
    return nullptr;
  }
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  PyObject* mapping = seg->dict;
  if (!PyUnicode_CheckExact(word) || !PyDict_CheckExact(mapping)) {
    PyErr_SetString(PyExc_TypeError, "set_word takes an exact str, for a mapping that is a dict");
    return nullptr;
  }
  const Ref held_mapping = Ref::borrow(mapping);
  const long long value = PyLong_AsLongLong(frequency);
  if (value == -1 && PyErr_Occurred()) return nullptr;
  PyObject* old = PyDict_GetItemWithError(mapping, word);
  if (old == nullptr && PyErr_Occurred()) return nullptr;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(word);
  // Only a word that is there may be longer, to be taken out: it adds no
  // prefixes then.
  if (length > kLongestUserWord && (value != 0 || old == nullptr)) {
    PyErr_Format(PyExc_ValueError, "a word may hold at most %ld code points, not %zd",
                 kLongestUserWord, length);
    return nullptr;
  }
  long long before = 0;
  if (old != nullptr) {
    if (!PyLong_CheckExact(old)) {
      PyErr_Format(PyExc_TypeError, "the mapping's value for %R is not an int", word);
      return nullptr;
    }
    before = PyLong_AsLongLong(old);
    if (before == -1 && PyErr_Occurred()) return nullptr;
  }
  const long long total = static_cast<long long>(seg->total_count) - before + value;
  if (total > INT32_MAX || total < INT32_MIN) {
    PyErr_Format(PyExc_OverflowError,
                 "the frequencies would add up to %lld, outside the range of total_count (32 bits)",
                 total);
    return nullptr;
  }
  Ref changes = Ref::steal(PyList_New(0));
  Ref journal = Ref::steal(PyList_New(0));
  if (!changes || !journal) return nullptr;
  const auto add = [&](PyObject* key, PyObject* to, PyObject* was) {
    Ref change = Ref::steal(PyTuple_Pack(2, key, to));
    Ref undo = Ref::steal(PyTuple_Pack(2, key, was != nullptr ? was : Py_None));
    return change && undo && PyList_Append(changes.get(), change.get()) == 0 &&
           PyList_Append(journal.get(), undo.get()) == 0;
  };
  Ref zero = Ref::steal(PyLong_FromLong(0));
  if (!zero) return nullptr;
  for (Py_ssize_t i = 1; i < length; ++i) {
    Ref prefix = Ref::steal(PyUnicode_Substring(word, 0, i));
    if (!prefix) return nullptr;
    const int has = PyDict_Contains(mapping, prefix.get());
    if (has < 0) return nullptr;
    if (has == 0 && !add(prefix.get(), zero.get(), nullptr)) return nullptr;
  }
  // The value before, held: the mapping lets go of it.
  const Ref was = Ref::borrow(old);
  if (!add(word, frequency, was.get())) return nullptr;
  try {
    if (edit_mapping(seg, changes.get()) < 0) return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  seg->total_count = static_cast<int32_t>(total);
  seg->vocab_size = wrapping_add(seg->vocab_size, (value != 0) - (before != 0));
  if (value != 0 && length > seg->max_token_length) {
    seg->max_token_length = static_cast<int32_t>(std::min<Py_ssize_t>(length, INT32_MAX));
  }
  return Py_BuildValue("(O(iii))", journal.get(), seg->max_token_length, seg->total_count,
                       seg->vocab_size);
}

// fields(seg): (mapping, max_token_length, total_count, vocab_size), as
// the pickling state gives them.
PyObject* fields(PyObject*, PyObject* segmenter) {
  if (!PyObject_TypeCheck(segmenter, &KavroType)) {
    PyErr_Format(PyExc_TypeError, "expected a Kavro, got %.200s", Py_TYPE(segmenter)->tp_name);
    return nullptr;
  }
  const KavroObject* seg = reinterpret_cast<const KavroObject*>(segmenter);
  return Py_BuildValue("(Oiii)", seg->dict, seg->max_token_length, seg->total_count,
                       seg->vocab_size);
}

}  // namespace cytext
}  // namespace kavro
