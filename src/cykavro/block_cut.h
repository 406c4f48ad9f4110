// The modes' work on one block: a block of text that holds an ideograph,
// cut into the words of the cut's mode and appended to the result list.
//
// A block goes one of two ways, chosen afresh for each block:
// - the index walk (index_walk.h), when the segmenter's mapping is an exact
//   dict with an index at hand or worth building (dictionary_lookup.h) and
//   no Python code could change the words: `log` is math.log with a
//   positive total (for "max" and "search"), and for "search" the inner
//   cuts are known to be the native cut(word, "all") of the module's own
//   division. The words come straight from the index;
// - the word graph otherwise: the graph (slot 2 of the table of internal
//   methods) and the best route (slot 3), whose lookups answer from the
//   index while it describes the mapping and by the mapping's own `get`
//   and `log` when not; the inner cuts of "search" go through the override
//   dispatch.
#pragma once

#include <Python.h>

#include <cstdint>

#include "cykavro/cut_scratch.h"
#include "cykavro/dictionary_lookup.h"
#include "cykavro/kavro_object.h"
#include "python/cut_mode_name.h"
#include "python/signal_pace.h"
#include "python/text_view.h"

namespace kavro {

class DictionaryIndex;

// The mode of a cut, resolved when the first block with an ideograph needs it.
class ModeOf {
 public:
  explicit ModeOf(PyObject* mode) : mode_(mode) {}
  // Whether the mode is one of the three, *out set when it is; raises
  // nothing for another.
  bool peek(CutMode* out) {
    if (!resolved_) {
      supported_ = parse_cut_mode(mode_, &resolved_mode_);
      resolved_ = true;
    }
    *out = resolved_mode_;
    return supported_;
  }
  // As peek, with the ValueError set for a mode that is not one of them.
  bool get(CutMode* out) {
    if (peek(out)) return true;
    raise();
    return false;
  }

 private:
  void raise() const;
  PyObject* mode_;
  bool resolved_ = false;
  bool supported_ = false;
  CutMode resolved_mode_ = CutMode::max;
};

// The pace of a cut's signal checks. Between blocks and in the graph's
// loops it only checks; during a walk in an index it also tells whether the
// walk may go on: the segmenter's mapping and total as the walk took them,
// the module's namespace unchanged (so `log`, `re_split` and `re_zh` are as
// they were) and, where the walk stands for inner cuts, no override of cut.
class CutPace : public SignalPace {
 public:
  explicit CutPace(KavroObject* self) : self_(self) {}
  void watch(const DictionaryIndex* index, bool inner_cuts);
  void unwatch() { index_ = nullptr; }

 protected:
  bool resume() override;

 private:
  KavroObject* self_;
  const DictionaryIndex* index_ = nullptr;
  int32_t total_count_ = 0;
  uint64_t namespace_version_ = 0;
  bool inner_cuts_ = false;
};

// What the division tells of a block.
struct BlockOrigin {
  // The block comes from the module's own division (cut_natively).
  bool native_division = false;
  // The namespace's stamp when the module's own re_zh told of this block,
  // with the namespace unchanged since the division began (so re_split was
  // the module's own too); 0 otherwise.
  uint64_t own_patterns_version = 0;
};

class BlockCutter {
 public:
  // Throws std::bad_alloc when memory runs out.
  BlockCutter(KavroObject* self, PyObject* mode, PyObject* result)
      : self_(self),
        mode_(mode),
        result_(result),
        pace_(self),
        lookup_(self, pace_),
        graph_(lease_.get().graph),
        route_(lease_.get().route) {}

  // Cuts a block that holds an ideograph. Returns 0, or -1 with an
  // exception set.
  int cut(const TextView& block, const BlockOrigin& origin);
  SignalPace& pace() { return pace_; }

 private:
  int cut_with_index(const TextView& block, CutMode mode, bool* done);
  bool walk_block(const TextView& block, const DictionaryIndex& index, CutMode mode,
                  double log_total);
  bool inner_cuts_native() const;
  int append_node_words(const TextView& block, const DictionaryIndex& index, const int32_t* starts);
  int max_words(const TextView& block);
  int all_words(const TextView& block);
  int search_words(const TextView& block);
  int inner_cut(const TextView& block, int32_t start, int32_t end, PyObject* word);
  int inner_cut_from_graph(const TextView& block, int32_t start, int32_t end, PyObject* word,
                           bool* done);

  KavroObject* self_;
  ModeOf mode_;
  PyObject* result_;
  CutPace pace_;
  DictionaryLookup lookup_;
  ScratchLease lease_;
  WordGraph& graph_;
  Route& route_;
  BlockOrigin origin_;  // of the block being cut
};

}  // namespace kavro
