// segment's words of a text, with their spans when tokenize asks for them:
// what kavro.segment and kavro.tokenize share, and tokenize's result.
#pragma once
#include <Python.h>

#include <cstdint>
#include <vector>

#include "core/cut_mode.h"
#include "core/span_units.h"
#include "python/owned_ref.h"

namespace kavro {
namespace cytext {

// A word's place in the text: code points [from, to).
struct WordSpan {
  int32_t from, to;
};

// span_iterator.cpp: a new iterator of (word, start, end) for the words of
// the list `words` of `text` (an exact str) and their spans `points`, in
// code points, given in `unit`. `words` must be held by no one else: the
// iterator moves each word out of it as it gives it. Returns null with an
// exception set.
PyObject* new_span_iterator(Ref text, Ref words, std::vector<WordSpan>&& points, SpanUnit unit);
// span_iterator.cpp: an empty vector for a call's spans, with the room
// that an iterator which ended left, if any (taken: a call within the
// call finds none). Runs no Python code.
std::vector<WordSpan> spans_room();

// Where the words of a piece go in the text, for tokenize's spans (null
// spans for segment, which places none): the text that the piece is of,
// lying at `base` in the call's text, and the piece between the rules'
// runs, [from, to), which a refusal names.
struct Placing {
  std::vector<WordSpan>* spans;
  PyObject* text;
  int32_t base;
  int32_t from, to;

  // Records the span of text[start, end). Throws std::bad_alloc.
  void add(int32_t start, int32_t end) const { spans->push_back({base + start, base + end}); }
  // Refuses a word of cut that is not in the piece where its order puts
  // it (ValueError) or is no str (TypeError). Returns false.
  bool refuse(PyObject* word) const;
  // Places words[first:] one after the other from `at`, as the "max"
  // mode's follow one another. Returns false with an exception set.
  bool follow(PyObject* words, Py_ssize_t first, int32_t at) const;
};

// The most parameters that bind_arguments binds.
constexpr int kMostArguments = 4;

// Binds a call of the fast convention to the `count` (at most
// kMostArguments) parameters `names`, the first `required` of them
// required: values[i] (borrowed) receives each argument given, the others
// keeping what they held (their defaults). Returns 0, or -1 with a
// TypeError set.
int bind_arguments(const char* function, const char* const* names, int count, int required,
                   PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** values);

// Checks segment's and tokenize's text and mode: ValueError for a mode
// that is not exactly one of the three str, TypeError for a text that is
// no str, OverflowError for one too long for positions. *exact is the
// text as an exact str: itself, or for a str of a subclass a copy of its
// code points. Returns 0, or -1 with an exception set.
int segment_arguments(PyObject* text, PyObject* mode, CutMode* parsed, Ref* exact);

// Appends segment's words of `text` (an exact str) to `words`, read off
// the segmenter's index where it serves, else by seg.cut; with `spans`,
// the span of each word in code points of the text, a word of cut that is
// not in the text where its order puts it being refused. Returns 0, or -1
// with an exception set.
int segment_words(PyObject* segmenter, PyObject* text, PyObject* mode, CutMode parsed,
                  PyObject* words, std::vector<WordSpan>* spans);

}  // namespace cytext
}  // namespace kavro
