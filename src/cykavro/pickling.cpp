// Pickle support: __reduce__, __setstate__ and the reconstructor.
#include "cykavro/pickling.h"

#include "cykavro/kavro_object.h"
#include "python/argument_binding.h"
#include "python/int32_conversion.h"
#include "python/module_globals.h"
#include "python/module_state.h"

namespace kavro {

namespace {

// The reconstructor, looked up in the namespace at each use.
GlobalCache unpickle_cache;

}  // namespace

namespace {

// Reads item `index` of the state tuple, with the tuple's IndexError.
PyObject* state_item(PyObject* state_tuple, Py_ssize_t index) {
  // The bound is tested here because PyTuple_GET_ITEM tests none: with a tuple of 3, index 3
  // raises the IndexError. The item returned is borrowed from the tuple.
  if (index >= PyTuple_GET_SIZE(state_tuple)) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    return nullptr;
  }
  return PyTuple_GET_ITEM(state_tuple, index);
}

// Converts first and stores last, so an item that fails leaves its counter as it was. Returns 0,
// or -1 with an exception set.
int set_counter(PyObject* state_tuple, Py_ssize_t index, int32_t& counter) {
  PyObject* item = state_item(state_tuple, index);
  if (item == nullptr) return -1;
  const int32_t value = as_int32(item);
  // -1 is also a value that a counter can hold, so only a pending exception marks it as a failure.
  if (value == -1 && PyErr_Occurred()) return -1;
  counter = value;
  return 0;
}

// Applies a state tuple (or None) to an object. What is assigned before a
// failing item stays assigned.
int apply_state(KavroObject* self, PyObject* state_tuple) {
  if (state_tuple == Py_None) {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return -1;
  }
  // Holds the object through the steps below that can run Python code: the drop of the old
  // mapping, the conversion of an item, the update of the instance dictionary.
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(self));
  PyObject* mapping = state_item(state_tuple, 0);
  if (mapping == nullptr) return -1;
  // The item is borrowed from the tuple while the field owns its reference, so one is added for
  // replace_field to take over.
  Py_INCREF(mapping);
  replace_field(self->dict, mapping);
  if (set_counter(state_tuple, 1, self->max_token_length) < 0) return -1;
  if (set_counter(state_tuple, 2, self->total_count) < 0) return -1;
  if (set_counter(state_tuple, 3, self->vocab_size) < 0) return -1;
  // kavro_reduce adds a fifth item, the instance dictionary, for an object that has one. A tuple
  // of four is complete at this point.
  if (PyTuple_GET_SIZE(state_tuple) > 4) {
    PyObject* obj = reinterpret_cast<PyObject*>(self);
    Ref probe = Ref::steal(PyObject_GetAttr(obj, state.s.dict_attr));
    // An object without an instance dictionary keeps the four fields set above and ignores the
    // fifth item, and this counts as success.
    if (!probe) {
      PyErr_Clear();
      return 0;
    }
    Ref instance_dict = Ref::steal(PyObject_GetAttr(obj, state.s.dict_attr));
    if (!instance_dict) return -1;
    // Merges the pickled attributes into the dictionary that is there: an attribute set earlier
    // stays unless the state has the same name.
    Ref result = Ref::steal(PyObject_CallMethodObjArgs(instance_dict.get(), state.s.update,
                                                       PyTuple_GET_ITEM(state_tuple, 4), nullptr));
    if (!result) return -1;
  }
  return 0;
}

}  // namespace

// The state travels in one of two places. A plain object without a mapping carries it within the
// reconstructor's arguments; otherwise it is the third item, which pickle hands to __setstate__
// once the object exists, so that a mapping or attribute may refer back to the object itself.
PyObject* kavro_reduce(PyObject* obj, PyObject*) {
  KavroObject* self = reinterpret_cast<KavroObject*>(obj);
  Ref max_token_length = Ref::steal(PyLong_FromLong(self->max_token_length));
  Ref total_count = Ref::steal(PyLong_FromLong(self->total_count));
  Ref vocab_size = Ref::steal(PyLong_FromLong(self->vocab_size));
  if (!max_token_length || !total_count || !vocab_size) return nullptr;
  Ref state_tuple = Ref::steal(
      PyTuple_Pack(4, self->dict, max_token_length.get(), total_count.get(), vocab_size.get()));
  if (!state_tuple) return nullptr;

  Ref instance_dict = Ref::steal(PyObject_GetAttr(obj, state.s.dict_attr));
  if (!instance_dict) {
    // An AttributeError means that the object has no instance dictionary, and None then stands for
    // that. Another exception goes to the caller.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
    PyErr_Clear();
    instance_dict = Ref::borrow(Py_None);
  }
  bool with_state;
  if (instance_dict.get() != Py_None) {
    // The mapping comes from the first tuple, not from the field: the attribute lookup above may
    // have run Python code that replaced the field, and the state must stay the one read together
    // with the counters.
    Ref longer =
        Ref::steal(PyTuple_Pack(5, PyTuple_GET_ITEM(state_tuple.get(), 0), max_token_length.get(),
                                total_count.get(), vocab_size.get(), instance_dict.get()));
    if (!longer) return nullptr;
    state_tuple = std::move(longer);
    with_state = true;
  } else {
    with_state = self->dict != Py_None;
  }

  Ref reconstructor = lookup_global(state.s.unpickle, unpickle_cache);
  if (!reconstructor) return nullptr;
  // The object's own type goes into the pickle, so an instance of a subclass is rebuilt as that
  // subclass.
  PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  if (with_state) {
    // None in the state's place makes unpickle_kavro return a bare object, which __setstate__ then
    // fills.
    Ref args = Ref::steal(PyTuple_Pack(3, cls, state.int_checksum, Py_None));
    if (!args) return nullptr;
    return PyTuple_Pack(3, reconstructor.get(), args.get(), state_tuple.get());
  }
  // An object fresh from __init__, with no instance dictionary, has the state (None, 0, 0, 0) and
  // gives (reconstructor, (cls, checksum, (None, 0, 0, 0))).
  Ref args = Ref::steal(PyTuple_Pack(3, cls, state.int_checksum, state_tuple.get()));
  if (!args) return nullptr;
  return PyTuple_Pack(2, reconstructor.get(), args.get());
}

