// kavro.segment natively.
#include <Python.h>

#include <cmath>
#include <new>
#include <vector>

#include "core/cluster_words.h"
#include "core/grapheme_break.h"
#include "core/ideograph_range.h"
#include "core/line_pieces.h"
#include "core/lost_ideographs.h"
#include "core/platform.h"
#include "core/segment_rules.h"
#include "core/word_rules.h"
#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "cytext/model_entries.h"
#include "cytext/segment_words.h"
#include "cytext/text_module_state.h"
#include "python/cut_mode_name.h"
#include "python/mapping_index.h"
#include "python/module_globals.h"
#include "python/module_state.h"
#include "python/no_python_code.h"
#include "python/owned_ref.h"
#include "python/result_list.h"
#include "python/text_view.h"

namespace kavro {
namespace cytext {

// Appends the words of a walk to a list, each the mapping's own key where
// the index lends one, as cut gives them. Makes no object that the
// garbage collector tracks, so that no Python code runs while the index's
// keys are read.
class ListSink {
 public:
  using Word = SegmentWord;
  // `words` is scratch, kept between calls.
  // The walk reads the text from `base` on. With `spans`, each word's span
  // is appended to it.
  ListSink(const DictionaryIndex& index, PyObject* text, PyObject* list, std::vector<Word>& words,
           int32_t base, std::vector<WordSpan>* spans)
      : index_(index), text_(text), list_(list), words_(words), base_(base), spans_(spans) {
    words_.clear();
  }
  template <typename Char>
  KAVRO_ALWAYS_INLINE void word(const Char*, int32_t from, int32_t to, uint32_t node) {
    words_.push_back({base_ + from, base_ + to, node});
  }
  // Appends the words, the keys fetched ahead. Returns 0, or -1 with an
  // exception set. Throws std::bad_alloc.
  int flush(const TextView& text) {
    for (const Word& w : words_) {
      if (w.node != 0) index_.prefetch_key(w.node);
    }
    if (spans_ != nullptr) {
      // Grown once, then filled in a loop of plain stores.
      const size_t had = spans_->size();
      spans_->resize(had + words_.size());
      WordSpan* out = spans_->data() + had;
      for (const Word& w : words_) *out++ = {w.from, w.to};
    }
    return append_words(list_, words_.size(), [&](size_t i) {
      const Word& w = words_[i];
      PyObject* key = w.node != 0 ? lent_key(index_, w.node) : nullptr;
      if (key != nullptr) return Ref::borrow(key);
      if (w.to - w.from == 1) return single_code_point(text.at(w.from));
      return Ref::steal(PyUnicode_Substring(text_, w.from, w.to));
    });
  }

