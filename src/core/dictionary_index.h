// A native index of a segmenter's mapping: a code-point trie that tells, for
// every key, its value class and ln F(w), and holds a borrowed reference to
// the key itself (a pointer that the builder lends, which the index never
// reads). It describes one mapping object at one version (its source) and
// is used only while the mapping is unchanged.
//
// The rules for a reader, stated once:
// - A built index never changes under a reader; a changed mapping gets a
//   new index, or (for edits of a few keys) the same index edited while
//   nobody but its segmenter holds it, under a new generation, which every
//   reader that kept something of it tells apart.
// - A reader asks whether the index describes the mapping before it reads,
//   and again after anything that may have run the host's code (in Python:
//   a lookup in a dict whose keys are not all str, a call, a signal check,
//   the release of a reference): such code may change the mapping and so
//   free the keys the index lends.
// - A reader that may run such code in the middle of its walk holds the
//   index (HeldIndex), so that the index's own memory outlives the walk
//   even when the segmenter drops it meanwhile.
//
// An index may also be read from a file (index_file.h): its arrays are then
// views of the file's mapping, which the index owns and unmaps when it
// goes. Such an index describes no mapping and lends no keys (key() is
// null for every node); it serves the readers that need only the trie and
// the filter, until lend_keys_of_file finds that it holds exactly the
// words of a mapping, which it then describes, lending that mapping's keys
// (the segmenter that kavro.load made reads it so).
//
// The core builds an index from words and their values (fill); the
// binding that links it tells what the index describes (IndexSource) and
// asks its questions of that.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/huge_pages.h"
#include "core/platform.h"
#include "core/text_span.h"

namespace kavro {

enum ValueClass : uint8_t { kAbsent = 0, kNegative = 1, kZero = 2, kPositive = 3 };

// What an index describes, as the layer that built it tells it (for the
// Python binding, a mapping and its change stamp). The index owns it and
// frees it with itself, and never reads it.
class IndexSource {
 public:
  virtual ~IndexSource() = default;
};

// A word of a build: the key that the index lends for it (opaque to the
// index) and its code points in the build's text.
struct BuildWord {
  const void* key;
  uint32_t offset;  // of its code points in the text
  uint32_t length;
};
// The values of a build's words, asked once for each, by key.
class BuildValues {
 public:
  virtual ~BuildValues() = default;
  // The value of the word of `key` into *value; false when it has none
  // that the index can hold.
  virtual bool value(const void* key, int64_t* value) const = 0;
};

// A word that an index read from a file is asked to lend a key for
// (lend_keys_of_file).
struct FileWord {
  TextSpan code_points;
  int64_t value;
  const void* key;
};
class FileWords {
 public:
  virtual ~FileWords() = default;
  // The next word into *word: 1, 0 at the end, or -1 for a word that no
  // index can describe.
  virtual int next(FileWord* word) = 0;
};

class DictionaryIndex {
 public:
  // A new index, empty and not usable, that nobody holds but the caller.
  DictionaryIndex() = default;
  DictionaryIndex(const DictionaryIndex&) = delete;
  DictionaryIndex& operator=(const DictionaryIndex&) = delete;

  // Builds: begin_build first, whether or not the words turn out to fit
  // (it takes the generation and draws the hash multiplier); then fill,
  // the trie of `words`, their code points in `text`, each word of one code
  // point or more and no two alike, with the values that `values` tells
  // (the index of a large mapping, `large`, lays the Basic Multilingual
  // Plane's records out in full), which returns whether the words fit
  // (records counted in 32 bits, each value told) and throws
  // std::bad_alloc; then finish_build, which makes the index usable or not,
  // keeping nothing of a build that is not.
  static constexpr size_t kLargeMapping = 8192;  // words from which a build is large
  void begin_build(bool large);
  template <typename Char>
  bool fill(std::vector<BuildWord>& words, const Char* text, const BuildValues& values);
  void finish_build(bool usable, size_t total_length);

  // What the index describes, set by its builder; null for one read from a
  // file that describes nothing yet.
  IndexSource* source() const { return source_.get(); }
  void set_source(std::unique_ptr<IndexSource> source) { source_ = std::move(source); }

