// The module's functions for the tests.
#include <Python.h>

#include "core/dictionary_index.h"
#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "python/interpreter_version.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

// _index_builds(): how many indexes of segmenters' mappings have been built.
PyObject* index_builds(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLongLong(kavro::index_builds());
}

// _index_generation(seg): the generation of the index that seg holds, or
// None.
PyObject* index_generation(PyObject*, PyObject* segmenter) {
  if (!PyObject_TypeCheck(segmenter, &KavroType)) {
    PyErr_Format(PyExc_TypeError, "expected a Kavro, not %.200s", Py_TYPE(segmenter)->tp_name);
    return nullptr;
  }
  const DictionaryIndex* index = reinterpret_cast<KavroObject*>(segmenter)->index;
  if (index == nullptr) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(index->generation());
}

// _version_warning(version): the warning the import gives an interpreter
// of that version (a str as sys.version reads), or None. For the tests.
PyObject* version_warning_entry(PyObject*, PyObject* version) {
  if (!PyUnicode_Check(version)) {
    PyErr_Format(PyExc_TypeError, "version must be a str, not %.200s", Py_TYPE(version)->tp_name);
    return nullptr;
  }
  const char* running = PyUnicode_AsUTF8(version);
  if (running == nullptr) return nullptr;
  Ref message = version_warning(running);
  if (!message) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  return message.release();
}

}  // namespace cytext
}  // namespace kavro
