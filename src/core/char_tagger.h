// A character tagger: each character of a chunk of text (a run without white
// space) tagged as a word's beginning, middle or end, or a word of one
// character, by a linear model over hashed features, decoded by Viterbi.
//
// Use it to segment text in the standard of a corpus that a model was
// trained on (tagger_training.h). The features of a character are its own
// and its neighbours' code points (unigrams and bigrams), their classes, what
// the dictionary tells of it (the longest dictionary word that begins, ends
// or covers it) and how the default mode cut it (Evidence, given by the
// caller), and the longest word of the model's own lexicon (the training
// corpus's words) that begins or ends at it. Each feature is hashed with the
// tag into a fixed table of weights, so a model's size is set by its table,
// not by its corpus.
//
// Nothing here needs an interpreter: code points in, tags out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/platform.h"

namespace kavro {
namespace tagging {

enum Tag : uint8_t { kBegin = 0, kMiddle = 1, kEnd = 2, kSingle = 3 };
constexpr int kTags = 4;

// Lengths of words as features: 0 (none), 1, 2, 3, 4, and 5 or more.
constexpr uint8_t kLengthBuckets = 6;
inline uint8_t length_bucket(int32_t n) {
  return static_cast<uint8_t>(n <= 0 ? 0 : n >= 5 ? 5 : n);
}

// What the dictionary and the default mode tell of one character.
struct Evidence {
  uint8_t begins = 0;      // the bucket of the longest dictionary word that begins here
  uint8_t ends = 0;        // of the longest that ends here
  uint8_t inside = 0;      // of the longest that holds it neither first nor last
  uint8_t cut = kSingle;   // its tag in the default mode's words
  uint8_t cut_length = 1;  // the bucket of the length of its word there
};

// The feature templates: each character has exactly kFeatureCount.
constexpr int kFeatureCount = 27;
// The version of the templates and their hashing, written in a model.
constexpr uint32_t kFeatureSet = 1;

// The longest words of 2 to kLexiconLongest characters of a lexicon.
constexpr int kLexiconLongest = 8;

// The fingerprint of code points c[0..n): even and never 0 (an empty slot).
// Made from a running hash of the code points, so that the fingerprints of
// the prefixes of a run are made one code point at a time.
constexpr uint64_t kFingerprintSeed = 0xcbf29ce484222325ULL;
inline uint64_t fingerprint_step(uint64_t running, uint32_t c) {
  return (running ^ c) * 0x100000001b3ULL;
}
uint64_t fingerprint_of(uint64_t running);
inline uint64_t fingerprint(const uint32_t* c, int32_t n) {
  uint64_t h = kFingerprintSeed;
  for (int32_t i = 0; i < n; ++i) h = fingerprint_step(h, c[i]);
  return fingerprint_of(h);
}

// What a lexicon holds of a fingerprint.
enum Held : uint8_t { kNotHeld = 0, kPrefixOnly = 1, kWord = 2 };
// A slot holds a fingerprint with kWordBit set for a word, clear for a
// string that only begins words, so that a walk along a run stops where
// no word goes on.
constexpr uint64_t kWordBit = 1;

// A lexicon as an open-addressing table of fingerprints (0: empty), of a
// power of two slots, read in place.
class LexiconView {
 public:
  LexiconView() = default;
  LexiconView(const uint64_t* slots, uint32_t bits) : slots_(slots), bits_(bits) {}
  bool empty() const { return slots_ == nullptr; }
  // Asks the processor for the slot where a find of f begins.
  void prefetch(uint64_t f) const { platform::prefetch(&slots_[f >> (64 - bits_)]); }
  // What the table holds of the fingerprint. Ends at an empty slot, and
  // after every slot at worst.
  Held find(uint64_t f) const {
    const size_t mask = (size_t{1} << bits_) - 1;
    size_t at = static_cast<size_t>(f >> (64 - bits_));
    for (size_t probes = 0; probes <= mask; ++probes) {
      const uint64_t s = slots_[at];
      if ((s & ~kWordBit) == f) return (s & kWordBit) ? kWord : kPrefixOnly;
      if (s == 0) return kNotHeld;
      at = (at + 1) & mask;
    }
    return kNotHeld;
  }

