// load_userdict: reads a "word frequency" file into a new mapping; and the
// loop over its lines, which the package's own loader feeds.
#pragma once

#include <Python.h>

#include <cstdint>

#include "python/owned_ref.h"

namespace kavro {

struct KavroObject;

// A "word frequency" line read as load_userdict reads it: stripped, split
// at each space, the first field the word, the second the frequency.
struct DictionaryLine {
  Ref word;
  Ref frequency_text;    // the second field
  Ref frequency_object;  // int(frequency_text)
  int32_t frequency = 0;
};
// Where the reading of a line stopped: at the second field (there is
// none), at int() of it, or at its range (32 bits, signed).
enum class LineFault { none, no_frequency, not_an_integer, out_of_range };
// Reads a line. Returns 0, or -1 with load_userdict's exception for the
// line set (IndexError, ValueError, OverflowError, or what a line's own
// methods raise) and *fault telling the step, `out` holding what was
// read before it.
int read_dictionary_line(PyObject* line, DictionaryLine* out, LineFault* fault);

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
