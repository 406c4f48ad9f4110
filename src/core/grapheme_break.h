// Where a text's extended grapheme clusters begin, by Unicode's rules for
// them (UAX #29, of the version that core/grapheme_table.h names): what a
// reader sees as one character, such as an emoji with its skin tone or a
// family joined by zero-width joiners, a flag (two regional indicators), a
// keycap, a letter or an ideograph with its combining marks or variation
// selector, a Hangul syllable of jamo, or CR LF.
//
// Use needs_clusters first: most texts have no code point that joins the
// one before it, and then every place is a boundary. find_boundaries marks
// them for a text that has. Both read code points only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/grapheme_table.h"
#include "core/platform.h"

namespace kavro {
namespace grapheme {

KAVRO_ALWAYS_INLINE constexpr BreakClass break_class(uint32_t c) {
  if (c > kLastCodePoint) return kOther;
  return static_cast<BreakClass>(kRows[kBlockRow[c >> kBlockShift]][c & ((1u << kBlockShift) - 1)]);
}

constexpr uint32_t bit(BreakClass b) { return 1u << b; }
// The classes that never begin a cluster after a code point that may have
// one go on: the marks and joiners, and a code point that may be the second
// of a flag or of a Hangul syllable.
constexpr uint32_t kExtending = bit(kExtend) | bit(kZWJ) | bit(kSpacingMark);
// The classes that a text needs clusters for: those above, and those that
// join what follows them (a prepended mark, a leading jamo).
constexpr uint32_t kJoining =
    kExtending | bit(kRegionalIndicator) | bit(kPrepend) | bit(kL) | bit(kV) | bit(kT);
// No code point of the table's quiet ranges is of those classes (checked
// here): most texts are made of such code points, each told by a few
// comparisons without a branch.
KAVRO_ALWAYS_INLINE constexpr bool quiet(uint32_t c) {
  bool in = false;
  for (size_t r = 0; r < sizeof kQuietFirst / sizeof kQuietFirst[0]; ++r) {
    in |= c - kQuietFirst[r] <= kQuietLast[r] - kQuietFirst[r];
  }
  return in;
}
constexpr bool none_joins(uint32_t first, uint32_t last) {
  for (uint32_t c = first; c <= last; ++c) {
    if ((bit(break_class(c)) & kJoining) != 0) return false;
  }
  return true;
}
constexpr bool quiet_ranges_hold() {
  for (size_t r = 0; r < sizeof kQuietFirst / sizeof kQuietFirst[0]; ++r) {
    if (!none_joins(kQuietFirst[r], kQuietLast[r])) return false;
  }
  return true;
}
static_assert(quiet_ranges_hold(), "a quiet range holds a code point that joins");

// Whether c never begins a cluster after a letter, a digit or a mark: a
// combining mark, a variation selector, a skin tone, a zero-width joiner.
KAVRO_ALWAYS_INLINE bool extends(uint32_t c) {
  return !quiet(c) && (bit(break_class(c)) & kExtending) != 0;
}

// A bit for each code point of the Basic Multilingual Plane, set for those
// of the classes in kJoining, worked out once when the module is loaded.
struct JoiningBits {
  uint64_t of[0x10000 / 64] = {};
  JoiningBits() {
    for (uint32_t c = 0; c < 0x10000; ++c) {
      if ((bit(break_class(c)) & kJoining) != 0) of[c >> 6] |= uint64_t{1} << (c & 63);
    }
  }
};
inline const JoiningBits kJoiningBits;

// Whether t[0..n) has a cluster of more than one code point but CR LF.
// Every line asks it: a run of code points is read without a branch for
// each, a code point past the plane counting as one that joins until the
// table says.
template <typename Char>
bool needs_clusters(const Char* t, int32_t n) {
  if (sizeof(Char) == 1) return false;  // Latin-1 has none
  constexpr int32_t kRun = 32;
  for (int32_t i = 0; i < n; i += kRun) {
    const int32_t end = n - i < kRun ? n : i + kRun;
    uint64_t any = 0;
    for (int32_t k = i; k < end; ++k) {
      const uint32_t c = t[k];
      any |= ((kJoiningBits.of[(c >> 6) & 0x3FF] >> (c & 63)) & 1) | (c > 0xFFFF);
    }
    if (any == 0) continue;
    for (int32_t k = i; k < end; ++k) {
      if ((bit(break_class(t[k])) & kJoining) != 0) return true;
    }
  }
  return false;
}

// Whether a cluster boundary lies between code points of the classes
// `before` and `after`, with `pictographic_zwj` telling that the code
// points before end in an Extended_Pictographic code point, extending marks
// and a zero-width joiner, and `odd_indicators` that they end in an odd
// number of regional indicators.
constexpr bool breaks_between(BreakClass before, BreakClass after, bool pictographic_zwj,
                              bool odd_indicators) {
  if (before == kCR && after == kLF) return false;
  if (before == kCR || before == kLF || before == kControl) return true;
  if (after == kCR || after == kLF || after == kControl) return true;
  if (before == kL && (after == kL || after == kV || after == kLV || after == kLVT)) return false;
  if ((before == kLV || before == kV) && (after == kV || after == kT)) return false;
  if ((before == kLVT || before == kT) && after == kT) return false;
  if (after == kExtend || after == kZWJ || after == kSpacingMark) return false;
  if (before == kPrepend) return false;
  if (pictographic_zwj && after == kPictographic) return false;
  if (before == kRegionalIndicator && after == kRegionalIndicator) return !odd_indicators;
  return true;
}

// at[p] for p in 0..n: 1 where a cluster of t[0..n) begins or the text
// ends, 0 inside a cluster. Throws std::bad_alloc.
template <typename Char>
void find_boundaries(const Char* t, int32_t n, std::vector<uint8_t>& at) {
  at.assign(static_cast<size_t>(n) + 1, 1);
  if (n == 0) return;
  enum { kNone, kPicture, kPictureZwj } emoji = kNone;
  bool odd_indicators = false;
  BreakClass before = break_class(t[0]);
  for (int32_t i = 1; i < n; ++i) {
    // What the code points up to t[i - 1] end in.
    if (before == kPictographic) {
      emoji = kPicture;
    } else if (before == kZWJ && emoji == kPicture) {
      emoji = kPictureZwj;
    } else if (!(before == kExtend && emoji == kPicture)) {
      emoji = kNone;
    }
    odd_indicators = before == kRegionalIndicator && !odd_indicators;
    const BreakClass after = break_class(t[i]);
    at[static_cast<size_t>(i)] =
        breaks_between(before, after, emoji == kPictureZwj, odd_indicators);
    before = after;
  }
}

}  // namespace grapheme
}  // namespace kavro
