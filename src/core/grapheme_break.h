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

#include <cstdint>
#include <vector>

#include "core/grapheme_table.h"
#include "core/platform.h"

namespace kavro {
namespace grapheme {

KAVRO_ALWAYS_INLINE BreakClass break_class(uint32_t c) {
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
// No code point below U+0300 is of those classes.
constexpr uint32_t kFirstJoining = 0x300;

// Whether c never begins a cluster after a letter, a digit or a mark: a
// combining mark, a variation selector, a skin tone, a zero-width joiner.
KAVRO_ALWAYS_INLINE bool extends(uint32_t c) {
  return c >= kFirstJoining && (bit(break_class(c)) & kExtending) != 0;
}

// Whether t[0..n) has a cluster of more than one code point but CR LF.
template <typename Char>
bool needs_clusters(const Char* t, int32_t n) {
  if (sizeof(Char) == 1) return false;  // Latin-1 has none
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t c = t[i];
    if (c >= kFirstJoining && (bit(break_class(c)) & kJoining) != 0) return true;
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
