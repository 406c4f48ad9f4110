// The override dispatch of the internal calls of cut and load_userdict: a
// Python subclass (or an instance attribute) that redefines either is
// honoured for the calls between the operations too.
#pragma once

#include <Python.h>

#include <cstdint>

#include "cykavro/kavro_object.h"

namespace kavro {

// What the dispatch found last for one operation: the version tags of the
// type's dictionary and of the instance's, while they say "native".
struct DispatchCache {
  uint64_t type_tag = UINT64_MAX;
  uint64_t instance_tag = UINT64_MAX;
};

// The caches of the two operations, process-wide.
struct DispatchCaches {
  DispatchCache cut;
  DispatchCache load_userdict;
};
extern DispatchCaches dispatch_caches;

// The override dispatch of an internal call. Sets *override to a new reference
// to the Python method that replaces the native body, or leaves it null when
// the native body is to run. Returns 0, or -1 with an exception set.
int find_override(KavroObject* self, PyObject* name, PyCFunction native_entry, DispatchCache& cache,
                  PyObject** override_method);
// Whether the dispatch is known, without running any code, to reach the
// native body: for an object of the module's own type, or one whose type and
// instance dictionary are as they were when the dispatch last found it.
bool dispatch_known_native(KavroObject* self, const DispatchCache& cache);

}  // namespace kavro
