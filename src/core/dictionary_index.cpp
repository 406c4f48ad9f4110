#include "core/dictionary_index.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "core/platform.h"
#include "python/module_state.h"

namespace kavro {

namespace {

// An odd multiplier for the hash tables of each new index, from a stream
// seeded once per process from the system's random source, or from
// KAVRO_INDEX_SEED (a number) when it is set: the build of a file that must
// come out the same bytes each time (the data wheel's indexes) sets it.
uint32_t draw_multiplier() {
  ProcessCaches& caches = state.caches;
  if (!caches.multiplier_seeded) {
    const char* seed = std::getenv("KAVRO_INDEX_SEED");
    if (seed != nullptr && *seed != '\0') {
      caches.multiplier_stream = std::strtoull(seed, nullptr, 0);
    } else {
      std::random_device device;
      caches.multiplier_stream = (uint64_t(device()) << 32) ^ device();
    }
    caches.multiplier_seeded = true;
  }
  // splitmix64
  uint64_t z = (caches.multiplier_stream += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31)) | 1u;
}

}  // namespace

bool DictionaryIndex::describes(PyObject* mapping) const {
  return mapping_ != nullptr && mapping == mapping_ && watch_.version() == version_;
}

void DictionaryIndex::view_own_arrays() {
  records_ = own_records_.data();
  record_count_ = own_records_.size();
  keys_ = own_keys_.data();
  fragments_ = own_fragments_.data();
  fragment_words_ = own_fragments_.size();
}

void DictionaryIndex::destroy(DictionaryIndex* index) {
  if (state.caches.last_built == index) state.caches.last_built = nullptr;
  delete index;
}

