// The arguments that kavro.cytext's calls share: a cut mode, an output format.
#include <Python.h>

#include <string>

#include "cytext/cytext_entries.h"
#include "python/cut_mode_name.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

// Turns the Python arguments of a call into an OutputFormat, and the outcome of a cut into a
// Python result. parse_format leads the way in, through parse_mode and parse_unit; these return 0,
// or -1 with an exception set, and a format that failed may be partly filled.
int parse_mode(PyObject* mode, CutMode* out) {
  if (parse_cut_mode(mode, out)) return 0;
  PyErr_Format(PyExc_ValueError, "no support for cut mode: %S", mode);
  return -1;
}

int parse_unit(PyObject* unit, SpanUnit* out) {
  if (PyUnicode_CheckExact(unit)) {
    Py_ssize_t size = 0;
    const char* name = PyUnicode_AsUTF8AndSize(unit, &size);
    // A name with a lone surrogate has no UTF-8 form. That error is dropped, so that such a name
    // gets the same ValueError as an unknown one.
    if (name == nullptr) PyErr_Clear();
    if (name != nullptr && parse_span_unit(name, static_cast<size_t>(size), out)) return 0;
  }
  PyErr_Format(PyExc_ValueError, "no such unit of offsets: %R (code_point, utf8 or utf16)", unit);
  return -1;
}

// The format of a call: (mode, plain, separator, json, offsets), offsets a
// unit's name or a truth value (true: code points).
int parse_format(PyObject* mode, int plain, PyObject* separator, int json, PyObject* offsets,
                 OutputFormat* format) {
  if (parse_mode(mode, &format->mode) < 0) return -1;
  format->plain = plain != 0;
  format->json = json != 0;
  if (PyUnicode_Check(offsets)) {
    if (parse_unit(offsets, &format->offset_unit) < 0) return -1;
    format->offsets = true;
  } else {
    // The truth test may run Python code and raise, which gives -1. The unit is not touched on
    // this path.
    const int wanted = PyObject_IsTrue(offsets);
    if (wanted < 0) return -1;
    format->offsets = wanted != 0;
  }
  // A lone surrogate in the separator is encoded rather than refused.
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(separator, "utf-8", "surrogatepass"));
  if (!bytes) return -1;
  format->separator.assign(PyBytes_AS_STRING(bytes.get()),
                           static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
  return 0;
}

void raise_too_long() {
  PyErr_SetString(PyExc_OverflowError, "a line is longer than 2147483647 code points");
}

PyObject* utf8_cut_result(const std::string& out, const Utf8Outcome& outcome) {
  if (outcome.too_long) {
    raise_too_long();
    return nullptr;
  }
  Ref written =
      Ref::steal(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
  if (!written) return nullptr;
  // The O unit adds a reference of its own, so the one in written is still dropped on return.
  return Py_BuildValue("(OLL)", written.get(), static_cast<long long>(outcome.lines),
                       static_cast<long long>(outcome.bad_line_at));
}

}  // namespace cytext
}  // namespace kavro
