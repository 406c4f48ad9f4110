// cut: the division of a text into blocks, and the entries of cut.
//
// Which code runs, in the order a cut meets it:
// 1. The override dispatch (override_dispatch.h): a Python subclass's cut, when
//    there is one, runs instead of all that follows.
// 2. The division: natively (TextDivision::cut_natively) while re_split is
//    the module's own and the text an exact str, the normal case; else the
//    pieces of re_split.split. A piece is a block to segment when re_zh
//    finds an ideograph in it (natively while re_zh is the module's own),
//    else it goes whole, or not at all when it is white space only.
// 3. A block (block_cut.h) goes by the index walk (index_walk.h) when the
//    segmenter's mapping is an exact dict with an index, `log` is math.log
//    and nothing can override the inner cuts of "search": the normal case,
//    in which no Python code runs from the index's check to the last word.
// 4. Otherwise by the word graph and the best route through the table of
//    internal methods, whose lookups (dictionary_lookup.h) answer from the
//    index while it describes the mapping, and by the mapping's own `get`
//    and `log` where it does not.
#include <algorithm>
#include <new>

#include "cykavro/block_cut.h"
#include "cykavro/cut_entry.h"
#include "cykavro/cut_scratch.h"
#include "cykavro/kavro_object.h"
#include "cykavro/override_dispatch.h"
#include "cykavro/pattern_globals.h"
#include "python/argument_binding.h"
#include "python/module_globals.h"
#include "python/module_state.h"
#include "python/no_python_code.h"
#include "python/result_list.h"
#include "python/text_view.h"

namespace kavro {

PatternGlobals pattern_globals;
ScratchPool scratch_pool;

namespace {

// A text divided into pieces, each piece that holds an ideograph cut as a
// block.
class TextDivision {
 public:
  // Throws std::bad_alloc when memory runs out.
  TextDivision(KavroObject* self, PyObject* mode, PyObject* result)
      : result_(result), blocks_(self, mode, result) {}

  // Divides a whole str natively, exactly as re_split.split would, and
  // processes each piece.
  int cut_natively(const TextView& text) {
    native_division_ = true;
    division_version_ = state.ns_version.version();
    Py_ssize_t piece_start = 0;
    while (true) {
      const Py_ssize_t i = with_code_units(text, [&](const auto* units) {
        Py_ssize_t at = piece_start;
        while (at < text.length && !is_separator(units[at])) ++at;
        return at;
      });
      if (i == text.length) break;
      if (piece(text.slice(piece_start, i)) < 0) return -1;
      if (piece(text.slice(i, i + 1)) < 0) return -1;
      piece_start = i + 1;
    }
    return piece(text.slice(piece_start, text.length));
  }

  // Processes the pieces that re_split.split returned.
  int cut_pieces(PyObject* pieces) {
    KAVRO_ASSERT_PYTHON_CODE_MAY_RUN();
    Ref iterator = Ref::steal(PyObject_GetIter(pieces));
    if (!iterator) return -1;
    while (true) {
      Ref block = Ref::steal(PyIter_Next(iterator.get()));
      if (!block) return PyErr_Occurred() ? -1 : 0;
      if (block.get() == Py_None) {
        if (none_piece() < 0) return -1;
        continue;
      }
      if (!PyUnicode_CheckExact(block.get())) {
        raise_expected("unicode", block.get());
        return -1;
      }
      if (PyUnicode_READY(block.get()) < 0) return -1;
      if (piece(TextView::of(block.get())) < 0) return -1;
    }
  }

 private:
  int piece(const TextView& block) {
    if (!blocks_.pace().advance(
            static_cast<int32_t>(std::min<Py_ssize_t>(block.length, SignalPace::kSteps)))) {
      return -1;
    }
    bool ideograph;
    BlockOrigin origin;
    if (holds_ideograph(block, &ideograph, &origin) < 0) return -1;
    if (ideograph) return blocks_.cut(block, origin);
    // The block goes whole when it is not white space only.
    for (Py_ssize_t i = 0; i < block.length; ++i) {
      if (!Py_UNICODE_ISSPACE(block.at(i)))
        return append(result_, block.substring(0, block.length));
    }
    return 0;
  }

  // Whether the block holds an ideograph, by re_zh.findall, and what that
  // tells of the block.
  int holds_ideograph(const TextView& block, bool* out, BlockOrigin* origin) {
    origin->native_division = native_division_;
    Ref re_zh = lookup_global(state.s.re_zh, pattern_globals.re_zh);
    if (!re_zh) return -1;
    if (re_zh.get() == state.original_re_zh) {
      // While the namespace is as it was when this division began, re_split
      // is the module's own too.
      if (native_division_ && state.ns_version.version() == division_version_) {
        origin->own_patterns_version = division_version_;
      }
      *out = holds_segmented_ideograph(block, 0, block.length);
      return 0;
    }
    Ref s = block.substring(0, block.length);
    if (!s) return -1;
    return findall_truth(re_zh.get(), s.get(), out);
  }