 private:
  const DictionaryIndex& index_;
  PyObject* text_;
  PyObject* list_;
  std::vector<Word>& words_;
  int32_t base_;
  std::vector<WordSpan>* spans_;
};

// segment's words by seg.cut, appended to `words` (see segment_words), the
// spans counted from `base`.
int segment_by_cut(PyObject* segmenter, PyObject* text, PyObject* mode, CutMode parsed,
                   PyObject* words, std::vector<WordSpan>* spans, int32_t base);

// Code points of a text that segment walks between two runs of the signal
// handlers (about a hundredth of a second's work).
constexpr int32_t kSignalPiece = 1 << 18;

// segment's words read off the index, where it serves (*served false
// otherwise), appended to `words`. A long text is walked in pieces, each
// ending after a run that the rules cut out as a word, where the scan
// starts afresh (line_pieces.h), and the signal handlers run between them,
// as a cut runs them: a handler that raises stops the call, with nothing
// changed. A handler may change the mapping, so that
// each piece takes the index anew; where it can serve no more, the rest is
// segment's by cut. Returns 0, or -1 with an exception set.
int segment_with_index(PyObject* segmenter, PyObject* text, PyObject* mode_name, CutMode mode,
                       PyObject* words, std::vector<WordSpan>* spans, bool* served) {
  *served = false;
  const TextView view = TextView::of(text);
  const int32_t n = static_cast<int32_t>(view.length);
  Taken taken;
  int took = take_for(segmenter, mode, n, &taken);
  if (took <= 0) return took;
  *served = true;
  int32_t at = 0;
  while (true) {
    int32_t end = n;
    {
      HeldIndex index(taken.index);
      taken.index->release();  // held once, by `index`
      // The walk stops at the first place it may after kSignalPiece code
      // points.
      const int32_t stop_after = n - at > kSignalPiece ? kSignalPiece : INT32_MAX;
      NoPythonCode reading;
      ListSink sink(*index, text, words, *text_state.segment_words, at, spans);
      WordWalker<ListSink> walker(*index, taken.log_total, mode, /*plain=*/false, sink,
                                  *text_state.segment_route, *text_state.segment_join);
      with_code_units(view,
                      [&](const auto* t) { end = at + walker.line(t + at, n - at, stop_after); });
      if (sink.flush(view) < 0) return -1;
    }
    if (end == n) return 0;
    at = end;
    if (PyErr_CheckSignals() < 0) return -1;
    took = take_for(segmenter, mode, n - at, &taken);
    if (took < 0) return -1;
    if (took == 0) {
      Ref rest = Ref::steal(PyUnicode_Substring(text, at, n));
      if (!rest) return -1;
      return segment_by_cut(segmenter, rest.get(), mode_name, mode, words, spans, at);
    }
  }
}

// ln F of a mapping's value as the index takes it: 0 for anything but an
// exact int above 1, infinity for one beyond a double. Runs no Python code.
double log_frequency_of(PyObject* value) {
  if (value == nullptr || !PyLong_CheckExact(value)) return 0.0;
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow < 0 || (overflow == 0 && small <= 1)) return 0.0;
  const double d = PyLong_AsDouble(value);
  if (d == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return HUGE_VAL;
  }
  return platform::ln(d);
}

// A list of words of exact str as the joins read them, with the mapping
// (an exact dict, or null) and ln total (single precision) that tell the
// dictionary's commonest words.
struct StrWords {
  PyObject* list;
  PyObject* mapping;
  double log_total;
  size_t size() const { return static_cast<size_t>(PyList_GET_SIZE(list)); }
  Py_ssize_t length(size_t i) const { return PyUnicode_GET_LENGTH(item(i)); }
  uint8_t classes(size_t i) const {
    PyObject* w = item(i);
    const uint8_t classes = rules::word_classes(
        PyUnicode_GET_LENGTH(w), [&](int64_t k) { return PyUnicode_READ_CHAR(w, k); });
    if (!(classes & rules::kSurname) || mapping == nullptr) return classes;
    // An exact str key in an exact dict: no Python code runs.
    PyObject* value = PyDict_GetItemWithError(mapping, w);
    if (value == nullptr) PyErr_Clear();
    return rules::unless_common_surname(classes, log_frequency_of(value), log_total);
  }
  PyObject* item(size_t i) const { return PyList_GET_ITEM(list, static_cast<Py_ssize_t>(i)); }
};

// The mapping of a segmenter when it is a Kavro with an exact dict and a
// positive total (null otherwise), and the total's ln as the cuts take it.
Ref common_words_of(PyObject* segmenter, double* log_total) {
  if (!PyObject_TypeCheck(segmenter, &KavroType)) return Ref();
  const KavroObject* seg = reinterpret_cast<const KavroObject*>(segmenter);
  if (seg->dict == nullptr || !PyDict_CheckExact(seg->dict) || seg->total_count <= 0) return Ref();
  *log_total = LogFunction::math_log_total(seg->total_count);
  return Ref::borrow(seg->dict);
}

// Appends to `words` the words of a cut's best route (any iterable),
// joined by the rules for words that no dictionary lists when they are all
// exact str, the segmenter's mapping as it is now telling its commonest
// words. Returns false with an exception set.
bool append_joined(PyObject* segmenter, PyObject* words, PyObject* cut_words,
                   rules::JoinScratch& scratch) {
  Ref got = Ref::steal(PySequence_List(cut_words));
  if (!got) return false;
  const Py_ssize_t size = PyList_GET_SIZE(got.get());
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* w = PyList_GET_ITEM(got.get(), i);
    if (PyUnicode_CheckExact(w)) {
      if (PyUnicode_READY(w) < 0) return false;
    } else {
      const Py_ssize_t end = PyList_GET_SIZE(words);
      return PyList_SetSlice(words, end, end, got.get()) == 0;
    }
  }
  double log_total = 0.0;
  const Ref mapping = common_words_of(segmenter, &log_total);
  const StrWords list{got.get(), mapping.get(), log_total};
  Ref empty = Ref::steal(PyUnicode_New(0, 0));
  if (!empty) return false;
  try {
    return rules::join_unknown_words(list, scratch, [&](size_t first, size_t last) {
      if (last - first == 1) return PyList_Append(words, list.item(first)) == 0;
      Ref part = Ref::steal(PyList_GetSlice(got.get(), static_cast<Py_ssize_t>(first),
                                            static_cast<Py_ssize_t>(last)));
      if (!part) return false;
      Ref joined = Ref::steal(PyUnicode_Join(empty.get(), part.get()));
      return joined && PyList_Append(words, joined.get()) == 0;
    });
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

// Where cut's words of a piece start in it, each placed as tokenize places
// them: a word longer than the one before it that starts where that one
// starts is placed there, any other at its next place after it (the first
// place their order allows). Returns how many of the words were placed:
// all of them, or those before the first that is no str or finds no place;
// -1 with an exception set.
Py_ssize_t place_by_start(PyObject* piece, PyObject* got, std::vector<Py_ssize_t>& starts) {
  const Py_ssize_t size = PyList_GET_SIZE(got);
  Py_ssize_t at = 0;
  Py_ssize_t last_size = -1;
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* w = PyList_GET_ITEM(got, i);
    if (!PyUnicode_Check(w) || PyUnicode_READY(w) < 0) return PyErr_Occurred() ? -1 : i;
    const Py_ssize_t len = PyUnicode_GET_LENGTH(w);
    Py_ssize_t starts_here = 0;
    if (len > last_size) {
      starts_here = PyUnicode_Tailmatch(piece, w, at, PY_SSIZE_T_MAX, -1);
      if (starts_here < 0) return -1;
    }
    if (starts_here == 0) {
      at = PyUnicode_Find(piece, w, at + 1, PY_SSIZE_T_MAX, 1);
      if (at == -2) return -1;
      if (at < 0) return i;
    }
    last_size = len;
    starts.push_back(at);
  }
  return size;
}

// Appends to `words` the words of cut(piece, "all" or "search") (any
// iterable) with each segmented ideograph of the piece that is in none of
// them as a word of its own, at its place in their order: the words placed
// as place_by_start places them, and left as they are if one is no exact
// str or finds no place. With spans (at.spans), each word's span, piece
// lying at `from` in the text; a word that finds no place is refused then.
// Returns false with an exception set.
bool append_with_lost(PyObject* words, PyObject* piece, PyObject* cut_words, const Placing& at,
                      int32_t from) {
  Ref got = Ref::steal(PySequence_List(cut_words));
  if (!got) return false;
  const Py_ssize_t size = PyList_GET_SIZE(got.get());
  const Py_ssize_t n = PyUnicode_GET_LENGTH(piece);
  try {
    std::vector<Py_ssize_t> starts;
    const Py_ssize_t placed = place_by_start(piece, got.get(), starts);
    if (placed < 0) return false;
    if (placed < size && at.spans != nullptr) return at.refuse(PyList_GET_ITEM(got.get(), placed));
    bool exact = placed == size;
    for (Py_ssize_t i = 0; exact && i < size; ++i) {
      exact = PyUnicode_CheckExact(PyList_GET_ITEM(got.get(), i));
    }
    if (!exact) {
      // As they are: with spans, each placed.
      for (Py_ssize_t i = 0; at.spans != nullptr && i < size; ++i) {
        const Py_ssize_t start = starts[static_cast<size_t>(i)];
        at.add(from + start, from + start + PyUnicode_GET_LENGTH(PyList_GET_ITEM(got.get(), i)));
      }
      const Py_ssize_t end = PyList_GET_SIZE(words);
      return PyList_SetSlice(words, end, end, got.get()) == 0;
    }
    const TextView text = TextView::of(piece);
    const auto at_place = [&text](ptrdiff_t p) { return text.at(p); };
    const auto append_lost = [&](ptrdiff_t p) {
      Ref one = single_code_point(text.at(p));
      if (!one || PyList_Append(words, one.get()) < 0) return false;
      if (at.spans != nullptr)
        at.add(from + static_cast<int32_t>(p), from + static_cast<int32_t>(p) + 1);
      return true;
    };
    // The starts found never go back: the words are in order of start.
    LostIdeographs lost;
    lost.begin(0);
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* w = PyList_GET_ITEM(got.get(), i);
      const Py_ssize_t start = starts[static_cast<size_t>(i)];
      if (!lost.lost(start, at_place, append_lost) || PyList_Append(words, w) < 0) return false;
      if (at.spans != nullptr) at.add(from + start, from + start + PyUnicode_GET_LENGTH(w));
      lost.word(start + PyUnicode_GET_LENGTH(w));
    }
    return lost.lost(n, at_place, append_lost);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return false;
  }
}

