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
    // The children of a node are consecutive nodes, ascending by code point.
    uint32_t lo = nodes_[node].begin;
    const uint32_t hi = nodes_[node + 1].begin;
    if (hi - lo > kLinear) return wide_child(node, c);
    for (; lo < hi; ++lo) {
      if ((nodes_[lo].code_point_and_class & kCodePointMask) == c) return lo;
    }
    return 0;
  }
  ValueClass value_class(uint32_t node) const {
    return static_cast<ValueClass>(nodes_[node].code_point_and_class >> kClassShift);
  }
  double log_frequency(uint32_t node) const { return nodes_[node].log_frequency; }
  PyObject* key(uint32_t node) const { return keys_[node]; }

 private:
  static constexpr Py_UCS4 kDirect = 0x10000;
  static constexpr uint32_t kLinear = 12;
  static constexpr uint32_t kCodePointMask = 0x1FFFFF;
  static constexpr int kClassShift = 24;

  struct Node {
    uint32_t code_point_and_class;  // code point, and the value class above it
    uint32_t begin;                 // first child; the next node's begin ends them
    double log_frequency;           // ln F of the key, 0 when F is 1
  };

  DictionaryIndex() = default;
  ~DictionaryIndex() = default;

  // Children of nodes with many of them, by (node, code point).
  static uint64_t pack(uint32_t node, Py_UCS4 c) {
    return ((static_cast<uint64_t>(node) << 21) | c) + 1;
  }
  size_t slot_of(uint64_t key) const {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  uint32_t wide_child(uint32_t node, Py_UCS4 c) const {
    const uint64_t key = pack(node, c);
    for (size_t slot = slot_of(key);; slot = (slot + 1) & mask_) {
      const uint64_t k = wide_keys_[slot];
      if (k == key) return wide_children_[slot];
      if (k == 0) return 0;
    }
  }
  int fill(PyObject* mapping);

  PyObject* mapping_ = nullptr;  // identity only, not owned
  uint64_t version_ = 0;
  uint64_t generation_ = 0;
  bool usable_ = false;
  long refs_ = 1;

  std::vector<uint32_t> direct_;  // children of the root below U+10000
  std::vector<Node> nodes_;       // breadth first, so siblings are adjacent
  std::vector<PyObject*> keys_;   // borrowed from the mapping; null for a non-key
  std::vector<uint64_t> wide_keys_;
  std::vector<uint32_t> wide_children_;
  size_t mask_ = 0;
  int shift_ = 64;
};

}  // namespace kavro
