#include "dictionary_index.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "python_compat.h"

namespace kavro {

namespace {

uint64_t next_generation = 1;
// The index built last, shared by segmenters that hold the same mapping (a
// copy shares its original's). Not owned: cleared when that index goes.
DictionaryIndex* last_built = nullptr;

}  // namespace

bool DictionaryIndex::describes(PyObject* mapping) const {
  return mapping == mapping_ && compat::dict_version_tag(mapping) == version_;
}

void DictionaryIndex::release() {
  if (--refs_ > 0) return;
  if (last_built == this) last_built = nullptr;
  delete this;
}

// Lays the trie out breadth first from the keys sorted by code points: the
// keys under one node form a run of the sorted keys, split among its
// children by the code point at the node's depth. Returns 0, or -1 when the
// mapping holds something the index cannot describe.
int DictionaryIndex::fill(PyObject* mapping) {
  struct Item {
    PyObject* key;
    long long value;
    uint32_t offset;  // of its code points in `text`
    uint32_t length;
  };
  std::vector<Item> items;
  std::vector<Py_UCS4> text;
  items.reserve(static_cast<size_t>(PyDict_GET_SIZE(mapping)));
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  // Nothing here runs Python code: the mapping cannot change meanwhile.
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !PyLong_CheckExact(value) || PyUnicode_READY(key) < 0) {
      PyErr_Clear();
      return -1;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    if (overflow != 0 || length > INT32_MAX || text.size() + length > UINT32_MAX) return -1;
    // The empty string is never looked up: fragments hold a code point.
    if (length == 0) continue;
    const int kind = PyUnicode_KIND(key);
    const void* data = PyUnicode_DATA(key);
    items.push_back({key, v, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(length)});
    for (Py_ssize_t i = 0; i < length; ++i) text.push_back(PyUnicode_READ(kind, data, i));
  }
  const Py_UCS4* cps = text.data();
  std::sort(items.begin(), items.end(), [cps](const Item& a, const Item& b) {
    return std::lexicographical_compare(cps + a.offset, cps + a.offset + a.length, cps + b.offset,
                                        cps + b.offset + b.length);
  });

  struct Range {
    uint32_t lo;
    uint32_t hi;
    uint32_t depth;
  };
  std::vector<Range> ranges;
  ranges.push_back({0, static_cast<uint32_t>(items.size()), 0});
  nodes_.push_back({0, 0, 0.0});
  keys_.push_back(nullptr);
  size_t wide_edges = 0;
  for (size_t node = 0; node < ranges.size(); ++node) {
    const Range range = ranges[node];
    nodes_[node].begin = static_cast<uint32_t>(ranges.size());
    uint32_t j = range.lo;
    // The key that is this node's own word sorts first; it has no child.
    if (j < range.hi && items[j].length == range.depth) ++j;
    while (j < range.hi) {
      const Py_UCS4 c = cps[items[j].offset + range.depth];
      uint32_t k = j + 1;
      while (k < range.hi && cps[items[k].offset + range.depth] == c) ++k;
      if (ranges.size() >= UINT32_MAX - 1) return -1;
      ranges.push_back({j, k, range.depth + 1});
      const Item& item = items[j];
      if (item.length == range.depth + 1) {
        const long long v = item.value;
        const uint32_t cls = v < 0 ? kNegative : v == 0 ? kZero : kPositive;
        // F(w) is the value when it is above 1, and 1 (ln F = 0) otherwise;
        // the C library's log of the value's double is what math.log gives.
        nodes_.push_back({c | (cls << kClassShift), 0, v > 1 ? std::log(static_cast<double>(v)) : 0.0});
        keys_.push_back(item.key);
      } else {
        nodes_.push_back({c | (kAbsent << kClassShift), 0, 0.0});
        keys_.push_back(nullptr);
      }
      j = k;
    }
    const uint32_t children = static_cast<uint32_t>(ranges.size()) - nodes_[node].begin;
    if (children > kLinear) wide_edges += children;
  }
  // A last node that only ends its predecessor's children.
  nodes_.push_back({0, static_cast<uint32_t>(ranges.size()), 0.0});

  direct_.assign(kDirect, 0);
  for (uint32_t c = nodes_[0].begin; c < nodes_[1].begin; ++c) {
    const Py_UCS4 cp = nodes_[c].code_point_and_class & kCodePointMask;
    if (cp < kDirect) direct_[cp] = c;
  }
  size_t capacity = 16;
  while (capacity < wide_edges * 2) capacity *= 2;
  wide_keys_.assign(capacity, 0);
  wide_children_.assign(capacity, 0);
  mask_ = capacity - 1;
  shift_ = 64;
  for (size_t c = capacity; c > 1; c >>= 1) --shift_;
  const size_t real_nodes = nodes_.size() - 1;
  for (size_t node = 0; node < real_nodes; ++node) {
    const uint32_t lo = nodes_[node].begin;
    const uint32_t hi = nodes_[node + 1].begin;
    if (hi - lo <= kLinear) continue;
    for (uint32_t c = lo; c < hi; ++c) {
      const uint64_t key = pack(static_cast<uint32_t>(node),
                                nodes_[c].code_point_and_class & kCodePointMask);
      size_t slot = slot_of(key);
      while (wide_keys_[slot] != 0) slot = (slot + 1) & mask_;
      wide_keys_[slot] = key;
      wide_children_[slot] = c;
    }
  }
  return 0;
}

DictionaryIndex* DictionaryIndex::build(PyObject* mapping) {
  if (last_built != nullptr && last_built->describes(mapping)) {
    last_built->retain();
    return last_built;
  }
  DictionaryIndex* index = new (std::nothrow) DictionaryIndex();
  if (index == nullptr) {
    PyErr_NoMemory();
    return nullptr;
  }
  index->mapping_ = mapping;
  index->version_ = compat::dict_version_tag(mapping);
  index->generation_ = next_generation++;
  try {
    index->usable_ = index->fill(mapping) == 0;
  } catch (const std::bad_alloc&) {
    delete index;
    PyErr_NoMemory();
    return nullptr;
  }
  if (!index->usable_) {
    // Nothing of it is needed but the verdict.
    std::vector<uint32_t>().swap(index->direct_);
    std::vector<Node>().swap(index->nodes_);
    std::vector<PyObject*>().swap(index->keys_);
    std::vector<uint64_t>().swap(index->wide_keys_);
    std::vector<uint32_t>().swap(index->wide_children_);
  }
  last_built = index;
  return index;
}

}  // namespace kavro
