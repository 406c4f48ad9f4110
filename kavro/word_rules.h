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
//    姜春云);
// 4. foreign names: a run of two or more single-character words, each a
//    character of transliterations, is one word (列 夏 格 -> 列夏格).
//
// Use join_unknown_words on the words of one cut, whatever holds them: it
// reads their code points through an accessor and runs no Python code.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "word_chars.h"

namespace kavro {
namespace rules {

// Words [first, last) of a cut's list, joined; `length` is their code
// points in all.
struct WordGroup {
  size_t first, last;
  int64_t length;
};

// The joins' scratch, kept between calls so that they allocate seldom.
struct JoinScratch {
  std::vector<WordGroup> groups, other;
};

// `Words` tells of a cut's list of words: size(), length(i) and at(i, k),
// code point k of word i.
template <typename Words>
class UnknownWordJoiner {
 public:
  UnknownWordJoiner(const Words& words, std::vector<WordGroup>& other) : words_(words), b_(other) {}

  // The groups of the words after the rules, in order, in `out`.
  void join(std::vector<WordGroup>& out) {
    std::vector<WordGroup>& a = out;
    a.clear();
    for (size_t i = 0; i < words_.size(); ++i) {
      a.push_back({i, i + 1, static_cast<int64_t>(words_.length(i))});
    }
    numbers(a, b_);
    dates(b_, a);
    names(a, b_);
    foreign_names(b_, a);
  }

 private:
  static constexpr Py_UCS4 kOrdinal = 0x7B2C;  // 第

  // Calls f(c) for each code point of g after the first `skip`, until f
  // returns false; returns whether it never did.
  template <typename F>
  bool each(const WordGroup& g, int64_t skip, F&& f) const {
    for (size_t i = g.first; i < g.last; ++i) {
      const int64_t n = static_cast<int64_t>(words_.length(i));
      for (int64_t k = 0; k < n; ++k) {
        if (skip > 0) {
          --skip;
          continue;
        }
        if (!f(words_.at(i, k))) return false;
      }
    }
    return true;
  }
  Py_UCS4 first(const WordGroup& g) const {
    Py_UCS4 c = 0;
    each(g, 0, [&](Py_UCS4 x) {
      c = x;
      return false;
    });
    return c;
  }
  bool numeral_after(const WordGroup& g, int64_t skip) const {
    return each(g, skip, [](Py_UCS4 c) { return word_chars::holds(word_chars::kNumerals, c); });
  }
  static void merge(WordGroup& into, const WordGroup& g) {
    into.last = g.last;
    into.length += g.length;
  }
  bool one_of(const WordGroup& g, bool (*in)(Py_UCS4)) const {
    return g.length == 1 && in(first(g));
  }

  void numbers(const std::vector<WordGroup>& in, std::vector<WordGroup>& out) const {
    out.clear();
    for (const WordGroup& g : in) {
      if (!out.empty() && numeral_after(g, 0)) {
        const WordGroup& before = out.back();
        const bool ordinal = before.length > 0 && first(before) == kOrdinal;
        const int64_t skip = ordinal ? 1 : 0;
        if ((ordinal && before.length == 1) ||
            (before.length > skip && numeral_after(before, skip))) {
          merge(out.back(), g);
          continue;
        }
      }
      out.push_back(g);
    }
  }

  void dates(const std::vector<WordGroup>& in, std::vector<WordGroup>& out) const {
    out.clear();
    for (const WordGroup& g : in) {
      if (!out.empty() && one_of(g, is_date_unit) && out.back().length > 1 &&
          numeral_after(out.back(), 0)) {
        merge(out.back(), g);
      } else {
        out.push_back(g);
      }
    }
  }

  bool given(const WordGroup& g) const { return one_of(g, is_given); }

  void names(const std::vector<WordGroup>& in, std::vector<WordGroup>& out) const {
    out.clear();
    const size_t n = in.size();
    size_t i = 0;
    while (i < n) {
      out.push_back(in[i]);
      if (one_of(in[i], is_surname) && i + 1 < n && given(in[i + 1])) {
        const size_t size = i + 2 < n && given(in[i + 2]) ? 3 : 2;
        for (size_t k = 1; k < size; ++k) merge(out.back(), in[i + k]);
        i += size;
        continue;
      }
      ++i;
    }
  }

  void foreign_names(const std::vector<WordGroup>& in, std::vector<WordGroup>& out) const {
    out.clear();
    size_t run = 0;  // the run's groups at the end of out
    for (const WordGroup& g : in) {
      if (one_of(g, is_foreign)) {
        out.push_back(g);
        ++run;
        continue;
      }
      close(out, run);
      out.push_back(g);
    }
    close(out, run);
  }
  static void close(std::vector<WordGroup>& out, size_t& run) {
    if (run >= 2) {
      const size_t start = out.size() - run;
      for (size_t k = start + 1; k < out.size(); ++k) merge(out[start], out[k]);
      out.resize(start + 1);
    }
    run = 0;
  }

  static bool is_date_unit(Py_UCS4 c) { return word_chars::holds(word_chars::kDateUnits, c); }
  static bool is_surname(Py_UCS4 c) { return word_chars::holds(word_chars::kSurnames, c); }
  static bool is_foreign(Py_UCS4 c) { return word_chars::holds(word_chars::kForeign, c); }
  static bool is_given(Py_UCS4 c) {
    return c >= 0x4E00 && c <= 0x9FFF && !word_chars::holds(word_chars::kNotGiven, c);
  }

  const Words& words_;
  std::vector<WordGroup>& b_;
};

// Joins the words of one cut by the rules above: emit(first, last) for each
// word that comes out, words [first, last) of the cut's, in order, while
// it returns true. Throws std::bad_alloc.
template <typename Words, typename Emit>
bool join_unknown_words(const Words& words, JoinScratch& scratch, Emit&& emit) {
  UnknownWordJoiner<Words> joiner(words, scratch.other);
  joiner.join(scratch.groups);
  for (const WordGroup& g : scratch.groups) {
    if (!emit(g.first, g.last)) return false;
  }
  return true;
}

}  // namespace rules
}  // namespace kavro
