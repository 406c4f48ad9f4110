// load_userdict: reads a "word frequency" file into a new mapping.
#include "cykavro/dictionary_loading.h"

#include "cykavro/kavro_object.h"
#include "cykavro/override_dispatch.h"
#include "python/int32_conversion.h"
#include "python/module_state.h"
#include "python/python_compat.h"

namespace kavro {

namespace {

// A special method looked up on the object's type and bound to the object.
Ref lookup_special(PyObject* obj, PyObject* name) {
  // Looks on the type alone, as a `with` statement does: an `__enter__` stored on the instance is
  // not seen.
  PyObject* descr = compat::type_lookup(Py_TYPE(obj), name);
  if (descr == nullptr) {
    PyErr_SetObject(PyExc_AttributeError, name);
    return nullptr;
  }
  // A plain function has tp_descr_get, which binds it to obj; an attribute without one is returned
  // as it stands.
  descrgetfunc get = Py_TYPE(descr)->tp_descr_get;
  if (get != nullptr) {
    return Ref::steal(get(descr, obj, reinterpret_cast<PyObject*>(Py_TYPE(obj))));
  }
  return Ref::borrow(descr);
}

// Item `index` of a split result, with Python's IndexError when it is missing.
Ref field(PyObject* fields, Py_ssize_t index) {
  // An exact list is read directly, with the upper bound checked here; index must not be negative.
  // Other objects answer through their own indexing and raise their own errors.
  if (PyList_CheckExact(fields)) {
    if (index >= PyList_GET_SIZE(fields)) {
      PyErr_SetString(PyExc_IndexError, "list index out of range");
      return nullptr;
    }
    return Ref::borrow(PyList_GET_ITEM(fields, index));
  }
  Ref key = Ref::steal(PyLong_FromSsize_t(index));
  if (!key) return nullptr;
  return Ref::steal(PyObject_GetItem(fields, key.get()));
}

// Membership test on whatever object the segmenter holds now.
int contains(PyObject* mapping, PyObject* key) {
  // The shortcut is for exact dicts only, so that a subclass's own `__contains__` is honoured;
  // set_item keeps the same rule for `__setitem__`.
  if (PyDict_CheckExact(mapping)) return PyDict_Contains(mapping, key);
  return PySequence_Contains(mapping, key);
}

int set_item(PyObject* mapping, PyObject* key, PyObject* value) {
  if (PyDict_CheckExact(mapping)) return PyDict_SetItem(mapping, key, value);
  return PyObject_SetItem(mapping, key, value);
}

}  // namespace

// Takes the first two fields and ignores further ones: "ab 12 x" gives the word "ab" and frequency
// 12. On -1 an exception is set; fault stays none when stripping, splitting or reading the word
// failed.
int read_dictionary_line(PyObject* line, DictionaryLine* out, LineFault* fault) {
  *fault = LineFault::none;
  Ref stripped;
  Ref fields;
  if (PyUnicode_CheckExact(line)) {
    stripped = Ref::steal(PyObject_CallMethodObjArgs(line, state.s.strip, nullptr));
    if (!stripped) return -1;
    if (PyUnicode_CheckExact(stripped.get())) {
      fields = Ref::steal(PyUnicode_Split(stripped.get(), state.s.space, -1));
    } else {
      fields = Ref::steal(
          PyObject_CallMethodObjArgs(stripped.get(), state.s.split, state.s.space, nullptr));
    }
  } else {
    stripped = Ref::steal(PyObject_CallMethodObjArgs(line, state.s.strip, nullptr));
    if (!stripped) return -1;
    fields = Ref::steal(
        PyObject_CallMethodObjArgs(stripped.get(), state.s.split, state.s.space, nullptr));
  }
  if (!fields) return -1;
  out->word = field(fields.get(), 0);
  if (!out->word) return -1;
  // A blank line ends here too: splitting an empty str by a separator gives one empty field, so
  // field 0 exists and field 1 does not.
  out->frequency_text = field(fields.get(), 1);
  if (!out->frequency_text) {
    *fault = LineFault::no_frequency;
    return -1;
  }
  // Converts as int() does. Two separators in a row leave field 1 empty, which fails here as
  // not_an_integer.
  out->frequency_object = Ref::steal(PyNumber_Long(out->frequency_text.get()));
  if (!out->frequency_object) {
    *fault = LineFault::not_an_integer;
    return -1;
  }
  out->frequency = as_int32(out->frequency_object.get());
  // -1 is also a valid frequency, so only a pending exception marks the failure.
  if (out->frequency == -1 && PyErr_Occurred()) {
    *fault = LineFault::out_of_range;
    return -1;
  }
  return 0;
}

namespace {

// Applies one line of the file. Nothing changes for the line until both of its
// fields have been converted.
int load_line(KavroObject* self, PyObject* line) {
  DictionaryLine read;
  LineFault fault;
  if (read_dictionary_line(line, &read, &fault) < 0) return -1;
  const Ref& word = read.word;
  const Ref& frequency_object = read.frequency_object;
  const int32_t frequency = read.frequency;
  // Measured before the counters change, so a word without a length leaves them as they were.
  const Py_ssize_t length = PyObject_Length(word.get());
  if (length < 0) return -1;

  // The counters go by lines, not by distinct words: "ab 3" followed by "ab 5" adds 2 to
  // vocab_size and 8 to total_count, while the mapping keeps 5.
  self->vocab_size = wrapping_add(self->vocab_size, 1);
  self->total_count = wrapping_add(self->total_count, frequency);
  if (length > self->max_token_length) self->max_token_length = static_cast<int32_t>(length);

  // The mapping is read anew: Python code may have replaced it meanwhile.
  Ref mapping = Ref::borrow(self->dict);
  if (length > 1) {
    if (!PyUnicode_Check(word.get())) {
      PyErr_SetString(PyExc_TypeError, "word is not a str");
      return -1;
    }
    // Enters each proper prefix that is absent with frequency 0. In an empty mapping "abc 7" adds
    // "a" and "ab" with 0, then "abc" with 7; had "ab" been there with 4, it would keep 4.
    for (Py_ssize_t i = 1; i < length; ++i) {
      Ref prefix = Ref::steal(PyUnicode_Substring(word.get(), 0, i));
      if (!prefix) return -1;
      int present = contains(mapping.get(), prefix.get());
      if (present < 0) return -1;
      if (!present && set_item(mapping.get(), prefix.get(), state.int_0) < 0) return -1;
    }
  }
  // Unconditional, so a word replaces the 0 it got as a prefix of an earlier word.
  return set_item(mapping.get(), word.get(), frequency_object.get());
}

// Calls the context's __exit__ with the pending exception. Returns 0 when the
// exception is swallowed, -1 with an exception set otherwise.
int exit_with_exception(PyObject* exit) {
  PyObject* type;
  PyObject* value;
  PyObject* traceback;
  // Takes the exception out of the interpreter, since `__exit__` must not be called with one
  // pending.
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  Ref t = Ref::steal(type);
  Ref v = Ref::steal(value);
  Ref tb = Ref::steal(traceback);
  // None stands in for a missing part because a null would end the argument list early.
  Ref result = Ref::steal(PyObject_CallFunctionObjArgs(
      exit, t ? t.get() : Py_None, v ? v.get() : Py_None, tb ? tb.get() : Py_None, nullptr));
  if (!result) return -1;  // __exit__'s own exception wins
  int swallow = PyObject_IsTrue(result.get());
  if (swallow < 0) return -1;
  if (swallow) return 0;
  PyErr_Restore(t.release(), v.release(), tb.release());
  return -1;
}

}  // namespace

// Puts a new dict in place instead of clearing the old one, so whoever else holds the old mapping
// keeps its contents.
int start_mapping(KavroObject* self) {
  PyObject* mapping = PyDict_New();
  if (mapping == nullptr) return -1;
  replace_field(self->dict, mapping);
  return 0;
}

// Lines applied before a failure stay in effect, and applied counts them: when the third line is
// bad it is 2, the zero-based index of that line.
int load_lines(KavroObject* self, PyObject* lines, Py_ssize_t* applied) {
  *applied = 0;
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(self));
  Ref iterator = Ref::steal(PyObject_GetIter(lines));
  if (!iterator) return -1;
  while (true) {
    Ref line = Ref::steal(PyIter_Next(iterator.get()));
    if (!line) return PyErr_Occurred() != nullptr ? -1 : 0;
    // self->dict is read anew for each line (Python code may run between).
    if (load_line(self, line.get()) < 0) return -1;
    ++*applied;
  }
}

