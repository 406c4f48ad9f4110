#include "python/module_globals.h"

#include <cmath>

#include "core/platform.h"
#include "python/module_state.h"
#include "python/no_python_code.h"

namespace kavro {

Ref lookup_global(PyObject* name, GlobalCache& cache) {
  PyObject* ns = state.ns;
  uint64_t version = state.ns_version.version();
  if (cache.value != nullptr && cache.version == version) return Ref::borrow(cache.value);
  KAVRO_ASSERT_PYTHON_CODE_MAY_RUN();
  PyObject* found = PyDict_GetItemWithError(ns, name);
  if (found != nullptr) {
    // A key that is not a str may run Python code (its __eq__) during the
    // lookup: cache the value only when the namespace is as it was before.
    Ref value = Ref::borrow(found);
    if (state.ns_version.version() == version) {
      Py_INCREF(found);
      replace_field(cache.value, found);
      cache.version = version;
    }
    return value;
  }
  if (PyErr_Occurred()) return nullptr;
  Ref value = Ref::steal(PyObject_GetAttr(state.builtins, name));
  if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  }
  return value;
}

namespace {

// `log` as last looked up, and ln total_count by math.log for the total
// asked last: most cuts ask for the same one.
struct LogCache {
  GlobalCache function;
  int32_t total_of = 1;
  double total = 0.0;
};
LogCache log_cache;

}  // namespace

Ref LogFunction::function() { return lookup_global(state.s.log, log_cache.function); }

double LogFunction::math_log_total(int32_t total_count) {
  // Most cuts ask for the same total as the one before.
  if (total_count != log_cache.total_of) {
    log_cache.total =
        static_cast<double>(static_cast<float>(platform::ln(static_cast<double>(total_count))));
    log_cache.total_of = total_count;
  }
  return log_cache.total;
}

int LogFunction::log_total(int32_t total_count, double* out) {
  Ref log = function();
  if (!log) return -1;
  if (log.get() == state.original_log && total_count > 0) {
    *out = math_log_total(total_count);
    return 0;
  }
  Ref total = Ref::steal(PyLong_FromLong(total_count));
  if (!total) return -1;
  Ref result = Ref::steal(PyObject_CallFunctionObjArgs(log.get(), total.get(), nullptr));
  if (!result) return -1;
  double d = PyFloat_AsDouble(result.get());
  if (d == -1.0 && PyErr_Occurred()) return -1;
  *out = static_cast<double>(static_cast<float>(d));
  return 0;
}

int LogFunction::call(PyObject* log, PyObject* frequency, double* out) {
  if (log == state.original_log) {
    // math.log of a positive int or float is the C library's log of its
    // double value.
    double d = -1.0;
    if (PyLong_CheckExact(frequency)) {
      d = PyLong_AsDouble(frequency);
      if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        d = -1.0;
      }
    } else if (PyFloat_CheckExact(frequency)) {
      d = PyFloat_AS_DOUBLE(frequency);
    }
    if (d > 0.0 && std::isfinite(d)) {
      *out = platform::ln(d);
      return 0;
    }
  }
  KAVRO_ASSERT_PYTHON_CODE_MAY_RUN();
  Ref result = Ref::steal(PyObject_CallFunctionObjArgs(log, frequency, nullptr));
  if (!result) return -1;
  double d = PyFloat_AsDouble(result.get());
  if (d == -1.0 && PyErr_Occurred()) return -1;
  *out = d;
  return 0;
}

}  // namespace kavro