 private:
  const uint64_t* slots_ = nullptr;
  uint32_t bits_ = 0;
};

// The lexicon's marks of each character: the buckets of the longest word
// of the lexicon (2 characters or more) that begins and that ends there.
struct LexiconMark {
  uint8_t begins = 0;
  uint8_t ends = 0;
};

// Marks c[0..n) by find(fingerprint), which says what the lexicon holds of
// a string of 2 characters or more; the walk from a start stops where no
// word goes on.
template <typename Find>
void mark_lexicon(const uint32_t* c, int32_t n, Find&& find, LexiconMark* marks) {
  for (int32_t i = 0; i < n; ++i) marks[i] = LexiconMark{};
  for (int32_t i = 0; i + 1 < n; ++i) {
    const int32_t longest = n - i < kLexiconLongest ? n - i : kLexiconLongest;
    uint64_t running = fingerprint_step(kFingerprintSeed, c[i]);
    for (int32_t len = 2; len <= longest; ++len) {
      running = fingerprint_step(running, c[i + len - 1]);
      const Held held = find(fingerprint_of(running));
      if (held == kNotHeld) break;
      if (held != kWord) continue;
      const uint8_t b = length_bucket(len);
      if (b > marks[i].begins) marks[i].begins = b;
      if (b > marks[i + len - 1].ends) marks[i + len - 1].ends = b;
    }
  }
}

// The hashed features of character i of a chunk: kFeatureCount values,
// each to be taken to a slot of a table of 2^bits by slot_of.
void features_at(const uint32_t* c, const Evidence* ev, const LexiconMark* lex, int32_t n,
                 int32_t i, uint64_t* out);
// features_at in two parts: the features of the lexicon's marks, out[
// kFirstLexiconFeature..+kLexiconFeatures), and all the others, so that a
// tagger fetches the weights of the others while the lexicon is read.
constexpr int kFirstLexiconFeature = 20;
constexpr int kLexiconFeatures = 2;
void features_apart_from_lexicon(const uint32_t* c, const Evidence* ev, int32_t n, int32_t i,
                                 uint64_t* out);
void features_of_lexicon(const uint32_t* c, const LexiconMark* lex, int32_t i, uint64_t* out);
inline uint32_t slot_of(uint64_t h, uint32_t bits) {
  return static_cast<uint32_t>(h >> (64 - bits));
}

// Whether tag b may follow tag a; which may begin and end a chunk.
constexpr bool may_follow(int a, int b) {
  return (a == kBegin || a == kMiddle) ? (b == kMiddle || b == kEnd)
                                       : (b == kBegin || b == kSingle);
}
constexpr bool may_begin(int t) { return t == kBegin || t == kSingle; }
constexpr bool may_end(int t) { return t == kEnd || t == kSingle; }

// The best tags of a chunk of n characters, by Viterbi: scores[i*4 + t] is
// tag t's score at character i, transition[a*4 + b] that of b after a
// (start[t] before the first, none after the last); only the tags that
// make words (may_follow) are taken. The paths' sums are 64-bit, which no
// chunk's scores can overflow. back is scratch of n*4 bytes.
template <typename Score>
void best_tags(const Score* scores, const Score* transition, const Score* start, int32_t n,
               std::vector<uint8_t>& back, uint8_t* tags) {
  if (n <= 0) return;
  back.resize(static_cast<size_t>(n) * kTags);
  int64_t best[kTags];
  bool live[kTags];
  for (int t = 0; t < kTags; ++t) {
    live[t] = may_begin(t);
    best[t] = live[t] ? int64_t{start[t]} + scores[t] : 0;
  }
  for (int32_t i = 1; i < n; ++i) {
    int64_t next[kTags];
    bool next_live[kTags];
    for (int b = 0; b < kTags; ++b) {
      next_live[b] = false;
      next[b] = 0;
      uint8_t from = 0;
      for (int a = 0; a < kTags; ++a) {
        if (!live[a] || !may_follow(a, b)) continue;
        const int64_t s = best[a] + transition[a * kTags + b];
        if (!next_live[b] || s > next[b]) {
          next[b] = s;
          from = static_cast<uint8_t>(a);
          next_live[b] = true;
        }
      }
      back[static_cast<size_t>(i) * kTags + b] = from;
      if (next_live[b]) next[b] += scores[static_cast<size_t>(i) * kTags + b];
    }
    for (int t = 0; t < kTags; ++t) {
      best[t] = next[t];
      live[t] = next_live[t];
    }
  }
  // A chunk of one character is a word of one; otherwise E or S ends it.
  int last = kSingle;
  if (n > 1 && live[kEnd] && (!live[kSingle] || best[kEnd] > best[kSingle])) last = kEnd;
  tags[n - 1] = static_cast<uint8_t>(last);
  for (int32_t i = n - 1; i > 0; --i) {
    last = back[static_cast<size_t>(i) * kTags + last];
    tags[i - 1] = static_cast<uint8_t>(last);
  }
}

// A model's weights as the tagger reads them, in place.
struct WeightsView {
  const int16_t* weights = nullptr;  // kTags per slot, 2^bits slots
  uint32_t bits = 0;
  const int16_t* transition = nullptr;  // kTags * kTags
  const int16_t* start = nullptr;       // kTags
  LexiconView lexicon;
};

// Tags chunks with one model; its scratch is its own, so each thread has
// one. Throws std::bad_alloc.
class CharTagger {
 public:
  explicit CharTagger(const WeightsView& w) : w_(w) {}
  // The tags of c[0..n), with the evidence of each character.
  void tag(const uint32_t* c, const Evidence* ev, int32_t n, uint8_t* tags);

 private:
  WeightsView w_;
  std::vector<LexiconMark> lex_;
  std::vector<int32_t> scores_;
  std::vector<uint32_t> slots_;
  std::vector<uint8_t> back_;
};

}  // namespace tagging
}  // namespace kavro
