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

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "dict_version.h"
#include "dictionary_index.h"
#include "dictionary_loading.h"
#include "dictionary_lookup.h"
#include "index_file.h"
#include "interpreter_version.h"
#include "line_pieces.h"
#include "mapping_edits.h"
#include "module_globals.h"
#include "module_state.h"
#include "no_python_code.h"
#include "owned_ref.h"
#include "platform.h"
#include "result_list.h"
#include "segment_rules.h"
#include "segmenter.h"
#include "text_view.h"
#include "whole_text.h"
#include "word_rules.h"

namespace kavro {

namespace {

// A word of segment's list as a walk finds it: t[from..to), and its index
// node (0 where the index told none).
struct SegmentWord {
  int32_t from, to;
  uint32_t node;
};

// What the module found at import: kavro.cykavro's Kavro type and
// namespace, and what the fast paths compare with there.
struct TextModuleState {
  PyTypeObject* kavro_type = nullptr;  // strong
  PyObject* kavro_ns = nullptr;        // strong
  PyCFunction kavro_cut = nullptr;     // the native body of Kavro.cut
  PyCFunction math_log = nullptr;      // math.log's C function
  PyObject* split_pattern = nullptr;   // strong: re.compile of re_split's pattern
  PyObject* zh_pattern = nullptr;      // strong: the same for re_zh
  PyObject* cut_name = nullptr;        // "cut", interned
  PyObject* extend_name = nullptr;     // "extend", interned
  PyObject* log_name = nullptr;        // "log", interned
  PyObject* re_split_name = nullptr;   // "re_split", interned
  PyObject* re_zh_name = nullptr;      // "re_zh", interned
  PyObject* max_name = nullptr;        // "max", interned
  PyObject* segment_model = nullptr;   // kavro.text.segment_model, once needed
  // kavro.cykavro's namespace as it was when its globals were last looked
  // at, and what they were found to be.
  WatchedDict* ns_watch = nullptr;
  uint64_t checked_ns_version = 0;
  bool own_patterns = false;
  bool own_log = false;
  // The scratch of segment's walks, which run one at a time (with the GIL
  // and no Python code in them).
  Route* segment_route = nullptr;
  std::vector<SegmentWord>* segment_words = nullptr;
  rules::JoinScratch* segment_join = nullptr;  // their joins' scratch
};

TextModuleState text_state;

// --- what a call reads ------------------------------------------------------

// A Cutter reads a segmenter's mapping, or an index of its own (one that
// no mapping backs: segmenter is null and the index never changes).
struct CutterObject {
  PyObject_HEAD PyObject* segmenter;  // the Kavro, strong, or null
  DictionaryIndex* index;             // an index of its own, retained, or null
  int32_t total_count;                // the total of an index of its own
};

// Whether `name` in kavro.cykavro's namespace is a pattern equal to
// `expected` (so that it divides as the module's own does).
bool is_own_pattern(PyObject* name, PyObject* expected) {
  PyObject* found = PyDict_GetItem(text_state.kavro_ns, name);
  if (found == nullptr) return false;
  if (found == expected) return true;
  if (Py_TYPE(found) != Py_TYPE(expected)) return false;
  const int equal = PyObject_RichCompareBool(found, expected, Py_EQ);
  if (equal < 0) PyErr_Clear();
  return equal == 1;
}

bool is_math_log(PyObject* f) {
  return f != nullptr && PyCFunction_Check(f) && PyCFunction_GET_FUNCTION(f) == text_state.math_log;
}

// Whether the segmenter's cut is Kavro's own, looked up as a call would.
// Returns 1, 0, or -1 with an exception set.
int has_own_cut(PyObject* segmenter) {
  // A Kavro itself has no instance dictionary, and its type's attributes
  // cannot be set.
  if (Py_TYPE(segmenter) == text_state.kavro_type) return 1;
  Ref cut = Ref::steal(PyObject_GetAttr(segmenter, text_state.cut_name));
  if (!cut) return -1;
  return Py_TYPE(cut.get()) == &PyCFunction_Type &&
         PyCFunction_GET_FUNCTION(cut.get()) == text_state.kavro_cut &&
         PyCFunction_GET_SELF(cut.get()) == segmenter;
}

// An index held for one call, with the total it was taken with.
struct Taken {
  DictionaryIndex* index = nullptr;
  double log_total = 0.0;
};

// The index that a segmenter's call in `mode` reads: returns 1 with
// `taken` filled (the index retained for the call), 0 when the index cannot
// serve, or -1 with an exception set. What may run Python code comes first;
// from the moment the index is taken, nothing here runs any.
//
// The index is the segmenter's own (segmenter_index), which its cuts read
// too: one index of a mapping, built once, whichever way it is cut, and
// held between calls by nobody else, so that an edit of the mapping
// changes it in place (mapping_edits.h). A call of `work` code points (-1:
// any) builds one as the cuts do; until one is built it returns 0, and the
// caller goes the segmenter's own way.
int take_for(PyObject* segmenter, TextMode mode, Py_ssize_t work, Taken* taken) {
  const int own = has_own_cut(segmenter);
  if (own <= 0) return own;
  TextModuleState& ts = text_state;
  const uint64_t ns_version = ts.ns_watch->version();
  if (ns_version != ts.checked_ns_version) {
    ts.own_patterns = is_own_pattern(ts.re_split_name, ts.split_pattern) &&
                      is_own_pattern(ts.re_zh_name, ts.zh_pattern);
    ts.own_log = is_math_log(PyDict_GetItem(ts.kavro_ns, ts.log_name));
    // The comparisons ran no Python code: the namespace is as it was.
    ts.checked_ns_version = ns_version;
  }
  if (!ts.own_patterns) return 0;
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  if (mode != TextMode::all) {
    if (!ts.own_log || seg->total_count <= 0) return 0;
  }
  DictionaryIndex* index = segmenter_index(seg, work);
  if (index == nullptr) return PyErr_Occurred() ? -1 : 0;
  if (!index->usable()) return 0;
  index->retain();
  taken->index = index;
  taken->log_total = LogFunction::math_log_total(seg->total_count);
  return 1;
}

// What a Cutter's call in `mode` reads (as take_for).
int take(CutterObject* self, TextMode mode, Taken* taken) {
  if (self->segmenter == nullptr) {
    if (mode != TextMode::all && self->total_count <= 0) return 0;
    self->index->retain();
    taken->index = self->index;
    taken->log_total = LogFunction::math_log_total(self->total_count);
    return 1;
  }
  return take_for(self->segmenter, mode, /*work=*/-1, taken);
}

// --- arguments ----------------------------------------------------------------

int parse_mode(PyObject* mode, TextMode* out) {
  if (mode == text_state.max_name) {  // segment's default, most calls
    *out = TextMode::max;
    return 0;
  }
  if (PyUnicode_Check(mode)) {
    if (PyUnicode_CompareWithASCIIString(mode, "max") == 0) {
      *out = TextMode::max;
      return 0;
    }
    if (PyUnicode_CompareWithASCIIString(mode, "all") == 0) {
      *out = TextMode::all;
      return 0;
    }
    if (PyUnicode_CompareWithASCIIString(mode, "search") == 0) {
      *out = TextMode::search;
      return 0;
    }
  }
  PyErr_Format(PyExc_ValueError, "no support for cut mode: %S", mode);
  return -1;
}

// The format of a call: (mode, plain, separator, json, offsets).
int parse_format(PyObject* mode, int plain, PyObject* separator, int json, int offsets,
                 OutputFormat* format) {
  if (parse_mode(mode, &format->mode) < 0) return -1;
  format->plain = plain != 0;
  format->json = json != 0;
  format->offsets = offsets != 0;
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(separator, "utf-8", "surrogatepass"));
  if (!bytes) return -1;
  format->separator.assign(PyBytes_AS_STRING(bytes.get()),
                           static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
  return 0;
}

void raise_too_long() {
  PyErr_SetString(PyExc_OverflowError, "a line is longer than 2147483647 code points");
}

// --- Cutter -----------------------------------------------------------------------

PyObject* cutter_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
  static const char* keywords[] = {"segmenter", nullptr};
  PyObject* segmenter;
  if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:Cutter", const_cast<char**>(keywords),
                                   &segmenter)) {
    return nullptr;
  }
  if (!PyObject_TypeCheck(segmenter, text_state.kavro_type)) {
    PyErr_Format(PyExc_TypeError, "segmenter must be a Kavro, not %.200s",
                 Py_TYPE(segmenter)->tp_name);
    return nullptr;
  }
  Ref self = Ref::steal(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self.get());
  Py_INCREF(segmenter);
  cutter->segmenter = segmenter;
  cutter->index = nullptr;
  cutter->total_count = 0;
  return self.release();
}

