/*
 * Narrows a Python number to 32 bits, refusing what does not fit instead of cutting it. An object
 * that is not an int is first turned into one by its type's slot, and both ways end in the same
 * range check on a 64-bit value.
 */
#include "python/int32_conversion.h"

#include "python/owned_ref.h"

namespace kavro {

namespace {

int32_t int_value_as_int32(PyObject* value) {
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (v == -1 && PyErr_Occurred()) return -1;
  // 2**31 is read whole and fails the range; 2**70 comes back as -1, which would pass for a value
  // if overflow were not looked at.
  if (overflow != 0 || v < INT32_MIN || v > INT32_MAX) {
    // With an overflow, v is -1 and only the overflow's sign tells the way.
    if (overflow < 0 || (overflow == 0 && v < 0)) {
      PyErr_SetString(PyExc_OverflowError, "value too small to convert to int32_t");
    } else {
      PyErr_SetString(PyExc_OverflowError, "value too large to convert to int32_t");
    }
    return -1;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t as_int32(PyObject* obj) {
  if (PyLong_Check(obj)) return int_value_as_int32(obj);
  // The slot is asked directly, not int(): a str has none and is refused even when it holds
  // digits, while a float of 3.7 gives 3.
  PyNumberMethods* number = Py_TYPE(obj)->tp_as_number;
  if (number == nullptr || number->nb_int == nullptr) {
    PyErr_SetString(PyExc_TypeError, "an integer is required");
    return -1;
  }
  Ref result = Ref::steal(number->nb_int(obj));
  if (!result) return -1;
  if (!PyLong_CheckExact(result.get())) {
    if (!PyLong_Check(result.get())) {
      PyErr_Format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", "int", "int",
                   Py_TYPE(result.get())->tp_name);
      return -1;
    }
    // The warning fails the conversion where the warning filters turn it into an exception;
    // otherwise the subclass instance is used.
    if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                         "__int__ returned non-int (type %.200s).  The ability to return an "
                         "instance of a strict subclass of int is deprecated, and may be "
                         "removed in a future version of Python.",
                         Py_TYPE(result.get())->tp_name) < 0) {
      return -1;
    }
  }
  return int_value_as_int32(result.get());
}

}  // namespace kavro
