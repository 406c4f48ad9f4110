// The rules of kavro.segment, natively: the runs that are cut out of a text
// before the rest goes to cut (Latin letters and digits, numbers with their
// units, years in Chinese numerals, repeated marks, white space), and what
// becomes of the pieces in between. kavro/text.py holds the same rules as
// regular expressions; that version is the model these follow exactly, and
// the tests compare the two.
//
// Use divide_by_rules for any text; it reads code points only and runs no
// Python code, with or without the GIL. The character classes are those of
// Python's re module for str patterns (\w, \s), from the interpreter's own
// Unicode database.
#pragma once

#include <cstdint>

#include "core/char_classes.h"
#include "core/grapheme_break.h"
#include "core/ideograph_range.h"
#include "core/platform.h"
#include "core/word_chars.h"

namespace kavro {
namespace rules {

inline bool is_digit(CodePoint c) { return (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19); }
inline bool is_letter(CodePoint c) {
  // Most of what is asked lies between the two groups (the marks of CJK
  // text): out at once.
  if (c > 0x24F) return (c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}
// 零 and 一 to 九. Inline: the scan asks it of most ideographs.
KAVRO_ALWAYS_INLINE bool is_chinese_digit(CodePoint c) {
  return c == 0x4E00 || c == 0x4E03 || c == 0x4E09 || c == 0x4E5D || c == 0x4E8C || c == 0x4E94 ||
         c == 0x516B || c == 0x516D || c == 0x56DB || c == 0x96F6;
}
// The numerals of a year: the Chinese digits and two zeros, 〇 and ○.
inline bool is_year_numeral(CodePoint c) {
  return c == 0x3007 || c == 0x25CB || is_chinese_digit(c);
}
// The ideographs that the scan passes over: those that cut segments, but
// the Chinese digits.
inline bool is_plain_ideograph(CodePoint c) {
  if (!is_segmented_ideograph(c)) return false;
  // The digits lie at U+4E00 to U+56DB, and 零 at U+96F6.
  if (c > 0x56DB) return c != 0x96F6;
  return !is_chinese_digit(c);
}
inline bool is_space(CodePoint c) { return is_white_space(c); }
inline bool is_word(CodePoint c) { return c == '_' || is_alnum(c); }
// A mark that a run of its own repeats is one word: not ASCII, no word
// character, no space.
inline bool is_repeatable_mark(CodePoint c) { return c > 0x7F && !is_word(c) && !is_space(c); }

// What divide_by_rules's scan makes of a code point: one of these for each,
// in the order the scan asks (the classes do not overlap).
enum ScanClass : uint8_t {
  kScanOther = 0,
  kScanIdeograph = 1,  // is_plain_ideograph
  kScanRun = 2,        // is_letter or is_digit: a run of them begins
  kScanYear = 3,       // is_year_numeral
  kScanSpace = 4,      // is_space
};
inline ScanClass scan_class_of(CodePoint c) {
  if (is_plain_ideograph(c)) return kScanIdeograph;
  if (is_letter(c) || is_digit(c)) return kScanRun;
  if (is_year_numeral(c)) return kScanYear;
  if (is_space(c)) return kScanSpace;
  return kScanOther;
}
// The classes of the Basic Multilingual Plane, worked out once when the
// module is loaded, so that the scan asks one table for most code points.
struct ScanTable {
  uint8_t of[0x10000];
  ScanTable() {
    for (CodePoint c = 0; c < 0x10000; ++c) of[c] = scan_class_of(c);
  }
};
inline const ScanTable kScanTable;
template <typename Char>
KAVRO_ALWAYS_INLINE ScanClass scan_class(Char c) {
  if (sizeof(Char) < 4 || c < 0x10000) return static_cast<ScanClass>(kScanTable.of[c]);
  return scan_class_of(c);
}

// A percent or per-mille sign, or a unit of date or time but 年.
inline bool is_unit_after_number(CodePoint c) {
  return c == '%' || c == 0xFF05 || c == 0x2030 || word_chars::holds(word_chars::kTimeUnits, c);
}
constexpr CodePoint kYear = 0x5E74;    // 年
constexpr CodePoint kDecade = 0x4EE3;  // 代

inline bool is_ascii_digit(CodePoint c) { return c >= '0' && c <= '9'; }
inline bool is_wide_digit(CodePoint c) { return c >= 0xFF10 && c <= 0xFF19; }

// The end of a number with thousands separators at i: one to three digits,
// then groups of a separator and three digits, not followed by a digit
// (16,250; 1,234,567). The digits are all ASCII, with ',' between them, or
// all full-width, with ',' or '，'. When the last group is followed by a
// digit the groups before it are the number (1,234,5678 gives 1,234).
// Returns i when there is none.
template <typename Char>
int32_t grouped_number_end(const Char* t, int32_t n, int32_t i) {
  const bool wide = is_wide_digit(t[i]);
  const auto digit = [&](int32_t k) {
    return k < n && (wide ? is_wide_digit(t[k]) : is_ascii_digit(t[k]));
  };
  const auto separator = [&](int32_t k) {
    return k < n && (t[k] == ',' || (wide && t[k] == 0xFF0C));
  };
  int32_t j = i;
  while (j - i < 3 && digit(j)) ++j;
  if (j == i || digit(j)) return i;
  int32_t last = -1, before_last = -1;
  while (separator(j) && digit(j + 1) && digit(j + 2) && digit(j + 3)) {
    before_last = last;
    last = j + 4;
    j = last;
  }
  if (last < 0) return i;
  if (last < n && is_digit(t[last])) return before_last < 0 ? i : before_last;
  return last;
}

// The end of the run of Latin letters and digits that starts at i, with
// the marks that extend their clusters (grapheme::extends: café with its
// accent apart): a number that begins the run or follows letters or marks
// may have thousands separators (grouped_number_end), decimal points
// between digits stay inside; after a digit come the numerals 万 and 亿,
// then a percent or per-mille sign or a unit of date or time (年 but before
// 代).
template <typename Char>
int32_t run_end(const Char* t, int32_t n, int32_t i) {
  int32_t j = i;
  while (j < n) {
    const CodePoint c = t[j];
    if (is_letter(c)) {
      ++j;
    } else if (is_digit(c)) {
      if (j == i || !(is_digit(t[j - 1]) || t[j - 1] == '.' || t[j - 1] == 0xFF0E)) {
        const int32_t end = grouped_number_end(t, n, j);
        j = end > j ? end : j + 1;
      } else {
        ++j;
      }
    } else if ((c == '.' || c == 0xFF0E) && j > i && is_digit(t[j - 1]) && j + 1 < n &&
               is_digit(t[j + 1])) {
      ++j;
    } else if (grapheme::extends(c)) {
      ++j;
    } else {
      break;
    }
  }
  if (!is_digit(t[j - 1])) return j;
  while (j < n && word_chars::holds(word_chars::kDigitNumerals, t[j])) ++j;
  if (j < n) {
    const CodePoint c = t[j];
    if (c == kYear) {
      if (!(j + 1 < n && t[j + 1] == kDecade)) ++j;
    } else if (is_unit_after_number(c)) {
      ++j;
    }
  }
  return j;
}

// The end of a year in Chinese numerals at i (three or more numerals, then
// 年 but not 年代), or i when there is none.
template <typename Char>
int32_t year_end(const Char* t, int32_t n, int32_t i) {
  int32_t j = i;
  while (j < n && is_year_numeral(t[j])) ++j;
  if (j - i < 3 || j >= n || t[j] != kYear) return i;
  if (j + 1 < n && t[j + 1] == kDecade) return i;
  return j + 1;
}

// Divides t[0..n) as segment does: word(start, end) for each run cut out
// (white space gives none), piece(start, end) for each non-empty piece
// between them, in text order. Returns false as soon as a callback does.
template <typename Char, typename Word, typename Piece>
bool divide_by_rules(const Char* t, int32_t n, Word&& word, Piece&& piece) {
  int32_t pending = 0;  // where the piece before the next run starts
  const auto cut_out = [&](int32_t start, int32_t end, bool is_word_run) {
    if (start > pending && !piece(pending, start)) return false;
    pending = end;
    return !is_word_run || word(start, end);
  };
  int32_t i = 0;
  while (i < n) {
    const CodePoint c = t[i];
    switch (scan_class(t[i])) {
      case kScanIdeograph:
        // Stays in the piece; passed over whole.
        do ++i;
        while (i < n && scan_class(t[i]) == kScanIdeograph);
        continue;
      case kScanRun: {
        const int32_t end = run_end(t, n, i);
        if (!cut_out(i, end, true)) return false;
        i = end;
        continue;
      }
      case kScanYear: {
        const int32_t end = year_end(t, n, i);
        if (end > i) {
          if (!cut_out(i, end, true)) return false;
          i = end;
          continue;
        }
        break;  // ○ is also a mark that may repeat.
      }
      case kScanSpace: {
        int32_t end = i + 1;
        while (end < n && scan_class(t[end]) == kScanSpace) ++end;
        if (!cut_out(i, end, false)) return false;
        i = end;
        continue;
      }
      case kScanOther:
        break;
    }
    if (i + 1 < n && t[i + 1] == c && is_repeatable_mark(c)) {
      int32_t end = i + 2;
      while (end < n && t[end] == c) ++end;
      if (!cut_out(i, end, true)) return false;
      i = end;
      continue;
    }
    ++i;
  }
  return n <= pending || piece(pending, n);
}

// Whether t[from..to) holds an ideograph that cut segments.
template <typename Char>
bool holds_ideograph(const Char* t, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    if (is_segmented_ideograph(t[i])) return true;
  }
  return false;
}

// The words of a piece without an ideograph: each run of word characters
// with the marks that extend their clusters, and each other character that
// is no space on its own.
template <typename Char, typename Word>
bool split_into_runs_and_marks(const Char* t, int32_t from, int32_t to, Word&& word) {
  int32_t i = from;
  while (i < to) {
    if (is_word(t[i])) {
      int32_t end = i + 1;
      while (end < to && (is_word(t[end]) || grapheme::extends(t[end]))) ++end;
      if (!word(i, end)) return false;
      i = end;
    } else {
      if (!is_space(t[i]) && !word(i, i + 1)) return false;
      ++i;
    }
  }
  return true;
}

// What a piece between the runs becomes, as segment makes it: without an
// ideograph, its runs and marks; in "max" and "search" (all_mode false),
// cut(piece); in "all", its marks one word each and cut(part) of each part
// between them that holds an ideograph (the other parts' runs as words).
template <typename Char, typename Word, typename Cut>
bool piece_words(const Char* t, int32_t from, int32_t to, bool all_mode, Word&& word, Cut&& cut) {
  if (!holds_ideograph(t, from, to)) return split_into_runs_and_marks(t, from, to, word);
  if (!all_mode) return cut(from, to);
  int32_t part = from;
  const auto part_words = [&](int32_t end) {
    if (holds_ideograph(t, part, end)) return cut(part, end);
    return split_into_runs_and_marks(t, part, end, word);
  };
  for (int32_t i = from; i < to; ++i) {
    if (is_word(t[i]) || is_space(t[i])) continue;
    if (!part_words(i) || !word(i, i + 1)) return false;
    part = i + 1;
  }
  return part_words(to);
}

}  // namespace rules
}  // namespace kavro
