// cut_point: where a long line may be cut into pieces.
#include <Python.h>

#include <new>

#include "core/line_pieces.h"
#include "cytext/cytext_entries.h"
#include "python/text_view.h"

namespace kavro {
namespace cytext {

// cut_point(text, plain, words_before=False): the last place of text
// where a line that goes on after it may be cut into pieces
// (line_pieces.h), or -1.
PyObject* cut_point(PyObject*, PyObject* args) {
  PyObject* text;
  int plain;
  int words_before = 0;
  if (!PyArg_ParseTuple(args, "Up|p:cut_point", &text, &plain, &words_before)) return nullptr;
  if (PyUnicode_READY(text) < 0) return nullptr;
  const TextView view = TextView::of(text);
  if (view.length > INT32_MAX) {
    raise_too_long();
    return nullptr;
  }
  int64_t p = -1;
  bool no_memory = false;
  Py_BEGIN_ALLOW_THREADS;
  try {
    p = with_code_units(view, [&](const auto* t) {
      return last_cut_point(t, static_cast<int32_t>(view.length), plain != 0, words_before != 0);
    });
  } catch (const std::bad_alloc&) {
    no_memory = true;
  }
  Py_END_ALLOW_THREADS;
  if (no_memory) return PyErr_NoMemory();
  return PyLong_FromLongLong(p);
}

}  // namespace cytext
}  // namespace kavro
