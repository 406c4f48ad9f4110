// Appending words to a cut's result list.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "python/module_state.h"
#include "python/no_python_code.h"
#include "python/owned_ref.h"
#include "python/python_compat.h"
#include "python/text_view.h"

namespace kavro {

inline Ref new_result_list() { return Ref::steal(PyList_New(0)); }

// Appends a new reference, or fails for a null one (whose exception is set).
inline int append(PyObject* result, Ref item) {
  if (!item) return -1;
  return PyList_Append(result, item.get());
}

// Appends `count` words to a result list that no Python code sees yet,
// making room for all of them first. word(i) gives a new reference to the
// i-th word, or null with an exception set.
template <typename WordAt>
int append_words(PyObject* result, size_t count, WordAt&& word) {
  if (compat::list_reserve(result, static_cast<Py_ssize_t>(count)) < 0) return -1;
  Py_ssize_t size = PyList_GET_SIZE(result);
  for (size_t i = 0; i < count; ++i) {
    Ref w = word(i);
    if (!w) {
      compat::set_size(result, size);
      return -1;
    }
    PyList_SET_ITEM(result, size++, w.release());
  }
  compat::set_size(result, size);
  return 0;
}

// The i-th word of a route whose words' keys an index told: the key, or
// for a word that is no key, the code point where the word starts.
inline Ref key_or_code_point(PyObject* key, const TextView& block, const int32_t* starts,
                             size_t i) {
  return key != nullptr ? Ref::borrow(key) : single_code_point(block.at(starts[i]));
}

// Appends the items of an inner cut's result, each exactly a str or None.
inline int append_inner_items(PyObject* result, PyObject* items) {
  KAVRO_ASSERT_PYTHON_CODE_MAY_RUN();
  Ref iterator = Ref::steal(PyObject_GetIter(items));
  if (!iterator) return -1;
  while (true) {
    Ref item = Ref::steal(PyIter_Next(iterator.get()));
    if (!item) return PyErr_Occurred() ? -1 : 0;
    if (item.get() != Py_None && !PyUnicode_CheckExact(item.get())) {
      raise_expected("unicode", item.get());
      return -1;
    }
    if (PyList_Append(result, item.get()) < 0) return -1;
  }
}

}  // namespace kavro