  // Edits: the index follows changes of single keys of its mapping without
  // a build (the binding makes the changes and calls these). A
  // built index still never changes under a reader: only an index that
  // nobody but its segmenter holds is edited, in place, and it takes a new
  // generation, as a new index would; one that others hold is copied first.
  //
  // Whether edits can follow: the index is usable and lends its keys. One
  // read from a file (read_from_file()) is copied before the first edit,
  // into arrays of its own.
  bool lends_keys() const { return usable_ && keys_ != nullptr; }
  bool read_from_file() const { return file_.data != nullptr; }
  bool shared() const { return refs_ > 1; }
  // Makes this index, new, a copy of `other`'s arrays and layout under a
  // new generation (its source is not copied). Returns false when memory
  // runs out.
  bool copy_arrays_of(const DictionaryIndex& other);
  // Makes an index read from a file, that lends no keys yet, lend the keys
  // of `words` (the words of a mapping), when the file holds exactly what a
  // build of them would: the records reached from the root form a tree
  // (each reached once, so that every walk ends within the longest key),
  // each word leads to a node of its value's class and ln F, with its first
  // two and three code points in the filter, and no other node reached is
  // a key. Returns whether it does; the index is left as it was otherwise.
  // Nothing of the file is taken on trust beyond IndexFile's own checks
  // (its ranges and its tables' empty slots), so that a file that lies
  // about the words is never read for them. Throws std::bad_alloc.
  bool lend_keys_of_file(FileWords& words);
  // Makes the node of `word` (one code point or more) say what its mapping
  // now holds for it: `value` when `present`, else nothing, adding the
  // nodes it needs. The node keeps the key it lends, if any, else lends
  // `key`. Throws std::bad_alloc.
  void follow_word(const TextSpan& word, bool present, int64_t value, const void* key);
  // Takes a new generation after edits.
  void restamp();
  void make_unusable() { usable_ = false; }

  // An index is freed when its last holder lets go of it.
  void retain() { ++refs_; }
  void release() {
    if (--refs_ > 0) return;
    delete this;
  }

  bool usable() const { return usable_; }
  uint64_t generation() const { return generation_; }

  // A node is the position of its record. Node 0 is the root and stands
  // for "no such fragment" when returned. In the index of a large mapping
  // the code points of the Basic Multilingual Plane have a record each at
  // 1 + c, whether or not they are keys, so that a walk starts without a
  // search; a small mapping's root has its children like any other node.
  //
  // The hot walks are compiled for each of the two layouts (kLarge: the
  // records laid out in full and the filter at its full size), so that
  // neither pays for the test of which it reads.
  bool large() const { return direct_ != 0; }
  // No key is longer than this many code points (the trie's depth, or more
  // once edits took keys out): no walk reads further from its start.
  uint32_t longest_key() const { return depth_; }
  template <bool kLarge>
  uint32_t first(CodePoint c) const {
    if (kLarge && c < kDirect) return 1 + c;
    return child(0, c);
  }
  uint32_t first(CodePoint c) const { return large() ? first<true>(c) : first<false>(c); }
  KAVRO_ALWAYS_INLINE uint32_t child(uint32_t node, CodePoint c) const {
    const Record& r = records_[node];
    const uint32_t size = r.info >> kSizeShift;
    if (r.info & kHashed) {
      // Many children: a hash table of their records, 2^size slots.
      const uint32_t mask = (1u << size) - 1;
      for (uint32_t h = spread(c, size);; h = (h + 1) & mask) {
        const uint32_t at = r.children + h;
        const CodePoint found = records_[at].info & kCodePointMask;
        if (found == c) return at;
        if (found == kNoCodePoint) return 0;
      }
    }
    // Few children: their records one after the other.
    for (uint32_t at = r.children; at < r.children + size; ++at) {
      if ((records_[at].info & kCodePointMask) == c) return at;
    }
    return 0;
  }
  // Asks the processor to fetch a node's record, and (once that record is
  // at hand) where its child for c is.
  void prefetch(uint32_t node) const { platform::prefetch(&records_[node]); }
  void prefetch_child(uint32_t node, CodePoint c) const {
    const Record& r = records_[node];
    uint32_t at = r.children;
    if (r.info & kHashed) at += spread(c, r.info >> kSizeShift);
    platform::prefetch(&records_[at]);
  }
  ValueClass value_class(uint32_t node) const {
    return static_cast<ValueClass>((records_[node].info >> kClassShift) & 3);
  }
  double log_frequency(uint32_t node) const { return records_[node].log_frequency; }
  // The key of a node's fragment, as the builder lent it; null when the
  // fragment is no key, or the index lends no keys.
  const void* key(uint32_t node) const { return keys_ != nullptr ? keys_[node] : nullptr; }
  void prefetch_key(uint32_t node) const {
    if (keys_ != nullptr) platform::prefetch(&keys_[node]);
  }