// Fills the record of the node at `at`, for code point c, from the mapping's
// value of `key` (null for a fragment that is no key). Returns 0, or -1 when
// the value does not fit the index.
int DictionaryIndex::place(PyObject* mapping, PyObject* key, uint32_t at, Py_UCS4 c) {
  Record& record = own_records_[at];
  record.info = c | (kAbsent << kClassShift);
  if (key == nullptr) return 0;
  PyObject* v = PyDict_GetItemWithError(mapping, key);
  int overflow = 0;
  const long long value = v ? PyLong_AsLongLongAndOverflow(v, &overflow) : 0;
  if (v == nullptr || overflow != 0) {
    PyErr_Clear();
    return -1;
  }
  const uint32_t cls = value < 0 ? kNegative : value == 0 ? kZero : kPositive;
  record.info = c | (cls << kClassShift);
  // F(w) is the value when it is above 1, and 1 (ln F = 0) otherwise; the C
  // library's log of the value's double is what math.log gives.
  record.log_frequency = value > 1 ? platform::ln(static_cast<double>(value)) : 0.0;
  own_keys_[at] = key;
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
  // The filter: the first two and the first three code points of every key;
  // for a small mapping about 32 bits to a key, in one block at the least.
  int fragment_bits = direct_ != 0 ? kMaxFragmentBits : kBlockBits;
  while (fragment_bits < kMaxFragmentBits && (size_t(1) << fragment_bits) < 32 * items.size()) {
    ++fragment_bits;
  }
  fragment_shift_ = 64 - fragment_bits;
  own_fragments_.assign(size_t(1) << (fragment_bits - 6), 0);
  for (const Item& item : items) {
    const Char* k = cps + item.offset;
    if (item.length < 2) continue;
    const uint64_t h = pair_hash(k[0], k[1]);
    mark(pair_place<false>(h));
    if (item.length >= 3) mark(triple_place<false>(h, k[2]));
  }
  // The key that ends at a node of this depth, where the node's first item
  // (the least under it) is that key.
  const auto word_at = [](const Item& item, uint32_t depth) {
    return item.length == depth + 1 ? item.key : nullptr;
  };
  // Whether the node of depth + 1 over the run [lo, hi) has children: its
  // run is more than its own key. Leaves, most of the deeper nodes, are not
  // carried to the next level.
  const auto has_children = [&items](uint32_t lo, uint32_t hi, uint32_t depth) {
    return hi - lo > 1 || items[lo].length > depth + 1;
  };
  std::sort(items.begin(), items.end(), [cps](const Item& a, const Item& b) {
    return std::lexicographical_compare(cps + a.offset, cps + a.offset + a.length, cps + b.offset,
                                        cps + b.offset + b.length);
  });

  // One level of the trie at a time: each node with the run of items under
  // it. A node's children's records are laid out when the node is reached.
  struct Pending {
    uint32_t node;
    uint32_t lo;
    uint32_t hi;
  };
  std::vector<Pending> level{{0, 0, static_cast<uint32_t>(items.size())}};
  std::vector<Pending> next_level;
  // Each code point of a key makes at most one node, and the hash tables
  // leave at most as many slots empty again: reserving that bound spares
  // the copies of growing, and the pages never written take no memory.
  const size_t bound = 2 * (text.size() + 1) + direct_;
  own_records_.reserve(bound);
  own_keys_.reserve(bound);
  // The root and, for a large mapping, the records of the Basic
  // Multilingual Plane, each with no children until the code point turns
  // out to begin a key.
  own_records_.assign(1 + direct_, kEmptyRecord);
  own_records_[0].info = kAbsent << kClassShift;
  own_keys_.assign(1 + direct_, nullptr);
  struct Child {
    Py_UCS4 c;
    uint32_t lo;
    uint32_t hi;
  };
  std::vector<Child> children;
  for (uint32_t depth = 0; !level.empty(); ++depth) {
    next_level.clear();
    for (const Pending& pending : level) {
      children.clear();
      uint32_t j = pending.lo;
      // The key that is this node's own word sorts first; it has no child.
      if (j < pending.hi && items[j].length == depth) ++j;
      while (j < pending.hi) {
        const Py_UCS4 c = cps[items[j].offset + depth];
        uint32_t k = j + 1;
        while (k < pending.hi && cps[items[k].offset + depth] == c) ++k;
        // The root's children laid out in full have their records already.
        if (pending.node == 0 && c < direct_) {
          if (place(mapping, word_at(items[j], depth), 1 + c, c) < 0) return -1;
          if (has_children(j, k, depth)) next_level.push_back({1 + c, j, k});
        } else {
          children.push_back({c, j, k});
        }
        j = k;
      }
      const uint32_t count = static_cast<uint32_t>(children.size());
      if (count == 0) continue;
      const bool hashed = count > kLinear;
      uint32_t bits = 0;
      uint32_t slots = count;
      if (hashed) {
        bits = 1;
        while ((1u << bits) < count + count / 4 + 1) ++bits;
        slots = 1u << bits;
      }
      if (own_records_.size() + slots >= UINT32_MAX) return -1;
      const uint32_t base = static_cast<uint32_t>(own_records_.size());
      own_records_.resize(own_records_.size() + slots, kEmptyRecord);
      own_keys_.resize(own_records_.size(), nullptr);
      Record& parent = own_records_[pending.node];
      parent.children = base;
      parent.info |= (hashed ? kHashed | (bits << kSizeShift) : count << kSizeShift);
      for (uint32_t i = 0; i < count; ++i) {
        const Child& ch = children[i];
        const uint32_t at = hashed ? free_slot(base, bits, ch.c) : base + i;
        if (place(mapping, word_at(items[ch.lo], depth), at, ch.c) < 0) return -1;
        if (has_children(ch.lo, ch.hi, depth)) next_level.push_back({at, ch.lo, ch.hi});
      }
    }
    level.swap(next_level);
  }
  return 0;
}

DictionaryIndex* DictionaryIndex::find_built(PyObject* mapping) {
  DictionaryIndex* last = state.caches.last_built;
  if (last == nullptr || !last->describes(mapping)) return nullptr;
  last->retain();
  return last;
}

