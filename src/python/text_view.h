// A block of text seen as a range of code points of a str, and the character
// classes that text division uses.
#pragma once

#include <Python.h>

#include "core/ideograph_range.h"
#include "python/owned_ref.h"

namespace kavro {

// A str of one code point (a new reference; null with MemoryError set).
// Those of the Basic Multilingual Plane are made once and shared, as words
// of one code point are many.
Ref single_code_point(Py_UCS4 c);

// Raises OverflowError for a text longer than signed 32-bit positions allow.
// Returns 0, or -1 with an exception set.
int check_text_length(Py_ssize_t length);

struct TextView {
  PyObject* str = nullptr;  // borrowed: the string holding the block
  int kind = PyUnicode_1BYTE_KIND;
  const void* data = nullptr;
  Py_ssize_t start = 0;
  Py_ssize_t length = 0;

  static TextView of(PyObject* s) {
    TextView v;
    v.str = s;
    v.kind = PyUnicode_KIND(s);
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
  Py_UCS4 at(Py_ssize_t i) const { return PyUnicode_READ(kind, data, start + i); }
  // The code points [from, to) of the block as a new str; the whole string
  // itself when the range covers it.
  Ref substring(Py_ssize_t from, Py_ssize_t to) const {
    if (start + from == 0 && start + to == PyUnicode_GET_LENGTH(str)) return Ref::borrow(str);
    if (to - from == 1) return single_code_point(at(from));
    return Ref::steal(PyUnicode_Substring(str, start + from, start + to));
  }
};

// Calls f with a pointer to the block's first code unit, of the string's
// own width, so that a loop over the block reads them directly.
template <typename F>
decltype(auto) with_code_units(const TextView& text, F&& f) {
  switch (text.kind) {
    case PyUnicode_1BYTE_KIND:
      return f(static_cast<const Py_UCS1*>(text.data) + text.start);
    case PyUnicode_2BYTE_KIND:
      return f(static_cast<const Py_UCS2*>(text.data) + text.start);
    default:
      return f(static_cast<const Py_UCS4*>(text.data) + text.start);
  }
}

// Whether the code points t[from, to) hold such an ideograph.
template <typename Char>
bool holds_segmented_ideograph(const Char* t, Py_ssize_t from, Py_ssize_t to) {
  for (Py_ssize_t i = from; i < to; ++i) {
    if (is_segmented_ideograph(t[i])) return true;
  }
  return false;
}
inline bool holds_segmented_ideograph(const TextView& text, Py_ssize_t from, Py_ssize_t to) {
  return with_code_units(text,
                         [&](const auto* t) { return holds_segmented_ideograph(t, from, to); });
}

// White space as str.isspace tells it, the CJK text above U+3000 (where no
// white space lies) answered at once.
inline bool is_white_space(Py_UCS4 c) { return c <= 0x3000 && Py_UNICODE_ISSPACE(c); }

// The separators of text division: six ASCII marks and all white space.
inline bool is_separator(Py_UCS4 c) {
  switch (c) {
    case ',':
    case ';':
    case ':':
    case '.':
    case '?':
    case '!':
      return true;
    default:
      return is_white_space(c);
  }
}

}  // namespace kavro
