#include "cykavro/block_cut.h"

#include "core/dictionary_index.h"
#include "core/index_walk.h"
#include "core/platform.h"
#include "cykavro/best_route.h"
#include "cykavro/cut_entry.h"
#include "cykavro/graph_building.h"
#include "cykavro/override_dispatch.h"
#include "cykavro/pattern_globals.h"
#include "python/mapping_index.h"
#include "python/module_globals.h"
#include "python/module_state.h"
#include "python/no_python_code.h"
#include "python/result_list.h"

namespace kavro {

// --- the mode ------------------------------------------------------------------

void ModeOf::raise() const {
  Ref message = Ref::steal(PyUnicode_FromFormat("no support for cut mode: %S", mode_));
  if (!message) return;
  Ref error =
      Ref::steal(PyObject_CallFunctionObjArgs(state.builtin_ValueError, message.get(), nullptr));
  if (!error) return;
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
}

// --- the pace ------------------------------------------------------------------

void CutPace::watch(const DictionaryIndex* index, bool inner_cuts) {
  index_ = index;
  total_count_ = self_->total_count;
  namespace_version_ = state.ns_version.version();
  inner_cuts_ = inner_cuts;
}

bool CutPace::resume() {
  if (index_ == nullptr) return true;
  return describes(*index_, self_->dict) && self_->total_count == total_count_ &&
         state.ns_version.version() == namespace_version_ &&
         (!inner_cuts_ || dispatch_known_native(self_, dispatch_caches.cut));
}

// --- a block -------------------------------------------------------------------

int BlockCutter::cut(const TextView& block, const BlockOrigin& origin) {
  origin_ = origin;
  CutMode mode;
  if (mode_.peek(&mode) && check_text_length(block.length) == 0) {
    bool done;
    if (cut_with_index(block, mode, &done) < 0) return -1;
    if (done) return 0;
  }
  if (get_DAG(self_, block, lookup_, graph_) < 0) return -1;
  if (!mode_.get(&mode)) return -1;
  switch (mode) {
    case CutMode::max:
      return max_words(block);
    case CutMode::all:
      return all_words(block);
    case CutMode::search:
      return search_words(block);
  }
  return -1;
}

// The index walk. Sets *done when it cut the block; otherwise the graph's
// way does, and its scan reads the index where it can.
//
// The index lends the mapping's own keys, which Python code may free (by
// changing or replacing the mapping): what may run Python code (the
// lookup of `log`, the override checks) comes first, the index is taken
// after it, and from there to the last word appended only the signal
// checks run code, after which the pace says whether the walk may go on.
int BlockCutter::cut_with_index(const TextView& block, CutMode mode, bool* done) {
  *done = false;
  // The "max" and "search" modes walk and score in one pass, while `log`
  // is math.log. The inner cuts of "search" are cut(word, "all"): read
  // off the index too when nothing can override cut and the words would
  // be divided by the module's own patterns, as this block was.
  bool fused = true;
  double log_total = 0.0;
  if (mode != CutMode::all) {
    Ref log = LogFunction::function();
    if (!log) return -1;
    // Without a positive total, the graph's way raises what it raises.
    fused = log.get() == state.original_log && self_->total_count > 0 &&
            (mode == CutMode::max || inner_cuts_native());
    if (fused) log_total = LogFunction::math_log_total(self_->total_count);
  }
  DictionaryIndex* found = lookup_.index_for_block(block.length);
  if (found == nullptr || !fused) return 0;
  HeldIndex index(found);
  NoPythonCode reading;
  pace_.watch(index.get(), mode == CutMode::search);
  const bool walked = walk_block(block, *index, mode, log_total);
  pace_.unwatch();
  if (!walked) {
    // A signal handler raised, or changed what the walk read: the block
    // goes again the graph's way, which reads everything anew.
    return PyErr_Occurred() ? -1 : 0;
  }
  *done = true;
  const int32_t* starts = mode == CutMode::max      ? route_.starts.data()
                          : mode == CutMode::search ? route_.word_starts.data()
                                                    : nullptr;
  return append_node_words(block, *index, starts);
}

// The walks of a block: route_.nodes ends up holding the words' nodes.
// False when the pace stopped them.
bool BlockCutter::walk_block(const TextView& block, const DictionaryIndex& index, CutMode mode,
                             double log_total) {
  switch (mode) {
    case CutMode::max:
      return max_prob_cut_with_index(block, index, log_total, route_, pace_);
    case CutMode::search:
      return max_prob_cut_with_index(block, index, log_total, route_, pace_) &&
             search_word_nodes(block, index, route_, pace_);
    default:
      return all_word_nodes(block, index, route_, pace_);
  }
}

// Whether cut(word, "all") for a word of the block is known, without
// running any code, to be the native cut with the module's own division.
bool BlockCutter::inner_cuts_native() const {
  return origin_.own_patterns_version != 0 &&
         origin_.own_patterns_version == state.ns_version.version() &&
         dispatch_known_native(self_, dispatch_caches.cut);
}

// Appends the keys of route_.nodes' nodes. A node without a key is a word
// of one code point, the one at starts[i]; without starts, every node has
// a key.
int BlockCutter::append_node_words(const TextView& block, const DictionaryIndex& index,
                                   const int32_t* starts) {
  // The arrays are read through local pointers: a store of a key, a
  // `const void*`, could otherwise alias the vectors' own pointers, and
  // every word would read them again.
  const uint32_t* nodes = route_.nodes.data();
  const size_t count = route_.nodes.size();
  for (size_t i = 0; i < count; ++i) index.prefetch_key(nodes[i]);
  route_.keys.resize(count);
  const void** keys = route_.keys.data();
  for (size_t i = 0; i < count; ++i) {
    keys[i] = index.key(nodes[i]);
    platform::prefetch_for_write(keys[i]);
  }
  return append_words(result_, count, [&](size_t i) {
    return key_or_code_point(lent_key(keys[i]), block, starts, i);
  });
}

// --- the graph's way -------------------------------------------------------------

int BlockCutter::max_words(const TextView& block) {
  if (max_prob_cut(self_, block, graph_, lookup_, route_) < 0) return -1;
  if (lookup_.indexed(graph_)) {
    NoPythonCode reading;
    return append_words(result_, route_.edges.size(), [&](size_t i) {
      return key_or_code_point(graph_.keys[route_.edges[i]], block, route_.starts.data(), i);
    });
  }
  for (size_t i = 0; i < route_.starts.size(); ++i) {
    if (append(result_, lookup_.word(block, route_.starts[i], route_.ends[i], graph_,
                                     route_.edges[i])) < 0) {
      return -1;
    }
  }
  return 0;
}

int BlockCutter::all_words(const TextView& block) {
  const int32_t n = graph_.size();
  for (int32_t k = 0; k < n; ++k) {
    if (!pace_.advance()) return -1;
    for (size_t e = graph_.offsets[k]; e < graph_.offsets[k + 1]; ++e) {
      const int32_t j = graph_.ends[e];
      bool positive;
      if (lookup_.is_positive(block, k, j, graph_, e, &positive) < 0) return -1;
      if (positive && append(result_, lookup_.word(block, k, j, graph_, e)) < 0) return -1;
    }
  }
  return 0;
}

int BlockCutter::search_words(const TextView& block) {
  if (max_prob_cut(self_, block, graph_, lookup_, route_) < 0) return -1;
  const Route& route = route_;
  for (size_t i = 0; i < route.starts.size(); ++i) {
    const int32_t start = route.starts[i];
    const int32_t end = route.ends[i];
    if (!pace_.advance(end - start + 1)) return -1;
    Ref word = lookup_.word(block, start, end, graph_, route.edges[i]);
    if (!word) return -1;
    if (inner_cut(block, start, end, word.get()) < 0) return -1;
  }
  return 0;
}

// cut(word, "all") for the best-route word block[start..end], as the
// table of internal methods makes it, with the override dispatch: the
// override's words, or the native cut's.
int BlockCutter::inner_cut(const TextView& block, int32_t start, int32_t end, PyObject* word) {
  PyObject* override_method;
  if (find_override(self_, state.s.cut, as_method(cut_entry), dispatch_caches.cut,
                    &override_method) < 0) {
    return -1;
  }
  Ref inner;
  if (override_method != nullptr) {
    Ref method = Ref::steal(override_method);
    inner = Ref::steal(PyObject_CallFunctionObjArgs(method.get(), word, state.s.mode_all, nullptr));
  } else {
    Ref re_split = lookup_global(state.s.re_split, pattern_globals.re_split);
    if (!re_split) return -1;
    if (re_split.get() == state.original_re_split) {
      // The word is divided as the block was.
      bool done;
      if (inner_cut_from_graph(block, start, end, word, &done) < 0) return -1;
      if (done) return 0;
      return cut_divided_natively(self_, state.s.mode_all, result_, block.slice(start, end + 1));
    }
    inner = Ref::steal(cut_body(self_, word, state.s.mode_all, /*skip_dispatch=*/true));
  }
  if (!inner) return -1;
  return append_inner_items(result_, inner.get());
}

// The native cut(word, "all") of a best-route word, read off the block's
// own graph: the word's graph is the block's, cut at the word's end. That
// holds when the block came from the module's own division, the module's
// own re_zh is in place, and the graph still answers from the index. Sets
// *done when it did the cut.
int BlockCutter::inner_cut_from_graph(const TextView& block, int32_t start, int32_t end,
                                      PyObject* word, bool* done) {
  *done = false;
  if (!origin_.native_division) return 0;
  Ref re_zh = lookup_global(state.s.re_zh, pattern_globals.re_zh);
  if (!re_zh) return -1;
  // The lookups before may have run Python code: the graph is asked
  // after them, and nothing from here on runs any.
  if (re_zh.get() != state.original_re_zh || !lookup_.indexed(graph_)) return 0;
  NoPythonCode reading;
  *done = true;
  // Without an ideograph the word is one block of its own, with no white
  // space in it, and goes whole.
  if (!holds_segmented_ideograph(block, start, end + 1)) return PyList_Append(result_, word);
  for (int32_t k = start; k <= end; ++k) {
    for (size_t e = graph_.offsets[k]; e < graph_.offsets[k + 1]; ++e) {
      const int32_t j = graph_.ends[e];
      if (j > end) break;
      if (graph_.positive[e] && append(result_, lookup_.word(block, k, j, graph_, e)) < 0) {
        return -1;
      }
    }
  }
  return 0;
}

}  // namespace kavro
