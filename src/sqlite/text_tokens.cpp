#include "sqlite/text_tokens.h"

#include "core/char_classes.h"
#include "core/ideograph_range.h"
#include "core/index_walk.h"
#include "core/platform.h"
#include "core/segment_rules.h"
#include "core/whole_text.h"

namespace kavro {
namespace sqlite {

namespace {

// Decodes text[from..to) into code points, with where each begins
// (relative to `from`) and the end: a byte that starts no valid UTF-8
// sequence is a code point of its own, U+FFFD, one byte long.
void decode(const unsigned char* text, size_t from, size_t to, std::vector<CodePoint>& out,
            std::vector<uint32_t>& byte_at) {
  out.clear();
  byte_at.clear();
  size_t p = from;
  const auto continuation = [&](size_t i) { return i < to && (text[i] & 0xC0) == 0x80; };
  while (p < to) {
    byte_at.push_back(static_cast<uint32_t>(p - from));
    const unsigned char b = text[p];
    CodePoint c = 0xFFFD;
    size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF && continuation(p + 1)) {
      c = (CodePoint(b & 0x1F) << 6) | (text[p + 1] & 0x3F);
      length = 2;
    } else if ((b & 0xF0) == 0xE0 && continuation(p + 1) && continuation(p + 2)) {
      const CodePoint v =
          (CodePoint(b & 0x0F) << 12) | (CodePoint(text[p + 1] & 0x3F) << 6) | (text[p + 2] & 0x3F);
      if (v >= 0x800 && (v & 0xF800) != 0xD800) {
        c = v;
        length = 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4 && continuation(p + 1) && continuation(p + 2) &&
               continuation(p + 3)) {
      const CodePoint v = (CodePoint(b & 0x07) << 18) | (CodePoint(text[p + 1] & 0x3F) << 12) |
                          (CodePoint(text[p + 2] & 0x3F) << 6) | (text[p + 3] & 0x3F);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        c = v;
        length = 4;
      }
    }
    out.push_back(c);
    p += length;
  }
  byte_at.push_back(static_cast<uint32_t>(to - from));
}

// Whether a word gives a token: it holds a letter, a digit or an
// ideograph.
bool indexed(const CodePoint* t, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    if (t[i] != 0xFFFD && (is_segmented_ideograph(t[i]) || is_alnum(t[i]))) return true;
  }
  return false;
}

}  // namespace

// The walker's sink: each word to the token sink, the inner words after it.
struct TextTokens::Words {
  TextTokens& tokens;
  const unsigned char* text;  // the line's bytes
  size_t base;                // the line's first byte in the whole text
  bool document;
  TokenSink sink;
  void* context;
  int stopped = 0;

  void word(const CodePoint* t, int32_t from, int32_t to, uint32_t) {
    if (stopped != 0 || !indexed(t, from, to)) return;
    stopped = emit(from, to, false);
    if (stopped != 0 || !document || !tokens.inner_words_ || to - from < 2 ||
        !rules::holds_ideograph(t, from, to)) {
      return;
    }
    // The inner words: the words of the word's own best split (the best
    // route through it that does not take it whole), then those of each
    // such word of three code points or more, and so on down. Every inner
    // word so lies within one piece of a split of the word, never across
    // two (not 属于 in 隶属于, split 隶属 于).
    std::vector<Span>& pending = tokens.pending_;
    pending.clear();
    pending.push_back(Span{from, to});
    while (!pending.empty() && stopped == 0) {
      const Span whole = pending.back();
      pending.pop_back();
      split(t, whole);
      const int32_t* end = tokens.split_end_.data();
      for (int32_t i = whole.from; i < whole.to && stopped == 0; i = end[i - whole.from] + 1) {
        const int32_t last = end[i - whole.from];
        // One code point gives no inner word; nor does the whole (a split
        // never takes it: this bounds the walk down all the same).
        if (last == i || (i == whole.from && last + 1 == whole.to)) continue;
        stopped = emit(i, last + 1, true);
        if (last + 1 - i >= 3) pending.push_back(Span{i, last + 1});
      }
    }
  }

  // The best route through t[whole) without the word t[whole) itself,
  // scored as the default mode scores routes: where each piece from a
  // start ends, in tokens.split_end_ (relative to whole.from).
  void split(const CodePoint* t, Span whole) {
    const DictionaryIndex& index = tokens.index_;
    const double log_total = tokens.log_total_;
    const int32_t n = whole.to - whole.from;
    std::vector<double>& score = tokens.split_score_;
    std::vector<int32_t>& end = tokens.split_end_;
    score.assign(static_cast<size_t>(n) + 1, 0.0);
    end.assign(static_cast<size_t>(n), 0);
    for (int32_t i = n - 1; i >= 0; --i) {
      const int32_t k = whole.from + i;
      const uint32_t node = index.first(t[k]);
      double best = (index.log_frequency(node) - log_total) + score[i + 1];
      int32_t best_x = k;
      walk_on<false>(index, t, whole.to, k, node, 0, [&](int32_t x, uint32_t found) {
        if (i == 0 && x == whole.to - 1) return;  // the word itself
        const double s = (index.log_frequency(found) - log_total) + score[x - whole.from + 1];
        if (s >= best) {
          best = s;
          best_x = x;
        }
      });
      score[i] = best;
      end[i] = best_x;
    }
  }

  int emit(int32_t from, int32_t to, bool colocated) {
    const uint32_t* byte_at = tokens.byte_at_.data();
    const size_t start = byte_at[from], end = byte_at[to];
    std::string& folded = tokens.folded_;
    folded.assign(reinterpret_cast<const char*>(text) + base + start, end - start);
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    const Token token{folded.data(), static_cast<int>(folded.size()),
                      static_cast<int>(base + start), static_cast<int>(base + end), colocated};
    return sink(context, token);
  }
};

TextTokens::TextTokens(const DictionaryIndex& index, int32_t total_count, bool inner_words)
    : index_(index),
      log_total_(static_cast<double>(static_cast<float>(platform::ln(total_count)))),
      inner_words_(inner_words) {}

int TextTokens::tokenize(const char* text, int size, bool document, TokenSink sink, void* context) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  size_t at = 0;
  // Line by line, as the command line segments them (a line ends at LF,
  // CR LF or CR).
  while (at < n) {
    size_t end = at;
    while (end < n && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    const int stopped = line(bytes, at, end, document, sink, context);
    if (stopped != 0) return stopped;
    at = end + 1;
  }
  return 0;
}

int TextTokens::line(const unsigned char* text, size_t from, size_t to, bool document,
                     TokenSink sink, void* context) {
  if (from == to) return 0;
  decode(text, from, to, code_points_, byte_at_);
  Words words{*this, text, from, document, sink, context};
  WordWalker<Words> walker(index_, log_total_, CutMode::max, /*plain=*/false, words, route_, join_);
  walker.line(code_points_.data(), static_cast<int32_t>(code_points_.size()));
  return words.stopped;
}

}  // namespace sqlite
}  // namespace kavro