  static int findall_truth(PyObject* re_zh, PyObject* block, bool* out) {
    KAVRO_ASSERT_PYTHON_CODE_MAY_RUN();
    Ref found = Ref::steal(PyObject_CallMethodObjArgs(re_zh, state.s.findall, block, nullptr));
    if (!found) return -1;
    int truth = PyObject_IsTrue(found.get());
    if (truth < 0) return -1;
    *out = truth != 0;
    return 0;
  }

  // A None piece from a rebound re_split goes the same way as a str would,
  // and fails where Python would.
  int none_piece() {
    Ref re_zh = lookup_global(state.s.re_zh, pattern_globals.re_zh);
    if (!re_zh) return -1;
    bool ideograph;
    if (findall_truth(re_zh.get(), Py_None, &ideograph) < 0) return -1;
    if (ideograph) {
      PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
      return -1;
    }
    Ref stripped = Ref::steal(PyObject_CallMethodObjArgs(Py_None, state.s.strip, nullptr));
    return stripped ? 0 : -1;
  }

  PyObject* result_;
  BlockCutter blocks_;
  bool native_division_ = false;  // the blocks come from cut_natively
  // The namespace's stamp when cut_natively began.
  uint64_t division_version_ = 0;
};

PyObject* cut_body_unguarded(KavroObject* self, PyObject* text, PyObject* mode,
                             bool skip_dispatch) {
  if (!skip_dispatch) {
    PyObject* override_method;
    if (find_override(self, state.s.cut, as_method(cut_entry), dispatch_caches.cut,
                      &override_method) < 0) {
      return nullptr;
    }
    if (override_method != nullptr) {
      Ref method = Ref::steal(override_method);
      return PyObject_CallFunctionObjArgs(method.get(), text, mode, nullptr);
    }
  }
  if (PyUnicode_Check(text)) {
    if (PyUnicode_READY(text) < 0) return nullptr;
    if (check_text_length(PyUnicode_GET_LENGTH(text)) < 0) return nullptr;
  }
  Ref result = new_result_list();
  if (!result) return nullptr;
  // Keep the segmenter alive whatever Python code runs during the cut.
  Ref keep = Ref::borrow(reinterpret_cast<PyObject*>(self));
  TextDivision division(self, mode, result.get());

  Ref re_split = lookup_global(state.s.re_split, pattern_globals.re_split);
  if (!re_split) return nullptr;
  if (re_split.get() == state.original_re_split && PyUnicode_CheckExact(text)) {
    if (division.cut_natively(TextView::of(text)) < 0) return nullptr;
    return result.release();
  }
  Ref pieces = Ref::steal(PyObject_CallMethodObjArgs(re_split.get(), state.s.split, text, nullptr));
  if (!pieces) return nullptr;
  if (division.cut_pieces(pieces.get()) < 0) return nullptr;
  return result.release();
}

}  // namespace

int cut_divided_natively(KavroObject* self, PyObject* mode, PyObject* result,
                         const TextView& text) {
  TextDivision division(self, mode, result);
  return division.cut_natively(text);
}

PyObject* cut_body(KavroObject* self, PyObject* text, PyObject* mode, bool skip_dispatch) {
  // The graph and route buffers throw when memory runs out: that is the
  // caller's MemoryError, with everything taken released on the way.
  try {
    return cut_body_unguarded(self, text, mode, skip_dispatch);
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  }
}

namespace {

// The arguments are held: keyword values may come from the caller's own
// dictionary, which Python code run during the cut could change.
PyObject* cut_with_arguments(PyObject* self, const Ref (&values)[2]) {
  PyObject* text = values[0].get();
  PyObject* mode = values[1].get();
  if (text != Py_None && !PyUnicode_CheckExact(text)) {
    raise_argument_type("text", &PyUnicode_Type, text);
    return nullptr;
  }
  if (mode != Py_None && !PyUnicode_CheckExact(mode)) {
    raise_argument_type("mode", &PyUnicode_Type, mode);
    return nullptr;
  }
  return cut_body(reinterpret_cast<KavroObject*>(self), text, mode, /*skip_dispatch=*/true);
}

}  // namespace

#if KAVRO_CUT_FASTCALL
PyObject* cut_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* const names[2] = {state.s.text, state.s.mode};
  Ref values[2];
  if (bind_required_arguments("cut", args, nargs, kwnames, names, 2, values) < 0) {
    return nullptr;
  }
  return cut_with_arguments(self, values);
}
#else
PyObject* cut_entry(PyObject* self, PyObject* args, PyObject* kwds) {
  PyObject* const names[2] = {state.s.text, state.s.mode};
  PyObject* bound[2] = {nullptr, nullptr};
  if (bind_required_arguments("cut", args, kwds, names, 2, bound) < 0) {
    return nullptr;
  }
  const Ref values[2] = {Ref::borrow(bound[0]), Ref::borrow(bound[1])};
  return cut_with_arguments(self, values);
}
#endif

}  // namespace kavro
