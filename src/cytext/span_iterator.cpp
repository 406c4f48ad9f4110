// tokenize's result: an iterator of (word, start, end) over words and spans
// found at once, each tuple made as it is asked for.
//
// A tuple that the consumer let go (a loop that unpacks it, as
// `for word, start, end in ...` does) is filled anew for the next word,
// as zip and enumerate do, and each place's int is made once: what
// iterating costs is then little more than the words' walk.
#include <Python.h>

#include <algorithm>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "cytext/segment_words.h"
#include "cytext/text_module_state.h"
#include "python/owned_ref.h"
#include "python/text_view.h"

namespace kavro {
namespace cytext {
namespace {

// The ints of places up to this are made once for the process, as they
// are first asked for (2.5 MiB at most, for texts of 64 Ki units and
// more), and shared by all iterators; the others anew for each span.
constexpr int64_t kSharedPlaces = 1 << 16;

struct IteratorState {
  IteratorState(Ref text, Ref words, std::vector<WordSpan>&& points, SpanUnit unit)
      : text(std::move(text)), words(std::move(words)), points(std::move(points)), cursor(unit) {}
  Ref text;                      // the exact str of the words
  bool counted = false;          // its places in the unit are code points too
  Ref words;                     // a list of the words
  std::vector<WordSpan> points;  // their spans in code points, by start
  SpanCursor cursor;             // the spans' places in the unit asked for
  Ref given;                     // the last tuple, untracked: no cycle through it
  size_t next = 0;
};

// The state lives in the object, made and unmade with it.
struct SpanIteratorObject {
  PyObject_HEAD alignas(IteratorState) unsigned char state[sizeof(IteratorState)];
  bool made;
};

IteratorState& state_of(PyObject* self) {
  return *reinterpret_cast<IteratorState*>(reinterpret_cast<SpanIteratorObject*>(self)->state);
}

// A new reference to the int of a place, made and shared. Runs no Python
// code.
KAVRO_NOINLINE PyObject* new_place_int(int64_t value) {
  std::vector<PyObject*>* shared = text_state.place_ints;
  if (value > kSharedPlaces) return PyLong_FromLongLong(value);
  const size_t at = static_cast<size_t>(value);
  if (at >= shared->size()) {
    try {
      const size_t most = static_cast<size_t>(kSharedPlaces) + 1;
      shared->resize(std::min(most, std::max(at + 1, 2 * shared->size())));
    } catch (const std::bad_alloc&) {
      return PyLong_FromLongLong(value);
    }
  }
  PyObject*& made = (*shared)[at];
  if (made == nullptr) made = PyLong_FromLongLong(value);
  Py_XINCREF(made);
  return made;
}

// A new reference to the int of a place: one already made at once.
KAVRO_ALWAYS_INLINE Ref place_int(int64_t value) {
  const std::vector<PyObject*>& shared = *text_state.place_ints;
  if (static_cast<uint64_t>(value) < shared.size()) {
    PyObject* made = shared[static_cast<size_t>(value)];
    if (made != nullptr) return Ref::borrow(made);
  }
  return Ref::steal(new_place_int(value));
}

// The span of the i-th word in the unit asked for. Runs no Python code.
void span_in_unit(IteratorState& st, size_t i, int64_t* start, int64_t* end) {
  const WordSpan& w = st.points[i];
  const TextView view = TextView::of(st.text.get());
  with_code_units(view, [&](const auto* t) {
    *start = st.cursor.at(t, w.from);
    *end = st.cursor.end_at(t, w.from, *start, w.to);
  });
}

// Places in code points of a text at or below this many have their
// places in a unit counted on the stack.
constexpr int32_t kPlacesOnStack = 512;

// The spans `points` of the text `view` turned from code points into
// `unit`, all at once: a table of the text's places in the unit, counted
// in one pass, which the spans read, overlapping ("all", "search") or not.
// unit_places_fit(view.length) must hold. Runs no Python code. Throws
// std::bad_alloc.
void spans_to_unit(const TextView& view, SpanUnit unit, std::vector<WordSpan>* points) {
  const int32_t n = static_cast<int32_t>(view.length);
  int32_t on_stack[kPlacesOnStack + 1];
  std::vector<int32_t> on_heap;
  int32_t* places = on_stack;
  if (n > kPlacesOnStack) {
    on_heap.resize(static_cast<size_t>(n) + 1);
    places = on_heap.data();
  }
  with_code_units(view, [&](const auto* t) { unit_places(t, n, unit, places); });
  for (WordSpan& w : *points) w = {places[w.from], places[w.to]};
}

PyObject* span_iterator_next(PyObject* self) {
  IteratorState& st = state_of(self);
  if (!st.words || st.next >= st.points.size() ||
      static_cast<Py_ssize_t>(st.next) >= PyList_GET_SIZE(st.words.get())) {
    return nullptr;
  }
  const size_t i = st.next++;
  // The list is the iterator's alone and each word is given once: its
  // reference moves into the tuple, the list keeping none (a list's
  // traverse and dealloc pass over an empty place).
  PyObject* const list = st.words.get();
  Ref word = Ref::steal(PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i)));
  PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), nullptr);
  int64_t from = st.points[i].from, to = st.points[i].to;
  if (!st.counted) span_in_unit(st, i, &from, &to);
  Ref start = place_int(from);
  if (!start) return nullptr;
  Ref end = place_int(to);
  if (!end) return nullptr;
  PyObject* items[3] = {word.release(), start.release(), end.release()};
  // Only str and int in an untracked tuple: they make no cycle.
  const bool atomic = PyUnicode_CheckExact(items[0]);
  if (atomic && st.given && Py_REFCNT(st.given.get()) == 1) {
    PyObject* tuple = st.given.get();
    PyObject* old[3];
    for (Py_ssize_t k = 0; k < 3; ++k) {
      old[k] = PyTuple_GET_ITEM(tuple, k);
      PyTuple_SET_ITEM(tuple, k, items[k]);
    }
    Py_INCREF(tuple);
    // Last, though a str or an int runs no code as it goes.
    for (PyObject* o : old) Py_DECREF(o);
    return tuple;
  }
  PyObject* tuple = PyTuple_New(3);
  if (tuple == nullptr) {
    for (PyObject* o : items) Py_DECREF(o);
    return nullptr;
  }
  for (Py_ssize_t k = 0; k < 3; ++k) PyTuple_SET_ITEM(tuple, k, items[k]);
  if (atomic) {
    PyObject_GC_UnTrack(tuple);
    st.given = Ref::borrow(tuple);
  }
  return tuple;
}

