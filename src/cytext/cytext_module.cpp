// The module kavro.cytext: whole texts segmented without the GIL, and the
// rules of kavro.segment, natively.
//
// Cutter(segmenter) segments whole texts with a Kavro's dictionary. Each
// call takes, with the GIL, what it will read: the index of the
// segmenter's mapping as it is at that moment (built, or the one at hand
// while it still describes the mapping), held until the call returns. It
// then releases the GIL and reads nothing else that Python code could
// change, so that threads cut in parallel on one index while others change
// or drop the mapping. Where the index cannot give what the segmenter
// would (a subclass's cut, a mapping that is not an exact dict or has keys
// or values the index cannot hold, a module global of kavro.cykavro
// rebound, no positive total), the call returns None and the caller takes
// the segmenter's own way.
#include <Python.h>

#include <memory>
#include <new>

#include "core/platform.h"
#include "core/word_rules.h"
#include "cykavro/mapping_edits.h"
#include "cytext/cytext_entries.h"
#include "cytext/model_entries.h"
#include "cytext/text_module_state.h"
#include "python/module_state.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

TextModuleState text_state;

PyMethodDef module_methods[] = {
    {"fields", fields, METH_O,
     "fields($module, seg, /)\n--\n\n"
     "(mapping, max_token_length, total_count, vocab_size) of seg, as its\n"
     "pickling state gives them. For kavro.user_words."},
    {"set_word", set_word, METH_VARARGS,
     "set_word($module, seg, word, frequency, /)\n--\n\n"
     "Gives word the frequency in seg's mapping, an exact dict, its absent\n"
     "prefixes made keys with 0, and the counters follow; seg's index follows\n"
     "without a build. Returns (journal, counters): the (key, value before or\n"
     "None) of each key changed, and (max_token_length, total_count,\n"
     "vocab_size). For kavro.user_words."},
    {"word_edit", word_edit, METH_VARARGS,
     "word_edit($module, mapping, word, frequency, counters, /)\n--\n\n"
     "set_word's edit of any mapping with those counters, planned and not made:\n"
     "(changes, journal, counters after). For kavro.user_words."},
    {"edit_words", edit_words, METH_VARARGS,
     "edit_words($module, seg, changes, counters, /)\n--\n\n"
     "Sets or deletes keys of seg's mapping, an exact dict: changes is a list of\n"
     "(key, int or None) in order, which seg's index follows without a build.\n"
     "Then sets (max_token_length, total_count, vocab_size). For\n"
     "kavro.user_words."},
    {"load_lines", load_lines, METH_VARARGS,
     "load_lines($module, seg, lines, /)\n--\n\n"
     "Gives seg a new mapping and applies each 'word frequency' line of the\n"
     "iterable lines to it in turn, as Kavro.load_userdict applies a file's\n"
     "lines. Returns (applied, None) at the end of the lines, or, at the first\n"
     "line that fails (or a failure of the iterator), the number of lines\n"
     "applied before it and the exception raised. For kavro.dictionary_file."},
    {"line_fault", line_fault, METH_O,
     "line_fault($module, line, /)\n--\n\n"
     "Why load_lines refuses a line, by its own reading of it: None, or (what,\n"
     "field), what being 'blank', 'no frequency', 'not an integer' (the second\n"
     "field) or 'out of range' (its int). For the command line's messages."},
    {"index_mapping", index_mapping, METH_VARARGS,
     "index_mapping($module, seg, compiled=None, /)\n--\n\n"
     "Gives seg an index of its mapping now, where none describes it, so that\n"
     "the first cuts read it: the index of compiled (a Cutter of the\n"
     "dictionary's compiled file) when it holds exactly seg's words, else one\n"
     "built. Returns whether the cuts can read an index. For kavro.load."},
    {"_version_warning", version_warning_entry, METH_O,
     "_version_warning($module, version, /)\n--\n\n"
     "The warning that kavro.cykavro's import gives an interpreter of this\n"
     "version (as sys.version reads), or None. For the tests."},
    {"_index_builds", index_builds, METH_NOARGS,
     "_index_builds($module, /)\n--\n\n"
     "How many indexes of segmenters' mappings have been built in this process\n"
     "(by Kavro.cut, kavro.segment and index_mapping alike). For the tests."},
    {"_index_generation", index_generation, METH_O,
     "_index_generation($module, seg, /)\n--\n\n"
     "The generation of the index that seg holds (one count for the whole\n"
     "library, whichever module's call built or edited it), or None. For the\n"
     "tests."},
    {"cut_point", cut_point, METH_VARARGS,
     "cut_point($module, text, plain, words_before=False, /)\n--\n\n"
     "The last place of text, a long line or the start of one that goes on after\n"
     "it, where it may be cut into pieces that, each segmented alone (by segment's\n"
     "rules, or plain), give the words of the whole: the end of a run that the\n"
     "rules cut out as a word, or of white space after a word (words_before: text\n"
     "is a piece after which the line has words), or plain, the place after a\n"
     "separator that is no white space; -1 when there is none."},
    {"discover_counter", discover_counter, METH_VARARGS,
     "discover_counter($module, lanes, budget, longest, /)\n--\n\nA counter of the strings of "
     "ideographs of texts, for kavro.discover."},
    {"segment", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(segment)),
     METH_FASTCALL | METH_KEYWORDS,
     "segment($module, seg, text, mode='max')\n--\n\n"
     "Segment text with the segmenter seg (a Kavro): letters, digits and symbols\n"
     "are cut out as kavro.text tells, the rest goes to seg.cut (read off its index\n"
     "where cut is Kavro's own). Returns a new list of words which, joined, give\n"
     "text back without its white space. ValueError for a mode that is not one of\n"
     "kavro.MODES, TypeError for a text that is no str; a str of a subclass is\n"
     "segmented as the code points it holds."},
    {"word_counts", word_counts, METH_VARARGS,
     "word_counts($module, seg, text, order, /)\n--\n\n"
     "The words of segment(seg, text) counted: (distinct words in the order they\n"
     "first occur, the count of each, and with order the native uint32 number of\n"
     "each word in turn as bytes, else None); None where seg's index cannot serve.\n"
     "For kavro.keyword_scores."},
    {"tokenize", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(tokenize)),
     METH_FASTCALL | METH_KEYWORDS,
     "tokenize($module, seg, text, mode='max', unit='code_point')\n--\n\n"
     "An iterator of (word, start, end) for the words that segment gives, in its\n"
     "order, the word being the span [start, end) of text counted in unit: code\n"
     "points (text[start:end]), 'utf8' bytes (text.encode()[start:end]) or 'utf16'\n"
     "code units (of text.encode('utf-16-le'), two bytes each). In the 'max' mode\n"
     "the spans follow one another, with only white space between them; in 'all'\n"
     "and 'search' they overlap, by start and, at one start, shorter words first.\n"
     "The text is cut at once. ValueError for an unknown unit, and for a word of\n"
     "seg.cut that is not in the text where its order puts it."},
    {"train_model", train_model, METH_VARARGS,
     "train_model($module, seg, lines, passes, weight_bits, dictionary, "
     "evidence_dropout=0, /)\n--\n\nThe bytes of a "
     "character model trained on gold lines. For kavro.model."},
    {"open_model", open_model, METH_O,
     "open_model($module, data, /)\n--\n\nA model file's bytes, checked and opened. For "
     "kavro.model."},
    {"model_cut", model_cut, METH_VARARGS,
     "model_cut($module, model, seg, text, separator, json, offsets, line_offset, open_end, "
     "/)\n--\n\nThe lines of text segmented by a model: (UTF-8 output, lines). For kavro.model."},
    {"model_cut_utf8", model_cut_utf8, METH_VARARGS,
     "model_cut_utf8($module, model, seg, data, separator, json, offsets, line_offset, "
     "open_end, /)\n--\n\nThe lines of UTF-8 bytes segmented by a model: (UTF-8 output, lines, "
     "offset of the first line that is not valid UTF-8 or -1). For kavro.model."},
    {"set_model_segmenter", set_model_segmenter, METH_O,
     "set_model_segmenter($module, type, /)\n--\n\nThe type whose instances' model segment "
     "reads in the 'max' mode. For kavro.model."},
    {"model_words", model_words, METH_VARARGS,
     "model_words($module, model, seg, text, /)\n--\n\nThe words of text by a model. For "
     "kavro.model."},
    {nullptr, nullptr, 0, nullptr},
};

