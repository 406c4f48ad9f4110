// tokenize's result: an iterator of (word, start, end) over words and spans
// found at once, each tuple made as it is asked for (given_tuple.h).
//
// A tuple that the consumer let go (a loop that unpacks it, as
// `for word, start, end in ...` does) is filled anew for the next word,
// as zip and enumerate do, with ints of places made once and lent to it,
// and the tuple and the room of the spans outlive the iterator for the
// next one: what iterating costs is then little more than the words' walk.
#include <Python.h>

#include <algorithm>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "cytext/given_tuple.h"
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
  bool counted = false;          // `points` are in the unit asked for
  Ref words;                     // a list of the words
  std::vector<WordSpan> points;  // their spans by start: in the unit if counted, else code points
  SpanCursor cursor;             // the spans' places in the unit asked for
  GivenTuple given;              // the last tuple, untracked: no cycle through it
  size_t next = 0;
  size_t count = 0;  // the words to give: none once cleared
  // The items of `words` (which no one else holds, never resized) and
  // the spans, read by span_iterator_next.
  PyObject** items = nullptr;
  const WordSpan* spans = nullptr;
  // With the spans counted in the unit, the shared ints of places below
  // `shared`, which never move (shared_ints).
  PyObject* const* ints = nullptr;
  uint32_t shared = 0;
};

// The state lives in the object, made and unmade with it.
struct SpanIteratorObject {
  PyObject_HEAD alignas(IteratorState) unsigned char state[sizeof(IteratorState)];
  bool made;
};

IteratorState& state_of(PyObject* self) {
  return *reinterpret_cast<IteratorState*>(reinterpret_cast<SpanIteratorObject*>(self)->state);
}

// The shared ints of places, text_state.place_ints: made in order, so that
// every one below its size is made, in room for all kSharedPlaces + 1
// reserved at once, so that its items never move and an iterator may
// read them through a pointer of its own.
std::vector<PyObject*>& shared_ints() { return *text_state.place_ints; }

// Makes the shared ints of places up to `most` (kSharedPlaces at most),
// at least twice as many as before. Returns false with an exception set.
bool make_shared_ints(int64_t most) {
  std::vector<PyObject*>& shared = shared_ints();
  const int64_t had = static_cast<int64_t>(shared.size());
  if (most < had) return true;
  const int64_t upto = std::min(kSharedPlaces, std::max({most, 2 * had - 1, int64_t{255}}));
  for (int64_t value = had; value <= upto; ++value) {
    PyObject* made = PyLong_FromLongLong(value);
    if (made == nullptr) return false;
    shared.push_back(made);  // within the room reserved: never throws
  }
  return true;
}

// A new reference to the int of a place, shared if it is at most
// kSharedPlaces. Runs no Python code.
KAVRO_NOINLINE Ref place_int(int64_t value) {
  if (value > kSharedPlaces) return Ref::steal(PyLong_FromLongLong(value));
  if (value >= static_cast<int64_t>(shared_ints().size()) && !make_shared_ints(value)) {
    return Ref();
  }
  return Ref::borrow(shared_ints()[static_cast<size_t>(value)]);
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
// unit_places_fit(view.length) must hold. Returns the text's units. Runs
// no Python code. Throws std::bad_alloc.
int32_t spans_to_unit(const TextView& view, SpanUnit unit, std::vector<WordSpan>* points) {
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
  return places[n];
}

// Tuples that ended iterators held alone, cleared (GivenTuple::clear),
// for the first word of the next ones (two, for iterators read side by
// side): an iterator of a short text then makes no tuple. Never seen by
// Python code.
constexpr int kSpareTuples = 2;
PyObject* spare_tuples[kSpareTuples];
int spare_count = 0;

// give()'s tuple when `mine` holds none to refill: a spare one or a new
// one, held as `mine` if the word is an exact str.
KAVRO_NOINLINE PyObject* give_new(GivenTuple& mine, PyObject* word, PyObject* start, PyObject* end,
                                  bool lent, bool atomic) {
  if (atomic && spare_count > 0) {
    return mine.refill_cleared(spare_tuples[--spare_count], word, start, end, lent);
  }
  Ref items[3] = {Ref::steal(word), lent ? Ref::borrow(start) : Ref::steal(start),
                  lent ? Ref::borrow(end) : Ref::steal(end)};
  PyObject* tuple = PyTuple_New(3);
  if (tuple == nullptr) return nullptr;
  for (Py_ssize_t k = 0; k < 3; ++k) PyTuple_SET_ITEM(tuple, k, items[k].release());
  if (atomic) {
    PyObject_GC_UnTrack(tuple);
    mine.hold(tuple);
  }
  return tuple;
}

// The tuple of a word (its reference moved in) and the ints of its span,
// lent (shared ints) or their references moved in: the last one given,
// refilled, if the consumer let it go and the word is an exact str,
// else a new one. Runs no Python code.
KAVRO_ALWAYS_INLINE PyObject* give(IteratorState& st, PyObject* word, PyObject* start,
                                   PyObject* end, bool lent) {
  // Only str and int in an untracked tuple: they make no cycle.
  const bool atomic = PyUnicode_CheckExact(word);
  GivenTuple& mine = st.given;
  if (atomic && mine.refillable()) return mine.refill(word, start, end, lent);
  return give_new(mine, word, start, end, lent, atomic);
}

// give() for the i-th word, its span's ints not shared: counted on in the
// unit if need be and made anew.
KAVRO_NOINLINE PyObject* give_unshared(IteratorState& st, size_t i, PyObject* word) {
  Ref taken = Ref::steal(word);
  int64_t from = st.points[i].from, to = st.points[i].to;
  if (!st.counted) span_in_unit(st, i, &from, &to);
  Ref start = place_int(from);
  if (!start) return nullptr;
  Ref end = place_int(to);
  if (!end) return nullptr;
  return give(st, taken.release(), start.release(), end.release(), /*lent=*/false);
}

PyObject* span_iterator_next(PyObject* self) {
  IteratorState& st = state_of(self);
  if (st.next >= st.count) return nullptr;
  const size_t i = st.next++;
  // The list is the iterator's alone and each word is given once: its
  // reference moves into the tuple, the list keeping none (a list's
  // traverse and dealloc pass over an empty place).
  PyObject* const word = st.items[i];
  st.items[i] = nullptr;
  const WordSpan w = st.spans[i];
  // Both below a power of two if the bits of either are: shared ints.
  if (static_cast<uint32_t>(w.from | w.to) < st.shared) {
    return give(st, word, st.ints[w.from], st.ints[w.to], /*lent=*/true);
  }
  return give_unshared(st, i, word);
}

PyObject* span_iterator_length_hint(PyObject* self, PyObject*) {
  const IteratorState& st = state_of(self);
  return PyLong_FromSize_t(st.count > st.next ? st.count - st.next : 0);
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
    IteratorState& st = state_of(self);
    st.count = 0;
    Ref words = std::move(st.words);  // released after the field is clear
  }
  return 0;
}

