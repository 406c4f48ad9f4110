// The Cutter type: whole texts segmented without the GIL.
#include <Python.h>

#include <new>
#include <string>

#include "core/line_pieces.h"
#include "core/platform.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "cytext/without_gil.h"
#include "python/owned_ref.h"
#include "python/text_view.h"

namespace kavro {
namespace cytext {

// Cuts whole texts with the GIL released, using a segmenter's dictionary or an index mapped from a
// file. A call keeps a fixed order: TextCall binds the arguments, the input is checked, take_index
// retains an index, without_gil runs the cut and releases that index, and only then is the Python
// result built. A cutter is made with a segmenter or with an index and total of its own, and the
// constructor here makes the first kind. Where the index cannot serve, a cut returns None and the
// caller must go the segmenter's own way.
PyObject* cutter_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"segmenter", nullptr};
  PyObject* segmenter;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Cutter", const_cast<char**>(keywords),
                                   &segmenter)) {
    return nullptr;
  }
  // Later code casts this object to KavroObject without a further test, as cutter_total_count
  // does. Subclasses of Kavro pass.
  if (!PyObject_TypeCheck(segmenter, &KavroType)) {
    PyErr_Format(PyExc_TypeError, "segmenter must be a Kavro, not %.200s",
                 Py_TYPE(segmenter)->tp_name);
    return nullptr;
  }
  Ref self = Ref::steal(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self.get());
  // The cutter owns this reference until cutter_clear gives it back.
  Py_INCREF(segmenter);
  cutter->segmenter = segmenter;
  cutter->index = nullptr;
  cutter->total_count = 0;
  return self.release();
}

// A cycle can run through the segmenter, for instance when an instance of a Kavro subclass keeps
// the cutter as an attribute. Py_VISIT skips the null segmenter of a cutter made from a file.
int cutter_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<CutterObject*>(self)->segmenter);
  return 0;
}

// Py_CLEAR sets the field to null before it drops the reference, so this may run twice: once for
// the collector and again from cutter_dealloc.
int cutter_clear(PyObject* self) {
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self);
  Py_CLEAR(cutter->segmenter);
  return 0;
}

void cutter_dealloc(PyObject* self) {
  // Must come first: dropping the segmenter below may start a collection, which must not find this
  // object.
  PyObject_GC_UnTrack(self);
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self);
  // The index is counted by its own retain and release, not by Python, so it is given up by hand.
  // It is null in a cutter made from a segmenter.
  if (cutter->index != nullptr) {
    cutter->index->release();
    cutter->index = nullptr;
  }
  cutter_clear(self);
  Py_TYPE(self)->tp_free(self);
}

// The order is that of the format units and of the addresses passed in TextCall::parse. Both cuts
// share the list, so each of their formats must have eight units; they differ only in the first.
const char* const kFormatKeywords[] = {"data",    "mode",        "plain",    "separator", "json",
                                       "offsets", "line_offset", "open_end", nullptr};

// The arguments of a whole-text call (cut_utf8, cut_text): its input, its
// output format, and then the index taken for it.
struct TextCall {
  PyObject* input = nullptr;  // borrowed from the call's arguments
  OutputFormat format;
  LinePiece piece;  // of the input's lines
  // Holds an index only after take_index has returned 1.
  Taken taken;

  // Binds the arguments by `units`, PyArg_ParseTupleAndKeywords's format
  // string, whose first unit is the input's. Returns 0, or -1 with an
  // exception set.
  int parse(PyObject* args, PyObject* kwds, const char* units) {
    PyObject* mode;
    int plain;
    PyObject* separator;
    int json;
    // The arguments after the bar in the format may be left out, and then these values stand: no
    // offsets, a line's start, and a last line that ends with the input.
    PyObject* offsets = Py_False;
    long long line_offset = -1;
    int open_end = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, units, const_cast<char**>(kFormatKeywords), &input,
                                     &mode, &plain, &separator, &json, &offsets, &line_offset,
                                     &open_end)) {
      return -1;
    }
    // -1 and 0 differ: -1 starts a line, while 0 continues one of which no units were counted. So
    // -1, 0 and 12 pass, and -2 raises the ValueError.
    if (line_offset < -1) {
      PyErr_SetString(PyExc_ValueError, "line_offset must be -1 (a line's start) or more");
      return -1;
    }
    piece.offset = line_offset;
    piece.open = open_end != 0;
    return parse_format(mode, plain, separator, json, offsets, &format);
  }
  // Takes the cutter's index for the call's mode: 1 (the index retained,
  // for without_gil to release), 0 when it cannot serve, or -1 with an
  // exception set. Nothing may fail between this and without_gil.
  int take_index(PyObject* self) {
    return take(reinterpret_cast<CutterObject*>(self), format.mode, &taken);
  }
};

