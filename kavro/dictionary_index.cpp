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

int DictionaryIndex::add_table(uint32_t node, uint32_t first_child, uint32_t count) {
  uint32_t size = 16;
  while (size < count + count / 2) size *= 2;
  if (slots_.size() + size + 1 > UINT32_MAX) return -1;
  const uint32_t offset = static_cast<uint32_t>(slots_.size());
  slots_.resize(slots_.size() + size + 1, Slot{0, 0});
  Slot* table = &slots_[offset];
  table[0].code_point = size - 1;
  for (uint32_t child = first_child; child < first_child + count; ++child) {
    const Py_UCS4 c = nodes_[child].info & kCodePointMask;
    uint32_t h = spread(c) & (size - 1);
    while (table[1 + h].child != 0) h = (h + 1) & (size - 1);
    table[1 + h] = Slot{c, child};
  }
  nodes_[node].info |= kWide;
  nodes_[node].begin = offset;
  return 0;
}

// Lays the trie out breadth first from the keys sorted by code points: the
// keys under one node form a run of the sorted keys, split among its
// children by the code point at the node's depth. Returns 0, or -1 when the
// mapping holds something the index cannot describe.
template <typename Char>
int DictionaryIndex::fill(PyObject* mapping, Py_ssize_t total_length) {
  struct Item {
    PyObject* key;
    uint32_t offset;  // of its code points in `text`
    uint32_t length;
  };
  std::vector<Item> items;
  std::vector<Char> text;
  items.reserve(static_cast<size_t>(PyDict_GET_SIZE(mapping)));
  text.reserve(static_cast<size_t>(total_length));
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    // The empty string is never looked up: fragments hold a code point.
    if (length == 0) continue;
    const int kind = PyUnicode_KIND(key);
    const void* data = PyUnicode_DATA(key);
    items.push_back({key, static_cast<uint32_t>(text.size()), static_cast<uint32_t>(length)});
    for (Py_ssize_t i = 0; i < length; ++i) {
      text.push_back(static_cast<Char>(PyUnicode_READ(kind, data, i)));
    }
  }
  const Char* cps = text.data();
  std::sort(items.begin(), items.end(), [cps](const Item& a, const Item& b) {
    return std::lexicographical_compare(cps + a.offset, cps + a.offset + a.length, cps + b.offset,
                                        cps + b.offset + b.length);
  });

  // One level of the trie at a time: the runs of items under its nodes.
  struct Range {
    uint32_t lo;
    uint32_t hi;
  };
  std::vector<Range> level{{0, static_cast<uint32_t>(items.size())}};
  std::vector<Range> next_level;
  nodes_.push_back({kAbsent << kClassShift, 0, 0.0});
  keys_.push_back(nullptr);
  uint32_t level_first = 0;
  uint32_t root_children = 0;
  for (uint32_t depth = 0; !level.empty(); ++depth) {
    next_level.clear();
    for (size_t i = 0; i < level.size(); ++i) {
      const uint32_t node = level_first + static_cast<uint32_t>(i);
      const Range range = level[i];
      const uint32_t first_child = static_cast<uint32_t>(nodes_.size());
      uint32_t j = range.lo;
      // The key that is this node's own word sorts first; it has no child.
      if (j < range.hi && items[j].length == depth) ++j;
      while (j < range.hi) {
        const Py_UCS4 c = cps[items[j].offset + depth];
        uint32_t k = j + 1;
        while (k < range.hi && cps[items[k].offset + depth] == c) ++k;
        if (nodes_.size() >= UINT32_MAX - 1) return -1;
        next_level.push_back({j, k});
        const Item& item = items[j];
        if (item.length == depth + 1) {
          PyObject* v = PyDict_GetItemWithError(mapping, item.key);
          int overflow = 0;
          const long long value = v ? PyLong_AsLongLongAndOverflow(v, &overflow) : 0;
          if (v == nullptr || overflow != 0) {
            PyErr_Clear();
            return -1;
          }
          const uint32_t cls = value < 0 ? kNegative : value == 0 ? kZero : kPositive;
          // F(w) is the value when it is above 1, and 1 (ln F = 0) otherwise;
          // the C library's log of the value's double is what math.log gives.
          nodes_.push_back({c | (cls << kClassShift), 0,
                            value > 1 ? std::log(static_cast<double>(value)) : 0.0});
          keys_.push_back(item.key);
        } else {
          nodes_.push_back({c | (kAbsent << kClassShift), 0, 0.0});
          keys_.push_back(nullptr);
        }
        j = k;
      }
      const uint32_t count = static_cast<uint32_t>(nodes_.size()) - first_child;
      if (node == 0) root_children = count;
      nodes_[node].begin = first_child;
      if (count > kLinear) {
        if (add_table(node, first_child, count) < 0) return -1;
      } else {
        nodes_[node].info |= count << kCountShift;
      }
    }
    level_first += static_cast<uint32_t>(level.size());
    level.swap(next_level);
  }

  direct_.assign(kDirect, 0);
  // The root's children come first, after the root itself.
  for (uint32_t node = 1; node <= root_children; ++node) {
    const Py_UCS4 c = nodes_[node].info & kCodePointMask;
    if (c < kDirect) direct_[c] = node;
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
  // What the index can describe: exact str keys and exact int values. Python
  // code runs nowhere in the build, so the mapping cannot change meanwhile.
  bool usable = true;
  bool narrow = true;
  Py_ssize_t total_length = 0;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !PyLong_CheckExact(value) || PyUnicode_READY(key) < 0 ||
        PyUnicode_GET_LENGTH(key) > INT32_MAX) {
      PyErr_Clear();
      usable = false;
      break;
    }
    if (PyUnicode_KIND(key) == PyUnicode_4BYTE_KIND) narrow = false;
    total_length += PyUnicode_GET_LENGTH(key);
  }
  if (total_length > UINT32_MAX) usable = false;
  try {
    if (usable) {
      usable = (narrow ? index->fill<uint16_t>(mapping, total_length)
                       : index->fill<Py_UCS4>(mapping, total_length)) == 0;
    }
  } catch (const std::bad_alloc&) {
    delete index;
    PyErr_NoMemory();
    return nullptr;
  }
  index->usable_ = usable;
  if (!usable) {
    // Nothing of it is needed but the verdict.
    std::vector<uint32_t>().swap(index->direct_);
    std::vector<Node>().swap(index->nodes_);
    std::vector<PyObject*>().swap(index->keys_);
    std::vector<Slot>().swap(index->slots_);
  }
  last_built = index;
  return index;
}

}  // namespace kavro