int cutter_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(reinterpret_cast<CutterObject*>(self)->segmenter);
  return 0;
}

int cutter_clear(PyObject* self) {
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self);
  Py_CLEAR(cutter->segmenter);
  return 0;
}

void cutter_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self);
  if (cutter->index != nullptr) {
    cutter->index->release();
    cutter->index = nullptr;
  }
  cutter_clear(self);
  Py_TYPE(self)->tp_free(self);
}

// Runs `work` (which may throw std::bad_alloc) on the held index without
// the GIL. Returns 0, or -1 with MemoryError set.
template <typename Work>
int without_gil(const Taken& taken, Work&& work) {
  bool out_of_memory = false;
  Py_BEGIN_ALLOW_THREADS;
  try {
    work(*taken.index);
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  Py_END_ALLOW_THREADS;
  taken.index->release();
  if (out_of_memory) {
    PyErr_NoMemory();
    return -1;
  }
  return 0;
}

const char* const kFormatKeywords[] = {"data",    "mode",        "plain",    "separator", "json",
                                       "offsets", "line_offset", "open_end", nullptr};

// The arguments of a whole-text call (cut_utf8, cut_text): its input, its
// output format, and then the index taken for it.
struct TextCall {
  PyObject* input = nullptr;  // borrowed from the call's arguments
  OutputFormat format;
  LinePiece piece;  // of the input's lines
  Taken taken;

  // Binds the arguments by `units`, PyArg_ParseTupleAndKeywords's format
  // string, whose first unit is the input's. Returns 0, or -1 with an
  // exception set.
  int parse(PyObject* args, PyObject* kwds, const char* units) {
    PyObject* mode;
    int plain;
    PyObject* separator;
    int json;
    int offsets = 0;
    long long line_offset = -1;
    int open_end = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, units, const_cast<char**>(kFormatKeywords), &input,
                                     &mode, &plain, &separator, &json, &offsets, &line_offset,
                                     &open_end)) {
      return -1;
    }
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

PyObject* cutter_cut_utf8(PyObject* self, PyObject* args, PyObject* kwds) {
  TextCall call;
  if (call.parse(args, kwds, "SOpUp|pLp:cut_utf8") < 0) return nullptr;
  // The bytes are held by the call's arguments and never change.
  PyObject* data = call.input;
  if (!PyBytes_CheckExact(data)) {
    PyErr_Format(PyExc_TypeError, "data must be bytes, not %.200s", Py_TYPE(data)->tp_name);
    return nullptr;
  }
  const int took = call.take_index(self);
  if (took < 0) return nullptr;
  if (took == 0) Py_RETURN_NONE;
  std::string out;
  Utf8Outcome outcome;
  const char* bytes = PyBytes_AS_STRING(data);
  const size_t size = static_cast<size_t>(PyBytes_GET_SIZE(data));
  if (without_gil(call.taken, [&](const DictionaryIndex& index) {
        outcome = cut_utf8(index, call.taken.log_total, call.format, bytes, size, call.piece, out);
      }) < 0) {
    return nullptr;
  }
  if (outcome.too_long) {
    raise_too_long();
    return nullptr;
  }
  Ref written =
      Ref::steal(PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size())));
  if (!written) return nullptr;
  return Py_BuildValue("(OLL)", written.get(), static_cast<long long>(outcome.lines),
                       static_cast<long long>(outcome.bad_line_at));
}

