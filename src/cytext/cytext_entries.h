// What the files of the module kavro.cytext share: the Cutter object, the
// index a call takes, and the module's functions that its table lists.
#pragma once
#include <Python.h>

#include <cstdint>
#include <string>

#include "core/dictionary_index.h"
#include "core/whole_text.h"

namespace kavro {
namespace cytext {

// --- what a call reads ------------------------------------------------------

// A Cutter reads a segmenter's mapping, or an index of its own (one that
// no mapping backs: segmenter is null and the index never changes).
struct CutterObject {
  PyObject_HEAD PyObject* segmenter;  // the Kavro, strong, or null
  DictionaryIndex* index;             // an index of its own, retained, or null
  int32_t total_count;                // the total of an index of its own
};

// An index held for one call, with the total it was taken with.
struct Taken {
  DictionaryIndex* index = nullptr;
  double log_total = 0.0;
};

// taken_index.cpp
int take_for(PyObject* segmenter, CutMode mode, Py_ssize_t work, Taken* taken);
int take(CutterObject* self, CutMode mode, Taken* taken);

// call_arguments.cpp
int parse_mode(PyObject* mode, CutMode* out);
// The unit of spans that `unit` names, an exact str; ValueError otherwise.
int parse_unit(PyObject* unit, SpanUnit* out);
int parse_format(PyObject* mode, int plain, PyObject* separator, int json, PyObject* offsets,
                 OutputFormat* format);
void raise_too_long();
// What a cut_utf8 call gives: (the bytes of `out`, the lines, the offset of
// the first bad line or -1); OverflowError for a line that was too long.
PyObject* utf8_cut_result(const std::string& out, const Utf8Outcome& outcome);

// cutter_type.cpp
extern PyTypeObject CutterType;
int ready_cutter_type();

// cutter_index_file.cpp
PyObject* cutter_from_index_file(PyObject* cls, PyObject* args, PyObject* kwds);
PyObject* cutter_index_stamp(PyObject*, PyObject* args, PyObject* kwds);
PyObject* cutter_save_index(PyObject* self, PyObject* args, PyObject* kwds);

// segment_entry.cpp
PyObject* segment(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// tokenize_entry.cpp
PyObject* tokenize(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// cut_point_entry.cpp
PyObject* cut_point(PyObject*, PyObject* args);

// user_edits_entry.cpp
PyObject* edit_words(PyObject*, PyObject* args);
PyObject* set_word(PyObject*, PyObject* args);
PyObject* word_edit(PyObject*, PyObject* args);
PyObject* fields(PyObject*, PyObject* segmenter);

// index_mapping_entry.cpp
PyObject* index_mapping(PyObject*, PyObject* args);

// load_lines_entry.cpp
PyObject* load_lines(PyObject*, PyObject* args);
PyObject* line_fault(PyObject*, PyObject* line);

// keywords_entry.cpp
PyObject* word_counts(PyObject*, PyObject* args);

// discover_entry.cpp
PyObject* discover_counter(PyObject*, PyObject* args);

// test_hooks.cpp
PyObject* index_builds(PyObject*, PyObject*);
PyObject* index_generation(PyObject*, PyObject* segmenter);
PyObject* version_warning_entry(PyObject*, PyObject* version);

}  // namespace cytext
}  // namespace kavro
