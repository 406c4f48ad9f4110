// The Kavro type: fields, creation, garbage-collector support, the table of
// internal methods and the override dispatch.
#include "cykavro/segmenter.h"

#include "core/platform.h"
#include "cykavro/best_route.h"
#include "cykavro/cut_entry.h"
#include "cykavro/dictionary_loading.h"
#include "cykavro/dictionary_lookup.h"
#include "cykavro/graph_building.h"
#include "cykavro/pickling.h"
#include "python/argument_binding.h"
#include "python/dict_version.h"
#include "python/no_python_code.h"
#include "python/python_compat.h"

namespace kavro {

// Creates, resets and frees Kavro objects, and readies their type. An object leaves kavro_new
// usable, with the shared table, None as its mapping and no index, and kavro_init then only zeroes
// the counters. The mapping is the reference reported to the garbage collector, and it is never
// null until deallocation, so other code may use it without a test. ready_segmenter_type must
// succeed before the first object is made, since it fills the slots that creation and release go
// through.
KavroVTable kavro_vtable;

namespace {

PyObject* kavro_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* o;
  if (!(type->tp_flags & Py_TPFLAGS_IS_ABSTRACT)) {
    o = type->tp_alloc(type, 0);
  } else {
    // object.__new__ refuses an abstract class with its own message.
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty) return nullptr;
    o = PyBaseObject_Type.tp_new(type, empty.get(), nullptr);
  }
  if (o == nullptr) return nullptr;
  KavroObject* self = reinterpret_cast<KavroObject*>(o);
  self->vtab = &kavro_vtable;
  // The counters are not set here: tp_alloc returns zeroed memory, so an object that never sees
  // __init__, as in unpickling, starts with counters of 0.
  Py_INCREF(Py_None);
  self->dict = Py_None;
  self->index = nullptr;
  self->unindexed_work = 0;
  return o;
}

// Called again on an object in use, this resets the counters and leaves the mapping and the index
// in place.
int kavro_init(PyObject* o, PyObject* args, PyObject* kwds) {
  if (bind_no_arguments("__init__", args, kwds) < 0) return -1;
  KavroObject* self = reinterpret_cast<KavroObject*>(o);
  self->vocab_size = 0;
  self->total_count = 0;
  self->max_token_length = 0;
  return 0;
}

void kavro_dealloc(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  // The finalizer runs at most once for an object, and it may store a new reference to it; the
  // object then lives on and nothing may be freed.
  if (PyType_HasFeature(type, Py_TPFLAGS_HAVE_FINALIZE) && type->tp_finalize != nullptr &&
      !compat::gc_is_finalized(o)) {
    if (PyObject_CallFinalizerFromDealloc(o) != 0) return;  // resurrected
  }
  // Untracked before its fields go, because dropping the mapping can start a collection, which
  // must not visit an object half taken apart.
  PyObject_GC_UnTrack(o);
  KavroObject* self = reinterpret_cast<KavroObject*>(o);
  Py_CLEAR(self->dict);
  release_index(self);
  type->tp_free(o);
}

int kavro_traverse(PyObject* o, visitproc visit, void* arg) {
  KavroObject* self = reinterpret_cast<KavroObject*>(o);
  Py_VISIT(self->dict);
  return 0;
}

int kavro_clear(PyObject* o) {
  KavroObject* self = reinterpret_cast<KavroObject*>(o);
  // None takes the mapping's place rather than null, as other objects of the cycle may still use
  // this one before it is freed.
  Py_INCREF(Py_None);
  replace_field(self->dict, Py_None);
  return 0;
}

PyMethodDef kavro_methods[] = {
    {"load_userdict", reinterpret_cast<PyCFunction>(load_userdict_entry), METH_O, nullptr},
    {"cut", as_method(cut_entry), kCutFlags, nullptr},
    {"__reduce__", reinterpret_cast<PyCFunction>(kavro_reduce), METH_NOARGS, nullptr},
    {"__setstate__", reinterpret_cast<PyCFunction>(kavro_setstate), METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The remaining slots are filled when the type is readied.
KAVRO_WARNING_OFF("-Wmissing-field-initializers")
PyTypeObject KavroType = {
    PyVarObject_HEAD_INIT(nullptr, 0) "kavro.cykavro.Kavro", /* tp_name */
    sizeof(KavroObject),                                     /* tp_basicsize */
};
KAVRO_WARNING_ON

int ready_segmenter_type() {
  // The table, for the layout: the operations call one another directly.
  kavro_vtable.load_userdict = load_userdict_body;
  kavro_vtable.get_DAG = get_DAG;
  kavro_vtable.max_prob_cut = max_prob_cut;
  kavro_vtable.cut = cut_body;

  KavroType.tp_dealloc = kavro_dealloc;
  KavroType.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE;
  KavroType.tp_doc = nullptr;
  KavroType.tp_traverse = kavro_traverse;
  KavroType.tp_clear = kavro_clear;
  KavroType.tp_methods = kavro_methods;
  KavroType.tp_init = kavro_init;
  KavroType.tp_new = kavro_new;
  // Comes after the assignments, as it works from them: it also fills the slots left empty, such
  // as tp_alloc and tp_free, which kavro_new and kavro_dealloc call.
  return PyType_Ready(&KavroType);
}

}  // namespace kavro
