/*
 * Answers questions about fragments of the text by calling `get` on the segmenter's mapping, and
 * takes logarithms through the module global `log`. `scan` finds where words starting at k end and
 * appends those ends to the graph; `log_frequency` and `is_positive` then look up single fragments
 * by inclusive bounds. Values pass through `compare_with_int`, which keeps Python's comparison
 * semantics. Failures come back as -1 or a null Ref with the Python exception left set.
 */
#include "dictionary_lookup.h"

#include <cmath>

#include "module_state.h"
#include "segmenter.h"

namespace kavro {

namespace {

GlobalCache log_cache;

// get(fragment, default) when `fallback` is given, get(fragment) otherwise, on
// the object that the segmenter holds at this moment.
Ref mapping_get(KavroObject* self, PyObject* fragment, PyObject* fallback) {
  // Held for the whole call, since Python code run by the lookup may rebind `self->dict`.
  Ref mapping = Ref::borrow(self->dict);
  // Exact dicts only: a subclass may override `get`, so it takes the call below.
  if (PyDict_CheckExact(mapping.get())) {
    PyObject* v = PyDict_GetItemWithError(mapping.get(), fragment);
    if (v != nullptr) return Ref::borrow(v);
    // A null result means either an absent key or an error in hashing or comparing; only the
    // second leaves an exception.
    if (PyErr_Occurred()) return nullptr;
    return Ref::borrow(fallback ? fallback : Py_None);
  }
  Ref get = Ref::steal(PyObject_GetAttr(mapping.get(), state.s.get));
  if (!get) return nullptr;
  if (fallback != nullptr) {
    return Ref::steal(PyObject_CallFunctionObjArgs(get.get(), fragment, fallback, nullptr));
  }
  return Ref::steal(PyObject_CallFunctionObjArgs(get.get(), fragment, nullptr));
}

}  // namespace

// `c` and `c_object` must be the same number, as either may be the one compared.
int compare_with_int(PyObject* value, long c, PyObject* c_object, int op, bool* out) {
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    // On overflow the sign alone decides: 2**70 gives 1, so > and >= hold; -2**70 gives -1, so
    // neither does.
    if (overflow == 0) {
      switch (op) {
        case Py_GT:
          *out = v > c;
          return 0;
        case Py_GE:
          *out = v >= c;
          return 0;
        default:
          break;
      }
    } else if (op == Py_GT || op == Py_GE) {
      *out = overflow > 0;
      return 0;
    }
  }
  // Bools, floats, None and other operators come here; None against an int raises TypeError for an
  // ordering.
  Ref result = Ref::steal(PyObject_RichCompare(value, c_object, op));
  if (!result) return -1;
  int truth = PyObject_IsTrue(result.get());
  if (truth < 0) return -1;
  *out = truth != 0;
  return 0;
}

// --- the module global log -------------------------------------------------

Ref LogFunction::current() { return lookup_global(state.s.log, log_cache); }

int LogFunction::is_math_log(bool* out) {
  Ref log = current();
  if (!log) return -1;
  *out = log.get() == state.original_log;
  return 0;
}

int LogFunction::log_total(int32_t total_count, double* out) {
  Ref log = current();
  if (!log) return -1;
  Ref total = Ref::steal(PyLong_FromLong(total_count));
  if (!total) return -1;
  Ref result = Ref::steal(PyObject_CallFunctionObjArgs(log.get(), total.get(), nullptr));
  if (!result) return -1;
  double d = PyFloat_AsDouble(result.get());
  // -1.0 is also a legitimate result, so the exception check decides.
  if (d == -1.0 && PyErr_Occurred()) return -1;
  *out = static_cast<double>(static_cast<float>(d));
  return 0;
}

