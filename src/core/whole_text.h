// Whole texts segmented with no Python code and no GIL: lines in, output
// text out, the words read off a dictionary index.
//
// Use it while the index describes the mapping whose words are wanted and
// `log` is math.log with a positive total: it gives the words that cut
// (plain) or kavro.segment would give, line by line, joined by a separator
// or as JSON lists. Whoever calls it holds the index (HeldIndex) and the
// text for the whole call; nothing here touches a Python object, so the
// GIL may be released around it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/char_classes.h"
#include "core/cluster_words.h"
#include "core/cut_mode.h"
#include "core/dictionary_index.h"
#include "core/grapheme_break.h"
#include "core/ideograph_range.h"
#include "core/index_walk.h"
#include "core/lost_ideographs.h"
#include "core/platform.h"
#include "core/route.h"
#include "core/segment_rules.h"
#include "core/span_units.h"
#include "core/word_rules.h"

namespace kavro {

struct OutputFormat {
  CutMode mode = CutMode::max;
  bool plain = false;                           // cut's words alone, without segment's rules
  bool json = false;                            // each line a JSON list of its words
  bool offsets = false;                         // each word with its span in its line
  SpanUnit offset_unit = SpanUnit::code_point;  // what the spans count
  std::string separator;                        // between words, UTF-8, when not json
};

// Where a text given as UTF-8 lies in its lines: its first line may go on
// a line begun in a text before it, and its last may go on in the next.
// A long line comes in such pieces, cut where no word and no rule reaches
// across (line_pieces.h): each piece segmented alone gives the words of the
// whole line. The part of the line before a piece wrote a word (a piece
// begins after one), so that the piece's first word has a separator before
// it.
struct LinePiece {
  // The units of the spans (OutputFormat::offset_unit) of the first line
  // that come before the text, or -1 when the text begins a line.
  int64_t offset = -1;
  // The last line goes on after the text: it has no line end written and
  // is not counted.
  bool open = false;
};

// What became of a text given as UTF-8.
struct Utf8Outcome {
  int64_t lines = 0;  // the lines segmented and written
  // Where the line with invalid UTF-8 starts (it and what follows are not
  // segmented), or -1.
  int64_t bad_line_at = -1;
  // A line longer than cut's positions allow (2^31 - 1 code points): it
  // and what follows are not segmented.
  bool too_long = false;
};

// The words of lines, read off an index, handed to a sink:
// sink.word(t, from, to, node) for each word t[from..to) in order, with
// the word's index node where the index told it (0 for the words that the
// rules or the division give).
template <typename Sink>
class WordWalker {
 public:
  // `log_total` is the widened single-precision ln of the total, as the
  // cuts take it.
  // `route` is the walks' scratch, which no other walk may use meanwhile.
  // `join` is the scratch of the rules that join a cut's words, likewise.
  WordWalker(const DictionaryIndex& index, double log_total, CutMode mode, bool plain, Sink& sink,
             Route& route, rules::JoinScratch& join)
      : index_(index),
        log_total_(log_total),
        mode_(mode),
        plain_(plain),
        sink_(sink),
        route_(route),
        join_(join),
        held_(join.held) {}

