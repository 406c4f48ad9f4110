/*
 * Defines the one state object that both modules share and fills in its constants, guards module
 * creation, and supplies import and error helpers. The interpreter guard comes first on the
 * creation path, so a recorded module is handed out again only to the interpreter that was
 * recorded. Constants go straight into the state, and a failure partway leaves those already made
 * in place. Imports resolve names against the namespace held in the state, which must therefore be
 * set before them.
 */
#include "python/module_state.h"

#include "core/ideograph_range.h"
#include "python/python_compat.h"

namespace kavro {

ModuleState state;

namespace {

// Hashing here stores the hash in the str, so later dict lookups need not compute it. The slot
// takes over the new reference, and keeps its old value on failure.
int make_string(PyObject*& slot, const char* text, bool intern) {
  PyObject* s = intern ? PyUnicode_InternFromString(text) : PyUnicode_FromString(text);
  if (s == nullptr) return -1;
  if (PyObject_Hash(s) == -1) {
    Py_DECREF(s);
    return -1;
  }
  replace_field(slot, s);
  return 0;
}

int make_int(PyObject*& slot, long value) {
  PyObject* v = PyLong_FromLong(value);
  if (v == nullptr) return -1;
  replace_field(slot, v);
  return 0;
}

// re_zh's pattern, of the ideographs that cut segments.
constexpr IdeographPattern kZhPattern = segmented_ideograph_pattern();

}  // namespace

int create_constants() {
  StringConstants& s = state.s;
  struct Entry {
    PyObject** slot;
    const char* text;
    bool intern;
  };
  // Equal interned texts share one object: `max` and `mode_max` point to the same str, each slot
  // with a reference of its own.
  const Entry entries[] = {
      {&s.get, "get", true},
      {&s.split, "split", true},
      {&s.findall, "findall", true},
      {&s.strip, "strip", true},
      {&s.update, "update", true},
      {&s.dict_attr, "__dict__", true},
      {&s.new_attr, "__new__", true},
      {&s.enter, "__enter__", true},
      {&s.exit, "__exit__", true},
      {&s.cut, "cut", true},
      {&s.load_userdict, "load_userdict", true},
      {&s.text, "text", true},
      {&s.mode, "mode", true},
      {&s.encoding, "encoding", true},
      {&s.pyx_type, "__pyx_type", true},
      {&s.pyx_checksum, "__pyx_checksum", true},
      {&s.pyx_state, "__pyx_state", true},
      {&s.log, "log", true},
      {&s.re, "re", true},
      {&s.re_split, "re_split", true},
      {&s.re_zh, "re_zh", true},
      {&s.compile, "compile", true},
      {&s.math, "math", true},
      {&s.pickle, "pickle", true},
      {&s.PickleError, "PickleError", true},
      {&s.unpickle, "__pyx_unpickle_Kavro", true},
      {&s.test, "__test__", true},
      {&s.open, "open", true},
      {&s.max, "max", true},
      {&s.ValueError, "ValueError", true},
      {&s.Kavro, "Kavro", true},
      {&s.qualified_module, "kavro.cykavro", true},
      {&s.mode_max, "max", true},
      {&s.mode_all, "all", true},
      {&s.mode_search, "search", true},
      {&s.read_mode, "r", true},
      {&s.utf_8, "utf-8", true},
      {&s.space, " ", false},
      {&s.split_pattern, "([,;:.?!\\s\\r\\n])", false},
      {&s.zh_pattern, kZhPattern.text, false},
  };
  for (const Entry& e : entries) {
    if (make_string(*e.slot, e.text, e.intern) < 0) return -1;
  }
  if (make_int(state.int_0, 0) < 0 || make_int(state.int_1, 1) < 0 ||
      make_int(state.int_checksum, kLayoutChecksum) < 0 || make_int(state.int_neg1, -1) < 0) {
    return -1;
  }
  return 0;
}

// An id of -1 means none is recorded yet. If interpreter 0 comes first, 0 is stored; a later call
// from 0 passes and one from 1 gets ImportError.
int refuse_other_interpreter() {
  const int64_t current = compat::current_interpreter_id();
  if (state.interpreter_id == -1) {
    state.interpreter_id = current;
    // A failed id query also gives -1, so the state still reads as unrecorded and a later call can
    // try again.
    return current == -1 ? -1 : 0;
  }
  if (state.interpreter_id == current) return 0;
  PyErr_SetString(PyExc_ImportError,
                  "Interpreter change detected - this module can only be loaded into one "
                  "interpreter per process.");
  return -1;
}

Ref create_module_once(PyObject* spec, PyObject* recorded) {
  if (refuse_other_interpreter() < 0) return nullptr;
  if (recorded != nullptr) return Ref::borrow(recorded);
  Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
  if (!name) return nullptr;
  return Ref::steal(PyModule_NewObject(name.get()));
}

Ref import_module(PyObject* name, PyObject* fromlist) {
  // Declared outside the branch because `fromlist` borrows from it through both import attempts.
  Ref empty_list;
  if (fromlist == nullptr) {
    empty_list = Ref::steal(PyList_New(0));
    if (!empty_list) return nullptr;
    fromlist = empty_list.get();
  }
  Ref locals = Ref::steal(PyDict_New());
  if (!locals) return nullptr;
  Ref module =
      Ref::steal(PyImport_ImportModuleLevelObject(name, state.ns, locals.get(), fromlist, 1));
  if (!module) {
    // Only an ImportError leads to the absolute attempt; other exceptions reach the caller
    // unchanged. If both attempts fail, the caller sees the second one's exception.
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return nullptr;
    PyErr_Clear();
    module =
        Ref::steal(PyImport_ImportModuleLevelObject(name, state.ns, locals.get(), fromlist, 0));
  }
  return module;
}

void raise_argument_type(const char* name, PyTypeObject* expected, PyObject* got) {
  PyErr_Format(PyExc_TypeError,
               "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
               expected->tp_name, Py_TYPE(got)->tp_name);
}

// The precision cuts `expected` to 16 bytes, so a longer text appears shortened. `got` must not be
// null, as its type is read.
void raise_expected(const char* expected, PyObject* got) {
  PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", expected, Py_TYPE(got)->tp_name);
}

}  // namespace kavro
