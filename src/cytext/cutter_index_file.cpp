// The Cutter's methods of the compiled index file.
#include <Python.h>

#include <cerrno>
#include <string>

#include "core/index_file.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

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
  DictionaryIndex* mapped = nullptr;
  Py_BEGIN_ALLOW_THREADS;
  mapped = IndexFile::map(call.file(), call.stamp, call.owner, &total_count);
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
  const int took = take(cutter, CutMode::max, &taken);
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

}  // namespace cytext
}  // namespace kavro