  // The words of one line: cut's alone (plain), or segment's. Segment's
  // walk may stop at the end of the first run that the rules cut out as a
  // word at or past `stop_after`, a place where the line may be cut
  // (line_pieces.h): returns where the walk stopped, n when it did not.
  // Throws std::bad_alloc.
  template <typename Char>
  int32_t line(const Char* t, int32_t n, int32_t stop_after = INT32_MAX) {
    if (plain_) {
      cut(t, 0, n, mode_);
      return n;
    }
    if constexpr (!IsClusterWords<Sink>::value) {
      if (grapheme::needs_clusters(t, n)) return clustered_line(t, n, stop_after);
    }
    const auto word = [&](int32_t from, int32_t to) {
      sink_.word(t, from, to, 0);
      return true;
    };
    int32_t stopped = n;
    const auto run = [&](int32_t from, int32_t to) {
      sink_.word(t, from, to, 0);
      // The scan starts afresh after a run: the rest is a line of its own.
      if (to < stop_after || !may_stop_at(sink_, to)) return true;
      stopped = to;
      return false;
    };
    const auto cut_piece = [&](int32_t from, int32_t to) {
      if (mode_ != CutMode::max) {
        // The words come in order by start: the lost ideographs go out
        // between them.
        lost_.begin(from);
        tracking_ = true;
        cut(t, from, to, mode_);
        tracking_ = false;
        lost_before(t, to);
        return true;
      }
      // The best route's words joined by the rules for words that no
      // dictionary lists, as they come.
      held_.clear();
      holding_ = true;
      cut(t, from, to, mode_);
      holding_ = false;
      release_held(t);
      return true;
    };
    rules::divide_by_rules(t, n, run, [&](int32_t from, int32_t to) {
      return rules::piece_words(t, from, to, mode_ == CutMode::all, word, cut_piece);
    });
    return stopped;
  }

 private:
  // A line with grapheme clusters: its words with none cut.
  template <typename Char>
  KAVRO_NOINLINE int32_t clustered_line(const Char* t, int32_t n, int32_t stop_after) {
    grapheme::find_boundaries(t, n, boundaries_);
    ClusterWords<Sink> words(sink_, boundaries_, mode_);
    WordWalker<ClusterWords<Sink>> walker(index_, log_total_, mode_, false, words, route_, join_);
    const int32_t stopped = walker.line(t, n, stop_after);
    words.finish(t);
    return stopped;
  }

  using HeldWord = rules::CutWord;
  // The held words as the joins read them.
  struct HeldWords {
    const std::vector<HeldWord>& words;
    size_t size() const { return words.size(); }
    int32_t length(size_t i) const { return words[i].to - words[i].from; }
    uint8_t classes(size_t i) const { return words[i].classes; }
  };

  // In "all" and "search", the ideographs of the piece before `end` that no
  // word covers, each a word of its own (lost_ideographs.h).
  template <typename Char>
  void lost_before(const Char* t, int32_t end) {
    lost_.lost(
        end, [t](ptrdiff_t p) { return t[p]; },
        [&](ptrdiff_t p) {
          sink_.word(t, static_cast<int32_t>(p), static_cast<int32_t>(p) + 1, 0);
          return true;
        });
  }

  // A word of a cut: to the sink (after the lost ideographs before it),
  // or held for the joins of the best route's words. A word goes out at
  // once when it joins nothing, after what the rules make of the words held
  // before it; and when none is held and it joins no word after it.
  template <typename Char>
  KAVRO_ALWAYS_INLINE void emit(const Char* t, int32_t from, int32_t to, uint32_t node) {
    if (holding_) {
      uint8_t classes =
          rules::word_classes(to - from, [&](int64_t k) { return CodePoint{t[from + k]}; });
      if (classes & rules::kSurname) classes = surname_classes(classes, node);
      if (classes == rules::kJoinsNothing) {
        if (!held_.empty()) release_held(t);
      } else if (!held_.empty() || (classes & rules::kJoinsAfter) != 0) {
        hold(from, to, node, classes);
        return;
      }
    } else if (tracking_) {
      track(t, from, to);
    }
    sink_.word(t, from, to, node);
  }
  // The rarer steps of emit, apart, so that its common one stays small
  // where it is inlined.
  KAVRO_NOINLINE uint8_t surname_classes(uint8_t classes, uint32_t node) const {
    const double log_frequency = node != 0 ? index_.log_frequency(node) : 0.0;
    return rules::unless_common_surname(classes, log_frequency, log_total_);
  }
  KAVRO_NOINLINE void hold(int32_t from, int32_t to, uint32_t node, uint8_t classes) {
    held_.push_back({from, to, node, classes});
  }
  template <typename Char>
  KAVRO_NOINLINE void track(const Char* t, int32_t from, int32_t to) {
    lost_before(t, from);
    lost_.word(to);
  }