  // Walks read a filter before the trie: a table of bits apart from it, at
  // places the text alone tells, where the first two and the first three
  // code points of every key are marked. Where no key begins so, the trie
  // has no such node either, so that the many walks that end at their
  // second or third code point mostly end there without a visit to the
  // trie. The places of two code points and of every three that begin with
  // them lie in one block of a cache line's size, so that a start's test
  // reads one line.
  //
  // begin_walks() begins walks from every start k of t[0..n), which do not
  // depend on one another: it asks first for the filter's block of each
  // start's first two and three code points (and for the record of the
  // first), then, where the filter lets the two through, for the node of
  // the two; the walks then find most of what they read at hand. It gives
  // for each start a word that holds kPair when some key may begin with
  // t[k] t[k+1] (never for the last start), and the filter's place of
  // t[k..k+2] beside it, for may_begin_at(word & ~kPair). The words are in
  // `scratch`.
  static constexpr uint32_t kPair = 1u << 31;
  template <bool kLarge, typename Char>
  const uint32_t* begin_walks(const Char* t, int32_t n, std::vector<uint32_t>& scratch) const {
    scratch.resize(2 * static_cast<size_t>(n));
    uint32_t* pairs = scratch.data();
    uint32_t* words = pairs + n;
    for (int32_t k = 0; k + 1 < n; ++k) {
      const uint64_t h = pair_hash(t[k], t[k + 1]);
      pairs[k] = pair_place<kLarge>(h);
      words[k] = triple_place<kLarge>(h, k + 2 < n ? t[k + 2] : 0);
      platform::prefetch(&fragments_[pairs[k] >> 6]);
      prefetch(first<kLarge>(t[k]));
    }
    if (n > 0) words[n - 1] = 0;
    for (int32_t k = 0; k + 1 < n; ++k) {
      if (!test(pairs[k])) continue;
      words[k] |= kPair;
      prefetch_child(first<kLarge>(t[k]), t[k + 1]);
    }
    return words;
  }
  bool may_begin_at(uint32_t place) const { return test(place); }
  // The walks of a long block begin kWalkRun starts at a time, so that what
  // begin_walks fetched is still at hand when the walks read it and its
  // scratch stays small: the words of the starts from `from` on, the
  // start k's at [k - from], for kWalkRun starts (or to the end).
  static constexpr int32_t kWalkRun = 4096;
  template <bool kLarge, typename Char>
  const uint32_t* begin_walk_run(const Char* t, int32_t n, int32_t from,
                                 std::vector<uint32_t>& scratch) const {
    return begin_walks<kLarge>(t + from, n - from < kWalkRun + 2 ? n - from : kWalkRun + 2,
                               scratch);
  }

 private:
  static constexpr CodePoint kDirect = 0x10000;
  // From this many keys on, the Basic Multilingual Plane's records are laid
  // out in full (1.5 MiB) and the filter has its full size (512 KiB).
  static constexpr int kMaxFragmentBits = 22;
  static constexpr uint32_t kLinear = 8;
  // info: the code point (21 bits), the value class (2 bits), whether the
  // children are hashed (1 bit), and their count, or the log2 of their
  // table's size when hashed (8 bits).
  static constexpr uint32_t kCodePointMask = 0x1FFFFF;
  static constexpr CodePoint kNoCodePoint = 0x1FFFFF;  // an empty slot
  static constexpr int kClassShift = 21;
  static constexpr uint32_t kHashed = 1u << 23;
  static constexpr int kSizeShift = 24;

  // What a walk reads at each step, four to a cache line; the keys, needed
  // only for the words that come out, lie apart.
  struct Record {
    uint32_t info;
    uint32_t children;     // the first record of the node's children
    double log_frequency;  // ln F of the key, 0 when F is 1
  };

  friend class IndexFile;

  // Freed by release().
  ~DictionaryIndex() { platform::unmap_file(file_); }
  // Points the views at the index's own arrays, once they are filled.
  void view_own_arrays();

