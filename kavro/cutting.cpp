// cut: text division into blocks and the three modes.
#include <algorithm>
#include <new>
#include <vector>

#include "argument_binding.h"
#include "best_route.h"
#include "dictionary_index.h"
#include "dictionary_lookup.h"
#include "module_state.h"
#include "python_compat.h"
#include "segmenter.h"
#include "text_view.h"
#include "word_graph.h"

namespace kavro {

namespace {

GlobalCache re_split_cache;
GlobalCache re_zh_cache;

enum class Mode { unknown, max, all, search, unsupported };

// The mode of a cut, resolved when the first block with an ideograph needs it.
class ModeOf {
 public:
  explicit ModeOf(PyObject* mode) : mode_(mode) {}
  // The mode, without raising for an unsupported one.
  Mode peek() {
    if (resolved_ == Mode::unknown) resolved_ = resolve();
    return resolved_;
  }
  // Returns the mode, or Mode::unsupported with the ValueError set.
  Mode get() {
    if (resolved_ == Mode::unknown) resolved_ = resolve();
    if (resolved_ == Mode::unsupported) raise();
    return resolved_;
  }

 private:
  Mode resolve() const {
    // A mode written as a literal is interned, as the constants are: the
    // same object, known without comparing text.
    if (mode_ == state.s.mode_max) return Mode::max;
    if (mode_ == state.s.mode_all) return Mode::all;
    if (mode_ == state.s.mode_search) return Mode::search;
    if (!PyUnicode_Check(mode_)) return Mode::unsupported;
    if (PyUnicode_Compare(mode_, state.s.mode_max) == 0) return Mode::max;
    if (PyUnicode_Compare(mode_, state.s.mode_all) == 0) return Mode::all;
    if (PyUnicode_Compare(mode_, state.s.mode_search) == 0) return Mode::search;
    return Mode::unsupported;
  }
  void raise() const {
    Ref message = Ref::steal(PyUnicode_FromFormat("no support for cut mode: %S", mode_));
    if (!message) return;
    Ref error =
        Ref::steal(PyObject_CallFunctionObjArgs(state.builtin_ValueError, message.get(), nullptr));
    if (!error) return;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
  }
  PyObject* mode_;
  Mode resolved_ = Mode::unknown;
};

Ref new_result_list() { return Ref::steal(PyList_New(0)); }

int append(PyObject* result, Ref item) {
  if (!item) return -1;
  return PyList_Append(result, item.get());
}

// Appends `count` words to a result list that no Python code sees yet,
// making room for all of them first. word(i) gives a new reference to the
// i-th word, or null with an exception set.
template <typename WordAt>
int append_words(PyObject* result, size_t count, WordAt&& word) {
  if (compat::list_reserve(result, static_cast<Py_ssize_t>(count)) < 0) return -1;
  Py_ssize_t size = PyList_GET_SIZE(result);
  for (size_t i = 0; i < count; ++i) {
    Ref w = word(i);
    if (!w) {
      compat::set_size(result, size);
      return -1;
    }
    PyList_SET_ITEM(result, size++, w.release());
  }
  compat::set_size(result, size);
  return 0;
}

// The i-th word of a route whose words' keys an index told: the key, or
// for a word that is no key, the code point where the word starts.
Ref key_or_code_point(PyObject* key, const TextView& block, const int32_t* starts, size_t i) {
  return key != nullptr ? Ref::borrow(key) : single_code_point(block.at(starts[i]));
}

// Appends the items of an inner cut's result, each exactly a str or None.
int append_inner_items(PyObject* result, PyObject* items) {
  Ref iterator = Ref::steal(PyObject_GetIter(items));
  if (!iterator) return -1;
  while (true) {
    Ref item = Ref::steal(PyIter_Next(iterator.get()));
    if (!item) return PyErr_Occurred() ? -1 : 0;
    if (item.get() != Py_None && !PyUnicode_CheckExact(item.get())) {
      raise_expected("unicode", item.get());
      return -1;
    }
    if (PyList_Append(result, item.get()) < 0) return -1;
  }
}

// The graph and route buffers of a cut, kept between calls to spare
// allocations. A cut can run inside another (a subclass's cut called from
// the "search" mode), so each takes its own from a free list.
struct Scratch {
  WordGraph graph;
  Route route;

