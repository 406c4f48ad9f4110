/*
 * Turns a chunk of characters into tags that mark where words begin and end. CharTagger::tag
 * hashes the features of each character into slots of a weight table, sums the weights found there
 * into a score per tag, and lets best_tags choose the best sequence that forms whole words. The
 * features are made in two parts, so that weights for the first can be fetched while the lexicon
 * is still being read. Template numbers, hashing and slot order must match those the model's
 * weights were made with; kFeatureSet is the version that stands for them.
 */
#include "core/char_tagger.h"

#include "core/ideograph_range.h"
#include "core/platform.h"

namespace kavro {
namespace tagging {

namespace {

// Past either end of a chunk: code points no text holds.
constexpr uint32_t kBeforeChunk = 0x110000;
// Differs from kBeforeChunk so that the two ends give different features. Both values fit in 21
// bits, which the packing in template 24 relies on.
constexpr uint32_t kAfterChunk = 0x110001;

// Each step can be undone (the multipliers are odd), so different inputs give different results.
inline uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The template number keeps equal values of different templates apart, and the + 1 keeps template
// 0 with a = 0 from hashing to 0. With b = 0 the second part changes nothing before the outer mix.
inline uint64_t feature(uint32_t templ, uint64_t a, uint64_t b = 0) {
  return mix(mix((uint64_t{templ} + 1) * 0x9e3779b97f4a7c15ULL + a) ^ (b * 0xc2b2ae3d27d4eb4fULL));
}

bool is_chinese_numeral(uint32_t c) {
  switch (c) {
    case 0x3007:  // 〇
    case 0x25CB:  // ○
    case 0x96F6:  // 零
    case 0x4E00:  // 一
    case 0x4E8C:  // 二
    case 0x4E09:  // 三
    case 0x56DB:  // 四
    case 0x4E94:  // 五
    case 0x516D:  // 六
    case 0x4E03:  // 七
    case 0x516B:  // 八
    case 0x4E5D:  // 九
    case 0x5341:  // 十
    case 0x767E:  // 百
    case 0x5343:  // 千
    case 0x4E07:  // 万
    case 0x842C:  // 萬
    case 0x4EBF:  // 亿
    case 0x5104:  // 億
    case 0x4E24:  // 两
    case 0x5169:  // 兩
      return true;
    default:
      return false;
  }
}

// The class of a code point as a feature.
uint8_t char_class(uint32_t c) {
  if (c >= kBeforeChunk) return 0;
  // Tested before the ideographs, since a numeral such as 一 is an ideograph too and would get
  // class 1.
  if (is_chinese_numeral(c)) return 2;
  if (is_segmented_ideograph(c)) return 1;
  if ((c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19)) return 3;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xFF21 && c <= 0xFF3A) ||
      (c >= 0xFF41 && c <= 0xFF5A)) {
    return 4;
  }
  if (c == '.' || c == ',' || c == 0xFF0E || c == 0xFF0C || c == '%' || c == 0xFF05) return 5;
  return 6;
}

}  // namespace

// LexiconView::find compares slots with kWordBit cleared, so an odd fingerprint would not match
// anything, and 0 would match an empty slot as a prefix. Hence the cleared bit and the 2 in place
// of 0.
uint64_t fingerprint_of(uint64_t running) {
  const uint64_t h = mix(running) & ~kWordBit;
  return h == 0 ? 2 : h;
}

void features_apart_from_lexicon(const uint32_t* c, const Evidence* ev, int32_t n, int32_t i,
                                 uint64_t* out) {
  const auto at = [&](int32_t k) -> uint64_t {
    return k < 0 ? kBeforeChunk : k >= n ? kAfterChunk : c[k];
  };
  const uint64_t l2 = at(i - 2), l1 = at(i - 1), c0 = at(i), r1 = at(i + 1), r2 = at(i + 2);
  // One byte per class: '3' before 年 at the end of a chunk gives 3 << 16 | 1 << 8 | 0, or 0x30100.
  const uint64_t classes = uint64_t{char_class(static_cast<uint32_t>(l1))} << 16 |
                           uint64_t{char_class(static_cast<uint32_t>(c0))} << 8 |
                           char_class(static_cast<uint32_t>(r1));
  const Evidence& e = ev[i];
  // Its cut is 4, which is no Tag, so a neighbour outside the chunk is told from one with a real
  // tag.
  const Evidence none{0, 0, 0, 4, 0};
  const Evidence& el = i > 0 ? ev[i - 1] : none;
  const Evidence& er = i + 1 < n ? ev[i + 1] : none;
  const uint64_t dict = uint64_t{e.begins} << 16 | uint64_t{e.ends} << 8 | e.inside;
  const uint64_t cuts = uint64_t{el.cut} << 16 | uint64_t{e.cut} << 8 | er.cut;
  int f = 0;
  // The same hash for every character, so its weights act as a constant bias for each tag.
  out[f++] = feature(0, 0);
  out[f++] = feature(1, l2);
  out[f++] = feature(2, l1);
  out[f++] = feature(3, c0);
  out[f++] = feature(4, r1);
  out[f++] = feature(5, r2);
  out[f++] = feature(6, l2, l1);
  out[f++] = feature(7, l1, c0);
  out[f++] = feature(8, c0, r1);
  out[f++] = feature(9, r1, r2);
  out[f++] = feature(10, l1, r1);
  out[f++] = feature(11, classes);
  out[f++] = feature(12, e.begins);
  out[f++] = feature(13, e.ends);
  out[f++] = feature(14, e.inside);
  out[f++] = feature(15, dict);
  out[f++] = feature(16, uint64_t{el.ends} << 8 | er.begins);
  out[f++] = feature(17, e.cut);
  out[f++] = feature(18, cuts);
  out[f++] = feature(19, e.cut, c0);
  // Leaves places 20 and 21 unwritten, so that a feature's place in out stays equal to its
  // template number.
  f += kLexiconFeatures;  // features_of_lexicon's
  out[f++] = feature(22, uint64_t{c0 == l1} << 1 | (c0 == r1));
  out[f++] = feature(23, dict, c0);
  // Code points and the two end marks are below 2^21, so l1 and c0 don't overlap.
  out[f++] = feature(24, l1 << 21 | c0, r1);
  out[f++] = feature(25, dict, e.cut);
  out[f++] = feature(26, uint64_t{e.cut_length} << 8 | e.cut, c0);
}