  // The slot of c in a table of 2^bits: the top bits of a product with an
  // odd multiplier drawn for each index, so that no text or dictionary can
  // aim at collisions (multiply-shift hashing: two code points share a slot
  // with a chance of about 2 / 2^bits).
  uint32_t spread(CodePoint c, uint32_t bits) const { return (c * multiplier_) >> (32 - bits); }
  // The record of a slot that holds no child.
  static constexpr Record kEmptyRecord{kNoCodePoint | (kAbsent << kClassShift), 0, 0.0};
  bool slot_is_empty(uint32_t at) const {
    return (own_records_[at].info & kCodePointMask) == kNoCodePoint;
  }
  // Where c goes in the table of 2^bits slots at `base` while it is being
  // filled: its slot, or the first empty one after it.
  uint32_t free_slot(uint32_t base, uint32_t bits, CodePoint c) const {
    uint32_t h = spread(c, bits);
    while (!slot_is_empty(base + h)) h = (h + 1) & ((1u << bits) - 1);
    return base + h;
  }
  static constexpr int kBlockBits = 9;  // 512 bits, a cache line
  static_assert(kMaxFragmentBits < 31, "a place leaves kPair's bit free");
  // The place of two code points is the top bits of their hash: its block
  // and its bit there. The place of three is a bit of the same block.
  static uint64_t pair_hash(CodePoint a, CodePoint b) {
    return ((uint64_t(a) << 21) | b) * 0x9E3779B97F4A7C15ull;
  }
  template <bool kLarge>
  uint32_t pair_place(uint64_t h) const {
    return static_cast<uint32_t>(h >> (kLarge ? 64 - kMaxFragmentBits : fragment_shift_));
  }
  template <bool kLarge>
  uint32_t triple_place(uint64_t h, CodePoint c) const {
    const uint32_t block = pair_place<kLarge>(h) & ~((1u << kBlockBits) - 1);
    return block | static_cast<uint32_t>(((h + c) * 0xC2B2AE3D27D4EB4Full) >> (64 - kBlockBits));
  }
  bool test(uint32_t bit) const { return (fragments_[bit >> 6] >> (bit & 63)) & 1; }
  void mark(uint32_t bit) { own_fragments_[bit >> 6] |= uint64_t(1) << (bit & 63); }
  // Fills the record at `at`, of code point c, for `word` (null for a
  // fragment that is no key). False when its value does not fit.
  bool place(const BuildWord* word, const BuildValues& values, uint32_t at, CodePoint c);
  void place_value(uint32_t at, CodePoint c, int64_t value, const void* key);
  // The child of `node` for c, added when there is none. Throws
  // std::bad_alloc.
  uint32_t child_or_add(uint32_t node, CodePoint c);
  // Lays the children of `node` out anew at the end of the records, with
  // room for one more, c, which is added; returns its record.
  uint32_t relay_children(uint32_t node, CodePoint c);
  // The records as a file lays them out (index_file.h), whatever edits did
  // to them: breadth first from the root and the records laid out in full,
  // each node's children right after those of the nodes before it, so
  // that every child lies after its parent and is the child of one node
  // only; the records that no walk reaches (those that edits left behind)
  // are left out. *depth is the trie's depth: the number of levels below
  // the root, the longest key's length for a built index. Throws
  // std::bad_alloc.
  void lay_out_in_order(std::vector<Record>& out, uint32_t* depth) const;

  std::unique_ptr<IndexSource> source_;
  CodePoint direct_ = 0;                        // kDirect for a large mapping, else 0
  uint32_t multiplier_ = 1;                     // of spread()
  int fragment_shift_ = 64 - kMaxFragmentBits;  // of pair_place()
  uint32_t depth_ = 0;                          // longest_key()
  uint64_t generation_ = 0;
  bool usable_ = false;
  long refs_ = 1;

  // What the walks read, plain pointers into the index's own arrays below
  // or into its file. The root, the records of the Basic Multilingual
  // Plane, then each node's children's records together, in a hash table or
  // in a row, breadth first.
  const Record* records_ = nullptr;
  size_t record_count_ = 0;
  const void* const* keys_ = nullptr;    // beside records_; null when no keys are lent
  const uint64_t* fragments_ = nullptr;  // 2^(64 - fragment_shift_) bits
  size_t fragment_words_ = 0;

  // The arrays of an index built from a mapping.
  std::vector<Record, HugePageAllocator<Record>> own_records_;
  std::vector<const void*, HugePageAllocator<const void*>> own_keys_;
  std::vector<uint64_t, HugePageAllocator<uint64_t>> own_fragments_;
  // The file of an index read from one, which the views point into.
  platform::MappedFile file_;
};

// A reference to an index that its holder was given (a new index, say),
// given back when the holder goes unless it was passed on by release().
struct IndexReleaser {
  void operator()(DictionaryIndex* index) const { index->release(); }
};
using OwnedIndex = std::unique_ptr<DictionaryIndex, IndexReleaser>;

// Keeps an index alive while a walk reads it, whatever code runs meanwhile.
class HeldIndex {
 public:
  explicit HeldIndex(DictionaryIndex* index) : index_(index) { index_->retain(); }
  ~HeldIndex() { index_->release(); }
  HeldIndex(const HeldIndex&) = delete;
  HeldIndex& operator=(const HeldIndex&) = delete;
  const DictionaryIndex& operator*() const { return *index_; }
  const DictionaryIndex* get() const { return index_; }

 private:
  DictionaryIndex* index_;
};

}  // namespace kavro