DictionaryIndex* DictionaryIndex::build(PyObject* mapping) {
  if (DictionaryIndex* built = find_built(mapping)) return built;
  DictionaryIndex* index = new (std::nothrow) DictionaryIndex();
  if (index == nullptr) {
    PyErr_NoMemory();
    return nullptr;
  }
  index->mapping_ = mapping;
  index->watch_.reset(mapping);
  index->version_ = index->watch_.version();
  index->generation_ = take_index_generation();
  index->multiplier_ = draw_multiplier();
  if (PyDict_GET_SIZE(mapping) >= kLargeMapping) index->direct_ = kDirect;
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
    // Without the memory for it, the mapping goes the plain way: the index
    // keeps that verdict until the mapping changes, so it is not tried anew
    // at every lookup.
    usable = false;
  }
  index->usable_ = usable;
  if (!usable) {
    // Nothing of it is needed but the verdict.
    decltype(index->own_records_)().swap(index->own_records_);
    decltype(index->own_keys_)().swap(index->own_keys_);
    decltype(index->own_fragments_)().swap(index->own_fragments_);
  }
  index->view_own_arrays();
  // The build's scratch of a large mapping is gone: give its pages back.
  if (total_length > (1 << 20)) platform::give_back_free_memory();
  state.caches.last_built = index;
  return index;
}

void DictionaryIndex::lay_out_in_order(std::vector<Record>& out, uint32_t* depth) const {
  // The root and the records laid out in full stay where they are; every
  // other record is a slot of the table of children of a record before it,
  // which is copied whole (a hash table's slots keep their places in it).
  const size_t fixed = 1 + direct_;
  out.assign(records_, records_ + fixed);
  out.reserve(record_count_);
  std::vector<uint32_t> source(fixed);  // where out[i] comes from
  source.reserve(record_count_);
  for (size_t i = 0; i < fixed; ++i) source[i] = static_cast<uint32_t>(i);
  uint32_t level = 0;
  size_t level_end = 1;  // the end of the records of this level in `out`
  for (size_t i = 0; i < out.size(); ++i) {
    if (i == level_end) {
      ++level;
      level_end = out.size();
    }
    const Record& r = records_[source[i]];
    const uint32_t size = r.info >> kSizeShift;
    const uint32_t slots = (r.info & kHashed) ? 1u << size : size;
    out[i].children = slots != 0 ? static_cast<uint32_t>(out.size()) : 0;
    for (uint32_t slot = r.children; slot < r.children + slots; ++slot) {
      out.push_back(records_[slot]);
      source.push_back(slot);
    }
  }
  *depth = level;
}

}  // namespace kavro

// --- edits ---------------------------------------------------------------------

