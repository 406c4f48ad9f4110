// The state of the module kavro.cytext, found at import and kept for the
// process's life (one interpreter only).
#pragma once
#include <Python.h>

#include <cstdint>
#include <vector>

#include "core/best_route.h"
#include "core/segment_rules.h"
#include "core/word_rules.h"
#include "python/dict_version.h"

namespace kavro {
namespace cytext {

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
  // tokenize's ints of places, each made once (span_iterator.cpp).
  std::vector<PyObject*>* place_ints = nullptr;
};

extern TextModuleState text_state;

}  // namespace cytext
}  // namespace kavro