  // The held words to the sink, joined by the rules for words that no
  // dictionary lists.
  template <typename Char>
  KAVRO_NOINLINE KAVRO_FLATTEN void release_held(const Char* t) {
    if (held_.empty()) return;
    if (held_.size() == 1) {
      sink_.word(t, held_[0].from, held_[0].to, held_[0].node);
    } else {
      const HeldWords words{held_};
      rules::join_unknown_words(words, join_, [&](size_t first, size_t last) {
        const HeldWord& w = held_[first];
        if (last - first == 1) {
          sink_.word(t, w.from, w.to, w.node);
        } else {
          sink_.word(t, w.from, held_[last - 1].to, 0);
        }
        return true;
      });
    }
    held_.clear();
  }

  // cut(t[from..to), mode): the text divided at the separators; each piece
  // with an ideograph cut as a block, each other piece whole unless it is
  // white space only.
  template <typename Char>
  void cut(const Char* t, int32_t from, int32_t to, CutMode mode) {
    const auto piece = [&](int32_t a, int32_t b) {
      if (holds_segmented_ideograph(t, a, b)) {
        block(t, a, b, mode);
        return;
      }
      for (int32_t i = a; i < b; ++i) {
        if (!is_white_space(t[i])) {
          emit(t, a, b, 0);
          return;
        }
      }
    };
    int32_t start = from;
    for (int32_t i = from; i < to; ++i) {
      if (!is_separator(t[i])) continue;
      piece(start, i);
      piece(i, i + 1);
      start = i + 1;
    }
    piece(start, to);
  }

  template <typename Char>
  void block(const Char* t, int32_t from, int32_t to, CutMode mode) {
    if (mode == CutMode::all) {
      all_words(t, from, to);
      return;
    }
    TextSpan view;
    view.width = sizeof(Char);
    view.data = t;
    view.start = from;
    view.length = to - from;
    Pace pace;
    max_prob_cut_with_index(view, index_, log_total_, route_, pace);
    if (mode == CutMode::max) {
      route_words(t, from);
    } else {
      search_words(t, from);
    }
  }

  // The best route's words, as they are. The loop that most words pass
  // through: emit's common step is compiled into it, its rarer ones not.
  template <typename Char>
  KAVRO_FLATTEN void route_words(const Char* t, int32_t from) {
    const Route& route = route_;
    const size_t n = route.starts.size();
    for (size_t i = 0; i < n; ++i) {
      emit(t, from + route.starts[i], from + route.ends[i] + 1, route.nodes[i]);
    }
  }

  // The best route's words in "search": each word of two ideographs or more
  // as every word in it.
  template <typename Char>
  KAVRO_NOINLINE void search_words(const Char* t, int32_t from) {
    const Route& route = route_;
    for (size_t i = 0; i < route.starts.size(); ++i) {
      const int32_t start = from + route.starts[i];
      const int32_t end = from + route.ends[i] + 1;
      const uint32_t node = route.nodes[i];
      if (!holds_segmented_ideograph(t, start, end)) {
        emit(t, start, end, node);
      } else if (end - start == 1) {
        // A word of one ideograph comes out when it is a positive key.
        if (index_.value_class(node) == kPositive) emit(t, start, end, node);
      } else {
        all_words(t, start, end);
      }
    }
  }

  // The positive keys among the fragments of t[from..to), start after
  // start.
  template <typename Char>
  KAVRO_NOINLINE void all_words(const Char* t, int32_t from, int32_t to) {
    Pace pace;
    int32_t at = 0;
    const auto at_start = [&](int32_t k, uint32_t node) {
      at = from + k;
      if (index_.value_class(node) == kPositive) emit(t, at, at + 1, node);
    };
    const auto at_word = [&](int32_t x, uint32_t node) { emit(t, at, from + x + 1, node); };
    if (index_.large()) {
      walk_starts<true>(index_, t + from, to - from, 0, to - from, route_.ahead, pace, at_start,
                        at_word);
    } else {
      walk_starts<false>(index_, t + from, to - from, 0, to - from, route_.ahead, pace, at_start,
                         at_word);
    }
  }

