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

#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "best_route.h"
#include "dictionary_index.h"

namespace kavro {

enum class TextMode { max, all, search };

struct OutputFormat {
  TextMode mode = TextMode::max;
  bool plain = false;     // cut's words alone, without segment's rules
  bool json = false;      // each line a JSON list of its words
  std::string separator;  // between words, UTF-8, when not json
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

class WholeTextCutter {
 public:
  // `log_total` is the widened single-precision ln of the total, as the
  // cuts take it.
  WholeTextCutter(const DictionaryIndex& index, double log_total, const OutputFormat& format)
      : index_(index), log_total_(log_total), format_(format) {}

  // Segments the lines of UTF-8 text (a line ends at LF, CR LF or CR; the
  // last one may have no end), appending a line of output for each.
  // Throws std::bad_alloc.
  Utf8Outcome cut_utf8(const char* data, size_t size, std::string& out);
  // The same for a text of code units of one width (a str's own). Returns
  // false, having stopped, when a line is longer than cut's positions allow.
  template <typename Char>
  bool cut_code_units(const Char* t, Py_ssize_t n, std::string& out);

 private:
  template <typename Char>
  void line(const Char* t, int32_t n, std::string& out);
  template <typename Char>
  void cut(const Char* t, int32_t from, int32_t to, TextMode mode, std::string& out);
  template <typename Char>
  void block(const Char* t, int32_t from, int32_t to, TextMode mode, std::string& out);
  template <bool kLarge, typename Char>
  void all_words(const Char* t, int32_t from, int32_t to, std::string& out);
  template <typename Char>
  void word(const Char* t, int32_t from, int32_t to, std::string& out);

  const DictionaryIndex& index_;
  double log_total_;
  const OutputFormat& format_;
  bool first_word_ = true;  // of the line being written
  std::vector<Py_UCS4> decoded_;
  Route route_;
};

}  // namespace kavro
