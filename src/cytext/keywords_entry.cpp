// kavro.keyword_scores' counting natively: the words of kavro.segment
// counted off the segmenter's index, without a str made for each.
#include <Python.h>

#include <new>

#include "core/route.h"
#include "core/whole_text.h"
#include "core/word_counts.h"
#include "core/word_rules.h"
#include "cykavro/kavro_object.h"
#include "cytext/cytext_entries.h"
#include "cytext/text_module_state.h"
#include "python/mapping_index.h"
#include "python/no_python_code.h"
#include "python/owned_ref.h"
#include "python/text_view.h"

namespace kavro {
namespace cytext {

namespace {

// Code points of a text walked between two runs of the signal handlers, as
// segment walks them.
constexpr int32_t kCountPiece = 1 << 18;

// The lists of what `counts` counted, appended to while the index that
// named their nodes last is held and no Python code has run since it was
// taken: a word that it names is the mapping's own key, the others new
// strs. Makes no object that the garbage collector tracks. Returns false
// with an exception set.
bool append_counted(const DictionaryIndex& index, PyObject* text, const WordCounts& counts,
                    PyObject* word_list, PyObject* count_list) {
  const auto& words = counts.words();
  for (size_t i = 0; i < words.size(); ++i) {
    const WordCounts::Word& w = words[i];
    const uint32_t node = counts.last_node(w);
    PyObject* key = node != 0 ? lent_key(index, node) : nullptr;
    Ref word = key != nullptr       ? Ref::borrow(key)
               : w.to - w.from == 1 ? single_code_point(PyUnicode_READ_CHAR(text, w.from))
                                    : Ref::steal(PyUnicode_Substring(text, w.from, w.to));
    Ref count = Ref::steal(PyLong_FromUnsignedLong(counts.counts()[i]));
    if (!word || !count || PyList_Append(word_list, word.get()) < 0 ||
        PyList_Append(count_list, count.get()) < 0) {
      return false;
    }
  }
  return true;
}

// Counts the words of `text` (an exact str, ready, of at most INT32_MAX
// code points) into `counts` and the lists. Returns 1 when the index
// served the whole text, 0 when it did not (the caller counts segment's
// list), or -1 with an exception set. A signal handler between two pieces
// may change the mapping: each piece takes the index anew.
int count_with_index(PyObject* segmenter, PyObject* text, WordCounts& counts, PyObject* word_list,
                     PyObject* count_list) {
  const TextView view = TextView::of(text);
  const int32_t n = static_cast<int32_t>(view.length);
  Route route;
  rules::JoinScratch join;
  int32_t at = 0;
  while (true) {
    Taken taken;
    const int took = take_for(segmenter, CutMode::max, n - at, &taken);
    if (took <= 0) return took;
    {
      HeldIndex index(taken.index);
      taken.index->release();  // held once, by `index`
      const int32_t stop_after = n - at > kCountPiece ? kCountPiece : INT32_MAX;
      NoPythonCode reading;
      counts.start_piece(at);
      WordWalker<WordCounts> walker(*index, taken.log_total, CutMode::max, /*plain=*/false, counts,
                                    route, join);
      int32_t end = n;
      with_code_units(view,
                      [&](const auto* t) { end = at + walker.line(t + at, n - at, stop_after); });
      if (end == n) return append_counted(*index, text, counts, word_list, count_list) ? 1 : -1;
      at = end;
    }
    if (PyErr_CheckSignals() < 0) return -1;
  }
}

// (words, counts, sequence or None).
PyObject* counted(PyObject* word_list, PyObject* count_list, const WordCounts& counts, bool order) {
  Ref sequence = Ref::borrow(Py_None);
  if (order) {
    const auto& numbers = counts.sequence();
    sequence = Ref::steal(
        PyBytes_FromStringAndSize(reinterpret_cast<const char*>(numbers.data()),
                                  static_cast<Py_ssize_t>(numbers.size() * sizeof(numbers[0]))));
    if (!sequence) return nullptr;
  }
  return PyTuple_Pack(3, word_list, count_list, sequence.get());
}

}  // namespace

PyObject* word_counts(PyObject*, PyObject* args) {
  PyObject* segmenter;
  PyObject* text;
  int order;
  if (!PyArg_ParseTuple(args, "OOp:word_counts", &segmenter, &text, &order)) return nullptr;
  // Anything but a Kavro and an exact str goes segment's way, in the caller.
  if (!PyUnicode_CheckExact(text) || !PyObject_TypeCheck(segmenter, &KavroType)) {
    Py_RETURN_NONE;
  }
  if (PyUnicode_READY(text) < 0) return nullptr;
  if (PyUnicode_GET_LENGTH(text) > INT32_MAX) {
    raise_too_long();
    return nullptr;
  }
  Ref word_list = Ref::steal(PyList_New(0));
  Ref count_list = Ref::steal(PyList_New(0));
  if (!word_list || !count_list) return nullptr;
  try {
    WordCounts counts(order != 0, PyUnicode_GET_LENGTH(text));
    const int served = count_with_index(segmenter, text, counts, word_list.get(), count_list.get());
    if (served < 0) return nullptr;
    if (served == 0) Py_RETURN_NONE;
    return counted(word_list.get(), count_list.get(), counts, order != 0);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
}

}  // namespace cytext
}  // namespace kavro
