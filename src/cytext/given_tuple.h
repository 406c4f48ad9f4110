// A (word, start, end) tuple that an iterator gives again and again,
// filled anew for each word once the consumer let it go (as zip and
// enumerate do with theirs).
//
// While the iterator alone holds it, its two ints may be lent: borrowed
// from a table that keeps them for as long as the process lives, so that
// refilling it moves no reference count of an int. Before the tuple is
// let go, to a consumer that kept it or to its end, lent ints are made
// its own, so that whoever frees it last releases what it owns.
#pragma once
#include <Python.h>

#include "core/platform.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

class GivenTuple {
 public:
  GivenTuple() = default;
  GivenTuple(const GivenTuple&) = delete;
  GivenTuple& operator=(const GivenTuple&) = delete;
  ~GivenTuple() { let_go(); }

  // Whether the consumer let the tuple go: refill() may fill it.
  bool refillable() const { return tuple_ && Py_REFCNT(tuple_.get()) == 1; }

  // The tuple, refillable(), with `word` (its reference moved in) and the
  // ints `start` and `end`: lent, or their references moved in. Returns
  // a new reference to it. Runs no Python code (a str or an int that goes
  // runs none).
  KAVRO_ALWAYS_INLINE PyObject* refill(PyObject* word, PyObject* start, PyObject* end, bool lent) {
    PyObject* const tuple = tuple_.get();
    PyObject* const old_word = PyTuple_GET_ITEM(tuple, 0);
    PyObject* const old_start = PyTuple_GET_ITEM(tuple, 1);
    PyObject* const old_end = PyTuple_GET_ITEM(tuple, 2);
    const bool old_lent = lent_;
    PyTuple_SET_ITEM(tuple, 0, word);
    PyTuple_SET_ITEM(tuple, 1, start);
    PyTuple_SET_ITEM(tuple, 2, end);
    lent_ = lent;
    Py_INCREF(tuple);
    Py_DECREF(old_word);
    if (!old_lent) {
      Py_DECREF(old_start);
      Py_DECREF(old_end);
    }
    return tuple;
  }

  // Holds `cleared` (its reference moved in), a tuple that another
  // GivenTuple cleared, refilled as refill() fills it. Returns a new
  // reference to it.
  KAVRO_ALWAYS_INLINE PyObject* refill_cleared(PyObject* cleared, PyObject* word, PyObject* start,
                                               PyObject* end, bool lent) {
    let_go();
    tuple_ = Ref::steal(cleared);
    PyTuple_SET_ITEM(cleared, 0, word);
    PyTuple_SET_ITEM(cleared, 1, start);
    PyTuple_SET_ITEM(cleared, 2, end);
    lent_ = lent;
    Py_INCREF(cleared);
    return cleared;
  }

  // The tuple, refillable(), let go with its items released and null: a
  // tuple that no Python code may see until refill_cleared() fills it.
  // Returns its reference. Runs no Python code.
  PyObject* clear() {
    PyObject* const tuple = tuple_.release();
    Py_DECREF(PyTuple_GET_ITEM(tuple, 0));
    if (!lent_) {
      Py_DECREF(PyTuple_GET_ITEM(tuple, 1));
      Py_DECREF(PyTuple_GET_ITEM(tuple, 2));
    }
    for (Py_ssize_t k = 0; k < 3; ++k) PyTuple_SET_ITEM(tuple, k, nullptr);
    lent_ = false;
    return tuple;
  }

  // Holds `tuple` (borrowed, untracked), which owns its items.
  void hold(PyObject* tuple) {
    let_go();
    tuple_ = Ref::borrow(tuple);
  }

  // Lets the tuple go, its ints made its own first.
  void let_go() {
    if (!tuple_) return;
    if (lent_) {
      Py_INCREF(PyTuple_GET_ITEM(tuple_.get(), 1));
      Py_INCREF(PyTuple_GET_ITEM(tuple_.get(), 2));
      lent_ = false;
    }
    tuple_.reset();
  }

 private:
  Ref tuple_;
  bool lent_ = false;  // its ints are lent
};

}  // namespace cytext
}  // namespace kavro
