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

namespace {

// The counters of a segmenter: max_token_length, total_count, vocab_size.
struct Counters {
  int max_token_length, total_count, vocab_size;
};

// What gives `word` a frequency: its absent prefixes made keys with 0 and
// the word set, as (key, value) changes, and for each the (key, value
// before or None) to take it back; the counters after.
struct WordEdit {
  Ref changes, journal;
  Counters counters;
};

// The mapping's value for key (a new reference), or null with no
// exception set for a key that is not there. An exact dict is read
// without running Python code; any other mapping by `in` and [].
Ref value_of(PyObject* mapping, PyObject* key) {
  if (PyDict_CheckExact(mapping)) {
    PyObject* value = PyDict_GetItemWithError(mapping, key);
    return value != nullptr ? Ref::borrow(value) : Ref();
  }
  const int has = PySequence_Contains(mapping, key);
  if (has <= 0) return Ref();
  return Ref::steal(PyObject_GetItem(mapping, key));
}

int has_key(PyObject* mapping, PyObject* key) {
  if (PyDict_CheckExact(mapping)) return PyDict_Contains(mapping, key);
  return PySequence_Contains(mapping, key);
}

// The edit that gives `word` (an exact str) the frequency (an exact int)
// in `mapping`, whose counters are `counters`: total_count by the
// difference, vocab_size by whether it is a word (not 0) now and was
// before, max_token_length to its length. Returns 0, or -1 with an
// exception set: ValueError for a word longer than kLongestUserWord
// unless it is taken out (frequency 0) and is there, OverflowError for a
// total past 32 bits, TypeError for a value before that is no int (an
// exact one, in an exact dict).
int plan_word(PyObject* mapping, PyObject* word, PyObject* frequency, Counters counters,
              WordEdit* edit) {
  const long long value = PyLong_AsLongLong(frequency);
  if (value == -1 && PyErr_Occurred()) return -1;
  const Ref old = value_of(mapping, word);
  if (!old && PyErr_Occurred()) return -1;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(word);
  // Only a word that is there may be longer, to be taken out: it adds no
  // prefixes then.
  if (length > kLongestUserWord && (value != 0 || !old)) {
    PyErr_Format(PyExc_ValueError, "a word may hold at most %ld code points, not %zd",
                 kLongestUserWord, length);
    return -1;
  }
  long long before = 0;
  if (old) {
    Ref number;
    if (PyLong_CheckExact(old.get())) {
      number = old;
    } else if (!PyDict_CheckExact(mapping)) {
      number = Ref::steal(PyNumber_Long(old.get()));
      if (!number) return -1;
    } else {
      PyErr_Format(PyExc_TypeError, "the mapping's value for %R is not an int", word);
      return -1;
    }
    before = PyLong_AsLongLong(number.get());
    if (before == -1 && PyErr_Occurred()) return -1;
  }
  const long long total = static_cast<long long>(counters.total_count) - before + value;
  if (total > INT32_MAX || total < INT32_MIN) {
    PyErr_Format(PyExc_OverflowError,
                 "the frequencies would add up to %lld, outside the range of total_count (32 bits)",
                 total);
    return -1;
  }
  edit->changes = Ref::steal(PyList_New(0));
  edit->journal = Ref::steal(PyList_New(0));
  if (!edit->changes || !edit->journal) return -1;
  const auto add = [&](PyObject* key, PyObject* to, PyObject* was) {
    Ref change = Ref::steal(PyTuple_Pack(2, key, to));
    Ref undo = Ref::steal(PyTuple_Pack(2, key, was != nullptr ? was : Py_None));
    return change && undo && PyList_Append(edit->changes.get(), change.get()) == 0 &&
           PyList_Append(edit->journal.get(), undo.get()) == 0;
  };
  Ref zero = Ref::steal(PyLong_FromLong(0));
  if (!zero) return -1;
  for (Py_ssize_t i = 1; i < length; ++i) {
    Ref prefix = Ref::steal(PyUnicode_Substring(word, 0, i));
    if (!prefix) return -1;
    const int has = has_key(mapping, prefix.get());
    if (has < 0) return -1;
    if (has == 0 && !add(prefix.get(), zero.get(), nullptr)) return -1;
  }
  if (!add(word, frequency, old.get())) return -1;
  counters.total_count = static_cast<int32_t>(total);
  counters.vocab_size = wrapping_add(counters.vocab_size, (value != 0) - (before != 0));
  if (value != 0 && length > counters.max_token_length) {
    counters.max_token_length = static_cast<int32_t>(std::min<Py_ssize_t>(length, INT32_MAX));
  }
  edit->counters = counters;
  return 0;
}

PyObject* journal_and_counters(const WordEdit& edit) {
  return Py_BuildValue("(O(iii))", edit.journal.get(), edit.counters.max_token_length,
                       edit.counters.total_count, edit.counters.vocab_size);
}

}  // namespace

// set_word(seg, word, frequency): gives a word of seg's mapping (an exact
// dict of int values) the frequency, as plan_word plans it, and the
// counters follow. Returns (journal, counters): the (key, value before or
// None) of each key changed, for edit_words to take back, and the counters
// now.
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
  WordEdit edit;
  const Counters counters{seg->max_token_length, seg->total_count, seg->vocab_size};
  if (plan_word(mapping, word, frequency, counters, &edit) < 0) return nullptr;
  try {
    if (edit_mapping(seg, edit.changes.get()) < 0) return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  seg->max_token_length = edit.counters.max_token_length;
  seg->total_count = edit.counters.total_count;
  seg->vocab_size = edit.counters.vocab_size;
  return journal_and_counters(edit);
}

// word_edit(mapping, word, frequency, counters): set_word's edit of any
// mapping, planned and not made: (changes, journal, counters), for the
// caller to make the changes (key to value, in order) itself.
PyObject* word_edit(PyObject*, PyObject* args) {
  PyObject* mapping;
  PyObject* word;
  PyObject* frequency;
  Counters counters;
  if (!PyArg_ParseTuple(args, "OUO!(iii):word_edit", &mapping, &word, &PyLong_Type, &frequency,
                        &counters.max_token_length, &counters.total_count, &counters.vocab_size)) {
    return nullptr;
  }
  // Held: a mapping's own methods may drop what the call was given. A str
  // of a subclass as the exact str of its code points.
  const Ref held_mapping = Ref::borrow(mapping);
  const Ref exact = Ref::steal(PyUnicode_Substring(word, 0, PyUnicode_GET_LENGTH(word)));
  if (!exact) return nullptr;
  WordEdit edit;
  if (plan_word(mapping, exact.get(), frequency, counters, &edit) < 0) return nullptr;
  return Py_BuildValue("(OO(iii))", edit.changes.get(), edit.journal.get(),
                       edit.counters.max_token_length, edit.counters.total_count,
                       edit.counters.vocab_size);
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