PyObject* cutter_cut_text(PyObject* self, PyObject* args, PyObject* kwds) {
  TextCall call;
  if (call.parse(args, kwds, "UOpUp|pLp:cut_text") < 0) return nullptr;
  if (call.piece.offset != -1 || call.piece.open) {
    PyErr_SetString(PyExc_TypeError, "cut_text takes whole lines: no line_offset or open_end");
    return nullptr;
  }
  PyObject* text = call.input;
  if (!PyUnicode_CheckExact(text)) Py_RETURN_NONE;
  if (PyUnicode_READY(text) < 0) return nullptr;
  const int took = call.take_index(self);
  if (took < 0) return nullptr;
  if (took == 0) Py_RETURN_NONE;
  std::string out;
  bool whole = true;
  const TextView view = TextView::of(text);
  if (without_gil(call.taken, [&](const DictionaryIndex& index) {
        whole = with_code_units(view, [&](const auto* units) {
          return cut_code_units(index, call.taken.log_total, call.format, units, view.length, out);
        });
      }) < 0) {
    return nullptr;
  }
  if (!whole) {
    raise_too_long();
    return nullptr;
  }
  return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogatepass");
}

// --- the compiled index file ---------------------------------------------------
//
// A Cutter may read an index mapped from a file (index_file.h) in place of
// a segmenter's: an index of its own, which never changes. save_index
// writes the index a cutter reads; from_index_file makes a Cutter of such a
// file. The stamp, opaque here, tells which source the file was made from:
// a file is read only with the stamp it was written with.

// The path (str, bytes or os.PathLike, as the file system takes it) of a
// call, and its stamp (bytes) when it takes one.
struct PathAndStamp {
  PyObject* path = nullptr;  // borrowed from the call's arguments
  Ref encoded;               // the path's bytes
  std::string stamp;
  long long owner = -1;  // another owner a file may have, for from_index_file

  // Returns 0, or -1 with an exception set. `format` takes a path, then a
  // stamp and an owner as far as it goes, `keywords` naming as many.
  int parse(PyObject* args, PyObject* kwds, const char* format, const char** keywords) {
    PyObject* stamp_bytes = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char**>(keywords), &path,
                                     &stamp_bytes, &owner)) {
      return -1;
    }
    PyObject* converted = nullptr;
    if (!PyUnicode_FSConverter(path, &converted)) return -1;
    encoded = Ref::steal(converted);
    if (stamp_bytes != nullptr) {
      stamp.assign(PyBytes_AS_STRING(stamp_bytes),
                   static_cast<size_t>(PyBytes_GET_SIZE(stamp_bytes)));
    }
    return 0;
  }
  const char* file() const { return PyBytes_AS_STRING(encoded.get()); }
};
const char* path_and_stamp[] = {"path", "stamp", nullptr};
const char* path_stamp_and_owner[] = {"path", "stamp", "owner", nullptr};
const char* path_alone[] = {"path", nullptr};

// Opens, checks and maps without the GIL: a slow disk, or a file that is
// no regular file, holds up no other thread.
PyObject* cutter_from_index_file(PyObject* cls, PyObject* args, PyObject* kwds) {
  PathAndStamp call;
  if (call.parse(args, kwds, "OS|$L:from_index_file", path_stamp_and_owner) < 0) return nullptr;
  int32_t total_count = 0;
  const uint64_t generation = take_index_generation();
  DictionaryIndex* mapped = nullptr;
  Py_BEGIN_ALLOW_THREADS;
  mapped = IndexFile::map(call.file(), call.stamp, call.owner, generation, &total_count);
  Py_END_ALLOW_THREADS;
  OwnedIndex index(mapped);
  if (!index) Py_RETURN_NONE;
  PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
  Ref self = Ref::steal(type->tp_alloc(type, 0));
  if (!self) return nullptr;
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self.get());
  cutter->segmenter = nullptr;
  cutter->index = index.release();
  cutter->total_count = total_count;
  return self.release();
}

PyObject* cutter_index_stamp(PyObject*, PyObject* args, PyObject* kwds) {
  PathAndStamp call;
  if (call.parse(args, kwds, "O:index_stamp", path_alone) < 0) return nullptr;
  std::string stamp;
  bool whole = false;
  Py_BEGIN_ALLOW_THREADS;
  whole = IndexFile::read_stamp(call.file(), &stamp);
  Py_END_ALLOW_THREADS;
  if (!whole) Py_RETURN_NONE;
  return PyBytes_FromStringAndSize(stamp.data(), static_cast<Py_ssize_t>(stamp.size()));
}

PyObject* cutter_save_index(PyObject* self, PyObject* args, PyObject* kwds) {
  PathAndStamp call;
  if (call.parse(args, kwds, "OS:save_index", path_and_stamp) < 0) return nullptr;
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self);
  // The index as every mode of a cut would take it now, with its total.
  Taken taken;
  const int took = take(cutter, TextMode::max, &taken);
  if (took < 0) return nullptr;
  if (took == 0) {
    PyErr_SetString(PyExc_ValueError,
                    "save_index: the segmenter's index cannot serve whole-text cuts (its mapping "
                    "is not an exact dict of str keys and int values of 64 bits, its cut is "
                    "overridden, a module global of kavro.cykavro is rebound, or its total is "
                    "not positive)");
    return nullptr;
  }
  const int32_t total_count = cutter->segmenter != nullptr
                                  ? reinterpret_cast<KavroObject*>(cutter->segmenter)->total_count
                                  : cutter->total_count;
  int error = 0;
  Py_BEGIN_ALLOW_THREADS;
  error = IndexFile::write(*taken.index, total_count, call.stamp, call.file());
  Py_END_ALLOW_THREADS;
  taken.index->release();
  if (error != 0) {
    errno = error;
    return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, call.path);
  }
  Py_RETURN_NONE;
}

// --- the compiled index file: end --------------------------------------------------

