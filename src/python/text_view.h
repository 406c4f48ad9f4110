// A block of text seen as a range of code points of a str.
#pragma once

#include <Python.h>

#include "core/char_classes.h"
#include "core/ideograph_range.h"
#include "core/text_span.h"
#include "python/owned_ref.h"

namespace kavro {

// The strs of one code point of the Basic Multilingual Plane, each made
// when first needed, for the process's life.
extern PyObject* single_code_points[0x10000];

// A str of one code point made (or, in the Basic Multilingual Plane, made
// once and kept), for single_code_point.
Ref make_single_code_point(Py_UCS4 c);

// A str of one code point (a new reference; null with MemoryError set).
// Those of the Basic Multilingual Plane are made once and shared, as words
// of one code point are many: inline, as every cut asks it for its words
// of one code point.
inline Ref single_code_point(Py_UCS4 c) {
  if (c < 0x10000) {
    PyObject* made = single_code_points[c];
    if (made != nullptr) return Ref::borrow(made);
  }
  return make_single_code_point(c);
}

// Raises OverflowError for a text longer than signed 32-bit positions allow.
// Returns 0, or -1 with an exception set.
int check_text_length(Py_ssize_t length);

// A block of a str: the core's span of its code units, and the str itself,
// of which words are made.
struct TextView : TextSpan {
  PyObject* str = nullptr;  // borrowed: the string holding the block

  static TextView of(PyObject* s) {
    TextView v;
    v.str = s;
    v.width = PyUnicode_KIND(s);
    v.data = PyUnicode_DATA(s);
    v.start = 0;
    v.length = PyUnicode_GET_LENGTH(s);
    return v;
  }
  TextView slice(Py_ssize_t from, Py_ssize_t to) const {
    TextView v = *this;
    v.start = start + from;
    v.length = to - from;
    return v;
  }
  // The code points [from, to) of the block as a new str; the whole string
  // itself when the range covers it.
  Ref substring(Py_ssize_t from, Py_ssize_t to) const {
    if (start + from == 0 && start + to == PyUnicode_GET_LENGTH(str)) return Ref::borrow(str);
    if (to - from == 1) return single_code_point(at(from));
    return Ref::steal(PyUnicode_Substring(str, start + from, start + to));
  }
};

// The kinds of a str are the widths of its code units.
static_assert(PyUnicode_1BYTE_KIND == 1 && PyUnicode_2BYTE_KIND == 2 && PyUnicode_4BYTE_KIND == 4,
              "a str's kind is its code units' width");

}  // namespace kavro