void features_of_lexicon(const uint32_t* c, const LexiconMark* lex, int32_t i, uint64_t* out) {
  const uint64_t c0 = c[i];
  const uint64_t lexicon = uint64_t{lex[i].begins} << 8 | lex[i].ends;
  out[kFirstLexiconFeature] = feature(20, lexicon);
  out[kFirstLexiconFeature + 1] = feature(21, lexicon, c0);
}

void features_at(const uint32_t* c, const Evidence* ev, const LexiconMark* lex, int32_t n,
                 int32_t i, uint64_t* out) {
  features_apart_from_lexicon(c, ev, n, i, out);
  features_of_lexicon(c, lex, i, out);
}

void CharTagger::tag(const uint32_t* c, const Evidence* ev, int32_t n, uint8_t* tags) {
  if (n <= 0) return;
  const size_t count = static_cast<size_t>(n);
  lex_.resize(count);
  const LexiconView& lexicon = w_.lexicon;
  if (!lexicon.empty()) {
    // The lexicon's slots of the first two characters of each start,
    // asked for first: its marks wait on them.
    for (int32_t i = 0; i + 1 < n; ++i) {
      // The same fingerprint that mark_lexicon looks up first for start i, at length 2.
      lexicon.prefetch(
          fingerprint_of(fingerprint_step(fingerprint_step(kFingerprintSeed, c[i]), c[i + 1])));
    }
  }
  // The slots of every feature first, each fetched as it is found, so that
  // the sums below find most of them in the cache; those of the lexicon's
  // marks last, once its slots are at hand.
  scores_.resize(count * kTags);
  slots_.resize(count * kFeatureCount);
  const int16_t* weights = w_.weights;
  const uint32_t bits = w_.bits;
  uint64_t hashes[kFeatureCount];
  const auto fetch = [&](uint32_t* slots, int f) {
    slots[f] = slot_of(hashes[f], bits);
    platform::prefetch(weights + static_cast<size_t>(slots[f]) * kTags);
  };
  for (int32_t i = 0; i < n; ++i) {
    features_apart_from_lexicon(c, ev, n, i, hashes);
    uint32_t* slots = &slots_[static_cast<size_t>(i) * kFeatureCount];
    for (int f = 0; f < kFeatureCount; ++f) {
      // Places 20 and 21 of hashes are not filled yet. The jump lands on 22, still below
      // kFeatureCount; were the lexicon's features the last ones, it would run past the end.
      if (f == kFirstLexiconFeature) f += kLexiconFeatures;
      fetch(slots, f);
    }
  }
  // lex_ may still hold an earlier chunk's marks, and an empty lexicon has no slots to search, so
  // the marks are cleared here; mark_lexicon clears them itself.
  if (lexicon.empty()) {
    for (size_t i = 0; i < count; ++i) lex_[i] = LexiconMark{};
  } else {
    mark_lexicon(
        c, n, [&](uint64_t f) { return lexicon.find(f); }, lex_.data());
  }
  for (int32_t i = 0; i < n; ++i) {
    features_of_lexicon(c, lex_.data(), i, hashes);
    uint32_t* slots = &slots_[static_cast<size_t>(i) * kFeatureCount];
    for (int f = kFirstLexiconFeature; f < kFirstLexiconFeature + kLexiconFeatures; ++f) {
      fetch(slots, f);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t* slots = &slots_[i * kFeatureCount];
    // 27 weights of 16 bits add up to at most 27 * 32768 = 884736 in size, well within int32_t.
    int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int f = 0; f < kFeatureCount; ++f) {
      const int16_t* w = weights + static_cast<size_t>(slots[f]) * kTags;
      s0 += w[0];
      s1 += w[1];
      s2 += w[2];
      s3 += w[3];
    }
    int32_t* s = &scores_[i * kTags];
    s[0] = s0;
    s[1] = s1;
    s[2] = s2;
    s[3] = s3;
  }
  // best_tags takes one Score type for its three tables, so the 16-bit values are widened to match
  // scores_.
  int32_t transition[kTags * kTags];
  int32_t start[kTags];
  for (int k = 0; k < kTags * kTags; ++k) transition[k] = w_.transition[k];
  for (int k = 0; k < kTags; ++k) start[k] = w_.start[k];
  best_tags(scores_.data(), transition, start, n, back_, tags);
}

}  // namespace tagging
}  // namespace kavro