int bind_arguments(const char* function, const char* const* names, int count, int required,
                   PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values) {
  if (nargs > count) {
    PyErr_Format(PyExc_TypeError,
                 "%s() takes from %d to %d positional arguments but %zd were given", function,
                 required, count, nargs);
    return -1;
  }
  bool given[kMostArguments] = {};
  for (Py_ssize_t i = 0; i < nargs; ++i) {
    values[i] = args[i];
    given[i] = true;
  }
  const Py_ssize_t keywords = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < keywords; ++k) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, k);
    // The names differ: the first match is the one. Those given by
    // keyword are mostly the last ones (mode=, unit=): looked for first.
    int at = count - 1;
    while (at >= 0 &&
           !(PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, names[at]) == 0)) {
      --at;
    }
    if (at < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%S'", function, name);
      return -1;
    }
    if (given[at]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                   names[at]);
      return -1;
    }
    values[at] = args[nargs + k];
    given[at] = true;
  }
  for (int i = 0; i < required; ++i) {
    if (!given[i]) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument: '%s'", function, names[i]);
      return -1;
    }
  }
  return 0;
}

int segment_arguments(PyObject* text, PyObject* mode, CutMode* parsed, Ref* exact) {
  if (!PyUnicode_CheckExact(mode) || !parse_cut_mode(mode, parsed)) {
    PyErr_Format(PyExc_ValueError, "no support for cut mode: %S", mode);
    return -1;
  }
  if (!PyUnicode_Check(text)) {
    Ref name =
        Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(text)), "__name__"));
    if (!name) return -1;
    PyErr_Format(PyExc_TypeError, "text must be str, not %S", name.get());
    return -1;
  }
  if (PyUnicode_READY(text) < 0) return -1;
  // A str of a subclass as an exact str of the same code points: a copy
  // that runs no Python code (no __str__ of the subclass's).
  *exact = PyUnicode_CheckExact(text)
               ? Ref::borrow(text)
               : Ref::steal(PyUnicode_Substring(text, 0, PyUnicode_GET_LENGTH(text)));
  if (!*exact) return -1;
  if (PyUnicode_GET_LENGTH(text) > INT32_MAX) {
    raise_too_long();
    return -1;
  }
  return 0;
}