  const DictionaryIndex& index_;
  double log_total_;
  CutMode mode_;
  bool plain_;
  Sink& sink_;
  Route& route_;
  rules::JoinScratch& join_;
  std::vector<HeldWord>& held_;
  bool holding_ = false;
  bool tracking_ = false;  // of the lost ideographs of a piece
  LostIdeographs lost_;
  std::vector<uint8_t> boundaries_;  // of a line's clusters
};

// Output text: the words of each line joined by the separator, or as a
// JSON list, and a line end. The sink writes through a pointer into `out`,
// which it grows ahead in large steps, and cuts it to what was written
// when it goes.
class OutputSink {
 public:
  OutputSink(const OutputFormat& format, std::string& out)
      : format_(format),
        out_(out),
        pos_(out.size()),
        rich_(format.json || format.offsets),
        separator_size_(format.separator.size()),
        separator_char_(format.separator.empty() ? '\0' : format.separator[0]),
        cursor_(format.offset_unit) {}
  ~OutputSink() { out_.resize(pos_); }
  OutputSink(const OutputSink&) = delete;
  OutputSink& operator=(const OutputSink&) = delete;

  // Words joined by the separator, the most of what is written, inline;
  // JSON and spans apart.
  template <typename Char>
  KAVRO_ALWAYS_INLINE void word(const Char* t, int32_t from, int32_t to, uint32_t) {
    if (rich_) {
      rich_word(t, from, to);
      return;
    }
    joined_word(t, from, to);
    first_ = false;
  }
  // The UTF-8 that the code points of the next lines were decoded from:
  // code point k of a line starts at source[byte_at[k]], and byte_at[n] is
  // the line's end; source has source_size bytes from there. Null: the
  // code points are encoded.
  void set_source(const unsigned char* source, size_t source_size, const uint32_t* byte_at) {
    source_ = reinterpret_cast<const char*>(source);
    source_size_ = source_size;
    byte_at_ = byte_at;
  }
  void end_line() {
    if (format_.json) put(first_ ? "[]" : "]");
    put('\n');
    first_ = true;
    line_offset_ = 0;
    cursor_.reset();
  }
  // The next words go on a line that has words, whose first `offset` units
  // of the spans came before: the spans count from the line's start.
  void continue_line(int64_t offset) {
    first_ = false;
    line_offset_ = offset;
    cursor_.reset();
  }

