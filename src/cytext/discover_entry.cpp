// discover_counter: the counting of kavro.discover, a text at a time,
// without the GIL, on as many lanes as threads feed it.
//
// A counter holds one GramCounter (core/discovery.h) per lane; each feed
// names its lane, which no other feed may use meanwhile (a second is
// refused), so that threads count in parallel with nothing shared. The
// words of the default cut (segment's rules, "max") are read off the
// segmenter's index as kavro.segment's native walk gives them.
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "core/discovery.h"
#include "core/platform.h"
#include "core/text_lines.h"
#include "core/whole_text.h"
#include "cytext/cytext_entries.h"
#include "python/owned_ref.h"
#include "python/text_view.h"

namespace kavro {
namespace cytext {

namespace {

struct Lane {
  std::unique_ptr<discovery::GramCounter> counts;
  std::atomic<bool> busy{false};
};

struct CounterState {
  std::vector<std::unique_ptr<Lane>> lanes;
  std::atomic<int> feeding{0};  // feeds in progress
  size_t budget = 0;            // the tables' bytes, all lanes together
  size_t lane_budget = 0;       // each lane's (half the budget shared, when
                                // there are several: the merge has the rest)
  bool broken = false;          // a merge ran out of memory
  int longest = 0;
};

struct KeyHash {
  size_t operator()(const discovery::GramKey& k) const {
    return static_cast<size_t>(k.lo * 0x9E3779B97F4A7C15u ^ k.hi * 0xC2B2AE3D27D4EB4Fu);
  }
};

struct GramCounterObject {
  PyObject_HEAD CounterState* state;
};

// Marks where the words of a line start, and the words of one ideograph,
// as the walk gives them: the marks start as kWordStart everywhere (the
// white space between words is in none), and the code points inside a
// word after its first lose it.
struct MarkSink {
  std::vector<uint8_t>* marks = nullptr;
  template <typename Char>
  void word(const Char* t, int32_t from, int32_t to, uint32_t) {
    uint8_t* m = marks->data();
    if (to - from == 1 && is_segmented_ideograph(t[from])) {
      m[from] = discovery::kWordStart | discovery::kSingle;
      return;
    }
    for (int32_t i = from + 1; i < to; ++i) m[i] = 0;
  }
};

// A lane taken for one feed, given back when it goes.
class LaneHold {
 public:
  LaneHold(CounterState* state, Lane* lane) : state_(state), lane_(lane) {}
  // Holds a lane that take_lane took (when it was made with none).
  void hold(Lane* lane) { lane_ = lane; }
  ~LaneHold() {
    if (lane_ == nullptr) return;
    lane_->busy.store(false);
    state_->feeding.fetch_sub(1);
  }
  LaneHold(const LaneHold&) = delete;
  LaneHold& operator=(const LaneHold&) = delete;