  // What the buffers hold on to.
  size_t bytes() const {
    size_t total = 0;
    const auto add = [&total](const auto& v) { total += v.capacity() * sizeof(v[0]); };
    add(graph.offsets);
    add(graph.ends);
    add(graph.keys);
    add(graph.log_frequency);
    add(graph.positive);
    add(route.starts);
    add(route.ends);
    add(route.edges);
    add(route.keys);
    add(route.nodes);
    add(route.word_starts);
    add(route.scratch_nodes);
    add(route.ahead);
    return total + route.score.bytes() + route.best_edge.bytes() + route.best_end.bytes() +
           route.best_node.bytes();
  }
};

// The buffers of a long cut are let go when it ends, not kept.
constexpr size_t kKeptScratchBytes = size_t(4) << 20;

constexpr size_t kKeptScratch = 8;
Scratch* free_scratch[kKeptScratch];
size_t free_scratch_count = 0;

class ScratchLease {
 public:
  // Throws std::bad_alloc when memory runs out.
  ScratchLease() {
    if (free_scratch_count == 0) {
      scratch_ = new Scratch();
    } else {
      scratch_ = free_scratch[--free_scratch_count];
    }
  }
  ~ScratchLease() {
    // Keep a few, and none that grew large.
    if (free_scratch_count < kKeptScratch && scratch_->bytes() <= kKeptScratchBytes) {
      free_scratch[free_scratch_count++] = scratch_;
    } else {
      delete scratch_;
    }
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  Scratch& get() { return *scratch_; }

 private:
  Scratch* scratch_;
};

// The pace of a cut's signal checks. Between blocks and in the graph's
// loops it only checks; during a walk in an index it also tells whether the
// walk may go on: the segmenter's mapping and total as the walk took them,
// the module's namespace unchanged (so `log`, `re_split` and `re_zh` are as
// they were) and, where the walk stands for inner cuts, no override of cut.
class CutPace : public SignalPace {
 public:
  explicit CutPace(KavroObject* self) : self_(self) {}
  void watch(const DictionaryIndex* index, bool inner_cuts) {
    index_ = index;
    total_count_ = self_->total_count;
    namespace_version_ = state.ns_version.version();
    inner_cuts_ = inner_cuts;
  }
  void unwatch() { index_ = nullptr; }

 protected:
  bool resume() override {
    if (index_ == nullptr) return true;
    return index_->describes(self_->dict) && self_->total_count == total_count_ &&
           state.ns_version.version() == namespace_version_ &&
           (!inner_cuts_ || dispatch_known_native(self_, cut_dispatch_cache));
  }

 private:
  KavroObject* self_;
  const DictionaryIndex* index_ = nullptr;
  int32_t total_count_ = 0;
  uint64_t namespace_version_ = 0;
  bool inner_cuts_ = false;
};

class Cutter {
 public:
  Cutter(KavroObject* self, PyObject* mode, PyObject* result)
      : self_(self),
        mode_(mode),
        result_(result),
        pace_(self),
        lookup_(self, pace_),
        graph_(lease_.get().graph),
        route_(lease_.get().route) {}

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
  // Whether the block holds an ideograph, by re_zh.findall.
  int holds_ideograph(const TextView& block, bool* out) {
    own_patterns_version_ = 0;
    Ref re_zh = lookup_global(state.s.re_zh, re_zh_cache);
    if (!re_zh) return -1;
    if (re_zh.get() == state.original_re_zh) {
      // While the namespace is as it was when this division began, re_split
      // is the module's own too.
      if (native_division_ && state.ns_version.version() == division_version_) {
        own_patterns_version_ = division_version_;
      }
      *out = false;
      for (Py_ssize_t i = 0; i < block.length; ++i) {
        if (is_segmented_ideograph(block.at(i))) {
          *out = true;
          break;
        }
      }
      return 0;
    }
    Ref s = block.substring(0, block.length);
    if (!s) return -1;
    return findall_truth(re_zh.get(), s.get(), out);
  }

  static int findall_truth(PyObject* re_zh, PyObject* block, bool* out) {
    Ref found = Ref::steal(PyObject_CallMethodObjArgs(re_zh, state.s.findall, block, nullptr));
    if (!found) return -1;
    int truth = PyObject_IsTrue(found.get());
    if (truth < 0) return -1;
    *out = truth != 0;
    return 0;
  }

