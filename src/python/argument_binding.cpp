/*
 * Fills a fixed list of required parameters from a call, and words the TypeError when the call
 * does not fit. The tuple-and-dictionary form holds the rules: positions first, then names, and a
 * walk over the keywords only when some are left over. The fast form settles calls without
 * keywords by itself and repacks the others for that one.
 */
#include "python/argument_binding.h"

#include <vector>

namespace kavro {

void raise_argument_count(const char* function, Py_ssize_t expected, Py_ssize_t given) {
  PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
               function, "exactly", expected, expected == 1 ? "" : "s", given);
}

namespace {

// Index of the parameter a str keyword names, or -1.
Py_ssize_t parameter_index(PyObject* key, PyObject* const* names, Py_ssize_t count) {
  // Interned names are usually the very object the caller passed, so identity is tried on all of
  // them before any text is compared; the second pass finds an equal str that is another object.
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (names[i] == key) return i;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (PyUnicode_GET_LENGTH(names[i]) == PyUnicode_GET_LENGTH(key) &&
        PyUnicode_Compare(names[i], key) == 0) {
      return i;
    }
  }
  return -1;
}

}  // namespace

int bind_required_arguments(const char* function, PyObject* args, PyObject* kwds,
                            PyObject* const* names, Py_ssize_t count, PyObject** values) {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  bool has_keywords = kwds != nullptr && PyDict_GET_SIZE(kwds) > 0;
  // Keywords may still fill the gap after too few positions, so only too many are refused at once
  // then: of 3 parameters, 2 positions and a keyword go on, 2 positions alone do not.
  if (nargs > count || (!has_keywords && nargs != count)) {
    raise_argument_count(function, count, nargs);
    return -1;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = PyTuple_GET_ITEM(args, i);
  if (!has_keywords) return 0;

  Py_ssize_t unused = PyDict_GET_SIZE(kwds);
  for (Py_ssize_t i = nargs; i < count; ++i) {
    PyObject* v = PyDict_GetItemWithError(kwds, names[i]);
    if (v == nullptr) {
      // The count told is of the parameters filled before the gap, not of the positions: a and c
      // given by name for (a, b, c) stop at b with "1 given".
      if (!PyErr_Occurred()) raise_argument_count(function, count, i);
      return -1;
    }
    values[i] = v;
    --unused;
  }
  if (unused <= 0) return 0;

  // Some keyword is left over: find it and say what is wrong with it.
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwds, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
      return -1;
    }
    Py_ssize_t index = parameter_index(key, names, count);
    // A parameter from nargs on took its value from this keyword above; one before nargs already
    // had its value by position.
    if (index >= 0 && index >= nargs) continue;
    if (index >= 0) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", function,
                   key);
    } else {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
    }
    return -1;
  }
  return 0;
}

int bind_required_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, PyObject* const* names, Py_ssize_t count,
                            Ref* values) {
  if (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0) {
    if (nargs != count) {
      raise_argument_count(function, count, nargs);
      return -1;
    }
    for (Py_ssize_t i = 0; i < count; ++i) values[i] = Ref::borrow(args[i]);
    return 0;
  }
  // With keywords, the arguments are bound as a tuple and a dictionary.
  Ref tuple = Ref::steal(PyTuple_New(nargs));
  Ref keywords = Ref::steal(PyDict_New());
  if (!tuple || !keywords) return -1;
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    // The tuple takes over a reference for each item, and the caller keeps its own.
    Py_INCREF(args[i]);
    PyTuple_SET_ITEM(tuple.get(), i, args[i]);
  }
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
    if (PyDict_SetItem(keywords.get(), PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
      return -1;
    }
  }
  std::vector<PyObject*> bound(static_cast<size_t>(count));
  if (bind_required_arguments(function, tuple.get(), keywords.get(), names, count, bound.data()) <
      0) {
    return -1;
  }
  // The bound pointers are borrowed from the tuple and the dictionary, which go at the return, so
  // each value takes its own reference here. A failure before this leaves values untouched.
  for (Py_ssize_t i = 0; i < count; ++i) values[i] = Ref::borrow(bound[i]);
  return 0;
}

int bind_no_arguments(const char* function, PyObject* args, PyObject* kwds) {
  Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  if (nargs > 0) {
    raise_argument_count(function, 0, nargs);
    return -1;
  }
  if (kwds == nullptr || PyDict_GET_SIZE(kwds) == 0) return 0;
  PyObject* key = nullptr;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(kwds, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
      return -1;
    }
  }
  // The walk ran to its end, so a key that is no str is reported first wherever it stands, and the
  // key named here is the last one.
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
  return -1;
}

}  // namespace kavro
