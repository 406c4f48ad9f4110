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
    {"segment", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(segment)),
     METH_FASTCALL | METH_KEYWORDS,
     "segment($module, seg, text, mode='max')\n--\n\n"
     "kavro.segment natively: the words of text by segment's rules, the pieces\n"
     "between the runs cut by seg's index (or by seg.cut, where a subclass\n"
     "overrides it). A text that is not exactly a str, and a mode that is not\n"
     "one of the three, go to the model, kavro.text.segment_model."},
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
