// load_userdict: reads a "word frequency" file into a new mapping.
#pragma once

#include <Python.h>

namespace kavro {

struct KavroObject;

// The Python-visible method, which the override dispatch recognises.
PyObject* load_userdict_entry(PyObject* self, PyObject* file_path);
// Slot 0 of the table of internal methods.
PyObject* load_userdict_body(KavroObject* self, PyObject* file_path, bool skip_dispatch);

}  // namespace kavro