// The room of the spans of an iterator that ended, kept for the next
// call's (spans_room), up to this many spans (512 KiB).
constexpr size_t kKeptSpans = 1 << 16;
std::vector<WordSpan>* kept_room = nullptr;

// Keeps the room of `points`, if it is more than that kept and not too
// much. Runs no Python code; never throws.
void keep_room(std::vector<WordSpan>& points) {
  if (points.capacity() > kKeptSpans) return;
  if (kept_room == nullptr) kept_room = new (std::nothrow) std::vector<WordSpan>();
  if (kept_room == nullptr || kept_room->capacity() >= points.capacity()) return;
  points.clear();
  kept_room->swap(points);
}

// An iterator that ended, its state unmade and untracked, kept for the
// next call, which makes it anew with PyObject_Init (as CPython's own free
// lists do with theirs): a call then allocates no iterator. Never seen by
// Python code.
SpanIteratorObject* spare_iterator = nullptr;

void span_iterator_dealloc(PyObject* self) {
  PyObject_GC_UnTrack(self);
  SpanIteratorObject* it = reinterpret_cast<SpanIteratorObject*>(self);
  if (it->made) {
    // Before the words go, which may run Python code (a str subclass's
    // __del__) that makes a new iterator.
    IteratorState& st = state_of(self);
    keep_room(st.points);
    if (st.given.refillable() && spare_count < kSpareTuples) {
      spare_tuples[spare_count++] = st.given.clear();
    }
    st.~IteratorState();
  }
  it->made = false;
  if (spare_iterator == nullptr) {
    spare_iterator = it;
    return;
  }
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

std::vector<WordSpan> spans_room() {
  std::vector<WordSpan> room;
  if (kept_room != nullptr) room.swap(*kept_room);
  return room;
}

// Makes text_state.place_ints, with room for all its ints. Returns false
// with an exception set.
bool make_place_ints() {
  if (text_state.place_ints != nullptr) return true;
  try {
    std::unique_ptr<std::vector<PyObject*>> made(new std::vector<PyObject*>());
    made->reserve(static_cast<size_t>(kSharedPlaces) + 1);
    text_state.place_ints = made.release();
    return true;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

PyObject* new_span_iterator(Ref text, Ref words, std::vector<WordSpan>&& points, SpanUnit unit) {
  if (ready_span_iterator_type() < 0 || !make_place_ints()) return nullptr;
  SpanIteratorObject* it = spare_iterator;
  if (it != nullptr) {
    spare_iterator = nullptr;
    PyObject_Init(reinterpret_cast<PyObject*>(it), &SpanIteratorType);
  } else {
    it = PyObject_GC_New(SpanIteratorObject, &SpanIteratorType);
    if (it == nullptr) return nullptr;
  }
  it->made = false;
  Ref self = Ref::steal(reinterpret_cast<PyObject*>(it));
  try {
    IteratorState* st =
        new (it->state) IteratorState(std::move(text), std::move(words), std::move(points), unit);
    it->made = true;
    // Seen by the collector only through the iterator's traverse.
    PyObject_GC_UnTrack(st->words.get());
    st->count = std::min(st->points.size(), static_cast<size_t>(PyList_GET_SIZE(st->words.get())));
    st->items = reinterpret_cast<PyListObject*>(st->words.get())->ob_item;
    st->spans = st->points.data();
    const TextView view = TextView::of(st->text.get());
    int64_t units = view.length;
    st->counted =
        PyUnicode_IS_ASCII(st->text.get()) || with_code_units(view, [&](const auto* t) {
          return counts_as_code_points<std::remove_cv_t<std::remove_pointer_t<decltype(t)>>>(unit);
        });
    if (!st->counted && unit_places_fit(view.length)) {
      units = spans_to_unit(view, unit, &st->points);
      st->counted = true;
    }
    if (st->counted) {
      // Up to the text's last place, in a size that is a power of two
      // (the test of a span in span_iterator_next).
      int64_t most = 255;
      while (most < units && most < kSharedPlaces) most = 2 * most + 1;
      if (most >= static_cast<int64_t>(shared_ints().size()) && !make_shared_ints(most)) {
        return nullptr;
      }
      st->ints = shared_ints().data();
      st->shared = static_cast<uint32_t>(shared_ints().size());
    }
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject_GC_Track(self.get());
  return self.release();
}

}  // namespace cytext
}  // namespace kavro