int LogFunction::of_object(PyObject* frequency, double* out) {
  Ref log = current();
  if (!log) return -1;
  if (log.get() == state.original_log) {
    // math.log of a positive int or float is the C library's log of its
    // double value.
    double d = -1.0;
    if (PyLong_CheckExact(frequency)) {
      d = PyLong_AsDouble(frequency);
      if (d == -1.0 && PyErr_Occurred()) {
        // An int too large for a double is no failure here: the error is dropped and math.log,
        // called below, handles big ints itself.
        PyErr_Clear();
        d = -1.0;
      }
    } else if (PyFloat_CheckExact(frequency)) {
      d = PyFloat_AS_DOUBLE(frequency);
    }
    // Zero, negatives, infinities and NaN fall through, so math.log itself returns the value or
    // raises.
    if (d > 0.0 && std::isfinite(d)) {
      *out = std::log(d);
      return 0;
    }
  }
  Ref result = Ref::steal(PyObject_CallFunctionObjArgs(log.get(), frequency, nullptr));
  if (!result) return -1;
  double d = PyFloat_AsDouble(result.get());
  if (d == -1.0 && PyErr_Occurred()) return -1;
  *out = d;
  return 0;
}

// --- lookups -----------------------------------------------------------------

DictionaryIndex* DictionaryLookup::valid_index() { return nullptr; }

// Relies on each prefix of a word, from two code points up, having a non-negative entry. With
// {"ab": 0, "abc": 5}, text "abcd" and k = 0, "ab" continues without a word, "abc" appends 2, and
// "abcd" yields -1 and stops.
int DictionaryLookup::scan(const TextView& text, int32_t k, WordGraph& graph) {
  const int32_t n = static_cast<int32_t>(text.length);
  for (int32_t i = k + 1; i < n; ++i) {
    Ref fragment = text.substring(k, i + 1);
    if (!fragment) return -1;
    Ref value = mapping_get(self_, fragment.get(), state.int_neg1);
    if (!value) return -1;
    bool go_on;
    if (compare_with_int(value.get(), 0, state.int_0, Py_GE, &go_on) < 0) return -1;
    if (!go_on) break;
    // A mapping with its own `get` may answer differently without the default; this second answer
    // decides whether i ends a word.
    value = mapping_get(self_, fragment.get(), nullptr);
    if (!value) return -1;
    bool word;
    if (compare_with_int(value.get(), 0, state.int_0, Py_GT, &word) < 0) return -1;
    if (word) graph.ends.push_back(i);
  }
  return 0;
}

int DictionaryLookup::log_frequency(const TextView& text, int32_t k, int32_t x, const WordGraph&,
                                    size_t, LogFunction& log, double* out) {
  Ref w = text.substring(k, x + 1);
  if (!w) return -1;
  Ref value = mapping_get(self_, w.get(), nullptr);
  if (!value) return -1;
  // Missing words and frequencies up to 1 count as 1, contributing ln 1 = 0; a frequency of 5
  // gives about 1.609. The pointer is borrowed, so `value` must outlive the call to `of_object`.
  PyObject* frequency = state.int_1;
  if (value.get() != Py_None) {
    bool above_one;
    if (compare_with_int(value.get(), 1, state.int_1, Py_GT, &above_one) < 0) return -1;
    if (above_one) frequency = value.get();
  }
  return log.of_object(frequency, out);
}

int DictionaryLookup::is_positive(const TextView& text, int32_t k, int32_t j, bool* out) {
  Ref fragment = text.substring(k, j + 1);
  if (!fragment) return -1;
  Ref value = mapping_get(self_, fragment.get(), nullptr);
  if (!value) return -1;
  // Tested first because None > 0 would raise TypeError.
  if (value.get() == Py_None) {
    *out = false;
    return 0;
  }
  return compare_with_int(value.get(), 0, state.int_0, Py_GT, out);
}

Ref DictionaryLookup::word(const TextView& text, int32_t k, int32_t x) {
  // `x` is inclusive but the bound passed is exclusive: k = 2, x = 3 passes 2 and 4 for two code
  // points.
  return text.substring(k, x + 1);
}

void release_index(KavroObject*) {}

}  // namespace kavro
