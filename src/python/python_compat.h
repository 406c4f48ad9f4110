// The few interpreter internals that differ between CPython versions, each
// behind one small helper. From 3.12 on, the helpers use only the public and
// the unstable C API, which later releases keep (or, for the struct fields
// of lists, keep in place); the private functions serve older releases.
#pragma once

#include <Python.h>

#include <cstdint>

#include "core/platform.h"

#if PY_VERSION_HEX >= 0x030B0000
#include <frameobject.h>
#endif

namespace kavro {
namespace compat {

// The type's version tag, 0 when the type has none that is valid. The tag of a
// type changes when the type or any class in its method resolution order is
// modified.
inline uint64_t type_version_tag(PyTypeObject* t) {
#if PY_VERSION_HEX >= 0x030C0000
  return t->tp_version_tag;
#else
  return (t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? t->tp_version_tag : 0;
#endif
}

// Gives the type a valid version tag if it can have one.
inline void assign_type_version_tag(PyTypeObject* t, PyObject* name) {
#if PY_VERSION_HEX >= 0x030C0000
  (void)name;
  PyUnstable_Type_AssignVersionTag(t);
#else
  // A lookup through the method cache assigns the tag.
  (void)_PyType_Lookup(t, name);
#endif
}

// The attribute `name` of the type itself or of a class in its method
// resolution order (borrowed), without the metaclass's attributes and
// without raising; null when none has it. Runs no Python code.
inline PyObject* type_lookup(PyTypeObject* t, PyObject* name) {
  // Exported by every release, 3.14 included, for this very use.
  return _PyType_Lookup(t, name);
}

#if PY_VERSION_HEX < 0x030C0000
// The dict's version tag, which changes at every change of the dict. Read
// before 3.12 only: from then on it is deprecated (dict_version.h watches
// dicts instead), and 3.14 has it no more.
inline uint64_t dict_version_tag(PyObject* d) {
  KAVRO_WARNING_OFF("-Wdeprecated-declarations")
  return reinterpret_cast<PyDictObject*>(d)->ma_version_tag;
  KAVRO_WARNING_ON
}
#endif

// Whether objects of the type may have an instance dictionary.
inline bool type_has_instance_dict(PyTypeObject* t) {
#if PY_VERSION_HEX >= 0x030B0000
  if (t->tp_flags & Py_TPFLAGS_MANAGED_DICT) return true;
#endif
  return t->tp_dictoffset != 0;
}

// The object's instance dictionary (borrowed), or null when it has none.
// Where attributes may live inline without a dictionary (from 3.11 on), the
// dictionary is materialised here, so that a later attribute change is seen
// in its change stamp; from 3.12 on every instance dictionary is taken the
// public way, which makes one where there is none yet.
inline PyObject* instance_dict(PyObject* obj) {
#if PY_VERSION_HEX < 0x030C0000
#if PY_VERSION_HEX >= 0x030B0000
  const bool managed = Py_TYPE(obj)->tp_flags & Py_TPFLAGS_MANAGED_DICT;
#else
  const bool managed = false;
#endif
  if (!managed) {
    PyObject** dictptr = _PyObject_GetDictPtr(obj);
    return dictptr ? *dictptr : nullptr;
  }
#endif
  PyObject* d = PyObject_GenericGetDict(obj, nullptr);
  if (d == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  Py_DECREF(d);  // the object keeps it alive
  return d;
}

inline bool gc_is_finalized(PyObject* obj) {
#if PY_VERSION_HEX >= 0x03090000
  return PyObject_GC_IsFinalized(obj);
#else
  return _PyGC_FINALIZED(obj);
#endif
}

inline int64_t current_interpreter_id() {
#if PY_VERSION_HEX >= 0x03090000
  return PyInterpreterState_GetID(PyInterpreterState_Get());
#else
  return PyInterpreterState_GetID(PyThreadState_Get()->interp);
#endif
}

// Adds an entry for a native function to the traceback of the pending
// exception.
inline void add_traceback(const char* function, const char* filename, int line) {
#if PY_VERSION_HEX < 0x030C0000
  _PyTraceback_Add(function, filename, line);
#else
  PyObject* exc = PyErr_GetRaisedException();
  PyCodeObject* code = PyCode_NewEmpty(filename, function, line);
  PyObject* globals = PyDict_New();
  PyFrameObject* frame = nullptr;
  if (code != nullptr && globals != nullptr) {
    frame = PyFrame_New(PyThreadState_Get(), code, globals, nullptr);
  }
  PyErr_Clear();
  PyErr_SetRaisedException(exc);
  if (frame != nullptr) PyTraceBack_Here(frame);
  Py_XDECREF(frame);
  Py_XDECREF(globals);
  Py_XDECREF(code);
#endif
}

// Sets the size of a variable-size object (a list whose slots are unset).
inline void set_size(PyObject* obj, Py_ssize_t size) {
#if PY_VERSION_HEX >= 0x03090000
  Py_SET_SIZE(reinterpret_cast<PyVarObject*>(obj), size);
#else
  Py_SIZE(obj) = size;
#endif
}

// Makes room in a list for `extra` more items, growing its storage as
// list.append would, so that they can be stored with PyList_SET_ITEM before
// the size is set. Returns 0, or -1 with MemoryError set.
inline int list_reserve(PyObject* list, Py_ssize_t extra) {
  PyListObject* l = reinterpret_cast<PyListObject*>(list);
  const Py_ssize_t needed = Py_SIZE(l) + extra;
  if (needed <= l->allocated) return 0;
  const Py_ssize_t room = needed + (needed >> 3) + (needed < 9 ? 3 : 6);
  if (room > PY_SSIZE_T_MAX / static_cast<Py_ssize_t>(sizeof(PyObject*))) {
    PyErr_NoMemory();
    return -1;
  }
  void* items = PyMem_Realloc(l->ob_item, static_cast<size_t>(room) * sizeof(PyObject*));
  if (items == nullptr) {
    PyErr_NoMemory();
    return -1;
  }
  l->ob_item = static_cast<PyObject**>(items);
  l->allocated = room;
  return 0;
}

}  // namespace compat
}  // namespace kavro