PyMethodDef cutter_methods[] = {
    {"cut_utf8", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(cutter_cut_utf8)),
     METH_VARARGS | METH_KEYWORDS,
     "cut_utf8($self, data, mode, plain, separator, json, offsets=False,\n"
     "         line_offset=-1, open_end=False)\n--\n\n"
     "Segments the lines of UTF-8 bytes: (output bytes, lines segmented, offset of\n"
     "the first line that is not valid UTF-8 or -1), or None where the segmenter's\n"
     "own way must be taken. A long line may come in pieces cut at cut_point:\n"
     "line_offset (0 or more) continues a line that has words, of which that many\n"
     "code points came before; open_end leaves the last line to go on."},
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

PyObject* cutter_total_count(PyObject* self, void*) {
  CutterObject* cutter = reinterpret_cast<CutterObject*>(self);
  if (cutter->segmenter == nullptr) return PyLong_FromLong(cutter->total_count);
  return PyLong_FromLong(reinterpret_cast<KavroObject*>(cutter->segmenter)->total_count);
}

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
  return PyType_Ready(&t);
}

// --- segment --------------------------------------------------------------------

// Appends the words of a walk to a list, each the mapping's own key where
// the index lends one, as cut gives them. Makes no object that the
// garbage collector tracks, so that no Python code runs while the index's
// keys are read.
class ListSink {
 public:
  using Word = SegmentWord;
  // `words` is scratch, kept between calls.
  // The walk reads the text from `base` on.
  ListSink(const DictionaryIndex& index, PyObject* text, PyObject* list, std::vector<Word>& words,
           int32_t base)
      : index_(index), text_(text), list_(list), words_(words), base_(base) {
    words_.clear();
  }
  template <typename Char>
  KAVRO_ALWAYS_INLINE void word(const Char*, int32_t from, int32_t to, uint32_t node) {
    words_.push_back({base_ + from, base_ + to, node});
  }
  // Appends the words, the keys fetched ahead. Returns 0, or -1 with an
  // exception set.
  int flush(const TextView& text) {
    for (const Word& w : words_) {
      if (w.node != 0) index_.prefetch_key(w.node);
    }
    return append_words(list_, words_.size(), [&](size_t i) {
      const Word& w = words_[i];
      PyObject* key = w.node != 0 ? index_.key(w.node) : nullptr;
      if (key != nullptr) return Ref::borrow(key);
      if (w.to - w.from == 1) return single_code_point(text.at(w.from));
      return Ref::steal(PyUnicode_Substring(text_, w.from, w.to));
    });
  }

 private:
  const DictionaryIndex& index_;
  PyObject* text_;
  PyObject* list_;
  std::vector<Word>& words_;
  int32_t base_;
};

PyObject* segment_by_cut(PyObject* segmenter, PyObject* text, PyObject* mode, TextMode parsed);

// Code points of a text that segment walks between two runs of the signal
// handlers (about a hundredth of a second's work).
constexpr int32_t kSignalPiece = 1 << 18;

// segment's words read off the index, where it serves (*served false
// otherwise), appended to `words`. A long text is walked in pieces, each
// ending after a run that the rules cut out as a word, where the scan
// starts afresh (line_pieces.h), and the signal handlers run between them,
// as a cut runs them: a handler that raises stops the call, with nothing
// changed. A handler may change the mapping, so that
// each piece takes the index anew; where it can serve no more, the rest is
// segment's by cut. Returns 0, or -1 with an exception set.
int segment_with_index(PyObject* segmenter, PyObject* text, PyObject* mode_name, TextMode mode,
                       PyObject* words, bool* served) {
  *served = false;
  const TextView view = TextView::of(text);
  const int32_t n = static_cast<int32_t>(view.length);
  Taken taken;
  int took = take_for(segmenter, mode, n, &taken);
  if (took <= 0) return took;
  *served = true;
  int32_t at = 0;
  while (true) {
    int32_t end = n;
    {
      HeldIndex index(taken.index);
      taken.index->release();  // held once, by `index`
      // The walk stops at the first place it may after kSignalPiece code
      // points.
      const int32_t stop_after = n - at > kSignalPiece ? kSignalPiece : INT32_MAX;
      NoPythonCode reading;
      ListSink sink(*index, text, words, *text_state.segment_words, at);
      WordWalker<ListSink> walker(*index, taken.log_total, mode, /*plain=*/false, sink,
                                  *text_state.segment_route, *text_state.segment_join);
      with_code_units(view,
                      [&](const auto* t) { end = at + walker.line(t + at, n - at, stop_after); });
      if (sink.flush(view) < 0) return -1;
    }
    if (end == n) return 0;
    at = end;
    if (PyErr_CheckSignals() < 0) return -1;
    took = take_for(segmenter, mode, n - at, &taken);
    if (took < 0) return -1;
    if (took == 0) {
      Ref rest = Ref::steal(PyUnicode_Substring(text, at, n));
      if (!rest) return -1;
      Ref more = Ref::steal(segment_by_cut(segmenter, rest.get(), mode_name, mode));
      if (!more) return -1;
      const Py_ssize_t size = PyList_GET_SIZE(words);
      return PyList_SetSlice(words, size, size, more.get());
    }
  }
}

// ln F of a mapping's value as the index takes it: 0 for anything but an
// exact int above 1, infinity for one beyond a double. Runs no Python code.
double log_frequency_of(PyObject* value) {
  if (value == nullptr || !PyLong_CheckExact(value)) return 0.0;
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow < 0 || (overflow == 0 && small <= 1)) return 0.0;
  const double d = PyLong_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return HUGE_VAL;
  }
  return platform::ln(d);
}