  int piece(const TextView& block) {
    if (!pace_.advance(
            static_cast<int32_t>(std::min<Py_ssize_t>(block.length, SignalPace::kSteps)))) {
      return -1;
    }
    bool ideograph;
    if (holds_ideograph(block, &ideograph) < 0) return -1;
    if (ideograph) return segment(block);
    // The block goes whole when it is not white space only.
    for (Py_ssize_t i = 0; i < block.length; ++i) {
      if (!Py_UNICODE_ISSPACE(block.at(i)))
        return append(result_, block.substring(0, block.length));
    }
    return 0;
  }

  // A None piece from a rebound re_split goes the same way as a str would,
  // and fails where Python would.
  int none_piece() {
    Ref re_zh = lookup_global(state.s.re_zh, re_zh_cache);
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

  int segment(const TextView& block) {
    const Mode mode = mode_.peek();
    if (mode != Mode::unsupported && check_text_length(block.length) == 0) {
      bool done;
      if (segment_with_index(block, mode, &done) < 0) return -1;
      if (done) return 0;
    }
    if (self_->vtab->get_DAG(self_, block, lookup_, graph_) < 0) return -1;
    switch (mode_.get()) {
      case Mode::max:
        return max_words(block);
      case Mode::all:
        return all_words(block);
      case Mode::search:
        return search_words(block);
      default:
        return -1;
    }
  }

  // With an index, the graph's scan has nothing to show: the words come
  // straight from walks in the index, where that gives the same words with
  // no Python code run. Sets *done when it cut the block.
  //
  // The index lends the mapping's own keys, which Python code may free (by
  // changing or replacing the mapping): what may run Python code (the
  // lookup of `log`) comes first, the index is taken after it, and from
  // there to the last word appended only the signal checks run code, after
  // which the pace says whether the walk may go on.
  int segment_with_index(const TextView& block, Mode mode, bool* done) {
    *done = false;
    // The "max" and "search" modes walk and score in one pass, while `log`
    // is math.log. The inner cuts of "search" are cut(word, "all"): read
    // off the index too when nothing can override cut and the words would
    // be divided by the module's own patterns, as this block was.
    bool fused = true;
    double log_total = 0.0;
    if (mode != Mode::all) {
      Ref log = LogFunction::function();
      if (!log) return -1;
      // Without a positive total, the graph's way raises what it raises.
      fused = log.get() == state.original_log && self_->total_count > 0 &&
              (mode == Mode::max || inner_cuts_native());
      if (fused) log_total = LogFunction::math_log_total(self_->total_count);
    }
    DictionaryIndex* found = lookup_.index_for_block(block.length);
    // Without the fused walk, the graph's scan reads the index.
    if (found == nullptr || !fused) return 0;
    HeldIndex index(found);
    pace_.watch(index.get(), mode == Mode::search);
    const bool walked = walk_block(block, *index, mode, log_total);
    pace_.unwatch();
    if (!walked) {
      // A signal handler raised, or changed what the walk read: the block
      // goes again the graph's way, which reads everything anew.
      return PyErr_Occurred() ? -1 : 0;
    }
    *done = true;
    const int32_t* starts = mode == Mode::max      ? route_.starts.data()
                            : mode == Mode::search ? route_.word_starts.data()
                                                   : nullptr;
    return append_node_words(block, *index, starts);
  }

  // The walks of a block: route_.nodes ends up holding the words' nodes.
  // False when the pace stopped them.
  bool walk_block(const TextView& block, const DictionaryIndex& index, Mode mode,
                  double log_total) {
    if (mode != Mode::all) {
      if (!max_prob_cut_with_index(block, index, log_total, route_, pace_)) return false;
      return mode == Mode::max || search_word_nodes(block, index);
    }
    // The "all" mode's words are the graph's positive edges in the graph's
    // order: a walk from each start.
    route_.nodes.clear();
    return with_code_units(block, [&](const auto* text) {
      return add_all_word_nodes(text, static_cast<int32_t>(block.length), index, route_.nodes,
                                route_.ahead, pace_);
    });
  }

  // Whether cut(word, "all") for a word of the block is known, without
  // running any code, to be the native cut with the module's own division.
  bool inner_cuts_native() const {
    return own_patterns_version_ != 0 && own_patterns_version_ == state.ns_version.version() &&
           dispatch_known_native(self_, cut_dispatch_cache);
  }

  // Adds the nodes of the positive words t[k..j] of t[0..n), in the
  // graph's order. `ahead` is scratch. False when the pace stopped it.
  template <typename Char>
  static bool add_all_word_nodes(const Char* t, int32_t n, const DictionaryIndex& index,
                                 std::vector<uint32_t>& nodes, std::vector<uint32_t>& ahead,
                                 SignalPace& pace) {
    return index.large() ? add_all_word_nodes<true>(t, n, index, nodes, ahead, pace)
                         : add_all_word_nodes<false>(t, n, index, nodes, ahead, pace);
  }
  template <bool kLarge, typename Char>
  static bool add_all_word_nodes(const Char* t, int32_t n, const DictionaryIndex& index,
                                 std::vector<uint32_t>& nodes, std::vector<uint32_t>& ahead,
                                 SignalPace& pace) {
    for (int32_t run_from = 0; run_from < n; run_from += DictionaryIndex::kWalkRun) {
      const int32_t run_to = std::min(n, run_from + DictionaryIndex::kWalkRun);
      if (!pace.advance(run_to - run_from)) return false;
      walk_run<kLarge>(t, n, run_from, run_to, index.begin_walk_run<kLarge>(t, n, run_from, ahead),
                       index, nodes);
    }
    return true;
  }

  // The "all" walks from the starts [run_from, run_to) of t[0..n), whose
  // words begin_walk_run gave in `run`.
  template <bool kLarge, typename Char>
  static void walk_run(const Char* t, int32_t n, int32_t run_from, int32_t run_to,
                       const uint32_t* run, const DictionaryIndex& index,
                       std::vector<uint32_t>& nodes) {
    for (int32_t k = run_from; k < run_to; ++k) {
      uint32_t node = index.first<kLarge>(t[k]);
      if (index.value_class(node) == kPositive) nodes.push_back(node);
      // Where no key begins so, the trie has no such node either.
      const uint32_t walk = run[k - run_from];
      if (!(walk & DictionaryIndex::kPair) || node == 0) continue;
      for (int32_t i = k + 1; i < n; ++i) {
        if (i == k + 2 && !index.may_begin_at(walk & ~DictionaryIndex::kPair)) break;
        node = index.child(node, t[i]);
        const ValueClass c = index.value_class(node);
        if (c == kPositive) {
          nodes.push_back(node);
        } else if (c != kZero) {
          break;
        }
      }
    }
  }

  // The nodes of the "search" words of route_: each route word's "all"
  // words, or the word itself where it holds no ideograph (a block of its
  // own, which goes whole), with each word's start in route_.word_starts.
  bool search_word_nodes(const TextView& block, const DictionaryIndex& index) {
    return index.large() ? search_word_nodes<true>(block, index)
                         : search_word_nodes<false>(block, index);
  }
  template <bool kLarge>
  bool search_word_nodes(const TextView& block, const DictionaryIndex& index) {
    // The route's nodes move aside; the words' nodes take their place.
    std::vector<uint32_t>& route_nodes = route_.scratch_nodes;
    route_nodes.swap(route_.nodes);
    std::vector<uint32_t>& nodes = route_.nodes;
    std::vector<int32_t>& starts = route_.word_starts;
    nodes.clear();
    starts.clear();
    return with_code_units(block, [&](const auto* text) {
      for (size_t i = 0; i < route_nodes.size(); ++i) {
        const int32_t start = route_.starts[i];
        const int32_t end = route_.ends[i];
        bool ideograph = false;
        for (int32_t k = start; k <= end && !ideograph; ++k) {
          ideograph = is_segmented_ideograph(text[k]);
        }
        if (ideograph && start == end) {
          // The one word of one code point, when it is a positive one: the
          // route's node of such a word is the code point's own.
          if (index.value_class(route_nodes[i]) == kPositive) nodes.push_back(route_nodes[i]);
        } else if (ideograph) {
          // A word's walks are short, one run: the pace counts them as a
          // whole.
          const int32_t length = end - start + 1;
          if (!pace_.advance(length)) return false;
          const auto* word = text + start;
          walk_run<kLarge>(word, length, 0, length,
                           index.begin_walk_run<kLarge>(word, length, 0, route_.ahead), index,
                           nodes);
        } else {
          nodes.push_back(route_nodes[i]);
        }
        starts.resize(nodes.size(), start);
      }
      return true;
    });
  }

  // Appends the keys of route_.nodes' nodes. A node without a key is a word
  // of one code point, the one at starts[i]; without starts, every node has
  // a key.
  int append_node_words(const TextView& block, const DictionaryIndex& index,
                        const int32_t* starts) {
    const std::vector<uint32_t>& nodes = route_.nodes;
    for (uint32_t node : nodes) index.prefetch_key(node);
    std::vector<PyObject*>& keys = route_.keys;
    keys.resize(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
      keys[i] = index.key(nodes[i]);
      __builtin_prefetch(keys[i], 1);
    }
    return append_words(result_, keys.size(),
                        [&](size_t i) { return key_or_code_point(keys[i], block, starts, i); });
  }

  int max_words(const TextView& block) {
    if (self_->vtab->max_prob_cut(self_, block, graph_, lookup_, route_) < 0) return -1;
    if (lookup_.indexed(graph_)) {
      // Nothing here runs Python code, so what the index told holds.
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

  int all_words(const TextView& block) {
    // With an index, segment() has taken the words from a walk already.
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

  int search_words(const TextView& block) {
    if (self_->vtab->max_prob_cut(self_, block, graph_, lookup_, route_) < 0) return -1;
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
  int inner_cut(const TextView& block, int32_t start, int32_t end, PyObject* word) {
    PyObject* override_method;
    if (find_override(self_, state.s.cut, as_method(cut_entry), cut_dispatch_cache,
                      &override_method) < 0) {
      return -1;
    }
    Ref inner;
    if (override_method != nullptr) {
      Ref method = Ref::steal(override_method);
      inner =
          Ref::steal(PyObject_CallFunctionObjArgs(method.get(), word, state.s.mode_all, nullptr));
    } else {
      Ref re_split = lookup_global(state.s.re_split, re_split_cache);
      if (!re_split) return -1;
      if (re_split.get() == state.original_re_split) {
        // The word is divided as the block was.
        bool done;
        if (inner_cut_from_graph(block, start, end, word, &done) < 0) return -1;
        if (done) return 0;
        Cutter all(self_, state.s.mode_all, result_);
        return all.cut_natively(block.slice(start, end + 1));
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
  int inner_cut_from_graph(const TextView& block, int32_t start, int32_t end, PyObject* word,
                           bool* done) {
    *done = false;
    if (!native_division_) return 0;
    Ref re_zh = lookup_global(state.s.re_zh, re_zh_cache);
    if (!re_zh) return -1;
    // The lookups before may have run Python code: the graph is asked
    // after them, and nothing from here on runs any.
    if (re_zh.get() != state.original_re_zh || !lookup_.indexed(graph_)) return 0;
    *done = true;
    bool ideograph = false;
    for (int32_t k = start; k <= end && !ideograph; ++k) {
      ideograph = is_segmented_ideograph(block.at(k));
    }
    // Without an ideograph the word is one block of its own, with no white
    // space in it, and goes whole.
    if (!ideograph) return PyList_Append(result_, word);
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

  KavroObject* self_;
  ModeOf mode_;
  PyObject* result_;
  CutPace pace_;
  DictionaryLookup lookup_;
  ScratchLease lease_;
  WordGraph& graph_;
  Route& route_;
  bool native_division_ = false;  // the blocks come from cut_natively
  // The namespace's version tag when the module's own re_zh last told of a
  // block of the module's own division, with the namespace unchanged since
  // that division began; 0 otherwise.
  uint64_t own_patterns_version_ = 0;
  // The namespace's version tag when cut_natively began.
  uint64_t division_version_ = 0;
};

}  // namespace

namespace {

PyObject* cut_body_unguarded(KavroObject* self, PyObject* text, PyObject* mode,
                             bool skip_dispatch) {
  if (!skip_dispatch) {
    PyObject* override_method;
    if (find_override(self, state.s.cut, as_method(cut_entry), cut_dispatch_cache,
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
  Cutter cutter(self, mode, result.get());

  Ref re_split = lookup_global(state.s.re_split, re_split_cache);
  if (!re_split) return nullptr;
  if (re_split.get() == state.original_re_split && PyUnicode_CheckExact(text)) {
    if (cutter.cut_natively(TextView::of(text)) < 0) return nullptr;
    return result.release();
  }
  Ref pieces = Ref::steal(PyObject_CallMethodObjArgs(re_split.get(), state.s.split, text, nullptr));
  if (!pieces) return nullptr;
  if (cutter.cut_pieces(pieces.get()) < 0) return nullptr;
  return result.release();
}

}  // namespace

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