PyObject* span_iterator_length_hint(PyObject* self, PyObject*) {
  const IteratorState& st = state_of(self);
  return PyLong_FromSize_t(st.points.size() - st.next);
}

// The words not given yet, not their list: the list, untracked, is never
// handed to Python code (gc.get_referents would show its empty places).
int span_iterator_traverse(PyObject* self, visitproc visit, void* arg) {
  if (!reinterpret_cast<SpanIteratorObject*>(self)->made) return 0;
  const IteratorState& st = state_of(self);
  if (!st.words) return 0;
  const Py_ssize_t size = PyList_GET_SIZE(st.words.get());
  for (Py_ssize_t i = static_cast<Py_ssize_t>(st.next); i < size; ++i) {
    Py_VISIT(PyList_GET_ITEM(st.words.get(), i));
  }
  return 0;
}

int span_iterator_clear(PyObject* self) {
  if (reinterpret_cast<SpanIteratorObject*>(self)->made) {
    Ref words = std::move(state_of(self).words);  // released after the field is clear
  }
  return 0;
}

void span_iterator_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  SpanIteratorObject* it = reinterpret_cast<SpanIteratorObject*>(self);
  if (it->made) state_of(self).~IteratorState();
  it->made = false;
  PyObject_GC_Del(self);
}

PyMethodDef span_iterator_methods[] = {
    {"__length_hint__", span_iterator_length_hint, METH_NOARGS, "How many spans are left to give."},
    {nullptr, nullptr, 0, nullptr},
};

KAVRO_WARNING_OFF("-Wmissing-field-initializers")
PyTypeObject SpanIteratorType = {
    PyVarObject_HEAD_INIT(nullptr, 0) "kavro.cytext.SpanIterator", /* tp_name */
    sizeof(SpanIteratorObject),                                    /* tp_basicsize */
};
KAVRO_WARNING_ON

int ready_span_iterator_type() {
  PyTypeObject& t = SpanIteratorType;
  if (t.tp_flags & Py_TPFLAGS_READY) return 0;
  t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
  t.tp_doc = "An iterator of (word, start, end): kavro.tokenize's result.";
  t.tp_dealloc = span_iterator_dealloc;
  t.tp_traverse = span_iterator_traverse;
  t.tp_clear = span_iterator_clear;
  t.tp_iter = PyObject_SelfIter;
  t.tp_iternext = span_iterator_next;
  t.tp_methods = span_iterator_methods;
  return PyType_Ready(&t);
}

}  // namespace

PyObject* new_span_iterator(Ref text, Ref words, std::vector<WordSpan>&& points, SpanUnit unit) {
  if (ready_span_iterator_type() < 0) return nullptr;
  if (text_state.place_ints == nullptr) {
    text_state.place_ints = new (std::nothrow) std::vector<PyObject*>();
    if (text_state.place_ints == nullptr) return PyErr_NoMemory();
  }
  SpanIteratorObject* it = PyObject_GC_New(SpanIteratorObject, &SpanIteratorType);
  if (it == nullptr) return nullptr;
  it->made = false;
  Ref self = Ref::steal(reinterpret_cast<PyObject*>(it));
  try {
    IteratorState* st =
        new (it->state) IteratorState(std::move(text), std::move(words), std::move(points), unit);
    it->made = true;
    // Seen by the collector only through the iterator's traverse.
    PyObject_GC_UnTrack(st->words.get());
    const TextView view = TextView::of(st->text.get());
    st->counted =
        PyUnicode_IS_ASCII(st->text.get()) || with_code_units(view, [&](const auto* t) {
          return counts_as_code_points<std::remove_cv_t<std::remove_pointer_t<decltype(t)>>>(unit);
        });
    if (!st->counted && unit_places_fit(view.length)) {
      spans_to_unit(view, unit, &st->points);
      st->counted = true;
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject_GC_Track(self.get());
  return self.release();
}

}  // namespace cytext
}  // namespace kavro