// All checks of the input come before take_index, so that an early return has no index to release.
PyObject* cutter_cut_utf8(PyObject* self, PyObject* args, PyObject* kwds) {
  TextCall call;
  if (call.parse(args, kwds, "SOpUp|OLp:cut_utf8") < 0) return nullptr;
  // The bytes are held by the call's arguments and never change.
  PyObject* data = call.input;
  // The S unit also lets subclasses of bytes through, and they are refused here.
  if (!PyBytes_CheckExact(data)) {
    PyErr_Format(PyExc_TypeError, "data must be bytes, not %.200s", Py_TYPE(data)->tp_name);
    return nullptr;
  }
  const int took = call.take_index(self);
  if (took < 0) return nullptr;
  if (took == 0) Py_RETURN_NONE;
  std::string out;
  Utf8Outcome outcome;
  // The pointer and the size are read while the GIL is held, as the cut itself may touch no Python
  // object.
  const char* bytes = PyBytes_AS_STRING(data);
  const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(data));
  // The cut leaves its results in out and outcome, both of them plain C++ values. A negative
  // return means that an exception is set, and what was written so far is dropped.
  if (without_gil(call.taken, [&](const DictionaryIndex& index) {
        outcome = cut_utf8(index, call.taken.log_total, call.format, bytes, size, call.piece, out);
      }) < 0) {
    return nullptr;
  }
  return utf8_cut_result(out, outcome);
}

PyObject* cutter_cut_text(PyObject* self, PyObject* args, PyObject* kwds) {
  TextCall call;
  if (call.parse(args, kwds, "UOpUp|OLp:cut_text") < 0) return nullptr;
  // The shared parser accepts these two keywords, so they are turned down here unless they have
  // their default values; line_offset=0 is refused as well.
  if (call.piece.offset != -1 || call.piece.open) {
    PyErr_SetString(PyExc_TypeError, "cut_text takes whole lines: no line_offset or open_end");
    return nullptr;
  }
  PyObject* text = call.input;
  // The U unit accepts subclasses of str, but those get None, like a text that the index cannot
  // serve.
  if (!PyUnicode_CheckExact(text)) Py_RETURN_NONE;
  // Readying may allocate and fail, so it comes before take_index; the view below needs the string
  // in its final form.
  if (PyUnicode_READY(text) < 0) return nullptr;
  const int took = call.take_index(self);
  if (took < 0) return nullptr;
  if (took == 0) Py_RETURN_NONE;
  std::string out;
  bool whole = true;
  // The view points into the string's own storage. That stays valid without the GIL, because the
  // call's arguments hold the string and its characters do not change.
  const TextView view = TextView::of(text);
  if (without_gil(call.taken, [&](const DictionaryIndex& index) {
        // The pointer's type follows the width in which the string stores its characters, so the
        // cut is compiled for each width and the text is not copied first.
        whole = with_code_units(view, [&](const auto* units) {
          return cut_code_units(index, call.taken.log_total, call.format, units, view.length, out);
        });
      }) < 0) {
    return nullptr;
  }
  // False means a line over the limit of raise_too_long; the output written until then is not
  // returned.
  if (!whole) {
    raise_too_long();
    return nullptr;
  }
  // A lone surrogate of the text can stand in the output, and strict decoding would refuse it. For
  // example, U+D800 is written as the bytes ED A0 80 and comes back as U+D800.
  return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogatepass");
}

