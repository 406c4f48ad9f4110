// The arguments that kavro.cytext's calls share: a cut mode, an output format.
#include <Python.h>

#include <string>

#include "cytext_entries.h"
#include "owned_ref.h"
#include "text_module_state.h"

namespace kavro {
namespace cytext {

int parse_mode(PyObject* mode, TextMode* out) {
  if (mode == text_state.max_name) {  // segment's default, most calls
    *out = TextMode::max;
    return 0;
  }
  if (PyUnicode_Check(mode)) {
    if (PyUnicode_CompareWithASCIIString(mode, "max") == 0) {
      *out = TextMode::max;
      return 0;
    }
    if (PyUnicode_CompareWithASCIIString(mode, "all") == 0) {
      *out = TextMode::all;
      return 0;
    }
    if (PyUnicode_CompareWithASCIIString(mode, "search") == 0) {
      *out = TextMode::search;
      return 0;
    }
  }
  PyErr_Format(PyExc_ValueError, "no support for cut mode: %S", mode);
  return -1;
}

// The format of a call: (mode, plain, separator, json, offsets).
int parse_format(PyObject* mode, int plain, PyObject* separator, int json, int offsets,
                 OutputFormat* format) {
  if (parse_mode(mode, &format->mode) < 0) return -1;
  format->plain = plain != 0;
  format->json = json != 0;
  format->offsets = offsets != 0;
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(separator, "utf-8", "surrogatepass"));
  if (!bytes) return -1;
  format->separator.assign(PyBytes_AS_STRING(bytes.get()),
                           static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
  return 0;
}

void raise_too_long() {
  PyErr_SetString(PyExc_OverflowError, "a line is longer than 2147483647 code points");
}

}  // namespace cytext
}  // namespace kavro