PyObject* kavro_setstate(PyObject* obj, PyObject* state_tuple) {
  // None passes this test on purpose: apply_state answers it with its own TypeError.
  if (state_tuple != Py_None && !PyTuple_CheckExact(state_tuple)) {
    raise_expected("tuple", state_tuple);
    return nullptr;
  }
  if (apply_state(reinterpret_cast<KavroObject*>(obj), state_tuple) < 0) return nullptr;
  Py_RETURN_NONE;
}

// Tests the checksum before it makes an object, then creates one without calling __init__ and
// applies the state, if there is one.
PyObject* unpickle_kavro(PyObject*, PyObject* args, PyObject* kwds) {
  PyObject* const names[3] = {state.s.pyx_type, state.s.pyx_checksum, state.s.pyx_state};
  PyObject* values[3] = {nullptr, nullptr, nullptr};
  if (bind_required_arguments("__pyx_unpickle_Kavro", args, kwds, names, 3, values) < 0) {
    return nullptr;
  }
  // The keyword dictionary may be the caller's own (f(**d) hands it over as
  // it is), and Python code run below (an __int__, __new__, update) can
  // empty it: hold the arguments.
  const Ref held[3] = {Ref::borrow(values[0]), Ref::borrow(values[1]), Ref::borrow(values[2])};
  PyObject* type = held[0].get();
  PyObject* state_tuple = held[2].get();
  const int32_t checksum = as_int32(held[1].get());
  if (checksum == -1 && PyErr_Occurred()) return nullptr;
  // The state is read by position, so a pickle made for another layout is refused before its items
  // can land in the wrong fields.
  if (checksum != kLayoutChecksum) {
    Ref fromlist = Ref::steal(PyList_New(1));
    if (!fromlist) return nullptr;
    // PyList_SET_ITEM takes over a reference, and the module state must keep its own.
    Py_INCREF(state.s.PickleError);
    PyList_SET_ITEM(fromlist.get(), 0, state.s.PickleError);
    Ref pickle = import_module(state.s.pickle, fromlist.get());
    if (!pickle) return nullptr;
    Ref pickle_error = Ref::steal(PyObject_GetAttr(pickle.get(), state.s.PickleError));
    if (!pickle_error) {
      // Behaves like a from-import: a missing name becomes an ImportError, while other errors pass
      // unchanged.
      if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_ImportError, "cannot import name %S", state.s.PickleError);
      }
      return nullptr;
    }
    Ref message = Ref::steal(PyUnicode_FromFormat(
        "Incompatible checksums (%ld vs 0xd880573 = (dict, max_token_length, total_count, "
        "vocab_size))",
        static_cast<long>(checksum)));
    if (!message) return nullptr;
    Ref error =
        Ref::steal(PyObject_CallFunctionObjArgs(pickle_error.get(), message.get(), nullptr));
    if (!error) return nullptr;
    // The class was looked up at run time and may be any callable, so its result is raised only if
    // it is an exception, as a raise statement would have it.
    if (PyExceptionInstance_Check(error.get())) {
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    } else {
      PyErr_SetString(PyExc_TypeError, "exceptions must derive from BaseException");
    }
    return nullptr;
  }
  Ref new_method =
      Ref::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(&KavroType), state.s.new_attr));
  if (!new_method) return nullptr;
  Ref result = Ref::steal(PyObject_CallFunctionObjArgs(new_method.get(), type, nullptr));
  if (!result) return nullptr;
  if (state_tuple == Py_None) return result.release();
  if (!PyTuple_CheckExact(state_tuple)) {
    raise_expected("tuple", state_tuple);
    return nullptr;
  }
  // apply_state writes to the fields of a KavroObject, so an object of another type must not reach
  // it.
  if (!PyObject_TypeCheck(result.get(), &KavroType)) {
    PyErr_SetString(PyExc_TypeError, "__new__ did not create a Kavro object");
    return nullptr;
  }
  if (apply_state(reinterpret_cast<KavroObject*>(result.get()), state_tuple) < 0) return nullptr;
  return result.release();
}

}  // namespace kavro
