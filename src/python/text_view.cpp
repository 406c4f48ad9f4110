/*
 * Fills the shared table of one-character strs on demand and rejects texts whose positions would
 * not fit in int32_t.
 */
#include "python/text_view.h"

#include <cstdint>

namespace kavro {

PyObject* single_code_points[0x10000] = {};

Ref make_single_code_point(Py_UCS4 c) {
  if (c >= 0x10000) return Ref::steal(PyUnicode_FromOrdinal(static_cast<int>(c)));
  PyObject*& slot = single_code_points[c];
  // A failed creation leaves the slot null, so a later call tries again.
  if (slot == nullptr) slot = PyUnicode_FromOrdinal(static_cast<int>(c));
  return Ref::borrow(slot);
}

int check_text_length(Py_ssize_t length) {
  if (length > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError,
                    "text too long: positions are limited to 2147483647 code points");
    return -1;
  }
  return 0;
}

}  // namespace kavro
