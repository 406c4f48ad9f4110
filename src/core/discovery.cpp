#include "core/discovery.h"

#include <algorithm>
#include <new>

namespace kavro {
namespace discovery {

namespace {

constexpr size_t kFirstSlots = size_t{1} << 12;
// The table grows (or is pruned) when more than this share of it is full.
constexpr size_t kLoadNumerator = 7;
constexpr size_t kLoadDenominator = 10;
// A pruning keeps at most this share of the largest table.
constexpr size_t kKeptNumerator = 3;
constexpr size_t kKeptDenominator = 10;

uint32_t saturated_sum(uint32_t a, uint32_t b) {
  const uint32_t s = a + b;
  return s < a ? UINT32_MAX : s;
}

}  // namespace

int GramKey::length() const {
  int n = 0;
  for (int i = 0; i < 4; ++i) n += ((lo >> (15 * i)) & 0x7FFF) != 0;
  for (int i = 0; i < 4; ++i) n += ((hi >> (15 * i)) & 0x7FFF) != 0;
  return n;
}

int GramKey::code_points(uint32_t* out) const {
  int n = 0;
  for (int i = 0; i < kLongestGram; ++i) {
    const uint64_t word = i < 4 ? lo : hi;
    const uint32_t code = static_cast<uint32_t>((word >> (15 * (i % 4))) & 0x7FFF);
    if (code == 0) break;
    out[n++] = code - 1 + kFirstSegmentedIdeograph;
  }
  return n;
}

GramKey GramKey::slice(int from, int to) const {
  uint32_t cps[kLongestGram];
  code_points(cps);
  GramKey k;
  for (int i = from; i < to; ++i) k = k.with(i - from, cps[i]);
  return k;
}

const GramCounts* GramTable::counts_of(const GramKey& key) const {
  if (slots_.empty()) return nullptr;
  size_t i = hash(key) & mask_;
  while (true) {
    const Slot& s = slots_[i];
    if (s.key.lo == 0) return nullptr;
    if (s.key == key) return &s.counts;
    i = (i + 1) & mask_;
  }
}

GramTable::GramTable(size_t budget_bytes) {
  // The largest power of two of slots that fits the budget.
  size_t most = kFirstSlots;
  while (most * 2 * sizeof(Slot) <= budget_bytes) most *= 2;
  max_slots_ = most;
}

GramTable::Slot& GramTable::find(const GramKey& key) {
  size_t i = hash(key) & mask_;
  while (true) {
    Slot& s = slots_[i];
    if (s.key.lo == 0 || s.key == key) return s;
    i = (i + 1) & mask_;
  }
}

void GramTable::rehash(size_t capacity) {
  std::vector<Slot> old(capacity);
  old.swap(slots_);
  mask_ = capacity - 1;
  for (const Slot& s : old) {
    if (s.key.lo != 0) find(s.key) = s;
  }
}

void GramTable::add(const GramKey& key, const GramCounts& counts) {
  if (slots_.empty()) rehash(std::min(kFirstSlots, max_slots_));
  Slot& s = find(key);
  if (s.key.lo != 0) {
    s.counts.raw = saturated_sum(s.counts.raw, counts.raw);
    s.counts.run = saturated_sum(s.counts.run, counts.run);
    s.counts.mixed = saturated_sum(s.counts.mixed, counts.mixed);
    return;
  }
  s.key = key;
  s.counts = counts;
  ++size_;
  if (size_ * kLoadDenominator <= slots_.size() * kLoadNumerator) return;
  if (slots_.size() < max_slots_) {
    rehash(slots_.size() * 2);
  } else {
    prune();
  }
}

// Drops the entries seen least, so that at most kKept of the table stay:
// those of a raw count at or below a threshold, which becomes the floor.
void GramTable::prune() {
  const size_t keep = slots_.size() * kKeptNumerator / kKeptDenominator;
  std::vector<uint32_t> raw;
  raw.reserve(size_);
  for (const Slot& s : slots_) {
    if (s.key.lo != 0) raw.push_back(s.counts.raw);
  }
  // The count of the entry that ends the `keep` greatest: those at or
  // below it go (all of one count go together, so fewer may stay).
  const size_t cut = raw.size() - keep;
  std::nth_element(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(cut), raw.end());
  const uint32_t threshold = std::max(floor_ + 1, raw[cut]);
  std::vector<uint32_t>().swap(raw);
  std::vector<Slot> kept;
  for (const Slot& s : slots_) {
    if (s.key.lo != 0 && s.counts.raw > threshold) kept.push_back(s);
  }
  std::fill(slots_.begin(), slots_.end(), Slot{});
  for (const Slot& s : kept) find(s.key) = s;
  size_ = kept.size();
  floor_ = threshold;
}

void GramTable::merge(const GramTable& other) {
  floor_ = std::max(floor_, other.floor_);
  other.each([&](const GramKey& key, const GramCounts& c) { add(key, c); });
}

GramCounter::GramCounter(size_t budget_bytes, int longest)
    : table_(budget_bytes),
      chars_(kIdeographs, 0),
      longest_(std::max(kShortestGram, std::min(longest, kLongestGram))) {}

void GramCounter::add_line(const uint32_t* t, size_t n, const uint8_t* marks) {
  // Whether a word of the cut ends before p.
  const auto starts = [&](size_t p) { return p == n || (marks[p] & kWordStart) != 0; };
  size_t i = 0;
  while (i < n) {
    if (!is_segmented_ideograph(t[i])) {
      ++i;
      continue;
    }
    // A stretch of ideographs t[i..end): each string of 2 to longest_ in
    // it, counted inside a run when each of its ideographs is a word, and
    // as mixed when it is whole words, some alone and some not.
    size_t end = i;
    while (end < n && is_segmented_ideograph(t[end])) ++end;
    for (size_t a = i; a < end; ++a) {
      ++chars_[t[a] - kFirstSegmentedIdeograph];
      GramKey key = GramKey{}.with(0, t[a]);
      const bool aligned = starts(a);
      int singles = (marks[a] & kSingle) != 0;
      int words = 1;
      const size_t last = std::min(end, a + static_cast<size_t>(longest_));
      for (size_t b = a + 1; b < last; ++b) {
        key = key.with(static_cast<int>(b - a), t[b]);
        singles += (marks[b] & kSingle) != 0;
        words += (marks[b] & kWordStart) != 0;
        const int length = static_cast<int>(b - a + 1);
        GramCounts c;
        c.raw = 1;
        c.run = singles == length;
        c.mixed = aligned && starts(b + 1) && singles > 0 && singles < words;
        table_.add(key, c);
      }
    }
    ideographs_ += end - i;
    i = end;
  }
}

void GramCounter::merge(const GramCounter& other) {
  table_.merge(other.table_);
  for (uint32_t c = 0; c < kIdeographs; ++c) chars_[c] += other.chars_[c];
  ideographs_ += other.ideographs_;
}

}  // namespace discovery
}  // namespace kavro
