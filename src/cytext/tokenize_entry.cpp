// kavro.tokenize natively: segment's words, each with its span in the text
// in code points, UTF-8 bytes or UTF-16 code units.
#include <Python.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/span_units.h"
#include "cytext/cytext_entries.h"
#include "cytext/segment_words.h"
#include "cytext/text_module_state.h"
#include "python/owned_ref.h"
#include "python/text_view.h"

namespace kavro {
namespace cytext {
namespace {

// A span in the call's unit.
struct UnitSpan {
  int64_t start, end;
};

// The spans, in code points of text, in `unit`. Runs no Python code.
// Throws std::bad_alloc.
std::vector<UnitSpan> in_unit(PyObject* text, const std::vector<WordSpan>& spans, SpanUnit unit) {
  std::vector<UnitSpan> out;
  out.reserve(spans.size());
  const TextView view = TextView::of(text);
  with_code_units(view, [&](const auto* t) {
    using Char = typename std::remove_cv<typename std::remove_pointer<decltype(t)>::type>::type;
    if (PyUnicode_IS_ASCII(text) || counts_as_code_points<Char>(unit)) {
      for (const WordSpan& s : spans) out.push_back({s.from, s.to});
      return;
    }
    // The spans come by start: one pass over the text.
    SpanCursor cursor(unit);
    for (const WordSpan& s : spans) {
      const int64_t start = cursor.at(t, s.from);
      out.push_back({start, cursor.end_at(t, s.from, start, s.to)});
    }
  });
  return out;
}

// (word, start, end) for each word and its span, in a new list. A span
// that ends where the next starts gives both one int.
Ref span_tuples(PyObject* words, const std::vector<UnitSpan>& spans) {
  const Py_ssize_t n = std::min(PyList_GET_SIZE(words), static_cast<Py_ssize_t>(spans.size()));
  Ref out = Ref::steal(PyList_New(n));
  if (!out) return out;
  Ref last_end;
  int64_t last_end_at = -1;
  for (Py_ssize_t i = 0; i < n; ++i) {
    const UnitSpan& s = spans[static_cast<size_t>(i)];
    Ref start = s.start == last_end_at ? last_end : Ref::steal(PyLong_FromLongLong(s.start));
    if (!start) return Ref();
    Ref end = Ref::steal(PyLong_FromLongLong(s.end));
    if (!end) return Ref();
    PyObject* tuple = PyTuple_New(3);
    if (tuple == nullptr) return Ref();
    // Each item its new reference, taken by the tuple.
    PyTuple_SET_ITEM(tuple, 0, Ref::borrow(PyList_GET_ITEM(words, i)).release());
    PyTuple_SET_ITEM(tuple, 1, start.release());
    PyTuple_SET_ITEM(tuple, 2, Ref::borrow(end.get()).release());
    PyList_SET_ITEM(out.get(), i, tuple);
    last_end = std::move(end);
    last_end_at = s.end;
  }
  return out;
}

}  // namespace

PyObject* tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"seg", "text", "mode", "unit"};
  PyObject* values[4] = {nullptr, nullptr, text_state.max_name, nullptr};
  if (bind_arguments("tokenize", names, 4, 2, args, nargs, kwnames, values) < 0) return nullptr;
  CutMode parsed;
  Ref text;
  if (segment_arguments(values[1], values[2], &parsed, &text) < 0) return nullptr;
  SpanUnit unit = SpanUnit::code_point;
  if (values[3] != nullptr && parse_unit(values[3], &unit) < 0) return nullptr;
  Ref words = Ref::steal(PyList_New(0));
  if (!words) return nullptr;
  Ref spans;
  try {
    std::vector<WordSpan> found;
    if (segment_words(values[0], text.get(), values[2], parsed, words.get(), &found) < 0) {
      return nullptr;
    }
    spans = span_tuples(words.get(), in_unit(text.get(), found, unit));
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  if (!spans) return nullptr;
  return PyObject_GetIter(spans.get());
}

}  // namespace cytext
}  // namespace kavro