 private:
  CounterState* state_;
  Lane* lane_;
};

// The lane `number`, marked busy; null with an exception set.
Lane* take_lane(CounterState* state, Py_ssize_t number) {
  if (number < 0 || static_cast<size_t>(number) >= state->lanes.size()) {
    PyErr_Format(PyExc_IndexError, "no lane %zd: the counter has %zu", number, state->lanes.size());
    return nullptr;
  }
  Lane* lane = state->lanes[static_cast<size_t>(number)].get();
  bool idle = false;
  if (!lane->busy.compare_exchange_strong(idle, true)) {
    PyErr_Format(PyExc_RuntimeError, "lane %zd is being fed by another thread", number);
    return nullptr;
  }
  state->feeding.fetch_add(1);
  return lane;
}

template <typename Char>
void widen(const Char* t, Py_ssize_t from, Py_ssize_t to, std::vector<uint32_t>& out) {
  out.resize(static_cast<size_t>(to - from));
  for (Py_ssize_t i = from; i < to; ++i) out[static_cast<size_t>(i - from)] = t[i];
}

// The longest line of a text, so that a line too long for the walk is
// refused before any is counted.
template <typename Char>
Py_ssize_t longest_line(const Char* t, Py_ssize_t n) {
  Py_ssize_t most = 0;
  each_line(t, n, [&](Py_ssize_t from, Py_ssize_t to) { most = std::max(most, to - from); });
  return most;
}

PyObject* counter_feed(PyObject* self, PyObject* args) {
  PyObject* segmenter;
  PyObject* text;
  Py_ssize_t number;
  if (!PyArg_ParseTuple(args, "OUn:feed", &segmenter, &text, &number)) return nullptr;
  CounterState* state = reinterpret_cast<GramCounterObject*>(self)->state;
  if (PyUnicode_READY(text) < 0) return nullptr;
  const TextView view = TextView::of(text);
  Lane* lane = take_lane(state, number);
  if (lane == nullptr) return nullptr;
  LaneHold hold(state, lane);
  Taken taken;
  const int took = take_for(segmenter, CutMode::max, view.length, &taken);
  if (took < 0) return nullptr;
  if (took == 0) Py_RETURN_FALSE;
  bool too_long = false;
  bool out_of_memory = false;
  Py_BEGIN_ALLOW_THREADS;
  try {
    with_code_units(view, [&](const auto* t) {
      if (longest_line(t, view.length) > INT32_MAX) {
        too_long = true;
        return;
      }
      std::vector<uint8_t> marks;
      std::vector<uint32_t> wide;
      MarkSink sink;
      sink.marks = &marks;
      Route route;
      rules::JoinScratch join;
      WordWalker<MarkSink> walker(*taken.index, taken.log_total, CutMode::max, false, sink, route,
                                  join);
      each_line(t, view.length, [&](Py_ssize_t from, Py_ssize_t to) {
        marks.assign(static_cast<size_t>(to - from), discovery::kWordStart);
        walker.line(t + from, static_cast<int32_t>(to - from));
        widen(t, from, to, wide);
        lane->counts->add_line(wide.data(), wide.size(), marks.data());
      });
    });
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  Py_END_ALLOW_THREADS;
  taken.index->release();
  if (out_of_memory) return PyErr_NoMemory();
  if (too_long) {
    raise_too_long();
    return nullptr;
  }
  Py_RETURN_TRUE;
}

PyObject* counter_feed_marked(PyObject* self, PyObject* args) {
  PyObject* text;
  Py_buffer marks;
  Py_ssize_t number;
  if (!PyArg_ParseTuple(args, "Uy*n:feed_marked", &text, &marks, &number)) return nullptr;
  struct Release {
    Py_buffer* b;
    ~Release() { PyBuffer_Release(b); }
  } release{&marks};
  CounterState* state = reinterpret_cast<GramCounterObject*>(self)->state;
  if (PyUnicode_READY(text) < 0) return nullptr;
  const TextView view = TextView::of(text);
  if (marks.len != view.length) {
    PyErr_Format(PyExc_ValueError, "marks holds %zd bytes for a text of %zd code points", marks.len,
                 view.length);
    return nullptr;
  }
  Lane* lane = take_lane(state, number);
  if (lane == nullptr) return nullptr;
  LaneHold hold(state, lane);
  // The marks are copied: a buffer's owner could change it without the GIL.
  const auto* given = static_cast<const uint8_t*>(marks.buf);
  std::vector<uint8_t> line_marks;
  std::vector<uint32_t> wide;
  try {
    with_code_units(view, [&](const auto* t) {
      each_line(t, view.length, [&](Py_ssize_t from, Py_ssize_t to) {
        line_marks.assign(given + from, given + to);
        widen(t, from, to, wide);
        lane->counts->add_line(wide.data(), wide.size(), line_marks.data());
      });
    });
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  Py_RETURN_NONE;
}

// (grams, ideographs, total, floor): each string counted inside runs or
// as mixed words at least `least` times (raised so that at most `most`
// are) as (string, raw count, run count,
// mixed count), and every string inside one, each ideograph
// as (ideograph, count), the ideographs counted, and the most a count may
// lack. The lanes are merged into the first, which then holds all.
// After a MemoryError in the merge, the counter refuses to give counts.
PyObject* counter_result(PyObject* self, PyObject* args) {
  Py_ssize_t least;
  Py_ssize_t most;
  if (!PyArg_ParseTuple(args, "nn:result", &least, &most)) return nullptr;
  if (most < 0) {
    PyErr_SetString(PyExc_ValueError, "most must be 0 or more");
    return nullptr;
  }
  CounterState* state = reinterpret_cast<GramCounterObject*>(self)->state;
  if (state->feeding.load() != 0) {
    PyErr_SetString(PyExc_RuntimeError, "the counter is being fed");
    return nullptr;
  }
  // Every lane is taken, so that no feed starts meanwhile.
  std::vector<std::unique_ptr<LaneHold>> holds;
  try {
    holds.reserve(state->lanes.size());
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  for (size_t i = 0; i < state->lanes.size(); ++i) {
    std::unique_ptr<LaneHold> hold(new (std::nothrow) LaneHold(state, nullptr));
    if (!hold) return PyErr_NoMemory();
    Lane* lane = take_lane(state, static_cast<Py_ssize_t>(i));
    if (lane == nullptr) return nullptr;
    hold->hold(lane);
    holds.push_back(std::move(hold));  // room reserved: no throw
  }
  if (state->broken) {
    PyErr_SetString(PyExc_MemoryError, "the counter ran out of memory while merging its lanes");
    return nullptr;
  }
  bool out_of_memory = false;
  if (state->lanes.size() > 1) {
    Py_BEGIN_ALLOW_THREADS;
    try {
      // Into a table of half the budget (the lanes hold the other half),
      // each lane freed once merged.
      std::unique_ptr<discovery::GramCounter> merged(
          new discovery::GramCounter(state->budget / 2, state->longest));
      for (const std::unique_ptr<Lane>& lane : state->lanes) {
        merged->merge(*lane->counts);
        lane->counts.reset(new discovery::GramCounter(state->lane_budget, state->longest));
      }
      state->lanes[0]->counts = std::move(merged);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      state->broken = true;  // counts merged in part
    }
    Py_END_ALLOW_THREADS;
  }
  if (out_of_memory) return PyErr_NoMemory();
  const discovery::GramCounter& all = *state->lanes[0]->counts;
  // The strings seen often enough, and every string of two or more
  // inside them (whose raw counts the choice reads); for each, the most
  // raw occurrences of one string that is it with one ideograph more
  // before, and after (how often its most frequent neighbour is there).
  std::vector<discovery::GramKey> keys;
  std::vector<uint32_t> before;
  std::vector<uint32_t> after;
  try {
    // At most `most` strings seen often enough: the least count raised
    // until no more are.
    std::vector<uint32_t> seen;
    all.grams().each([&](const discovery::GramKey&, const discovery::GramCounts& c) {
      const uint32_t n = std::max(c.run, c.mixed);
      if (static_cast<Py_ssize_t>(n) >= least) seen.push_back(n);
    });
    if (seen.size() > static_cast<size_t>(most)) {
      const size_t cut = seen.size() - static_cast<size_t>(most);
      const auto at = seen.begin() + static_cast<ptrdiff_t>(cut);
      std::nth_element(seen.begin(), at, seen.end());
      // The `most` greatest from seen[cut] on; those of its count go too
      // when one of them is below the cut.
      const bool tied = *std::max_element(seen.begin(), at) == *at;
      least = static_cast<Py_ssize_t>(*at) + (tied ? 1 : 0);
    }
    std::vector<uint32_t>().swap(seen);
    std::unordered_map<discovery::GramKey, size_t, KeyHash> wanted;
    all.grams().each([&](const discovery::GramKey& key, const discovery::GramCounts& c) {
      if (static_cast<Py_ssize_t>(std::max(c.run, c.mixed)) < least) return;
      const int n = key.length();
      for (int from = 0; from + discovery::kShortestGram <= n; ++from) {
        for (int to = from + discovery::kShortestGram; to <= n; ++to) {
          const discovery::GramKey part = key.slice(from, to);
          if (wanted.emplace(part, keys.size()).second) keys.push_back(part);
        }
      }
    });
    before.assign(keys.size(), 0);
    after.assign(keys.size(), 0);
    all.grams().each([&](const discovery::GramKey& key, const discovery::GramCounts& c) {
      const int n = key.length();
      if (n <= discovery::kShortestGram) return;
      const auto head = wanted.find(key.slice(0, n - 1));
      if (head != wanted.end()) after[head->second] = std::max(after[head->second], c.raw);
      const auto tail = wanted.find(key.slice(1, n));
      if (tail != wanted.end()) before[tail->second] = std::max(before[tail->second], c.raw);
    });
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  Ref grams = Ref::steal(PyList_New(0));
  if (!grams) return nullptr;
  uint32_t cps[discovery::kLongestGram];
  for (size_t i = 0; i < keys.size(); ++i) {
    const discovery::GramCounts* c = all.grams().counts_of(keys[i]);
    if (c == nullptr) continue;  // pruned away
    const int n = keys[i].code_points(cps);
    Ref s = Ref::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, cps, n));
    Ref item = s ? Ref::steal(Py_BuildValue("(OIIIII)", s.get(), c->raw, c->run, c->mixed,
                                            before[i], after[i]))
                 : Ref();
    if (!item || PyList_Append(grams.get(), item.get()) < 0) return nullptr;
  }
  Ref chars = Ref::steal(PyList_New(0));
  if (!chars) return nullptr;
  for (uint32_t i = 0; i < discovery::kIdeographs; ++i) {
    const uint32_t c = i + kFirstSegmentedIdeograph;
    const uint64_t count = all.ideograph(c);
    if (count == 0) continue;
    Ref item = Ref::steal(
        Py_BuildValue("(CK)", static_cast<int>(c), static_cast<unsigned long long>(count)));
    if (!item || PyList_Append(chars.get(), item.get()) < 0) return nullptr;
  }
  return Py_BuildValue("(OOKI)", grams.get(), chars.get(),
                       static_cast<unsigned long long>(all.ideographs()), all.grams().floor());
}

void counter_dealloc(PyObject* self) {
  delete reinterpret_cast<GramCounterObject*>(self)->state;
  Py_TYPE(self)->tp_free(self);
}

PyMethodDef counter_methods[] = {
    {"feed", counter_feed, METH_VARARGS,
     "feed($self, seg, text, lane, /)\n--\n\n"
     "Counts the lines of text on the lane, with the words that segment's\n"
     "default cut by seg gives: True, or False where seg's index cannot serve\n"
     "(then feed_marked takes the words)."},
    {"feed_marked", counter_feed_marked, METH_VARARGS,
     "feed_marked($self, text, marks, lane, /)\n--\n\n"
     "Counts the lines of text on the lane: marks has a byte for each code\n"
     "point of text: 0 inside a word of the cut after its first, 3 for a word\n"
     "of one ideograph, 2 anywhere else."},
    {"result", counter_result, METH_VARARGS,
     "result($self, least, most, /)\n--\n\n"
     "(grams, ideographs, total, floor): (string, raw count, run count, mixed\n"
     "count, most before, most after) of each string counted inside runs or as\n"
     "mixed words at least `least` times (raised so that at most `most` are) and\n"
     "of each string inside one (the\n"
     "raw count of the string one longer before or after it that occurs most),\n"
     "(ideograph,\n"
     "count) of each ideograph, the ideographs counted, and the most that\n"
     "a count may lack after pruning."},
    {nullptr, nullptr, 0, nullptr},
};

// Its other slots are set by ready_counter_type.
KAVRO_WARNING_OFF("-Wmissing-field-initializers")
PyTypeObject GramCounterType = {
    PyVarObject_HEAD_INIT(nullptr, 0) "kavro.cytext.GramCounter", /* tp_name */
    sizeof(GramCounterObject),                                    /* tp_basicsize */
};
KAVRO_WARNING_ON

int ready_counter_type() {
  if (GramCounterType.tp_flags & Py_TPFLAGS_READY) return 0;
  GramCounterType.tp_dealloc = counter_dealloc;
  GramCounterType.tp_flags = Py_TPFLAGS_DEFAULT;
  GramCounterType.tp_doc = "The counts of kavro.discover, made by discover_counter.";
  GramCounterType.tp_methods = counter_methods;
  return PyType_Ready(&GramCounterType);
}

}  // namespace

// discover_counter(lanes, budget, longest): a counter of `lanes` lanes,
// whose tables take at most `budget` bytes in all, counting strings of 2 to
// `longest` ideographs.
PyObject* discover_counter(PyObject*, PyObject* args) {
  Py_ssize_t lanes;
  Py_ssize_t budget;
  int longest;
  if (!PyArg_ParseTuple(args, "nni:discover_counter", &lanes, &budget, &longest)) return nullptr;
  if (lanes < 1 || lanes > 4096) {
    PyErr_SetString(PyExc_ValueError, "lanes must be from 1 to 4096");
    return nullptr;
  }
  if (budget < 0) {
    PyErr_SetString(PyExc_ValueError, "budget must be 0 or more");
    return nullptr;
  }
  if (longest < discovery::kShortestGram || longest > discovery::kLongestGram) {
    PyErr_Format(PyExc_ValueError, "longest must be from %d to %d", discovery::kShortestGram,
                 discovery::kLongestGram);
    return nullptr;
  }
  if (ready_counter_type() < 0) return nullptr;
  Ref self = Ref::steal(GramCounterType.tp_alloc(&GramCounterType, 0));
  if (!self) return nullptr;
  GramCounterObject* counter = reinterpret_cast<GramCounterObject*>(self.get());
  counter->state = nullptr;
  try {
    std::unique_ptr<CounterState> state(new CounterState());
    state->budget = static_cast<size_t>(budget);
    state->lane_budget =
        lanes == 1 ? state->budget : state->budget / 2 / static_cast<size_t>(lanes);
    state->longest = longest;
    for (Py_ssize_t i = 0; i < lanes; ++i) {
      std::unique_ptr<Lane> lane(new Lane());
      lane->counts.reset(new discovery::GramCounter(state->lane_budget, longest));
      state->lanes.push_back(std::move(lane));
    }
    counter->state = state.release();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  return self.release();
}

}  // namespace cytext
}  // namespace kavro
