// Conversion of a Python object to a signed 32-bit integer.
#pragma once

#include <Python.h>

#include <cstdint>

namespace kavro {

// An int (or subclass) gives its value; anything else goes through its integer
// conversion slot. OverflowError outside the signed 32-bit range; TypeError
// "an integer is required" without such a slot. Returns -1 with an exception
// set on failure (check PyErr_Occurred when the value is -1).
int32_t as_int32(PyObject* obj);

}  // namespace kavro