namespace kavro {

DictionaryIndex* DictionaryIndex::copy_of(const DictionaryIndex& other) {
  DictionaryIndex* index = new (std::nothrow) DictionaryIndex();
  if (index == nullptr) return nullptr;
  try {
    // From the views: the other's own arrays, or its file's.
    index->own_records_.assign(other.records_, other.records_ + other.record_count_);
    if (other.keys_ != nullptr) {
      index->own_keys_.assign(other.keys_, other.keys_ + other.record_count_);
    }
    index->own_fragments_.assign(other.fragments_, other.fragments_ + other.fragment_words_);
  } catch (const std::bad_alloc&) {
    delete index;
    return nullptr;
  }
  index->mapping_ = other.mapping_;
  index->watch_.reset(other.mapping_);
  index->version_ = other.version_;
  index->direct_ = other.direct_;
  index->multiplier_ = other.multiplier_;
  index->fragment_shift_ = other.fragment_shift_;
  index->generation_ = take_index_generation();
  index->usable_ = other.usable_;
  index->view_own_arrays();
  return index;
}

bool DictionaryIndex::describe_from_file(PyObject* mapping) {
  if (!read_from_file() || !usable_ || mapping_ != nullptr || keys_ != nullptr ||
      !PyDict_CheckExact(mapping) || dict_may_change_unseen(mapping)) {
    return false;
  }
  const size_t count = record_count_;
  // The nodes reached from the root, breadth first, each once.
  std::vector<uint8_t> reached(count, 0);
  std::vector<uint32_t> queue;
  queue.reserve(count);
  const auto reach = [&](uint64_t at) {
    if (at >= count || reached[at]) return false;
    reached[at] = 1;
    queue.push_back(static_cast<uint32_t>(at));
    return true;
  };
  reach(0);
  for (uint64_t c = 0; c < direct_; ++c) {
    if (!reach(1 + c)) return false;
  }
  // The root is read for a single code point that leads nowhere.
  if (value_class(0) != kAbsent || records_[0].log_frequency != 0.0) return false;
  size_t words = 0;  // the nodes reached that are keys
  for (size_t i = 0; i < queue.size(); ++i) {
    const Record& r = records_[queue[i]];
    if (i > 0) {
      if (value_class(queue[i]) != kAbsent) {
        ++words;
      } else if (r.log_frequency != 0.0) {
        return false;  // read for a single code point that is no key
      }
    }
    const uint32_t size = r.info >> kSizeShift;
    const bool hashed = (r.info & kHashed) != 0;
    if (hashed && size > 31) return false;
    const uint64_t slots = hashed ? uint64_t(1) << size : size;
    for (uint64_t at = r.children; at < uint64_t(r.children) + slots; ++at) {
      if (at < count && hashed && (records_[at].info & kCodePointMask) == kNoCodePoint) continue;
      if (!reach(at)) return false;
    }
  }
  // Each key of the mapping at its node, as place() would make it.
  std::vector<PyObject*, HugePageAllocator<PyObject*>> keys(count, nullptr);
  size_t found = 0;
  PyObject* key;
  PyObject* value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(mapping, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key) || !PyLong_CheckExact(value) || PyUnicode_READY(key) < 0) {
      PyErr_Clear();
      return false;
    }
    const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
    if (length == 0) continue;  // never looked up
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    const int kind = PyUnicode_KIND(key);
    const void* data = PyUnicode_DATA(key);
    uint32_t node = first(PyUnicode_READ(kind, data, 0));
    for (Py_ssize_t k = 1; k < length && node != 0; ++k) {
      node = child(node, PyUnicode_READ(kind, data, k));
    }
    const ValueClass cls = v < 0 ? kNegative : v == 0 ? kZero : kPositive;
    const double log_frequency = v > 1 ? platform::ln(static_cast<double>(v)) : 0.0;
    if (node == 0 || !reached[node] || keys[node] != nullptr || value_class(node) != cls ||
        records_[node].log_frequency != log_frequency) {
      return false;
    }
    if (length >= 2) {
      const uint64_t h = pair_hash(PyUnicode_READ(kind, data, 0), PyUnicode_READ(kind, data, 1));
      const Py_UCS4 third = length >= 3 ? PyUnicode_READ(kind, data, 2) : 0;
      const bool marked =
          large()
              ? test(pair_place<true>(h)) && (length < 3 || test(triple_place<true>(h, third)))
              : test(pair_place<false>(h)) && (length < 3 || test(triple_place<false>(h, third)));
      if (!marked) return false;
    }
    keys[node] = key;
    ++found;
  }
  // Distinct keys reach distinct nodes of a tree: with as many keys as
  // nodes that are keys, every one of those is a key of the mapping.
  if (found != words) return false;
  own_keys_.swap(keys);
  keys_ = own_keys_.data();
  mapping_ = mapping;
  watch_.reset(mapping);
  version_ = watch_.version();
  return true;
}

void DictionaryIndex::restamp() {
  version_ = watch_.version();
  generation_ = take_index_generation();
  view_own_arrays();
}

