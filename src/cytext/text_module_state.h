// What the module kavro.cytext keeps of its own beside the one state of
// the library (python/module_state.h), for the process's life (one
// interpreter only): the recorded module, what segment's fast path last
// found in kavro.cykavro's namespace, and the scratch of segment's walks.
#pragma once
#include <Python.h>

#include <cstdint>
#include <vector>

#include "core/route.h"
#include "core/segment_rules.h"
#include "core/word_rules.h"

namespace kavro {
namespace cytext {

// A word of segment's list as a walk finds it: t[from..to), and its index
// node (0 where the index told none).
struct SegmentWord {
  int32_t from, to;
  uint32_t node;
};

struct TextModuleState {
  PyObject* module = nullptr;  // the recorded module, strong
  // The stamp of kavro.cykavro's namespace when its globals were last
  // looked at, and what they were found to be: the patterns and `log`
  // that the module bound at import (or patterns equal to them).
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
