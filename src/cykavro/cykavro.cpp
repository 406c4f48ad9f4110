// The module kavro.cykavro: its definition, creation and initialisation.
#include <Python.h>

#include "core/platform.h"
#include "cykavro/pickling.h"
#include "cykavro/segmenter.h"
#include "python/dict_version.h"
#include "python/interpreter_version.h"
#include "python/module_state.h"
#include "python/python_compat.h"

namespace kavro {

namespace {

// A CPython function object points to its method definition instead of copying it, so the
// definition needs static storage.
PyMethodDef unpickle_def = {"__pyx_unpickle_Kavro", as_method(unpickle_kavro),
                            METH_VARARGS | METH_KEYWORDS, nullptr};

// Copies one attribute of the module spec into the module's namespace; a
// missing attribute is skipped.
int copy_spec_attribute(PyObject* spec, PyObject* ns, const char* from, const char* to,
                        bool allow_none) {
  Ref value = Ref::steal(PyObject_GetAttrString(spec, from));
  if (!value) {
    // Only an AttributeError counts as missing; any other error raised while reading the spec
    // fails the import.
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      return 0;
    }
    return -1;
  }
  // Just `__path__` is copied with allow_none false: a plain module's spec has None there, and a
  // module that has `__path__` at all counts as a package.
  if (value.get() == Py_None && !allow_none) return 0;
  return PyDict_SetItemString(ns, to, value.get());
}

PyObject* module_create(PyObject* spec, PyModuleDef*) {
  Ref module = create_module_once(spec, state.module);
  // The module already recorded in state goes back as it is, its namespace untouched; only a fresh
  // one gets the spec's attributes.
  if (!module || module.get() == state.module) return module.release();
  PyObject* ns = PyModule_GetDict(module.get());
  if (ns == nullptr) return nullptr;
  if (copy_spec_attribute(spec, ns, "loader", "__loader__", true) < 0 ||
      copy_spec_attribute(spec, ns, "origin", "__file__", true) < 0 ||
      copy_spec_attribute(spec, ns, "parent", "__package__", true) < 0 ||
      copy_spec_attribute(spec, ns, "submodule_search_locations", "__path__", false) < 0) {
    return nullptr;
  }
  return module.release();
}

// Needs state.ns, which module_exec_steps sets. The dict takes its own reference, so the caller
// still owns value afterwards.
int set_global(PyObject* name, PyObject* value) { return PyDict_SetItem(state.ns, name, value); }

int cache_builtin(PyObject* name, PyObject*& slot) {
  Ref value = Ref::steal(PyObject_GetAttr(state.builtins, name));
  if (!value) {
    if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return -1;
  }
  replace_field(slot, value.release());
  return 0;
}

int check_binary_version() {
  Ref message = version_warning(Py_GetVersion());
  // Null stands both for nothing to warn of and for a failure; the pending exception tells them
  // apart.
  if (!message) return PyErr_Occurred() ? -1 : 0;
  const char* text = PyUnicode_AsUTF8(message.get());
  if (text == nullptr) return -1;
  return PyErr_WarnEx(PyExc_RuntimeWarning, text, 1);
}

// The module body: log, re, the two patterns, the reconstructor, __test__.
int run_module_body() {
  StringConstants& s = state.s;
  {
    Ref fromlist = Ref::steal(PyList_New(1));
    if (!fromlist) return -1;
    Py_INCREF(s.log);
    PyList_SET_ITEM(fromlist.get(), 0, s.log);
    Ref math = import_module(s.math, fromlist.get());
    if (!math) return -1;
    Ref log = Ref::steal(PyObject_GetAttr(math.get(), s.log));
    if (!log) {
      // As with `from math import log`, a missing name is an ImportError, not an AttributeError.
      if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name %S", s.log);
      }
      return -1;
    }
    if (set_global(s.log, log.get()) < 0) return -1;
    Py_INCREF(log.get());
    replace_field(state.original_log, log.get());
  }
  Ref re = import_module(s.re, nullptr);
  if (!re || set_global(s.re, re.get()) < 0) return -1;
  Ref compile = Ref::steal(PyObject_GetAttr(re.get(), s.compile));
  if (!compile) return -1;
  Ref re_split = Ref::steal(PyObject_CallFunctionObjArgs(compile.get(), s.split_pattern, nullptr));
  if (!re_split || set_global(s.re_split, re_split.get()) < 0) return -1;
  Ref re_zh = Ref::steal(PyObject_CallFunctionObjArgs(compile.get(), s.zh_pattern, nullptr));
  if (!re_zh || set_global(s.re_zh, re_zh.get()) < 0) return -1;
  // Kept besides the globals so that a cut can tell by identity whether re_split and re_zh were
  // rebound; cutting.cpp takes its native paths only on a match. The releases empty both Refs, so
  // they come after the last use.
  replace_field(state.original_re_split, re_split.release());
  replace_field(state.original_re_zh, re_zh.release());