uint32_t DictionaryIndex::relay_children(uint32_t node, Py_UCS4 c) {
  const uint32_t info = own_records_[node].info;
  const uint32_t size = info >> kSizeShift;
  const bool hashed = (info & kHashed) != 0;
  const uint32_t from = own_records_[node].children;
  const uint32_t slots_before = hashed ? 1u << size : size;
  std::vector<uint32_t> children;
  children.reserve(slots_before + 1);
  for (uint32_t at = from; at < from + slots_before; ++at) {
    if (!slot_is_empty(at)) children.push_back(at);
  }
  const uint32_t count = static_cast<uint32_t>(children.size()) + 1;
  const bool hash = count > kLinear;
  uint32_t bits = 0;
  uint32_t slots = count;
  if (hash) {
    // Room to grow in place: twice what the build leaves.
    bits = 1;
    while ((1u << bits) < 2 * count + 1) ++bits;
    slots = 1u << bits;
  }
  if (own_records_.size() + slots >= UINT32_MAX) throw std::bad_alloc();
  const uint32_t base = static_cast<uint32_t>(own_records_.size());
  own_records_.resize(own_records_.size() + slots, kEmptyRecord);
  own_keys_.resize(own_records_.size(), nullptr);
  const auto slot_for = [&](Py_UCS4 cp, uint32_t i) {
    return hash ? free_slot(base, bits, cp) : base + i;
  };
  uint32_t i = 0;
  for (uint32_t at : children) {
    const uint32_t to = slot_for(own_records_[at].info & kCodePointMask, i++);
    own_records_[to] = own_records_[at];
    own_keys_[to] = own_keys_[at];
  }
  const uint32_t added = slot_for(c, i);
  own_records_[added].info = c | (kAbsent << kClassShift);
  Record& parent = own_records_[node];
  parent.children = base;
  parent.info = (parent.info & ~kHashed & ((1u << kSizeShift) - 1)) |
                (hash ? kHashed | (bits << kSizeShift) : count << kSizeShift);
  return added;
}

uint32_t DictionaryIndex::child_or_add(uint32_t node, Py_UCS4 c) {
  if (node == 0 && c < direct_) return 1 + c;
  records_ = own_records_.data();
  if (const uint32_t found = child(node, c)) return found;
  const uint32_t info = own_records_[node].info;
  if (info & kHashed) {
    // In place while the table stays at most four fifths full.
    const uint32_t bits = info >> kSizeShift;
    const uint32_t slots = 1u << bits;
    const uint32_t from = own_records_[node].children;
    uint32_t used = 0;
    for (uint32_t at = from; at < from + slots; ++at) {
      used += !slot_is_empty(at);
    }
    if (5 * (used + 1) <= 4 * slots) {
      const uint32_t at = free_slot(from, bits, c);
      own_records_[at] = kEmptyRecord;
      own_records_[at].info = c | (kAbsent << kClassShift);
      own_keys_[at] = nullptr;
      return at;
    }
  }
  // A row, or a full table: laid out anew (the old records stay unread).
  return relay_children(node, c);
}

int DictionaryIndex::follow_key(PyObject* mapping, PyObject* key) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(key);
  const int kind = PyUnicode_KIND(key);
  const void* data = PyUnicode_DATA(key);
  uint32_t node = 0;
  for (Py_ssize_t i = 0; i < length; ++i) {
    node = child_or_add(node, PyUnicode_READ(kind, data, i));
  }
  if (length >= 2) {
    const uint64_t h = pair_hash(PyUnicode_READ(kind, data, 0), PyUnicode_READ(kind, data, 1));
    mark(pair_place<false>(h));
    if (length >= 3) mark(triple_place<false>(h, PyUnicode_READ(kind, data, 2)));
  }
  const Py_UCS4 c = own_records_[node].info & kCodePointMask;
  const uint32_t layout = own_records_[node].info & (kHashed | ~((1u << kSizeShift) - 1));
  PyObject* lent = own_keys_[node];
  int contains = PyDict_Contains(mapping, key);
  if (contains < 0) {
    PyErr_Clear();
    return -1;
  }
  if (contains == 0) {
    own_records_[node].info = c | (kAbsent << kClassShift) | layout;
    own_records_[node].log_frequency = 0.0;
    own_keys_[node] = nullptr;
    return 0;
  }
  // The key the mapping holds: the one lent already, else `key` itself.
  if (place(mapping, lent != nullptr ? lent : key, node, c) < 0) return -1;
  own_records_[node].info |= layout;
  return 0;
}

}  // namespace kavro