int segment_words(PyObject* segmenter, PyObject* text, PyObject* mode, CutMode parsed,
                  PyObject* words, std::vector<WordSpan>* spans) {
  try {
    if (PyObject_TypeCheck(segmenter, &KavroType)) {
      if (Py_TYPE(segmenter) != &KavroType && parsed == CutMode::max) {
        // A segmenter that carries a model: the model's words.
        const int by_model = segment_by_model(segmenter, text, words, spans);
        if (by_model != 0) return by_model < 0 ? -1 : 0;
      }
      bool served;
      const int done = segment_with_index(segmenter, text, mode, parsed, words, spans, &served);
      if (done < 0 || served) return done;
    }
    return segment_by_cut(segmenter, text, mode, parsed, words, spans, 0);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return -1;
  }
}

PyObject* segment(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static const char* const names[] = {"seg", "text", "mode"};
  PyObject* values[3] = {nullptr, nullptr, state.s.mode_max};
  if (bind_arguments("segment", names, 3, 2, args, nargs, kwnames, values) < 0) return nullptr;
  CutMode parsed;
  Ref text;
  if (segment_arguments(values[1], values[2], &parsed, &text) < 0) return nullptr;
  Ref words = Ref::steal(PyList_New(0));
  if (!words) return nullptr;
  if (segment_words(values[0], text.get(), values[2], parsed, words.get(), nullptr) < 0) {
    return nullptr;
  }
  return words.release();
}

bool Placing::refuse(PyObject* word) const {
  if (!PyUnicode_Check(word)) {
    PyErr_Format(PyExc_TypeError, "cut gave %R, which is not a str", word);
    return false;
  }
  Ref piece = Ref::steal(PyUnicode_Substring(text, from, to));
  if (!piece) return false;
  PyErr_Format(PyExc_ValueError, "cut gave %R, which is not in %R where the words before it put it",
               word, piece.get());
  return false;
}

bool Placing::follow(PyObject* words, Py_ssize_t first, int32_t at) const {
  const Py_ssize_t size = PyList_GET_SIZE(words);
  for (Py_ssize_t i = first; i < size; ++i) {
    PyObject* w = PyList_GET_ITEM(words, i);
    if (!PyUnicode_Check(w) || PyUnicode_READY(w) < 0) return PyErr_Occurred() ? false : refuse(w);
    const Py_ssize_t found = PyUnicode_Tailmatch(text, w, at, to, -1);
    if (found < 0) return false;
    if (found == 0) return refuse(w);
    const int32_t end = at + static_cast<int32_t>(PyUnicode_GET_LENGTH(w));
    add(at, end);
    at = end;
  }
  return true;
}