// A list of words of exact str as the joins read them, with the mapping
// (an exact dict, or null) and ln total (single precision) that tell the
// dictionary's commonest words.
struct StrWords {
  PyObject* list;
  PyObject* mapping;
  double log_total;
  size_t size() const { return static_cast<size_t>(PyList_GET_SIZE(list)); }
  Py_ssize_t length(size_t i) const { return PyUnicode_GET_LENGTH(item(i)); }
  uint8_t classes(size_t i) const {
    PyObject* w = item(i);
    const uint8_t classes = rules::word_classes(
        PyUnicode_GET_LENGTH(w), [&](int64_t k) { return PyUnicode_READ_CHAR(w, k); });
    if (!(classes & rules::kSurname) || mapping == nullptr) return classes;
    // An exact str key in an exact dict: no Python code runs.
    PyObject* value = PyDict_GetItemWithError(mapping, w);
    if (value == nullptr) PyErr_Clear();
    return rules::unless_common_surname(classes, log_frequency_of(value), log_total);
  }
  PyObject* item(size_t i) const { return PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i)); }
};

// The mapping of a segmenter when it is a Kavro with an exact dict and a
// positive total (null otherwise), and the total's ln as the cuts take it.
Ref common_words_of(PyObject* segmenter, double* log_total) {
  if (!PyObject_TypeCheck(segmenter, text_state.kavro_type)) return Ref();
  const KavroObject* seg = reinterpret_cast<const KavroObject*>(segmenter);
  if (seg->dict == nullptr || !PyDict_CheckExact(seg->dict) || seg->total_count <= 0) return Ref();
  *log_total = LogFunction::math_log_total(seg->total_count);
  return Ref::borrow(seg->dict);
}

// Appends to `words` the words of a cut's best route (any iterable),
// joined by the rules for words that no dictionary lists when they are all
// exact str, the segmenter's mapping as it is now telling its commonest
// words. Returns false with an exception set.
bool append_joined(PyObject* segmenter, PyObject* words, PyObject* cut_words,
                   rules::JoinScratch& scratch) {
  Ref got = Ref::steal(PySequence_List(cut_words));
  if (!got) return false;
  const Py_ssize_t size = PyList_GET_SIZE(got.get());
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* w = PyList_GET_ITEM(got.get(), i);
    if (PyUnicode_CheckExact(w)) {
      if (PyUnicode_READY(w) < 0) return false;
    } else {
      const Py_ssize_t end = PyList_GET_SIZE(words);
      return PyList_SetSlice(words, end, end, got.get()) == 0;
    }
  }
  double log_total = 0.0;
  const Ref mapping = common_words_of(segmenter, &log_total);
  const StrWords list{got.get(), mapping.get(), log_total};
  Ref empty = Ref::steal(PyUnicode_New(0, 0));
  if (!empty) return false;
  try {
    return rules::join_unknown_words(list, scratch, [&](size_t first, size_t last) {
      if (last - first == 1) return PyList_Append(words, list.item(first)) == 0;
      Ref part = Ref::steal(PyList_GetSlice(got.get(), static_cast<Py_ssize_t>(first),
                                            static_cast<Py_ssize_t>(last)));
      if (!part) return false;
      Ref joined = Ref::steal(PyUnicode_Join(empty.get(), part.get()));
      return joined && PyList_Append(words, joined.get()) == 0;
    });
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

// Appends to `words` the words of cut(piece, "all" or "search") (any
// iterable) with each segmented ideograph of the piece that is in none of
// them as a word of its own, at its place in their order: the words placed
// as tokenize places them, and left as they are if one is no exact str or
// finds no place. Returns false with an exception set.
bool append_with_lost(PyObject* words, PyObject* piece, PyObject* cut_words) {
  Ref got = Ref::steal(PySequence_List(cut_words));
  if (!got) return false;
  const Py_ssize_t size = PyList_GET_SIZE(got.get());
  const Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
  const auto as_they_are = [&]() {
    const Py_ssize_t end = PyList_GET_SIZE(words);
    return PyList_SetSlice(words, end, end, got.get()) == 0;
  };
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!PyUnicode_CheckExact(PyList_GET_ITEM(got.get(), i))) return as_they_are();
  }
  try {
    std::vector<Py_ssize_t> starts;
    std::vector<uint8_t> covered(static_cast<size_t>(n), 0);
    Py_ssize_t at = 0;
    Py_ssize_t last_size = -1;
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* w = PyList_GET_ITEM(got.get(), i);
      const Py_ssize_t len = PyUnicode_GET_LENGTH(w);
      Py_ssize_t starts_here = 0;
      if (len > last_size) {
        starts_here = PyUnicode_Tailmatch(piece, w, at, PY_SSIZE_T_MAX, -1);
        if (starts_here < 0) return false;
      }
      if (starts_here == 0) {
        at = PyUnicode_Find(piece, w, at + 1, PY_SSIZE_T_MAX, 1);
        if (at == -2) return false;
        if (at < 0) return as_they_are();
      }
      last_size = len;
      starts.push_back(at);
      for (Py_ssize_t k = at; k < at + len; ++k) covered[static_cast<size_t>(k)] = 1;
    }
    Py_ssize_t p = 0;
    const auto lost_before = [&](Py_ssize_t end) {
      for (; p < end; ++p) {
        const Py_UCS4 c = PyUnicode_READ_CHAR(piece, p);
        if (covered[static_cast<size_t>(p)] == 0 && c >= 0x4E00 && c <= 0x9FD5) {
          Ref one = single_code_point(c);
          if (!one || PyList_Append(words, one.get()) < 0) return false;
        }
      }
      return true;
    };
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (!lost_before(starts[static_cast<size_t>(i)]) ||
          PyList_Append(words, PyList_GET_ITEM(got.get(), i)) < 0) {
        return false;
      }
    }
    return lost_before(n);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

