// The override dispatch (override_dispatch.h).
#include "cykavro/override_dispatch.h"

#include "python/dict_version.h"
#include "python/no_python_code.h"
#include "python/owned_ref.h"
#include "python/python_compat.h"

namespace kavro {

// Each operation has one process-wide entry, so objects whose tags differ displace one another and
// repeat the attribute lookup.
DispatchCaches dispatch_caches;

namespace {

// Gives 0 both for a type without instance dictionaries and for an object whose dictionary is
// null.
uint64_t instance_tag(PyObject* self) {
  if (!compat::type_has_instance_dict(Py_TYPE(self))) return 0;
  PyObject* d = compat::instance_dict(self);
  return d ? dict_version(d) : 0;
}

}  // namespace

bool dispatch_known_native(KavroObject* self, const DispatchCache& cache) {
  PyObject* obj = reinterpret_cast<PyObject*>(self);
  PyTypeObject* type = Py_TYPE(obj);
  // A static, non-abstract type without instance dictionaries leaves no place for an override, so
  // no tags are needed.
  if (!compat::type_has_instance_dict(type) &&
      !(type->tp_flags & (Py_TPFLAGS_IS_ABSTRACT | Py_TPFLAGS_HEAPTYPE))) {
    return true;
  }
  uint64_t type_tag = compat::type_version_tag(type);
  // Tag 0 means the type has no valid version, so it must never match.
  return type_tag != 0 && type_tag == cache.type_tag && instance_tag(obj) == cache.instance_tag;
}

int find_override(KavroObject* self, PyObject* name, PyCFunction native_entry, DispatchCache& cache,
                  PyObject** override_method) {
  *override_method = nullptr;
  if (dispatch_known_native(self, cache)) return 0;
  KAVRO_ASSERT_PYTHON_CODE_MAY_RUN();
  PyObject* obj = reinterpret_cast<PyObject*>(self);
  PyTypeObject* type = Py_TYPE(obj);
  compat::assign_type_version_tag(type, name);
  // Noted before the lookup, which may run Python code that changes the type; only an unchanged
  // tag lets the result be cached.
  uint64_t noted = compat::type_version_tag(type);
  Ref found = Ref::steal(PyObject_GetAttr(obj, name));
  if (!found) return -1;
  // Compares the C function, since the lookup may create a new bound method object each time.
  if (Py_TYPE(found.get()) == &PyCFunction_Type &&
      reinterpret_cast<void*>(PyCFunction_GET_FUNCTION(found.get())) ==
          reinterpret_cast<void*>(native_entry)) {
    uint64_t now = compat::type_version_tag(type);
    if (noted != 0 && now == noted) {
      cache.type_tag = now;
      cache.instance_tag = instance_tag(obj);
    } else {
      cache = DispatchCache();
    }
    return 0;
  }
  *override_method = found.release();
  return 0;
}

}  // namespace kavro
