// The arguments that kavro.cytext's calls share: a cut mode, an output format.
#include <Python.h>

#include <string>

#include "cytext/cytext_entries.h"
#include "python/cut_mode_name.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

int parse_mode(PyObject* mode, CutMode* out) {
  if (parse_cut_mode(mode, out)) return 0;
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