// --- the module ------------------------------------------------------------------

// kavro.cytext lives in the library of kavro.cykavro (kavro/cytext.py loads
// it from that file), so both share one state: the module first has
// kavro.cykavro imported, whose exec fills that state, and then adds only
// what is its own. Like kavro.cykavro, it is made once per process: a
// second import returns the recorded module.
PyObject* module_create(PyObject* spec, PyModuleDef*) {
  return create_module_once(spec, text_state.module).release();
}

int module_exec_steps(PyObject* module) {
  Ref cykavro = Ref::steal(PyImport_ImportModule("kavro.cykavro"));
  if (!cykavro) return -1;
  if (state.module == nullptr) {
    PyErr_SetString(PyExc_ImportError, "kavro.cytext: kavro.cykavro is not initialised");
    return -1;
  }
  std::unique_ptr<Route> segment_route(new (std::nothrow) Route());
  std::unique_ptr<rules::JoinScratch> segment_join(new (std::nothrow) rules::JoinScratch());
  std::unique_ptr<std::vector<SegmentWord>> segment_words(new (std::nothrow)
                                                              std::vector<SegmentWord>());
  if (!segment_route || !segment_join || !segment_words) {
    PyErr_NoMemory();
    return -1;
  }
  if (ready_cutter_type() < 0) return -1;
  if (PyModule_AddIntConstant(module, "LONGEST_WORD", kLongestUserWord) < 0) return -1;
  Ref type = Ref::borrow(reinterpret_cast<PyObject*>(&CutterType));
  // PyModule_AddObject takes the reference only when it succeeds.
  if (PyModule_AddObject(module, "Cutter", type.get()) < 0) return -1;
  type.release();
  // The state lives as long as the process (one interpreter only).
  text_state.segment_route = segment_route.release();
  text_state.segment_words = segment_words.release();
  text_state.segment_join = segment_join.release();
  Py_INCREF(module);
  text_state.module = module;
  return 0;
}

int module_exec(PyObject* module) {
  if (text_state.module != nullptr) {
    if (text_state.module == module) return 0;
    PyErr_SetString(PyExc_ImportError,
                    "kavro.cytext can only be loaded into one interpreter per process");
    return -1;
  }
  return module_exec_steps(module);
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(module_create)},
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "cytext",
    "Whole texts segmented without the GIL, and the rules of kavro.segment.",
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace cytext
}  // namespace kavro

KAVRO_EXPORT_BEGIN
PyMODINIT_FUNC PyInit_cytext(void) { return PyModuleDef_Init(&kavro::cytext::module_def); }
KAVRO_EXPORT_END