// The Python-visible entry passes skip_dispatch as true, so an override that calls the base method
// reaches this body instead of being dispatched to itself again.
PyObject* load_userdict_body(KavroObject* self, PyObject* file_path, bool skip_dispatch) {
  if (!skip_dispatch) {
    PyObject* override_method;
    if (find_override(self, state.s.load_userdict,
                      reinterpret_cast<PyCFunction>(load_userdict_entry),
                      dispatch_caches.load_userdict, &override_method) < 0) {
      return nullptr;
    }
    if (override_method != nullptr) {
      Ref method = Ref::steal(override_method);
      return PyObject_CallFunctionObjArgs(method.get(), file_path, nullptr);
    }
  }
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(self));
  // Comes before the file is opened: when opening fails, the segmenter is left with the empty
  // mapping.
  if (start_mapping(self) < 0) return nullptr;

  Ref args = Ref::steal(PyTuple_Pack(2, file_path, state.s.read_mode));
  if (!args) return nullptr;
  Ref kwargs = Ref::steal(PyDict_New());
  if (!kwargs || PyDict_SetItem(kwargs.get(), state.s.encoding, state.s.utf_8) < 0) return nullptr;
  Ref file = Ref::steal(PyObject_Call(state.builtin_open, args.get(), kwargs.get()));
  if (!file) return nullptr;
  // Both methods are looked up before `__enter__` runs, so an object lacking either fails without
  // having been entered.
  Ref exit = lookup_special(file.get(), state.s.exit);
  if (!exit) return nullptr;
  Ref enter = lookup_special(file.get(), state.s.enter);
  if (!enter) return nullptr;
  Ref lines = Ref::steal(PyObject_CallFunctionObjArgs(enter.get(), nullptr));
  if (!lines) return nullptr;

  Py_ssize_t applied = 0;
  if (load_lines(self, lines.get(), &applied) < 0) {
    // When `__exit__` swallows the exception, the call returns None and the lines applied so far
    // remain.
    if (exit_with_exception(exit.get()) < 0) return nullptr;
    Py_RETURN_NONE;
  }
  // The result of `__exit__` does not matter without an exception, but an error raised while
  // closing fails the call.
  Ref closed = Ref::steal(PyObject_Call(exit.get(), state.none_triple, nullptr));
  if (!closed) return nullptr;
  Py_RETURN_NONE;
}

PyObject* load_userdict_entry(PyObject* self, PyObject* file_path) {
  // None passes this check and is left for open to refuse; a subclass of str is refused here.
  if (file_path != Py_None && !PyUnicode_CheckExact(file_path)) {
    raise_argument_type("file_path", &PyUnicode_Type, file_path);
    return nullptr;
  }
  return load_userdict_body(reinterpret_cast<KavroObject*>(self), file_path,
                            /*skip_dispatch=*/true);
}

}  // namespace kavro
