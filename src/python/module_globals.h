// The module globals that a cut reads at call time (`log`, `re_split`,
// `re_zh`, the reconstructor), each looked up in the module namespace, then
// in builtins, as Python code in the module would, and cached while the
// namespace is unchanged.
#pragma once

#include <Python.h>

#include <cstdint>

#include "python/owned_ref.h"

namespace kavro {

// A module global cached together with the change stamp of the namespace. One
// cache per global, in the module state.
struct GlobalCache {
  uint64_t version = 0;
  PyObject* value = nullptr;  // strong
};

// Looks a name up in the module namespace, then in builtins; NameError
// "name '%U' is not defined" when neither has it. Returns a new reference.
// May run Python code (a key's __eq__, a builtins module's __getattr__).
Ref lookup_global(PyObject* name, GlobalCache& cache);

// The module global `log`, looked up at each use.
class LogFunction {
 public:
  // What `log` is now (a new reference), or null with an exception set.
  // The lookup may run Python code.
  static Ref function();
  // ln of the segmenter's total count, rounded to single precision and
  // widened back. Returns 0, or -1 with an exception set.
  static int log_total(int32_t total_count, double* out);
  // The same by math.log, for a positive total. Runs no Python code.
  static double math_log_total(int32_t total_count);
  // ln F for a frequency object by `log` as function() gave it. Returns 0,
  // or -1 with an exception set.
  static int call(PyObject* log, PyObject* frequency, double* out);
};

}  // namespace kavro
