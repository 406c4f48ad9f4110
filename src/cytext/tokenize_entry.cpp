// kavro.tokenize natively: segment's words, each with its span in the text
// in code points, UTF-8 bytes or UTF-16 code units.
#include <Python.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "core/span_units.h"
#include "cytext/cytext_entries.h"
#include "cytext/segment_words.h"
#include "cytext/text_module_state.h"
#include "python/module_state.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {
namespace {

// The most spans reserved beyond a text's code points.
constexpr size_t kMoreSpans = 1 << 16;

}  // namespace

PyObject* tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"seg", "text", "mode", "unit"};
  PyObject* values[4] = {nullptr, nullptr, state.s.mode_max, nullptr};
  if (bind_arguments("tokenize", names, 4, 2, args, nargs, kwnames, values) < 0) return nullptr;
  CutMode parsed;
  Ref text;
  if (segment_arguments(values[1], values[2], &parsed, &text) < 0) return nullptr;
  SpanUnit unit = SpanUnit::code_point;
  if (values[3] != nullptr && parse_unit(values[3], &unit) < 0) return nullptr;
  Ref words = Ref::steal(PyList_New(0));
  if (!words) return nullptr;
  try {
    std::vector<WordSpan> found = spans_room();
    // As many as there are code points, in the "max" mode at most; the
    // others find about one and a half a code point, two reserved at once
    // for a text up to kMoreSpans code points (longer ones grow).
    const size_t length = static_cast<size_t>(PyUnicode_GET_LENGTH(text.get()));
    const size_t more = parsed == CutMode::max ? 0 : std::min(length, kMoreSpans);
    found.reserve(length + more);
    if (segment_words(values[0], text.get(), values[2], parsed, words.get(), &found) < 0) {
      return nullptr;
    }
    return new_span_iterator(std::move(text), std::move(words), std::move(found), unit);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

}  // namespace cytext
}  // namespace kavro
