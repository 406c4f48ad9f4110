/*
 * Cuts a text into words line by line and appends them to an output string. UTF-8 input is decoded
 * a line at a time into decoded_, while code units are read in place; either way line() passes the
 * text to cut(), directly or by way of the segment rules. Pieces with ideographs go on to block(),
 * which reads their words off the index, and word() writes what comes out. first_word_ links these
 * steps: line() resets it, word() clears it, and the brackets and separators depend on it.
 * decoded_ and route_ are buffers reused between lines, so one cutter can't serve two threads at
 * once.
 */
#include "whole_text.h"

#include <climits>

#include "index_walk.h"
#include "segment_rules.h"
#include "text_view.h"

namespace kavro {

namespace {

// U+7B2C takes the three-byte branch: 0xE0 | 7, 0x80 | 0x2C and 0x80 | 0x2C give E7 AC AC.
void append_utf8(Py_UCS4 c, std::string& out) {
  // Surrogates, which only a str can hold, are written as their three bytes
  // would be, as "surrogatepass" does.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A code point in a JSON string as json.dumps(..., ensure_ascii=False)
// writes it.
void append_json(Py_UCS4 c, std::string& out) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  if (c < 0x20) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 15];
    return;
  }
  append_utf8(c, out);
}

// Decodes one line of strict UTF-8 (as Python's decoder takes it: no
// overlong forms, no surrogates, nothing past U+10FFFF) from data[at..),
// up to its line end, into `line`. Returns where the next line starts, or
// SIZE_MAX when the line is not valid UTF-8.
size_t decode_line(const unsigned char* data, size_t size, size_t at, std::vector<Py_UCS4>& line) {
  line.clear();
  while (at < size) {
    const unsigned char b = data[at];
    if (b < 0x80) {
      if (b == '\n') return at + 1;
      // CR LF ends one line, not two. The bound is tested first, so a CR as the last byte reads
      // nothing past the data.
      if (b == '\r') return at + 1 < size && data[at + 1] == '\n' ? at + 2 : at + 1;
      line.push_back(b);
      ++at;
      continue;
    }
    // Tests the bound as well, so a sequence cut short by the end of the data is invalid.
    const auto continuation = [&](size_t i) { return i < size && (data[i] & 0xC0) == 0x80; };
    // 0xC0 and 0xC1 could begin only overlong forms of ASCII; they and stray continuation bytes
    // fall to the last else.
    if (b >= 0xC2 && b <= 0xDF) {
      if (!continuation(at + 1)) return SIZE_MAX;
      line.push_back((Py_UCS4(b & 0x1F) << 6) | (data[at + 1] & 0x3F));
      at += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (at + 1 >= size) return SIZE_MAX;
      const unsigned char b1 = data[at + 1];
      // After 0xE0, a second byte below 0xA0 would encode a value under 0x800, an overlong form;
      // after 0xED, one above 0x9F would reach the surrogates from 0xD800.
      const unsigned char low = b == 0xE0 ? 0xA0 : 0x80;
      const unsigned char high = b == 0xED ? 0x9F : 0xBF;
      if (b1 < low || b1 > high || !continuation(at + 2)) return SIZE_MAX;
      line.push_back((Py_UCS4(b & 0x0F) << 12) | (Py_UCS4(b1 & 0x3F) << 6) | (data[at + 2] & 0x3F));
      at += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (at + 1 >= size) return SIZE_MAX;
      const unsigned char b1 = data[at + 1];
      // After 0xF0, a second byte below 0x90 would encode a value under 0x10000; after 0xF4, one
      // above 0x8F would pass U+10FFFF.
      const unsigned char low = b == 0xF0 ? 0x90 : 0x80;
      const unsigned char high = b == 0xF4 ? 0x8F : 0xBF;
      if (b1 < low || b1 > high || !continuation(at + 2) || !continuation(at + 3)) {
        return SIZE_MAX;
      }
      line.push_back((Py_UCS4(b & 0x07) << 18) | (Py_UCS4(b1 & 0x3F) << 12) |
                     (Py_UCS4(data[at + 2] & 0x3F) << 6) | (data[at + 3] & 0x3F));
      at += 4;
    } else {
      return SIZE_MAX;
    }
  }
  // The last line had no line end: at equals size, which stops the caller's loop.
  return at;
}

template <typename Char>
constexpr int kind_of() {
  return sizeof(Char) == 1   ? PyUnicode_1BYTE_KIND
         : sizeof(Char) == 2 ? PyUnicode_2BYTE_KIND
                             : PyUnicode_4BYTE_KIND;
}

}  // namespace

Utf8Outcome WholeTextCutter::cut_utf8(const char* data, size_t size, std::string& out) {
  Utf8Outcome outcome;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  size_t at = 0;
  while (at < size) {
    // The whole line is decoded before any of it is written, so an invalid line leaves nothing in
    // out, while the output of the lines before it stays.
    const size_t next = decode_line(bytes, size, at, decoded_);
    if (next == SIZE_MAX) {
      outcome.bad_line_at = static_cast<int64_t>(at);
      return outcome;
    }
    if (decoded_.size() > static_cast<size_t>(INT32_MAX)) {
      outcome.too_long = true;
      return outcome;
    }
    line(decoded_.data(), static_cast<int32_t>(decoded_.size()), out);
    ++outcome.lines;
    at = next;
  }
  return outcome;
}