// These functions take a third parameter, the keywords, which PyCFunction lacks; the cast by way
// of void (*)(void) keeps compilers from warning, and METH_KEYWORDS makes the interpreter pass it.
// METH_CLASS gives from_index_file the class as its first argument, and METH_STATIC gives
// index_stamp a null one.
PyMethodDef cutter_methods[] = {
    {"cut_utf8", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(cutter_cut_utf8)),
     METH_VARARGS | METH_KEYWORDS,
     "cut_utf8($self, data, mode, plain, separator, json, offsets=False,\n"
     "         line_offset=-1, open_end=False)\n--\n\n"
     "Segments the lines of UTF-8 bytes: (output bytes, lines segmented, offset of\n"
     "the first line that is not valid UTF-8 or -1), or None where the segmenter's\n"
     "own way must be taken. A long line may come in pieces cut at cut_point:\n"
     "line_offset (0 or more) continues a line that has words, of which that many\n"
     "units of the spans came before; open_end leaves the last line to go on.\n"
     "offsets is a bool (True: spans in code points) or a unit: 'code_point',\n"
     "'utf8' or 'utf16'."},
    {"cut_text", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(cutter_cut_text)),
     METH_VARARGS | METH_KEYWORDS,
     "cut_text($self, data, mode, plain, separator, json, offsets=False)\n--\n\n"
     "Segments the lines of a str: the output text, or None where the segmenter's\n"
     "own way must be taken."},
    {"from_index_file",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(cutter_from_index_file)),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "from_index_file($cls, path, stamp, *, owner=-1)\n--\n\n"
     "A Cutter that reads the index in the file at path, written by save_index with\n"
     "the same stamp; None when the file is missing, unreadable, not trusted, or not\n"
     "such a file (truncated, corrupt, of another format or another stamp). Trusted:\n"
     "a regular file that it and its directory are owned by this user (or by the\n"
     "uid owner, unless -1) and writable by no one else."},
    {"index_stamp",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(cutter_index_stamp)),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "index_stamp(path)\n--\n\n"
     "The stamp of the index file at path, owned by this user and whole in its\n"
     "header (of any format version); None otherwise."},
    {"save_index",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(cutter_save_index)),
     METH_VARARGS | METH_KEYWORDS,
     "save_index($self, path, stamp)\n--\n\n"
     "Writes the index this cutter reads (built from the segmenter's dictionary if\n"
     "need be) to a new file, with stamp, renamed over path when whole and on disk\n"
     "(a file at path is never changed in place: whoever maps it keeps it).\n"
     "ValueError when the index cannot serve whole-text cuts; OSError when the file\n"
     "cannot be written."},
    {nullptr, nullptr, 0, nullptr},
};

// The segmenter's total is read anew at each access, so it follows later changes of the
// dictionary. A cutter made from a file returns the total stored when it was mapped.
PyObject* cutter_total_count(PyObject* self, void*) {
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self);
  if (cutter->segmenter == nullptr) return PyLong_FromLong(cutter->total_count);
  return PyLong_FromLong(reinterpret_cast<KavroObject*>(cutter->segmenter)->total_count);
}

// The null setter makes the attribute read-only.
PyGetSetDef cutter_getset[] = {
    {"total_count", cutter_total_count, nullptr,
     "The total of the frequencies that the cuts take (the segmenter's, as it is now).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The remaining slots are filled when the module is executed.
KAVRO_WARNING_OFF("-Wmissing-field-initializers")
PyTypeObject CutterType = {
    PyVarObject_HEAD_INIT(nullptr, 0) "kavro.cytext.Cutter", /* tp_name */
    sizeof(CutterObject),                                    /* tp_basicsize */
};
KAVRO_WARNING_ON

int ready_cutter_type() {
  PyTypeObject& t = CutterType;
  // Without Py_TPFLAGS_BASETYPE, Python code cannot derive a class from Cutter.
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
  t.tp_doc =
      "Cutter(segmenter)\n--\n\n"
      "Segments whole texts with a Kavro's dictionary, without the GIL.";
  t.tp_new = cutter_new;
  t.tp_dealloc = cutter_dealloc;
  t.tp_traverse = cutter_traverse;
  t.tp_clear = cutter_clear;
  t.tp_methods = cutter_methods;
  t.tp_getset = cutter_getset;
  // Also fills the slots not set above, among them tp_alloc and tp_free, which cutter_new and
  // cutter_dealloc call; so it must succeed before the first cutter is made.
  return PyType_Ready(&t);
}

}  // namespace cytext
}  // namespace kavro
