// The lines of UTF-8 text, decoded one at a time: where each ends, its code
// points and where each starts in the text's bytes, for the whole-text
// calls that segment UTF-8 (whole_text.h's cut_utf8, and the calls of a
// character model) to walk alike.
//
// Use it with an OutputSink that writes the words as the text's own bytes:
// each_utf8_line gives the sink each line's source before the line's words.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/whole_text.h"

namespace kavro {

// Where the lines of a text end: the next LF or CR at or after a place,
// each found by memchr and kept until it is passed, so that the text is
// scanned once for each. UTF-8 has neither byte inside a longer sequence.
class LineEnds {
 public:
  LineEnds(const unsigned char* data, size_t size)
      : data_(data), size_(size), lf_(find('\n', 0)), cr_(find('\r', 0)) {}
  size_t from(size_t at) {
    if (lf_ < at) lf_ = find('\n', at);
    if (cr_ < at) cr_ = find('\r', at);
    return std::min(lf_, cr_);
  }

 private:
  size_t find(unsigned char c, size_t at) const {
    const void* p = std::memchr(data_ + at, c, size_ - at);
    return p ? static_cast<size_t>(static_cast<const unsigned char*>(p) - data_) : size_;
  }
  const unsigned char* data_;
  size_t size_;
  size_t lf_, cr_;
};

// Decodes the strict UTF-8 (as Python's decoder takes it: no overlong
// forms, no surrogates, nothing past U+10FFFF) of a line without its line
// end, data[at..end), into line[0..*length), which has room for a code
// point per byte, with where each starts, from the line's start, in
// byte_at[0..*length] (the last being the line's length) unless byte_at
// is null. Returns false when the line is not valid UTF-8: a sequence cut
// short by the line's end is invalid too.
bool decode_line(const unsigned char* data, size_t at, size_t end, CodePoint* line,
                 uint32_t* byte_at, size_t* length);

// Calls line(t, n) with the code points t[0..n) of each line of UTF-8
// text (a line ends at LF, CR LF or CR; the last one may have no end), the
// text being `piece` of its lines, after telling `sink` the line's bytes
// (set_source); ends each line in the sink, but the last of an open piece.
// Stops at a line that is not valid UTF-8 or is too long, which the
// outcome tells. Throws std::bad_alloc.
template <typename Line>
Utf8Outcome each_utf8_line(const char* data, size_t size, const LinePiece& piece, OutputSink& sink,
                           Line&& line) {
  Utf8Outcome outcome;
  // Room for the longest line so far, a code point per byte; grown only
  // for a longer one, so that a block costs no buffer of its own size.
  // The words are written as the input's own bytes, which the decoding
  // tells where each code point starts.
  std::vector<CodePoint> decoded;
  std::vector<uint32_t> byte_at;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  LineEnds line_ends(bytes, size);
  if (piece.offset >= 0) {
    sink.continue_line(piece.offset);
    if (size == 0 && !piece.open) {
      // The line's end came with nothing after the piece before.
      sink.end_line();
      outcome.lines = 1;
    }
  }
  size_t at = 0;
  while (at < size) {
    const size_t line_end = line_ends.from(at);
    const size_t line_bytes = line_end - at;
    // A line of 4 GiB or more is encoded anew.
    const bool own_bytes = line_bytes < UINT32_MAX;
    if (decoded.size() < line_bytes || decoded.empty()) {
      decoded.resize(std::max({line_bytes, 2 * decoded.size(), size_t{256}}));
    }
    if (own_bytes && byte_at.size() < line_bytes + 1) byte_at.resize(decoded.size() + 1);
    size_t length = 0;
    if (!decode_line(bytes, at, line_end, decoded.data(), own_bytes ? byte_at.data() : nullptr,
                     &length)) {
      outcome.bad_line_at = static_cast<int64_t>(at);
      return outcome;
    }
    if (length > static_cast<size_t>(INT32_MAX)) {
      outcome.too_long = true;
      return outcome;
    }
    sink.set_source(own_bytes ? bytes + at : nullptr, size - at, byte_at.data());
    line(static_cast<const CodePoint*>(decoded.data()), static_cast<int32_t>(length));
    if (piece.open && line_end == size) break;
    sink.end_line();
    ++outcome.lines;
    // Past the line end: LF, CR LF or a lone CR (none after the last line).
    at = line_end + 1;
    if (line_end + 1 < size && bytes[line_end] == '\r' && bytes[line_end + 1] == '\n') ++at;
  }
  return outcome;
}

}  // namespace kavro
