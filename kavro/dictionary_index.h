// A native index of a segmenter's mapping: a code-point trie that tells, for
// every key, its value class and ln F(w), and holds a borrowed reference to
// the key itself. It describes one mapping object at one version and is used
// only while the mapping is unchanged.
#pragma once

#include <Python.h>

#include <cstdint>
#include <vector>

namespace kavro {

enum ValueClass : uint8_t { kAbsent = 0, kNegative = 1, kZero = 2, kPositive = 3 };

class DictionaryIndex {
 public:
  // Builds the index of an exact dict, or shares the one built last when it
  // describes the same mapping. A mapping that the index cannot describe
  // exactly (a key that is not exactly a str, a value that is not exactly an
  // int of 64 bits) gives an index that is not usable. Returns null with
  // MemoryError set when memory runs out.
  static DictionaryIndex* build(PyObject* mapping);

  // Whether the index still describes this mapping.
  bool describes(PyObject* mapping) const;

  void retain() { ++refs_; }
  void release();

  bool usable() const { return usable_; }
  uint64_t generation() const { return generation_; }

  // Node 0 is the root and stands for "no such fragment" when returned.
  uint32_t first(Py_UCS4 c) const {
    if (c < kDirect) return direct_[c];
    return child(0, c);
  }
  uint32_t child(uint32_t node, Py_UCS4 c) const {
    const Node& n = nodes_[node];
    if (n.info & kWide) {
      // A node with many children keeps them in a small hash table of its own.
      const Slot* table = &slots_[n.begin];
      const uint32_t mask = table[0].code_point;
      for (uint32_t h = spread(c) & mask;; h = (h + 1) & mask) {
        const Slot slot = table[1 + h];
        if (slot.code_point == c) return slot.child;
        if (slot.child == 0) return 0;
      }
    }
    // Few children: consecutive nodes, searched in order.
    const uint32_t end = n.begin + (n.info >> kCountShift);
    for (uint32_t i = n.begin; i < end; ++i) {
      if ((nodes_[i].info & kCodePointMask) == c) return i;
    }
    return 0;
  }
  // Ask the processor to fetch what a walk will read soon: a node's record,
  // and (once that record is at hand) where its child for c is looked for.
  void prefetch(uint32_t node) const { __builtin_prefetch(&nodes_[node]); }
  void prefetch_child(uint32_t node, Py_UCS4 c) const {
    const Node& n = nodes_[node];
    if (n.info & kWide) {
      const Slot* table = &slots_[n.begin];
      __builtin_prefetch(&table[1 + (spread(c) & table[0].code_point)]);
    } else {
      __builtin_prefetch(&nodes_[n.begin]);
    }
  }
  ValueClass value_class(uint32_t node) const {
    return static_cast<ValueClass>((nodes_[node].info >> kClassShift) & 3);
  }
  double log_frequency(uint32_t node) const { return nodes_[node].log_frequency; }
  PyObject* key(uint32_t node) const { return keys_[node]; }

 private:
  static constexpr Py_UCS4 kDirect = 0x10000;
  static constexpr uint32_t kLinear = 8;
  // info: the code point (21 bits), the value class (2 bits), whether the
  // children are in a table (1 bit), and else their count (8 bits).
  static constexpr uint32_t kCodePointMask = 0x1FFFFF;
  static constexpr int kClassShift = 21;
  static constexpr uint32_t kWide = 1u << 23;
  static constexpr int kCountShift = 24;

  struct Node {
    uint32_t info;
    uint32_t begin;        // the first child, or the node's table in slots_
    double log_frequency;  // ln F of the key, 0 when F is 1
  };
  struct Slot {
    uint32_t code_point;  // in a table's first slot: the table's mask
    uint32_t child;       // 0 for an empty slot
  };

  DictionaryIndex() = default;
  ~DictionaryIndex() = default;

  static uint32_t spread(Py_UCS4 c) { return (c * 0x9E3779B1u) >> 8; }
  template <typename Char>
  int fill(PyObject* mapping, Py_ssize_t total_length);
  int add_table(uint32_t node, uint32_t first_child, uint32_t count);

  PyObject* mapping_ = nullptr;  // identity only, not owned
  uint64_t version_ = 0;
  uint64_t generation_ = 0;
  bool usable_ = false;
  long refs_ = 1;

  std::vector<uint32_t> direct_;  // children of the root below U+10000
  std::vector<Node> nodes_;       // breadth first, so siblings are adjacent
  std::vector<PyObject*> keys_;   // borrowed from the mapping; null for a non-key
  std::vector<Slot> slots_;       // the tables of nodes with many children
};

}  // namespace kavro