template <typename Char>
bool WholeTextCutter::cut_code_units(const Char* t, Py_ssize_t n, std::string& out) {
  Py_ssize_t start = 0;
  while (start < n) {
    Py_ssize_t end = start;
    while (end < n && t[end] != '\n' && t[end] != '\r') ++end;
    if (end - start > INT32_MAX) return false;
    line(t + start, static_cast<int32_t>(end - start), out);
    // With no line end left, end is n and start becomes n + 1, which ends the loop.
    start = end + (end + 1 < n && t[end] == '\r' && t[end + 1] == '\n' ? 2 : 1);
  }
  return true;
}

// The template's body is in this source file, so callers elsewhere link to these instantiations,
// one for each width of a str's code units.
template bool WholeTextCutter::cut_code_units(const Py_UCS1*, Py_ssize_t, std::string&);
template bool WholeTextCutter::cut_code_units(const Py_UCS2*, Py_ssize_t, std::string&);
template bool WholeTextCutter::cut_code_units(const Py_UCS4*, Py_ssize_t, std::string&);

template <typename Char>
void WholeTextCutter::line(const Char* t, int32_t n, std::string& out) {
  first_word_ = true;
  const TextMode mode = format_.mode;
  if (format_.plain) {
    cut(t, 0, n, mode, out);
  } else {
    const auto word = [&](int32_t from, int32_t to) {
      this->word(t, from, to, out);
      return true;
    };
    const auto cut = [&](int32_t from, int32_t to) {
      this->cut(t, from, to, mode, out);
      return true;
    };
    rules::divide_by_rules(t, n, word, [&](int32_t from, int32_t to) {
      return rules::piece_words(t, from, to, mode == TextMode::all, word, cut);
    });
  }
  // If first_word_ is still true, word() has not opened the bracket, so a line without words
  // becomes [].
  if (format_.json) out += first_word_ ? "[]" : "]";
  out += '\n';
}

// cut(t[from..to), mode): the text divided at the separators; each piece
// with an ideograph cut as a block, each other piece whole unless it is
// white space only.
template <typename Char>
void WholeTextCutter::cut(const Char* t, int32_t from, int32_t to, TextMode mode,
                          std::string& out) {
  const auto piece = [&](int32_t a, int32_t b) {
    if (holds_segmented_ideograph(t, a, b)) {
      block(t, a, b, mode, out);
      return;
    }
    for (int32_t i = a; i < b; ++i) {
      if (!Py_UNICODE_ISSPACE(t[i])) {
        word(t, a, b, out);
        return;
      }
    }
  };
  // "ab, c" gives "ab" and "," at i = 2, then an empty piece and a dropped space at i = 3, and "c"
  // after the loop.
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
void WholeTextCutter::block(const Char* t, int32_t from, int32_t to, TextMode mode,
                            std::string& out) {
  SignalPace pace{SignalPace::Unchecked{}};
  if (mode == TextMode::all) {
    if (index_.large()) {
      all_words<true>(t, from, to, out);
    } else {
      all_words<false>(t, from, to, out);
    }
    return;
  }
  TextView view;
  view.kind = kind_of<Char>();
  view.data = t;
  view.start = from;
  view.length = to - from;
  max_prob_cut_with_index(view, index_, log_total_, route_, pace);
  // In search mode the loop calls all_words, which hands route_.ahead of this same object to its
  // walk; starts, ends and nodes must stay unchanged meanwhile.
  const Route& route = route_;
  for (size_t i = 0; i < route.starts.size(); ++i) {
    // The route counts from the view's start and its ends are inclusive: with from = 10, a word at
    // 2 to 3 is t[12..14).
    const int32_t start = from + route.starts[i];
    const int32_t end = from + route.ends[i] + 1;
    if (mode == TextMode::max || !holds_segmented_ideograph(t, start, end)) {
      word(t, start, end, out);
    } else if (end - start == 1) {
      // A word of one ideograph comes out when it is a positive key.
      if (index_.value_class(route.nodes[i]) == kPositive) word(t, start, end, out);
    } else if (index_.large()) {
      all_words<true>(t, start, end, out);
    } else {
      all_words<false>(t, start, end, out);
    }
  }
}

// The positive keys among the fragments of t[from..to), start after start.
template <bool kLarge, typename Char>
void WholeTextCutter::all_words(const Char* t, int32_t from, int32_t to, std::string& out) {
  SignalPace pace{SignalPace::Unchecked{}};
  // The walk's positions count from this pointer, so word() below is given block and not t.
  const Char* block = t + from;
  int32_t at = 0;
  walk_starts<kLarge>(
      index_, block, to - from, 0, to - from, route_.ahead, pace,
      [&](int32_t k, uint32_t node) {
        // Kept for the second callback, which is told only where a longer key ends: at = 3 and x =
        // 5 give block[3..6).
        at = k;
        if (index_.value_class(node) == kPositive) word(block, k, k + 1, out);
      },
      [&](int32_t x, uint32_t) { word(block, at, x + 1, out); });
}

template <typename Char>
void WholeTextCutter::word(const Char* t, int32_t from, int32_t to, std::string& out) {
  if (format_.json) {
    // The first word opens the list and line() closes it, so two words come out as ["ab", "c"].
    out += first_word_ ? "[\"" : ", \"";
    for (int32_t i = from; i < to; ++i) append_json(t[i], out);
    out += '"';
  } else {
    if (!first_word_) out += format_.separator;
    for (int32_t i = from; i < to; ++i) append_utf8(t[i], out);
  }
  first_word_ = false;
}

}  // namespace kavro
