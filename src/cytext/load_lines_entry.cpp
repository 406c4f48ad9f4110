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

// line_fault(line): why load_lines refuses a line, as its own reading of
// the line tells: None for a line it reads, else (what, field): ("blank",
// None) for a line of no word, ("no frequency", None), ("not an integer",
// the second field) or ("out of range", int of it). What a line's own
// methods raise is raised.
PyObject* line_fault(PyObject*, PyObject* line) {
  DictionaryLine read;
  LineFault fault;
  if (read_dictionary_line(line, &read, &fault) == 0) Py_RETURN_NONE;
  if (fault == LineFault::none) return nullptr;
  PyErr_Clear();
  switch (fault) {
    case LineFault::no_frequency: {
      const int blank = PyObject_Not(read.word.get());
      if (blank < 0) return nullptr;
      return Py_BuildValue("(sO)", blank ? "blank" : "no frequency", Py_None);
    }
    case LineFault::not_an_integer:
      return Py_BuildValue("(sO)", "not an integer", read.frequency_text.get());
    case LineFault::out_of_range:
      return Py_BuildValue("(sO)", "out of range", read.frequency_object.get());
    case LineFault::none:
      break;
  }
  Py_RETURN_NONE;
}

}  // namespace cytext
}  // namespace kavro
