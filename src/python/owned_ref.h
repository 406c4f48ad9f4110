// Owning reference to a PyObject: the one place where references are released.
#pragma once

#include <Python.h>

#include <utility>

namespace kavro {

class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}

  // Takes over a new reference (which may be null after a failed call).
  static Ref steal(PyObject* p) { return Ref(p); }
  // Takes a new reference to a borrowed object.
  static Ref borrow(PyObject* p) {
    Py_XINCREF(p);
    return Ref(p);
  }

  Ref(const Ref& other) : p_(other.p_) { Py_XINCREF(p_); }
  Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Ref& operator=(const Ref& other) {
    Ref tmp(other);
    swap(tmp);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    Ref tmp(std::move(other));
    swap(tmp);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Hands the reference to the caller.
  PyObject* release() {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  // Replaces the held object by a new reference (or null).
  void reset(PyObject* new_reference = nullptr) {
    PyObject* old = p_;
    p_ = new_reference;
    Py_XDECREF(old);
  }
  void swap(Ref& other) noexcept { std::swap(p_, other.p_); }

 private:
  explicit Ref(PyObject* p) : p_(p) {}
  PyObject* p_ = nullptr;
};

// Replaces an owned PyObject* field (never left null), releasing the old value
// only after the new one is in place, as Python code may run on release.
inline void replace_field(PyObject*& field, PyObject* new_reference) {
  PyObject* old = field;
  field = new_reference;
  Py_XDECREF(old);
}

}  // namespace kavro
