// load_userdict: reads a "word frequency" file into a new mapping; and the
// loop over its lines, which the package's own loader feeds.
#pragma once

#include <Python.h>

namespace kavro {

struct KavroObject;

// The Python-visible method, which the override dispatch recognises.
PyObject* load_userdict_entry(PyObject* self, PyObject* file_path);
// Gives self a new, empty mapping (the counters stay). Returns 0, or -1.
int start_mapping(KavroObject* self);
// Applies each "word frequency" line of the iterable `lines` to self's
// mapping in turn, as load_userdict applies a file's. Python code may run
// between two lines (the iterator's, the lines' own methods, the mapping's)
// and replace the mapping: each line is applied to the one self holds then.
// *applied is the number of lines applied. Returns 0 at the end of the lines,
// or -1 with the exception of the first line that fails (or of the iterator).
int load_lines(KavroObject* self, PyObject* lines, Py_ssize_t* applied);
// Slot 0 of the table of internal methods.
PyObject* load_userdict_body(KavroObject* self, PyObject* file_path, bool skip_dispatch);

}  // namespace kavro
