#include "core/dictionary_index.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <random>

#include "core/index_generation.h"
#include "core/platform.h"

namespace kavro {

namespace {

// An odd multiplier for the hash tables of each new index, from a stream
// seeded once per process from the system's random source, or from
// KAVRO_INDEX_SEED (a number) when it is set: the build of a file that must
// come out the same bytes each time (the data wheel's indexes) sets it.
uint32_t draw_multiplier() {
  static std::atomic<uint64_t> stream{[] {
    const char* seed = std::getenv("KAVRO_INDEX_SEED");
    if (seed != nullptr && *seed != '\0') return uint64_t(std::strtoull(seed, nullptr, 0));
    std::random_device device;
    return (uint64_t(device()) << 32) ^ device();
  }()};
  // splitmix64
  uint64_t z =
      stream.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed) + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31)) | 1u;
}

}  // namespace

void DictionaryIndex::view_own_arrays() {
  records_ = own_records_.data();
  record_count_ = own_records_.size();
  keys_ = own_keys_.data();
  fragments_ = own_fragments_.data();
  fragment_words_ = own_fragments_.size();
}

bool DictionaryIndex::place(const BuildWord* word, const BuildValues& values, uint32_t at,
                            CodePoint c) {
  own_records_[at].info = c | (kAbsent << kClassShift);
  if (word == nullptr) return true;
  int64_t value;
  if (!values.value(word->key, &value)) return false;
  place_value(at, c, value, word->key);
  return true;
}

// Fills the record of the node at `at`, for code point c, from its word's
// value and key.
void DictionaryIndex::place_value(uint32_t at, CodePoint c, int64_t value, const void* key) {
  Record& record = own_records_[at];
  const uint32_t cls = value < 0 ? kNegative : value == 0 ? kZero : kPositive;
  record.info = c | (cls << kClassShift);
  // F(w) is the value when it is above 1, and 1 (ln F = 0) otherwise; the C
  // library's log of the value's double is what math.log gives.
  record.log_frequency = value > 1 ? platform::ln(static_cast<double>(value)) : 0.0;
  own_keys_[at] = key;
}

// Lays the trie out breadth first from the keys sorted by code points: the
// keys under one node form a run of the sorted keys, split among its
// children by the code point at the node's depth.
void DictionaryIndex::begin_build(bool large) {
  generation_ = take_index_generation();
  multiplier_ = draw_multiplier();
  direct_ = large ? kDirect : 0;
}

template <typename Char>
bool DictionaryIndex::fill(std::vector<BuildWord>& items, const Char* cps,
                           const BuildValues& values) {
  using Item = BuildWord;
  size_t text_size = 0;
  depth_ = 0;
  for (const Item& item : items) {
    text_size += item.length;
    depth_ = std::max(depth_, item.length);
  }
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
    return item.length == depth + 1 ? &item : nullptr;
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
  const size_t bound = 2 * (text_size + 1) + direct_;
  own_records_.reserve(bound);
  own_keys_.reserve(bound);
  // The root and, for a large mapping, the records of the Basic
  // Multilingual Plane, each with no children until the code point turns
  // out to begin a key.
  own_records_.assign(1 + direct_, kEmptyRecord);
  own_records_[0].info = kAbsent << kClassShift;
  own_keys_.assign(1 + direct_, nullptr);
  struct Child {
    CodePoint c;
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
        const CodePoint c = cps[items[j].offset + depth];
        uint32_t k = j + 1;
        while (k < pending.hi && cps[items[k].offset + depth] == c) ++k;
        // The root's children laid out in full have their records already.
        if (pending.node == 0 && c < direct_) {
          if (!place(word_at(items[j], depth), values, 1 + c, c)) return false;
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
      if (own_records_.size() + slots >= UINT32_MAX) return false;
      const uint32_t base = static_cast<uint32_t>(own_records_.size());
      own_records_.resize(own_records_.size() + slots, kEmptyRecord);
      own_keys_.resize(own_records_.size(), nullptr);
      Record& parent = own_records_[pending.node];
      parent.children = base;
      parent.info |= (hashed ? kHashed | (bits << kSizeShift) : count << kSizeShift);
      for (uint32_t i = 0; i < count; ++i) {
        const Child& ch = children[i];
        const uint32_t at = hashed ? free_slot(base, bits, ch.c) : base + i;
        if (!place(word_at(items[ch.lo], depth), values, at, ch.c)) return false;
        if (has_children(ch.lo, ch.hi, depth)) next_level.push_back({at, ch.lo, ch.hi});
      }
    }
    level.swap(next_level);
  }
  return true;
}

