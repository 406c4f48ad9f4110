// Pickle support of the Kavro type: the methods installed on the type, and
// the module's reconstructor `__pyx_unpickle_Kavro`.
#pragma once

#include <Python.h>

namespace kavro {

PyObject* kavro_reduce(PyObject* self, PyObject* unused);
PyObject* kavro_setstate(PyObject* self, PyObject* state);
PyObject* unpickle_kavro(PyObject* unused, PyObject* args, PyObject* kwds);

}  // namespace kavro