 private:
  // Where the next n bytes go: at least n bytes of room from pos_ on.
  KAVRO_ALWAYS_INLINE char* room(size_t n) {
    if (out_.size() - pos_ < n) grow(n);
    return &out_[pos_];
  }
  KAVRO_NOINLINE void grow(size_t n) {
    out_.resize(std::max({out_.capacity(), 2 * out_.size(), pos_ + n + 4096}));
  }
  void put(const char* s, size_t n) {
    std::memcpy(room(n), s, n);
    pos_ += n;
  }
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(char c) {
    *room(1) = c;
    ++pos_;
  }
  // The code points t[from..to) in UTF-8 at p; returns the end. Surrogates,
  // which only a str can hold, are written as their three bytes would be,
  // as "surrogatepass" does.
  template <typename Char>
  static char* encode_utf8(const Char* t, int32_t from, int32_t to, char* p) {
    for (int32_t i = from; i < to; ++i) {
      const CodePoint c = t[i];
      if (c < 0x80) {
        *p++ = static_cast<char>(c);
      } else if (c < 0x800) {
        *p++ = static_cast<char>(0xC0 | (c >> 6));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        p[0] = static_cast<char>(0xE0 | (c >> 12));
        p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        p[2] = static_cast<char>(0x80 | (c & 0x3F));
        p += 3;
      } else {
        *p++ = static_cast<char>(0xF0 | (c >> 18));
        *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    return p;
  }
  // The word after the separator (none before a line's first word).
  template <typename Char>
  KAVRO_ALWAYS_INLINE void joined_word(const Char* t, int32_t from, int32_t to) {
    const size_t separator = first_ ? 0 : separator_size_;
    // Room for the word's bytes, and for a copy of 16 bytes.
    char* p = room(separator + 4 * static_cast<size_t>(to - from) + kCopy);
    if (separator == 1) {
      *p++ = separator_char_;
    } else if (separator != 0) {
      std::memcpy(p, format_.separator.data(), separator);
      p += separator;
    }
    if (source_ != nullptr) {
      // The line's own bytes: a short word in one copy of 16 bytes where
      // the source has that many.
      const uint32_t a = byte_at_[from];
      const size_t n = byte_at_[to] - a;
      if (n <= kCopy && a + kCopy <= source_size_) {
        std::memcpy(p, source_ + a, kCopy);
      } else {
        std::memcpy(p, source_ + a, n);
      }
      p += n;
    } else {
      p = encode_utf8(t, from, to, p);
    }
    pos_ = static_cast<size_t>(p - out_.data());
  }
  // A word as a JSON string, or joined, each with its span when asked.
  template <typename Char>
  KAVRO_NOINLINE void rich_word(const Char* t, int32_t from, int32_t to) {
    if (format_.json) {
      put(first_ ? "[" : ", ");
      put(format_.offsets ? "[\"" : "\"");
      for (int32_t i = from; i < to; ++i) append_json(t[i]);
      put('"');
      if (format_.offsets) {
        append_span(t, from, to, ", ", ", ");
        put(']');
      }
    } else {
      joined_word(t, from, to);
      append_span(t, from, to, "/", "-");
    }
    first_ = false;
  }
  void append_json(CodePoint c);
  // The span of t[from..to) in the line, in the format's unit: for UTF-8
  // the line's own bytes where the decoding told them.
  template <typename Char>
  void append_span(const Char* t, int32_t from, int32_t to, const char* before,
                   const char* between) {
    int64_t start = from, end = to;
    if (format_.offset_unit == SpanUnit::utf8 && source_ != nullptr) {
      start = byte_at_[from];
      end = byte_at_[to];
    } else if (!counts_as_code_points<Char>(format_.offset_unit)) {
      start = cursor_.at(t, from);
      end = cursor_.end_at(t, from, start, to);
    }
    put(before);
    const std::string start_text = std::to_string(line_offset_ + start);
    put(start_text.data(), start_text.size());
    put(between);
    const std::string end_text = std::to_string(line_offset_ + end);
    put(end_text.data(), end_text.size());
  }
  const OutputFormat& format_;
  std::string& out_;
  size_t pos_;  // the end of what is written; out_ is longer
  bool first_ = true;
  const bool rich_;  // JSON, or spans
  const size_t separator_size_;
  const char separator_char_;
  static constexpr size_t kCopy = 16;
  const char* source_ = nullptr;
  size_t source_size_ = 0;
  const uint32_t* byte_at_ = nullptr;
  int64_t line_offset_ = 0;  // the line's units of the spans before the words
  SpanCursor cursor_;        // the spans' units in the line's code points
};

// Segments the lines of UTF-8 text (a line ends at LF, CR LF or CR; the
// last one may have no end), appending a line of output for each, the text
// being `piece` of its lines (utf8_lines.cpp). Throws std::bad_alloc.
Utf8Outcome cut_utf8(const DictionaryIndex& index, double log_total, const OutputFormat& format,
                     const char* data, size_t size, const LinePiece& piece, std::string& out);
// The same for a text of code units of one width (a str's own). Returns
// false, having stopped, when a line is longer than cut's positions allow.
template <typename Char>
bool cut_code_units(const DictionaryIndex& index, double log_total, const OutputFormat& format,
                    const Char* t, ptrdiff_t n, std::string& out);

}  // namespace kavro
