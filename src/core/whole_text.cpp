#include "core/whole_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/platform.h"

namespace kavro {

// A code point in a JSON string as json.dumps(..., ensure_ascii=False)
// writes it.
void OutputSink::append_json(CodePoint c) {
  switch (c) {
    case '"':
      put("\\\"");
      return;
    case '\\':
      put("\\\\");
      return;
    case '\b':
      put("\\b");
      return;
    case '\f':
      put("\\f");
      return;
    case '\n':
      put("\\n");
      return;
    case '\r':
      put("\\r");
      return;
    case '\t':
      put("\\t");
      return;
    default:
      break;
  }
  if (c < 0x20) {
    static const char hex[] = "0123456789abcdef";
    put("\\u00");
    put(hex[c >> 4]);
    put(hex[c & 15]);
    return;
  }
  const CodePoint one[1] = {c};
  pos_ = static_cast<size_t>(encode_utf8(one, 0, 1, room(4)) - out_.data());
}

namespace {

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

// Whether three bytes may spell code point c: it is U+0800 or more (no
// overlong form) and no surrogate.
inline bool three_byte_code_point(CodePoint c) { return c >= 0x800 && (c & 0xF800) != 0xD800; }

// Decodes the strict UTF-8 (as Python's decoder takes it: no overlong
// forms, no surrogates, nothing past U+10FFFF) of a line without its line
// end, data[at..end), into line[0..*length), which has room for a code
// point per byte, with where each starts, from the line's start, in
// byte_at[0..*length] (the last being the line's length) unless byte_at
// is null. Returns false when the line is not valid UTF-8: a sequence cut
// short by the line's end is invalid too.
template <bool kPlaces>
bool decode_line_into(const unsigned char* data, size_t at, size_t end, CodePoint* line,
                      uint32_t* byte_at, size_t* length) {
  const unsigned char* p = data + at;
  const unsigned char* const start = p;
  const unsigned char* const stop = data + end;
  CodePoint* out = line;
  // b ^ 0x80 is below 0x40 for a continuation byte alone, and then its
  // six bits.
  const auto continuation = [](unsigned char b) { return static_cast<unsigned>(b ^ 0x80) < 0x40; };
  while (p < stop) {
    if ((*p & 0xF0) == 0xE0 && stop - p >= 8) {
      // A run of ideographs two at a time while eight bytes are left: the
      // six bytes of two sequences of three tested at once, and each code
      // point for being from U+0800 on and no surrogate.
      const unsigned char* const run = p;
      while (stop - p >= 8) {
        const uint64_t w = platform::load_little_endian_64(p);
        if ((w & 0x0000C0C0F0C0C0F0u) != 0x00008080E08080E0u) break;
        const auto code_point = [](uint64_t v) {
          return static_cast<CodePoint>(((v & 0x0F) << 12) | ((v >> 2) & 0xFC0) |
                                        ((v >> 16) & 0x3F));
        };
        const CodePoint c0 = code_point(w);
        const CodePoint c1 = code_point(w >> 24);
        if (!three_byte_code_point(c0) || !three_byte_code_point(c1)) break;
        if (kPlaces) {
          const auto place = static_cast<uint32_t>(p - start);
          byte_at[0] = place;
          byte_at[1] = place + 3;
          byte_at += 2;
        }
        out[0] = c0;
        out[1] = c1;
        out += 2;
        p += 6;
      }
      if (p != run) continue;
    }
    if (kPlaces) *byte_at++ = static_cast<uint32_t>(p - start);
    const unsigned char b = *p;
    if (b < 0x80) {
      *out++ = b;
      ++p;
      continue;
    }
    const ptrdiff_t left = stop - p;
    if ((b & 0xF0) == 0xE0) {
      // The ideographs, most of what is read: a code point of three bytes
      // from U+0800 on, no surrogate.
      if (left < 3) return false;
      const unsigned b1 = p[1] ^ 0x80u, b2 = p[2] ^ 0x80u;
      if ((b1 | b2) >= 0x40) return false;
      const CodePoint c = (CodePoint(b & 0x0F) << 12) | (b1 << 6) | b2;
      if (!three_byte_code_point(c)) return false;
      *out++ = c;
      p += 3;
      continue;
    }
    CodePoint c;
    if (b >= 0xC2 && b <= 0xDF) {
      if (left < 2 || !continuation(p[1])) return false;
      c = (CodePoint(b & 0x1F) << 6) | (p[1] & 0x3F);
      p += 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (left < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]))
        return false;
      c = (CodePoint(b & 0x07) << 18) | (CodePoint(p[1] & 0x3F) << 12) |
          (CodePoint(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      if (c < 0x10000 || c > 0x10FFFF) return false;
      p += 4;
    } else {
      return false;
    }
    *out++ = c;
  }
  *length = static_cast<size_t>(out - line);
  if (kPlaces) *byte_at = static_cast<uint32_t>(end - at);
  return true;
}

bool decode_line(const unsigned char* data, size_t at, size_t end, CodePoint* line,
                 uint32_t* byte_at, size_t* length) {
  return byte_at != nullptr ? decode_line_into<true>(data, at, end, line, byte_at, length)
                            : decode_line_into<false>(data, at, end, line, nullptr, length);
}

}  // namespace

Utf8Outcome cut_utf8(const DictionaryIndex& index, double log_total, const OutputFormat& format,
                     const char* data, size_t size, const LinePiece& piece, std::string& out) {
  Utf8Outcome outcome;
  // About what segmented text takes: the text, a separator to a word or so.
  out.reserve(out.size() + size + size / 2);
  OutputSink sink(format, out);
  Route route;
  rules::JoinScratch join;
  WordWalker<OutputSink> walker(index, log_total, format.mode, format.plain, sink, route, join);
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
    walker.line(decoded.data(), static_cast<int32_t>(length));
    if (piece.open && line_end == size) break;
    sink.end_line();
    ++outcome.lines;
    // Past the line end: LF, CR LF or a lone CR (none after the last line).
    at = line_end + 1;
    if (line_end + 1 < size && bytes[line_end] == '\r' && bytes[line_end + 1] == '\n') ++at;
  }
  return outcome;
}

template <typename Char>
bool cut_code_units(const DictionaryIndex& index, double log_total, const OutputFormat& format,
                    const Char* t, ptrdiff_t n, std::string& out) {
  OutputSink sink(format, out);
  Route route;
  rules::JoinScratch join;
  WordWalker<OutputSink> walker(index, log_total, format.mode, format.plain, sink, route, join);
  ptrdiff_t start = 0;
  while (start < n) {
    ptrdiff_t end = start;
    while (end < n && t[end] != '\n' && t[end] != '\r') ++end;
    if (end - start > INT32_MAX) return false;
    walker.line(t + start, static_cast<int32_t>(end - start));
    sink.end_line();
    start = end + (end + 1 < n && t[end] == '\r' && t[end + 1] == '\n' ? 2 : 1);
  }
  return true;
}

#define KAVRO_CUT_CODE_UNITS(Char)                                                               \
  template bool cut_code_units(const DictionaryIndex&, double, const OutputFormat&, const Char*, \
                               ptrdiff_t, std::string&);
KAVRO_CUT_CODE_UNITS(uint8_t)
KAVRO_CUT_CODE_UNITS(uint16_t)
KAVRO_CUT_CODE_UNITS(CodePoint)
#undef KAVRO_CUT_CODE_UNITS

}  // namespace kavro
