#include "cykavro/dictionary_lookup.h"

#include <cmath>

#include "core/dictionary_index.h"
#include "core/index_walk.h"
#include "cykavro/kavro_object.h"
#include "python/dict_version.h"
#include "python/mapping_index.h"
#include "python/module_globals.h"
#include "python/module_state.h"
#include "python/no_python_code.h"
#include "python/python_compat.h"

namespace kavro {

namespace {

// get(fragment, default) when `fallback` is given, get(fragment) otherwise, on
// the object that the segmenter holds at this moment.
Ref mapping_get(KavroObject* self, PyObject* fragment, PyObject* fallback) {
  KAVRO_ASSERT_PYTHON_CODE_MAY_RUN();
  Ref mapping = Ref::borrow(self->dict);
  if (PyDict_CheckExact(mapping.get())) {
    PyObject* v = PyDict_GetItemWithError(mapping.get(), fragment);
    if (v != nullptr) return Ref::borrow(v);
    if (PyErr_Occurred()) return nullptr;
    return Ref::borrow(fallback ? fallback : Py_None);
  }
  Ref get = Ref::steal(PyObject_GetAttr(mapping.get(), state.s.get));
  if (!get) return nullptr;
  if (fallback != nullptr) {
    return Ref::steal(PyObject_CallFunctionObjArgs(get.get(), fragment, fallback, nullptr));
  }
  return Ref::steal(PyObject_CallFunctionObjArgs(get.get(), fragment, nullptr));
}

}  // namespace

int compare_with_int(PyObject* value, long c, PyObject* c_object, int op, bool* out) {
  if (PyLong_CheckExact(value)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    *out = overflow != 0 ? overflow > 0 : op == Py_GT ? v > c : v >= c;
    return 0;
  }
  Ref result = Ref::steal(PyObject_RichCompare(value, c_object, op));
  if (!result) return -1;
  int truth = PyObject_IsTrue(result.get());
  if (truth < 0) return -1;
  *out = truth != 0;
  return 0;
}

// --- lookups -----------------------------------------------------------------

DictionaryIndex* DictionaryLookup::current_index() {
  DictionaryIndex* index = self_->index;
  if (index == nullptr || !describes(*index, self_->dict)) return nullptr;
  return index->usable() ? index : nullptr;
}

DictionaryIndex* DictionaryLookup::index_for_block(Py_ssize_t length) {
  DictionaryIndex* index = segmenter_index(self_, length);
  if (index == nullptr) {
    // None yet, or out of memory for one: the plain lookups still answer.
    PyErr_Clear();
    return nullptr;
  }
  return index->usable() ? index : nullptr;
}

DictionaryIndex* DictionaryLookup::index_for(const WordGraph& graph) {
  DictionaryIndex* index = self_->index;
  if (graph.index_generation == 0 || index == nullptr ||
      index->generation() != graph.index_generation || !describes(*index, self_->dict)) {
    return nullptr;
  }
  return index;
}

int DictionaryLookup::begin_graph(WordGraph& graph, size_t edges) {
  DictionaryIndex* index = current_index();
  graph.index_generation = index ? index->generation() : 0;
  if (index != nullptr) {
    graph.keys.reserve(edges);
    graph.log_frequency.reserve(edges);
    graph.positive.reserve(edges);
  }
  return 0;
}

int DictionaryLookup::scan(const TextView& text, int32_t k, WordGraph& graph) {
  const int32_t n = static_cast<int32_t>(text.length);
  if (graph.index_generation != 0) {
    // Nothing below runs Python code, so the index holds for the whole scan.
    DictionaryIndex* index = index_for(graph);
    if (index != nullptr) {
      NoPythonCode reading;
      // The walks from the next positions do not depend on this one: start
      // their fetches early, one level further for the nearer ones.
      if (k + 4 < n) index->prefetch(index->first(text.at(k + 4)));
      if (k + 3 < n) index->prefetch_child(index->first(text.at(k + 2)), text.at(k + 3));
      const uint32_t node = index->first(text.at(k));
      graph.keys.push_back(lent_key(*index, node));
      graph.log_frequency.push_back(index->log_frequency(node));
      graph.positive.push_back(index->value_class(node) == kPositive);
      with_code_units(text, [&](const auto* t) {
        walk_on<false>(*index, t, n, k, node, 0, [&](int32_t x, uint32_t longer) {
          graph.ends.push_back(x);
          graph.keys.push_back(lent_key(*index, longer));
          graph.log_frequency.push_back(index->log_frequency(longer));
          graph.positive.push_back(1);
        });
      });
      return 0;
    }
    // The mapping changed under the graph: the rest goes the plain way.
    graph.keys.clear();
    graph.log_frequency.clear();
    graph.positive.clear();
    graph.index_generation = 0;
  }
  for (int32_t i = k + 1; i < n; ++i) {
    Ref fragment = text.substring(k, i + 1);
    if (!fragment) return -1;
    Ref value = mapping_get(self_, fragment.get(), state.int_neg1);
    if (!value) return -1;
    bool go_on;
    if (compare_with_int(value.get(), 0, state.int_0, Py_GE, &go_on) < 0) return -1;
    if (!go_on) break;
    value = mapping_get(self_, fragment.get(), nullptr);
    if (!value) return -1;
    bool word;
    if (compare_with_int(value.get(), 0, state.int_0, Py_GT, &word) < 0) return -1;
    if (word) graph.ends.push_back(i);
  }
  return 0;
}

int DictionaryLookup::log_frequency(const TextView& text, int32_t k, int32_t x,
                                    const WordGraph& graph, size_t edge, double* out) {
  // `log` is looked up before `get` is called, and may run Python code that
  // changes the mapping: the index is asked only after it.
  Ref log = LogFunction::function();
  if (!log) return -1;
  if (log.get() == state.original_log && index_for(graph) != nullptr) {
    *out = graph.log_frequency[edge];
    return 0;
  }
  Ref w = text.substring(k, x + 1);
  if (!w) return -1;
  Ref value = mapping_get(self_, w.get(), nullptr);
  if (!value) return -1;
  PyObject* frequency = state.int_1;
  if (value.get() != Py_None) {
    bool above_one;
    if (compare_with_int(value.get(), 1, state.int_1, Py_GT, &above_one) < 0) return -1;
    if (above_one) frequency = value.get();
  }
  return LogFunction::call(log.get(), frequency, out);
}

int DictionaryLookup::is_positive(const TextView& text, int32_t k, int32_t j,
                                  const WordGraph& graph, size_t edge, bool* out) {
  if (index_for(graph) != nullptr) {
    *out = graph.positive[edge] != 0;
    return 0;
  }
  Ref fragment = text.substring(k, j + 1);
  if (!fragment) return -1;
  Ref value = mapping_get(self_, fragment.get(), nullptr);
  if (!value) return -1;
  if (value.get() == Py_None) {
    *out = false;
    return 0;
  }
  return compare_with_int(value.get(), 0, state.int_0, Py_GT, out);
}

Ref DictionaryLookup::word(const TextView& text, int32_t k, int32_t x, const WordGraph& graph,
                           size_t edge) {
  if (index_for(graph) != nullptr) {
    if (PyObject* key = graph.keys[edge]) return Ref::borrow(key);
  }
  return text.substring(k, x + 1);
}

namespace {

// How many indexes of segmenters' mappings have been built.
uint64_t builds = 0;

}  // namespace

uint64_t index_builds() { return builds; }

DictionaryIndex* segmenter_index(KavroObject* self, Py_ssize_t work) {
  PyObject* mapping = self->dict;
  if (!PyDict_CheckExact(mapping) || dict_may_change_unseen(mapping)) return nullptr;
  DictionaryIndex* index = self->index;
  if (index != nullptr && describes(*index, mapping)) return index;
  // A stale index goes at once, with its memory.
  release_index(self);
  // One that a copy of the segmenter built for the same mapping serves.
  DictionaryIndex* fresh = find_built_index(mapping);
  if (fresh == nullptr) {
    if (work >= 0) {
      // Building costs about what the plain lookups spend on a code point
      // per key (0.5 s and 0.7 s for 426,000 keys).
      constexpr Py_ssize_t kPlainCodePointsPerKey = 1;
      self->unindexed_work += work;
      if (self->unindexed_work < kPlainCodePointsPerKey * PyDict_GET_SIZE(mapping)) return nullptr;
    }
    fresh = build_index(mapping);
    if (fresh == nullptr) return nullptr;
    ++builds;
  }
  self->unindexed_work = 0;
  self->index = fresh;
  return fresh;
}

void release_index(KavroObject* self) {
  DictionaryIndex* index = self->index;
  self->index = nullptr;
  if (index != nullptr) index->release();
}

}  // namespace kavro