// The words of an exact str by segment's rules, with seg.cut for the
// pieces with ideographs (whatever cut is: a subclass's, with its own
// errors).
// Binds segment's arguments (seg, text, mode="max") of a call of the fast
// convention. Returns 0, or -1 with a TypeError set.
int bind_segment_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                           PyObject** values) {
  static const char* const names[] = {"seg", "text", "mode"};
  if (nargs > 3) {
    PyErr_Format(PyExc_TypeError,
                 "segment() takes from 2 to 3 positional arguments but %zd were given", nargs);
    return -1;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    int at = -1;
    for (int i = 0; i < 3; ++i) {
      if (PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, names[i]) == 0) at = i;
    }
    if (at < 0) {
      PyErr_Format(PyExc_TypeError, "segment() got an unexpected keyword argument '%S'", name);
      return -1;
    }
    if (at < nargs || (at == 2 && values[2] != text_state.max_name) ||
        (at < 2 && values[at] != nullptr)) {
      PyErr_Format(PyExc_TypeError, "segment() got multiple values for argument '%s'", names[at]);
      return -1;
    }
    values[at] = args[nargs + k];
  }
  for (int i = 0; i < 2; ++i) {
    if (values[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "segment() missing required argument: '%s'", names[i]);
      return -1;
    }
  }
  return 0;
}

PyObject* segment(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* values[3] = {nullptr, nullptr, text_state.max_name};
  if (bind_segment_arguments(args, nargs, kwnames, values) < 0) return nullptr;
  PyObject* segmenter = values[0];
  PyObject* text = values[1];
  PyObject* mode = values[2];
  TextMode parsed;
  if (!PyUnicode_CheckExact(text) || !PyUnicode_CheckExact(mode) || parse_mode(mode, &parsed) < 0) {
    // The model says what is wrong, and segments a str of another type.
    PyErr_Clear();
    if (text_state.segment_model == nullptr) {
      Ref module = Ref::steal(PyImport_ImportModule("kavro.text"));
      if (!module) return nullptr;
      text_state.segment_model = PyObject_GetAttrString(module.get(), "segment_model");
      if (text_state.segment_model == nullptr) return nullptr;
    }
    return PyObject_CallFunctionObjArgs(text_state.segment_model, segmenter, text, mode, nullptr);
  }
  if (PyUnicode_READY(text) < 0) return nullptr;
  if (PyUnicode_GET_LENGTH(text) > INT32_MAX) {
    raise_too_long();
    return nullptr;
  }
  if (PyObject_TypeCheck(segmenter, text_state.kavro_type)) {
    Ref words = Ref::steal(PyList_New(0));
    if (!words) return nullptr;
    try {
      bool served;
      const int done = segment_with_index(segmenter, text, mode, parsed, words.get(), &served);
      if (done < 0) return nullptr;
      if (served) return words.release();
    } catch (const std::bad_alloc&) {
      return PyErr_NoMemory();
    }
  }
  return segment_by_cut(segmenter, text, mode, parsed);
}

PyObject* segment_by_cut(PyObject* segmenter, PyObject* text, PyObject* mode, TextMode parsed) {
  Ref cut = Ref::steal(PyObject_GetAttr(segmenter, text_state.cut_name));
  if (!cut) return nullptr;
  Ref words = Ref::steal(PyList_New(0));
  if (!words) return nullptr;
  const TextView view = TextView::of(text);
  const int32_t n = static_cast<int32_t>(view.length);
  rules::JoinScratch scratch;
  const bool done = with_code_units(view, [&](const auto* t) {
    const auto word = [&](int32_t from, int32_t to) {
      Ref w = Ref::steal(PyUnicode_Substring(text, from, to));
      return w && PyList_Append(words.get(), w.get()) == 0;
    };
    const auto cut_piece = [&](int32_t from, int32_t to) {
      Ref piece = Ref::steal(PyUnicode_Substring(text, from, to));
      if (!piece) return false;
      Ref cut_words =
          Ref::steal(PyObject_CallFunctionObjArgs(cut.get(), piece.get(), mode, nullptr));
      if (!cut_words) return false;
      if (parsed == TextMode::max)
        return append_joined(segmenter, words.get(), cut_words.get(), scratch);
      return append_with_lost(words.get(), piece.get(), cut_words.get());
    };
    return rules::divide_by_rules(t, n, word, [&](int32_t from, int32_t to) {
      return rules::piece_words(t, from, to, parsed == TextMode::all, word, cut_piece);
    });
  });
  if (!done) return nullptr;
  return words.release();
}

// cut_point(text, plain, words_before=False): the last place of text
// where a line that goes on after it may be cut into pieces
// (line_pieces.h), or -1.
PyObject* cut_point(PyObject*, PyObject* args) {
  PyObject* text;
  int plain;
  int words_before = 0;
  if (!PyArg_ParseTuple(args, "Up|p:cut_point", &text, &plain, &words_before)) return nullptr;
  if (PyUnicode_READY(text) < 0) return nullptr;
  const TextView view = TextView::of(text);
  if (view.length > INT32_MAX) {
    raise_too_long();
    return nullptr;
  }
  int64_t p;
  Py_BEGIN_ALLOW_THREADS;
  p = with_code_units(view, [&](const auto* t) {
    return last_cut_point(t, static_cast<int32_t>(view.length), plain != 0, words_before != 0);
  });
  Py_END_ALLOW_THREADS;
  return PyLong_FromLongLong(p);
}