template bool DictionaryIndex::fill(std::vector<BuildWord>&, const uint16_t*, const BuildValues&);
template bool DictionaryIndex::fill(std::vector<BuildWord>&, const CodePoint*, const BuildValues&);

void DictionaryIndex::finish_build(bool usable, size_t total_length) {
  usable_ = usable;
  if (!usable) {
    // Nothing of it is needed but the verdict.
    decltype(own_records_)().swap(own_records_);
    decltype(own_keys_)().swap(own_keys_);
    decltype(own_fragments_)().swap(own_fragments_);
  }
  view_own_arrays();
  // The build's scratch of a large mapping is gone: give its pages back.
  if (total_length > (1 << 20)) platform::give_back_free_memory();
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

bool DictionaryIndex::copy_arrays_of(const DictionaryIndex& other) {
  try {
    // From the views: the other's own arrays, or its file's.
    own_records_.assign(other.records_, other.records_ + other.record_count_);
    if (other.keys_ != nullptr) own_keys_.assign(other.keys_, other.keys_ + other.record_count_);
    own_fragments_.assign(other.fragments_, other.fragments_ + other.fragment_words_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  direct_ = other.direct_;
  multiplier_ = other.multiplier_;
  fragment_shift_ = other.fragment_shift_;
  depth_ = other.depth_;
  generation_ = take_index_generation();
  usable_ = other.usable_;
  view_own_arrays();
  return true;
}

bool DictionaryIndex::lend_keys_of_file(FileWords& source) {
  if (!read_from_file() || !usable_ || keys_ != nullptr) return false;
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
  std::vector<const void*, HugePageAllocator<const void*>> keys(count, nullptr);
  size_t found = 0;
  FileWord word;
  while (true) {
    const int more = source.next(&word);
    if (more < 0) return false;
    if (more == 0) break;
    const ptrdiff_t length = word.code_points.length;
    if (length == 0) continue;  // never looked up
    const int64_t v = word.value;
    const TextSpan& w = word.code_points;
    uint32_t node = first(w.at(0));
    for (ptrdiff_t k = 1; k < length && node != 0; ++k) node = child(node, w.at(k));
    const ValueClass cls = v < 0 ? kNegative : v == 0 ? kZero : kPositive;
    const double log_frequency = v > 1 ? platform::ln(static_cast<double>(v)) : 0.0;
    if (node == 0 || !reached[node] || keys[node] != nullptr || value_class(node) != cls ||
        records_[node].log_frequency != log_frequency) {
      return false;
    }
    if (length >= 2) {
      const uint64_t h = pair_hash(w.at(0), w.at(1));
      const CodePoint third = length >= 3 ? w.at(2) : 0;
      const bool marked =
          large()
              ? test(pair_place<true>(h)) && (length < 3 || test(triple_place<true>(h, third)))
              : test(pair_place<false>(h)) && (length < 3 || test(triple_place<false>(h, third)));
      if (!marked) return false;
    }
    keys[node] = word.key;
    ++found;
  }
  // Distinct keys reach distinct nodes of a tree: with as many keys as
  // nodes that are keys, every one of those is a key of the mapping.
  if (found != words) return false;
  own_keys_.swap(keys);
  keys_ = own_keys_.data();
  return true;
}

void DictionaryIndex::restamp() {
  generation_ = take_index_generation();
  view_own_arrays();
}

uint32_t DictionaryIndex::relay_children(uint32_t node, CodePoint c) {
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
  const auto slot_for = [&](CodePoint cp, uint32_t i) {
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

uint32_t DictionaryIndex::child_or_add(uint32_t node, CodePoint c) {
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

void DictionaryIndex::follow_word(const TextSpan& word, bool present, int64_t value,
                                  const void* key) {
  const ptrdiff_t length = word.length;
  uint32_t node = 0;
  for (ptrdiff_t i = 0; i < length; ++i) node = child_or_add(node, word.at(i));
  depth_ = std::max(depth_, static_cast<uint32_t>(length));
  if (length >= 2) {
    const uint64_t h = pair_hash(word.at(0), word.at(1));
    mark(pair_place<false>(h));
    if (length >= 3) mark(triple_place<false>(h, word.at(2)));
  }
  const CodePoint c = own_records_[node].info & kCodePointMask;
  const uint32_t layout = own_records_[node].info & (kHashed | ~((1u << kSizeShift) - 1));
  const void* lent = own_keys_[node];
  if (!present) {
    own_records_[node].info = c | (kAbsent << kClassShift) | layout;
    own_records_[node].log_frequency = 0.0;
    own_keys_[node] = nullptr;
    return;
  }
  // The key the mapping holds: the one lent already, else `key` itself.
  place_value(node, c, value, lent != nullptr ? lent : key);
  own_records_[node].info |= layout;
}

}  // namespace kavro
