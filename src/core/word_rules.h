// segment's rules for words that no dictionary lists: runs of the words
// that one cut gave for a piece of text (its best route, "max") joined
// into one word. kavro/text.py's _join_unknown is the model these follow
// exactly; the tests compare the two. In order, each pass over what the
// one before left:
//
// 1. numbers: a word made only of Chinese numerals joins the word before it
//    when that one is 第 or made only of numerals, perhaps after a leading
//    第 (二十 一 -> 二十一, 第 三十二 -> 第三十二);
// 2. dates: 年, 月 or 日 joins a number of two or more numerals before it
//    (三十一 日 -> 三十一日);
// 3. names: a common surname that came out alone joins the one or two
//    single-ideograph words after it that are no function word (姜 春 云 ->
//    姜春云), unless the dictionary holds it as one of its commonest words
//    (is_common_word: 和, 於, 时 are far more often function words);
// 4. foreign names: a run of two or more single-character words, each a
//    character of transliterations, is one word (列 夏 格 -> 列夏格).
//
// Use join_unknown_words on the words of one cut, whatever holds them: it
// reads their code points through an accessor and runs no Python code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/platform.h"
#include "core/text_span.h"
#include "core/word_chars.h"

namespace kavro {
namespace rules {

// What the rules ask of a word (or of words joined), as bits.
constexpr uint8_t kNumeral = 1;       // made only of Chinese numerals (or empty)
constexpr uint8_t kTakesNumeral = 2;  // 第, or numerals perhaps after 第: a numeral joins it
constexpr uint8_t kDateUnit = 4;      // 年, 月 or 日 alone
constexpr uint8_t kSurname = 8;       // a common surname alone
constexpr uint8_t kGiven = 16;        // an ideograph alone that is no function word
constexpr uint8_t kForeign = 32;      // a character of transliterations alone
constexpr uint8_t kOfNumbers = kNumeral | kTakesNumeral;

// The classes of the characters U+4E00..U+9FFF (the numerals outside it,
// 〇 and ○, are looked at apart), made once from the tables.
class CharClasses {
 public:
  static const CharClasses& get() { return classes_; }
  // kNumeral, kDateUnit, kSurname, kGiven and kForeign of c as a word.
  KAVRO_ALWAYS_INLINE uint8_t of(CodePoint c) const {
    if (c >= kFirst && c <= kLast) return bits_[c - kFirst];
    return c == 0x3007 || c == 0x25CB ? kNumeral : 0;
  }

 private:
  static constexpr CodePoint kFirst = 0x4E00, kLast = 0x9FFF;
  CharClasses() {
    for (CodePoint c = kFirst; c <= kLast; ++c) bits_[c - kFirst] = kGiven;
    const auto mark = [&](const auto& table, uint8_t bit) {
      for (uint32_t c : table) {
        if (c >= kFirst && c <= kLast) bits_[c - kFirst] |= bit;
      }
    };
    mark(word_chars::kNumerals, kNumeral);
    mark(word_chars::kDateUnits, kDateUnit);
    mark(word_chars::kSurnames, kSurname);
    mark(word_chars::kForeign, kForeign);
    for (uint32_t c : word_chars::kNotGiven) {
      if (c >= kFirst && c <= kLast) bits_[c - kFirst] &= static_cast<uint8_t>(~kGiven);
    }
  }
  uint8_t bits_[kLast - kFirst + 1];
  static const CharClasses classes_;
};
inline const CharClasses CharClasses::classes_;

// Whether a word of ln F `log_frequency` (0 for a frequency of 1 or less)
// is one of the dictionary's commonest, at least once in 1000 words
// (kavro.text.COMMON_WORD_SHARE), against `log_total`, the single
// precision ln of the total: such a surname is none to the names rule.
constexpr double kLnCommonWordShare = 6.907755278982137;  // ln 1000
inline bool is_common_word(double log_frequency, double log_total) {
  return log_frequency > 0.0 && log_frequency >= log_total - kLnCommonWordShare;
}
// `classes` without kSurname when the word is common (is_common_word).
inline uint8_t unless_common_surname(uint8_t classes, double log_frequency, double log_total) {
  if (is_common_word(log_frequency, log_total)) classes &= static_cast<uint8_t>(~kSurname);
  return classes;
}

// Words [first, last) of a cut's list, joined, and their classes.
struct WordGroup {
  uint32_t first, last;
  int32_t length;
  uint8_t classes;
};

// A word of a cut read off an index: t[from..to), its index node or 0,
// and its classes.
struct CutWord {
  int32_t from, to;
  uint32_t node;
  uint8_t classes;
};

// The joins' scratch, kept between calls so that they allocate seldom: the
// words of a cut held for the joins, and the groups.
struct JoinScratch {
  std::vector<CutWord> held;
  std::vector<WordGroup> groups;
};

// The classes of a word of n code points, code point k being at(k).
template <typename At>
KAVRO_ALWAYS_INLINE uint8_t word_classes(int64_t n, const At& at) {
  const CharClasses& chars = CharClasses::get();
  if (n == 0) return kNumeral;
  const CodePoint c = at(0);
  const uint8_t first = chars.of(c);
  if (n == 1) {
    if (c == word_chars::kOrdinal) return kTakesNumeral;
    return (first & kNumeral) ? static_cast<uint8_t>(first | kTakesNumeral) : first;
  }
  if (!(first & kNumeral) && c != word_chars::kOrdinal) return 0;
  for (int64_t k = 1; k < n; ++k) {
    if (!(chars.of(at(k)) & kNumeral)) return 0;
  }
  return c == word_chars::kOrdinal ? kTakesNumeral : kOfNumbers;
}

// A word whose classes are none (most words of two or more ideographs)
// takes part in no join, and no join reaches over it: the words on either
// side of it may be joined apart, as if each run were a cut of its own.
constexpr uint8_t kJoinsNothing = 0;
// The classes by which a word may join the word after it: a numeral or 第
// takes a numeral, a number takes a date unit, a surname takes a given
// name, a character of transliterations takes another. A date unit and a
// given name join only the word before them. So a word without these
// classes, after words that all went out as they are, joins neither
// neighbour, and no join reaches over it: it goes out as it is too.
constexpr uint8_t kJoinsAfter = kNumeral | kTakesNumeral | kSurname | kForeign;

// `Words` tells of a cut's list of words: size(), length(i) and
// classes(i), those of word i (word_classes, without kSurname for the
// dictionary's commonest words). Each pass works in place: it
// writes the groups it leaves over those it read.
template <typename Words>
class UnknownWordJoiner {
 public:
  explicit UnknownWordJoiner(const Words& words) : words_(words) {}