// edit_words(seg, changes, counters): the changes of edit_mapping, then
// the counters (max_token_length, total_count, vocab_size) set.
PyObject* edit_words(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* changes;
  int max_token_length;
  int total_count;
  int vocab_size;
  if (!PyArg_ParseTuple(args, "O!O(iii):edit_words", text_state.kavro_type, &segmenter, &changes,
                        &max_token_length, &total_count, &vocab_size)) {
    return nullptr;
  }
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  try {
    if (edit_mapping(seg, changes) < 0) return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  seg->max_token_length = max_token_length;
  seg->total_count = total_count;
  seg->vocab_size = vocab_size;
  Py_RETURN_NONE;
}

// set_word(seg, word, frequency): gives a word of seg's mapping (an exact
// dict of int values) the frequency, its absent prefixes made keys with 0,
// and the counters follow: total_count by the difference, vocab_size by
// whether it is a word (not 0) now and was before, max_token_length to its
// length. Returns (journal, counters): the (key, value before or None) of
// each key changed, for edit_words to take back, and the counters now.
// ValueError for a word longer than kLongestUserWord, unless it is taken
// out (frequency 0) and is there.
PyObject* set_word(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* word;
  PyObject* frequency;
  if (!PyArg_ParseTuple(args, "O!UO!:set_word", text_state.kavro_type, &segmenter, &word,
                        &PyLong_Type, &frequency)) {
    return nullptr;
  }
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  PyObject* mapping = seg->dict;
  if (!PyUnicode_CheckExact(word) || !PyDict_CheckExact(mapping)) {
    PyErr_SetString(PyExc_TypeError, "set_word takes an exact str, for a mapping that is a dict");
    return nullptr;
  }
  const Ref held_mapping = Ref::borrow(mapping);
  const long long value = PyLong_AsLongLong(frequency);
  if (value == -1 && PyErr_Occurred()) return nullptr;
  PyObject* old = PyDict_GetItemWithError(mapping, word);
  if (old == nullptr && PyErr_Occurred()) return nullptr;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(word);
  // Only a word that is there may be longer, to be taken out: it adds no
  // prefixes then.
  if (length > kLongestUserWord && (value != 0 || old == nullptr)) {
    PyErr_Format(PyExc_ValueError, "a word may hold at most %ld code points, not %zd",
                 kLongestUserWord, length);
    return nullptr;
  }
  long long before = 0;
  if (old != nullptr) {
    if (!PyLong_CheckExact(old)) {
      PyErr_Format(PyExc_TypeError, "the mapping's value for %R is not an int", word);
      return nullptr;
    }
    before = PyLong_AsLongLong(old);
    if (before == -1 && PyErr_Occurred()) return nullptr;
  }
  const long long total = static_cast<long long>(seg->total_count) - before + value;
  if (total > INT32_MAX || total < INT32_MIN) {
    PyErr_Format(PyExc_OverflowError,
                 "the frequencies would add up to %lld, outside the range of total_count (32 bits)",
                 total);
    return nullptr;
  }
  Ref changes = Ref::steal(PyList_New(0));
  Ref journal = Ref::steal(PyList_New(0));
  if (!changes || !journal) return nullptr;
  const auto add = [&](PyObject* key, PyObject* to, PyObject* was) {
    Ref change = Ref::steal(PyTuple_Pack(2, key, to));
    Ref undo = Ref::steal(PyTuple_Pack(2, key, was != nullptr ? was : Py_None));
    return change && undo && PyList_Append(changes.get(), change.get()) == 0 &&
           PyList_Append(journal.get(), undo.get()) == 0;
  };
  Ref zero = Ref::steal(PyLong_FromLong(0));
  if (!zero) return nullptr;
  for (Py_ssize_t i = 1; i < length; ++i) {
    Ref prefix = Ref::steal(PyUnicode_Substring(word, 0, i));
    if (!prefix) return nullptr;
    const int has = PyDict_Contains(mapping, prefix.get());
    if (has < 0) return nullptr;
    if (has == 0 && !add(prefix.get(), zero.get(), nullptr)) return nullptr;
  }
  // The value before, held: the mapping lets go of it.
  const Ref was = Ref::borrow(old);
  if (!add(word, frequency, was.get())) return nullptr;
  try {
    if (edit_mapping(seg, changes.get()) < 0) return nullptr;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  seg->total_count = static_cast<int32_t>(total);
  seg->vocab_size = wrapping_add(seg->vocab_size, (value != 0) - (before != 0));
  if (value != 0 && length > seg->max_token_length) {
    seg->max_token_length = static_cast<int32_t>(std::min<Py_ssize_t>(length, INT32_MAX));
  }
  return Py_BuildValue("(O(iii))", journal.get(), seg->max_token_length, seg->total_count,
                       seg->vocab_size);
}

// index_mapping(seg, compiled=None): seg's index of its mapping, now, where
// none describes the mapping, so that the first cuts after a load read it
// in place of the plain lookups: the index of `compiled`, a Cutter of the
// dictionary's compiled file, when it holds exactly seg's words
// (DictionaryIndex::describe_from_file: 0.01 to 0.02 s for the default
// dictionary), else one built. The cuts would build one anyway once they
// have done about a code point of work per key, and those lookups cost
// about twice the build: the default dictionary's 176,000 keys take 0.04 s
// to index, against 0.05 to 0.12 s of lookups at 1.5 to 4 M code points a
// second; 426,000 keys take 0.12 s, against 0.2 to 0.3 s. (A program that
// cuts less than that in all pays for a build it would not have made.)
// Returns whether the cuts can read an index; False too when memory ran out
// for it (the lookups answer then, as they would).
PyObject* index_mapping(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* compiled = Py_None;
  if (!PyArg_ParseTuple(args, "O!|O:index_mapping", text_state.kavro_type, &segmenter, &compiled)) {
    return nullptr;
  }
  KavroObject* seg = reinterpret_cast<KavroObject*>(segmenter);
  if (compiled != Py_None) {
    if (!PyObject_TypeCheck(compiled, &CutterType)) {
      PyErr_Format(PyExc_TypeError, "compiled must be a Cutter or None, not %.200s",
                   Py_TYPE(compiled)->tp_name);
      return nullptr;
    }
    CutterObject* cutter = reinterpret_cast<CutterObject*>(compiled);
    DictionaryIndex* file = cutter->index;
    // A file's index that nobody else reads (no call of the cutter is in
    // progress), taken when it holds the mapping's words exactly.
    const bool describes = seg->index != nullptr && seg->index->describes(seg->dict);
    if (cutter->segmenter == nullptr && file != nullptr && !file->shared() && !describes) {
      try {
        if (file->describe_from_file(seg->dict)) {
          release_index(seg);
          file->retain();
          seg->index = file;
          seg->unindexed_work = 0;
          Py_RETURN_TRUE;
        }
      } catch (const std::bad_alloc&) {
        // Built instead, if there is memory for that.
      }
    }
  }
  DictionaryIndex* index = segmenter_index(seg, -1);
  if (index == nullptr) {
    // None for a mapping that is no exact dict.
    if (PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
      PyErr_Clear();
    }
    Py_RETURN_FALSE;
  }
  return PyBool_FromLong(index->usable());
}

// _index_builds(): how many indexes of mappings this module has built.
PyObject* index_builds(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLongLong(state.caches.index_builds);
}

// fields(seg): (mapping, max_token_length, total_count, vocab_size), as
// the pickling state gives them.
PyObject* fields(PyObject*, PyObject* segmenter) {
  if (!PyObject_TypeCheck(segmenter, text_state.kavro_type)) {
    PyErr_Format(PyExc_TypeError, "expected a Kavro, got %.200s", Py_TYPE(segmenter)->tp_name);
    return nullptr;
  }
  const KavroObject* seg = reinterpret_cast<const KavroObject*>(segmenter);
  return Py_BuildValue("(Oiii)", seg->dict, seg->max_token_length, seg->total_count,
                       seg->vocab_size);
}

// load_lines(seg, lines): (applied, error): seg given a new mapping, then
// each line applied as load_userdict applies a file's.
PyObject* load_lines(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* lines;
  if (!PyArg_ParseTuple(args, "OO:load_lines", &segmenter, &lines)) return nullptr;
  if (!PyObject_TypeCheck(segmenter, text_state.kavro_type)) {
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
     "How many indexes of segmenters' mappings this module has built in this\n"
     "process (kavro.segment's and index_mapping's; Kavro.cut's builds are\n"
     "kavro.cykavro's). For the tests."},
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

int module_exec(PyObject* module) {
  if (text_state.kavro_type != nullptr) {
    PyErr_SetString(PyExc_ImportError,
                    "kavro.cytext can only be loaded into one interpreter per process");
    return -1;
  }
  if (create_constants() < 0 || start_dict_watching() < 0) return -1;
  state.caches.next_index_generation = 2;  // even: kavro.cykavro's are odd
  Ref cykavro = Ref::steal(PyImport_ImportModule("kavro.cykavro"));
  if (!cykavro) return -1;
  Ref kavro_type = Ref::steal(PyObject_GetAttrString(cykavro.get(), "Kavro"));
  if (!kavro_type) return -1;
  if (!PyType_Check(kavro_type.get())) {
    PyErr_SetString(PyExc_ImportError, "kavro.cykavro.Kavro is not a type");
    return -1;
  }
  // The C function of Kavro.cut, as a bound method of a Kavro shows it.
  Ref probe = Ref::steal(PyObject_CallFunctionObjArgs(kavro_type.get(), nullptr));
  if (!probe) return -1;
  Ref probe_cut = Ref::steal(PyObject_GetAttrString(probe.get(), "cut"));
  if (!probe_cut) return -1;
  Ref math = Ref::steal(PyImport_ImportModule("math"));
  if (!math) return -1;
  Ref log = Ref::steal(PyObject_GetAttrString(math.get(), "log"));
  if (!log) return -1;
  if (!PyCFunction_Check(probe_cut.get()) || !PyCFunction_Check(log.get())) {
    PyErr_SetString(PyExc_ImportError, "kavro.cytext: Kavro.cut or math.log is not native");
    return -1;
  }
  Ref re = Ref::steal(PyImport_ImportModule("re"));
  if (!re) return -1;
  Ref split = Ref::steal(PyObject_CallMethod(re.get(), "compile", "O", state.s.split_pattern));
  if (!split) return -1;
  Ref zh = Ref::steal(PyObject_CallMethod(re.get(), "compile", "O", state.s.zh_pattern));
  if (!zh) return -1;
  Ref cut_name = Ref::steal(PyUnicode_InternFromString("cut"));
  Ref extend_name = Ref::steal(PyUnicode_InternFromString("extend"));
  Ref log_name = Ref::steal(PyUnicode_InternFromString("log"));
  Ref re_split_name = Ref::steal(PyUnicode_InternFromString("re_split"));
  Ref re_zh_name = Ref::steal(PyUnicode_InternFromString("re_zh"));
  Ref max_name = Ref::steal(PyUnicode_InternFromString("max"));
  if (!cut_name || !extend_name || !log_name || !re_split_name || !re_zh_name || !max_name) {
    return -1;
  }
  std::unique_ptr<Route> segment_route(new (std::nothrow) Route());
  std::unique_ptr<rules::JoinScratch> segment_join(new (std::nothrow) rules::JoinScratch());
  std::unique_ptr<WatchedDict> ns_watch(new (std::nothrow) WatchedDict());
  std::unique_ptr<std::vector<SegmentWord>> segment_words(new (std::nothrow)
                                                              std::vector<SegmentWord>());
  if (!segment_route || !segment_join || !ns_watch || !segment_words) {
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
  text_state.kavro_ns = PyModule_GetDict(cykavro.get());
  Py_INCREF(text_state.kavro_ns);
  text_state.kavro_cut = PyCFunction_GET_FUNCTION(probe_cut.get());
  text_state.math_log = PyCFunction_GET_FUNCTION(log.get());
  text_state.split_pattern = split.release();
  text_state.zh_pattern = zh.release();
  text_state.cut_name = cut_name.release();
  text_state.extend_name = extend_name.release();
  text_state.log_name = log_name.release();
  text_state.re_split_name = re_split_name.release();
  text_state.re_zh_name = re_zh_name.release();
  text_state.max_name = max_name.release();
  ns_watch->reset(text_state.kavro_ns);
  text_state.segment_route = segment_route.release();
  text_state.segment_words = segment_words.release();
  text_state.segment_join = segment_join.release();
  text_state.ns_watch = ns_watch.release();
  text_state.kavro_type = reinterpret_cast<PyTypeObject*>(kavro_type.release());
  return 0;
}

PyModuleDef_Slot module_slots[] = {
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

}  // namespace

}  // namespace kavro

KAVRO_EXPORT_BEGIN
PyMODINIT_FUNC PyInit_cytext(void) { return PyModuleDef_Init(&kavro::module_def); }
KAVRO_EXPORT_END