// segment_by_cut's words as the rules and cut give them, a boundary
// perhaps inside a grapheme cluster.
int segment_by_cut_as_given(PyObject* segmenter, PyObject* text, PyObject* mode, CutMode parsed,
                            PyObject* words, std::vector<WordSpan>* spans, int32_t base) {
  Ref cut = Ref::steal(PyObject_GetAttr(segmenter, state.s.cut));
  if (!cut) return -1;
  const TextView view = TextView::of(text);
  const int32_t n = static_cast<int32_t>(view.length);
  rules::JoinScratch scratch;
  Placing placing{spans, text, base, 0, 0};
  const bool done = with_code_units(view, [&](const auto* t) {
    const auto word = [&](int32_t from, int32_t to) {
      Ref w = Ref::steal(PyUnicode_Substring(text, from, to));
      if (!w || PyList_Append(words, w.get()) < 0) return false;
      if (spans != nullptr) placing.add(from, to);
      return true;
    };
    const auto cut_piece = [&](int32_t from, int32_t to) {
      Ref piece = Ref::steal(PyUnicode_Substring(text, from, to));
      if (!piece) return false;
      Ref cut_words =
          Ref::steal(PyObject_CallFunctionObjArgs(cut.get(), piece.get(), mode, nullptr));
      if (!cut_words) return false;
      if (parsed != CutMode::max)
        return append_with_lost(words, piece.get(), cut_words.get(), placing, from);
      const Py_ssize_t first = PyList_GET_SIZE(words);
      return append_joined(segmenter, words, cut_words.get(), scratch) &&
             (spans == nullptr || placing.follow(words, first, from));
    };
    return rules::divide_by_rules(t, n, word, [&](int32_t from, int32_t to) {
      placing.from = from;
      placing.to = to;
      return rules::piece_words(t, from, to, parsed == CutMode::all, word, cut_piece);
    });
  });
  return done ? 0 : -1;
}

// Hands the words of a text with grapheme clusters on to a list, each the
// text's own code points of its span, with their spans from `base`.
class ClusteredList {
 public:
  ClusteredList(PyObject* text, PyObject* words, std::vector<WordSpan>* spans, int32_t base)
      : text_(text), words_(words), spans_(spans), base_(base) {}
  template <typename Char>
  void word(const Char*, int32_t from, int32_t to, uint32_t) {
    if (failed_) return;
    Ref w = Ref::steal(PyUnicode_Substring(text_, from, to));
    failed_ = !w || PyList_Append(words_, w.get()) < 0;
    if (!failed_ && spans_ != nullptr) spans_->push_back({base_ + from, base_ + to});
  }
  bool failed() const { return failed_; }

 private:
  PyObject* text_;
  PyObject* words_;
  std::vector<WordSpan>* spans_;
  int32_t base_;
  bool failed_ = false;
};

int segment_by_cut(PyObject* segmenter, PyObject* text, PyObject* mode, CutMode parsed,
                   PyObject* words, std::vector<WordSpan>* spans, int32_t base) {
  const TextView view = TextView::of(text);
  const int32_t n = static_cast<int32_t>(view.length);
  if (!with_code_units(view, [&](const auto* t) { return grapheme::needs_clusters(t, n); })) {
    return segment_by_cut_as_given(segmenter, text, mode, parsed, words, spans, base);
  }
  // The words placed, then moved out to their clusters' edges as the
  // index's walk moves them (cluster_words.h).
  Ref given = Ref::steal(PyList_New(0));
  if (!given) return -1;
  std::vector<WordSpan> placed;
  if (segment_by_cut_as_given(segmenter, text, mode, parsed, given.get(), &placed, 0) < 0) {
    return -1;
  }
  ClusteredList list(text, words, spans, base);
  const bool done = with_code_units(view, [&](const auto* t) {
    std::vector<uint8_t> boundaries;
    grapheme::find_boundaries(t, n, boundaries);
    ClusterWords<ClusteredList> clustered(list, boundaries, parsed);
    for (const WordSpan& w : placed) clustered.word(t, w.from, w.to, 0);
    clustered.finish(t);
    return !list.failed();
  });
  return done ? 0 : -1;
}

}  // namespace cytext
}  // namespace kavro
