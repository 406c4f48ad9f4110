// Change stamps of dicts: a number that changes whenever a dict changes, so
// that what native code derived from a dict (an index of a segmenter's
// mapping, a cached module global, an override found on an instance) is
// known to still hold without looking at the dict again.
//
// Before 3.12 the stamp is the dict's own version tag. From 3.12 on the
// version tag is deprecated, and on 3.13 the dict of an object whose
// attributes live inline changes without it; there a dict watcher stamps
// every change of the dicts it was asked to watch (a dict is watched from
// the first time its stamp is asked for until it is freed). A stamp is
// never 0 and never repeats, so a stamp taken of one dict never matches a
// later one of another dict at the same address.
#pragma once

#include <Python.h>

#include <cstdint>

namespace kavro {

#if PY_VERSION_HEX >= 0x030C0000
#define KAVRO_DICT_WATCHERS 1
struct DictStamp;
#else
#define KAVRO_DICT_WATCHERS 0
#endif

// Registers the watcher (from 3.12 on). Returns 0, or -1 with an exception
// set.
int start_dict_watching();

// The stamp of a dict as it is now. Runs no Python code. Where the dict
// cannot be watched (memory ran out), or may change unseen, a new stamp each
// time, which matches nothing.
uint64_t dict_version(PyObject* d);

// Whether a dict may change with neither its version tag nor its watchers
// told: from 3.13 on, the dict of an object whose attributes are stored in
// the object itself shares them, and an attribute set on the object changes
// the dict unseen. Nothing derived from such a dict may be kept.
inline bool dict_may_change_unseen(PyObject* d) {
#if PY_VERSION_HEX >= 0x030D0000
  return reinterpret_cast<PyDictObject*>(d)->ma_values != nullptr;
#else
  (void)d;
  return false;
#endif
}

// The stamp of one dict, read without a search: for the dicts asked about
// at every cut (the mapping of an index, the module namespace).
class WatchedDict {
 public:
  WatchedDict() = default;
  WatchedDict(const WatchedDict&) = delete;
  WatchedDict& operator=(const WatchedDict&) = delete;
  ~WatchedDict();

  // Watches another dict (or none) from now on.
  void reset(PyObject* d);
  uint64_t version() const;

 private:
#if KAVRO_DICT_WATCHERS
  DictStamp* stamp_ = nullptr;
#else
  PyObject* dict_ = nullptr;  // identity only: the holder keeps it alive or
                              // checks its identity before asking
#endif
};

}  // namespace kavro