  // The last argument becomes the function's `__module__`, which pickle needs together with its
  // name to find it again.
  Ref reconstructor = Ref::steal(PyCFunction_NewEx(&unpickle_def, nullptr, s.qualified_module));
  if (!reconstructor || set_global(s.unpickle, reconstructor.get()) < 0) return -1;
  Ref test = Ref::steal(PyDict_New());
  if (!test || set_global(s.test, test.get()) < 0) return -1;
  return 0;
}

// The steps build on each other: set_global writes to state.ns, cache_builtin reads
// state.builtins, and whatever uses state.s must follow create_constants. A failing step returns
// at once and leaves the clearing of state.module to module_exec.
int module_exec_steps(PyObject* module) {
  if (check_binary_version() < 0) return -1;

  Py_INCREF(module);
  replace_field(state.module, module);
  PyObject* ns = PyModule_GetDict(module);
  if (ns == nullptr) return -1;
  Py_INCREF(ns);
  replace_field(state.ns, ns);
  if (start_dict_watching() < 0) return -1;
  // Cuts compare stamps of this version to notice a changed namespace, so it is tied to ns before
  // the first global is set.
  state.ns_version.reset(ns);
  PyObject* builtins = PyImport_AddModule("builtins");
  if (builtins == nullptr) return -1;
  Py_INCREF(builtins);
  replace_field(state.builtins, builtins);
  if (PyObject_SetAttrString(module, "__builtins__", builtins) < 0) return -1;

  if (create_constants() < 0) return -1;

  PyObject* modules = PyImport_GetModuleDict();
  PyObject* registered = PyDict_GetItemWithError(modules, state.s.qualified_module);
  // A null without an exception means no entry yet. An entry already there is left alone,
  // whichever module it is.
  if (registered == nullptr) {
    if (PyErr_Occurred()) return -1;
    if (PyDict_SetItem(modules, state.s.qualified_module, module) < 0) return -1;
  }

  if (cache_builtin(state.s.open, state.builtin_open) < 0 ||
      cache_builtin(state.s.max, state.builtin_max) < 0 ||
      cache_builtin(state.s.ValueError, state.builtin_ValueError) < 0) {
    return -1;
  }
  PyObject* none_triple = PyTuple_Pack(3, Py_None, Py_None, Py_None);
  if (none_triple == nullptr) return -1;
  replace_field(state.none_triple, none_triple);

  if (ready_segmenter_type() < 0) return -1;
  if (set_global(state.s.Kavro, reinterpret_cast<PyObject*>(&KavroType)) < 0) return -1;

  return run_module_body();
}

// The state is one per process, so it serves one module: executing that module again does nothing
// and succeeds, while a second module object gets a RuntimeError.
int module_exec(PyObject* module) {
  if (state.module != nullptr) {
    if (state.module == module) return 0;
    PyErr_SetString(PyExc_RuntimeError,
                    "Module 'cykavro' has already been imported. Re-initialisation is not "
                    "supported.");
    return -1;
  }
  if (module_exec_steps(module) == 0) return 0;
  if (state.module != nullptr) {
    if (PyErr_Occurred())
      compat::add_traceback("init kavro.cykavro", "kavro/cykavro.cpp", __LINE__);
    // Without this, executing the same module again would meet the check at the top and report
    // success for a half-filled module.
    replace_field(state.module, nullptr);
  } else if (!PyErr_Occurred()) {
    // Reached when the version check failed, before state.module was set; a return of -1 must come
    // with an exception.
    PyErr_SetString(PyExc_ImportError, "init kavro.cykavro");
  }
  return -1;
}

// The import system runs create, then exec. From 3.12 on, the module also declares that it does
// not support multiple interpreters, which would share the one global state.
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
    "cykavro",    /* m_name */
    nullptr,      /* m_doc */
    0,            /* m_size */
    nullptr,      /* m_methods */
    module_slots, /* m_slots */
    nullptr,      /* m_traverse */
    nullptr,      /* m_clear */
    nullptr,      /* m_free */
};

}  // namespace

}  // namespace kavro

// The one symbol the library exports.
KAVRO_EXPORT_BEGIN
PyMODINIT_FUNC PyInit_cykavro(void) { return PyModuleDef_Init(&kavro::module_def); }
KAVRO_EXPORT_END