  // The groups of the words after the rules, in order, in `g`.
  void join(std::vector<WordGroup>& g) const {
    g.clear();
    uint8_t seen = 0;
    for (size_t i = 0; i < words_.size(); ++i) {
      const uint8_t classes = words_.classes(i);
      seen |= classes;
      g.push_back({static_cast<uint32_t>(i), static_cast<uint32_t>(i + 1),
                   static_cast<int32_t>(words_.length(i)), classes});
    }
    // Most cuts have little or nothing to join.
    if (seen & kNumeral) {
      numbers(g);
      if (seen & kDateUnit) dates(g);
    }
    if (seen & kSurname) names(g);
    if (seen & kForeign) foreign_names(g);
  }

 private:
  // Joined, the words keep only what a number before a numeral is.
  static void merge(WordGroup& into, const WordGroup& g) {
    into.last = g.last;
    into.length += g.length;
    into.classes &= kOfNumbers;
  }

  static void numbers(std::vector<WordGroup>& g) {
    size_t out = 0;
    for (size_t i = 0; i < g.size(); ++i) {
      if (out > 0 && (g[i].classes & kNumeral) && (g[out - 1].classes & kTakesNumeral)) {
        merge(g[out - 1], g[i]);
      } else {
        g[out++] = g[i];
      }
    }
    g.resize(out);
  }

  static void dates(std::vector<WordGroup>& g) {
    size_t out = 0;
    for (size_t i = 0; i < g.size(); ++i) {
      WordGroup& before = g[out > 0 ? out - 1 : 0];
      if (out > 0 && (g[i].classes & kDateUnit) && before.length > 1 &&
          (before.classes & kNumeral)) {
        merge(before, g[i]);
        before.classes = 0;
      } else {
        g[out++] = g[i];
      }
    }
    g.resize(out);
  }

  static void names(std::vector<WordGroup>& g) {
    const size_t n = g.size();
    size_t out = 0;
    size_t i = 0;
    while (i < n) {
      const WordGroup w = g[i];
      g[out] = w;
      if ((w.classes & kSurname) && i + 1 < n && (g[i + 1].classes & kGiven)) {
        const size_t size = i + 2 < n && (g[i + 2].classes & kGiven) ? 3 : 2;
        for (size_t k = 1; k < size; ++k) merge(g[out], g[i + k]);
        g[out].classes = 0;
        i += size;
      } else {
        ++i;
      }
      ++out;
    }
    g.resize(out);
  }

  static void foreign_names(std::vector<WordGroup>& g) {
    size_t out = 0;
    size_t run = 0;  // the run's groups at the end of those left
    const auto close = [&]() {
      if (run >= 2) {
        const size_t start = out - run;
        for (size_t k = start + 1; k < out; ++k) merge(g[start], g[k]);
        out = start + 1;
      }
      run = 0;
    };
    for (size_t i = 0; i < g.size(); ++i) {
      const WordGroup w = g[i];
      if (w.classes & kForeign) {
        g[out++] = w;
        ++run;
        continue;
      }
      close();
      g[out++] = w;
    }
    close();
    g.resize(out);
  }

  const Words& words_;
};

// Joins the words of one cut by the rules above: emit(first, last) for each
// word that comes out, words [first, last) of the cut's, in order, while
// it returns true. Throws std::bad_alloc.
template <typename Words, typename Emit>
bool join_unknown_words(const Words& words, JoinScratch& scratch, Emit&& emit) {
  // Most cuts have no two words in a row that a rule joins: those come out
  // as they are.
  uint8_t before = 0;
  int64_t before_length = 0;
  bool joins = false;
  const size_t n = words.size();
  for (size_t i = 0; i < n && !joins; ++i) {
    const uint8_t classes = words.classes(i);
    joins = ((before & kTakesNumeral) && (classes & kNumeral)) ||
            ((before & kSurname) && (classes & kGiven)) ||
            ((before & kForeign) && (classes & kForeign)) ||
            ((before & kNumeral) && before_length > 1 && (classes & kDateUnit));
    before = classes;
    before_length = static_cast<int64_t>(words.length(i));
  }
  if (!joins) {
    for (size_t i = 0; i < n; ++i) {
      if (!emit(i, i + 1)) return false;
    }
    return true;
  }
  UnknownWordJoiner<Words>(words).join(scratch.groups);
  for (const WordGroup& g : scratch.groups) {
    if (!emit(g.first, g.last)) return false;
  }
  return true;
}

}  // namespace rules
}  // namespace kavro
