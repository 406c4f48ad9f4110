// load_lines: a dictionary file's lines applied to a segmenter.
#include <Python.h>

#include "cykavro/dictionary_loading.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

// load_lines(seg, lines): (applied, error): seg given a new mapping, then
// each line applied as load_userdict applies a file's.
PyObject* load_lines(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* lines;
  if (!PyArg_ParseTuple(args, "OO:load_lines", &segmenter, &lines)) return nullptr;
  if (!PyObject_TypeCheck(segmenter, &KavroType)) {
    PyErr_Format(PyExc_TypeError, "expected a Kavro, got %.200s", Py_TYPE(segmenter)->tp_name);
    return nullptr;
  }
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  if (start_mapping(seg) < 0) return nullptr;
  Py_ssize_t applied = 0;
  if (load_lines(seg, lines, &applied) == 0) return Py_BuildValue("(nO)", applied, Py_None);
  PyObject* type;
  PyObject* value;
  PyObject* traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  Ref t = Ref::steal(type);
  Ref v = Ref::steal(value);
  Ref tb = Ref::steal(traceback);
  if (!v) {  // normalizing gives a value to any exception set
    PyErr_SetString(PyExc_SystemError, "load_lines: a failure without an exception");
    return nullptr;
  }
  if (tb) PyException_SetTraceback(v.get(), tb.get());
  return Py_BuildValue("(nO)", applied, v.get());
}

}  // namespace cytext
}  // namespace kavro
