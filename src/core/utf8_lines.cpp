#include "core/utf8_lines.h"

#include "core/platform.h"

namespace kavro {

namespace {

// Whether three bytes may spell code point c: it is U+0800 or more (no
// overlong form) and no surrogate.
inline bool three_byte_code_point(CodePoint c) { return c >= 0x800 && (c & 0xF800) != 0xD800; }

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

}  // namespace

bool decode_line(const unsigned char* data, size_t at, size_t end, CodePoint* line,
                 uint32_t* byte_at, size_t* length) {
  return byte_at != nullptr ? decode_line_into<true>(data, at, end, line, byte_at, length)
                            : decode_line_into<false>(data, at, end, line, nullptr, length);
}

Utf8Outcome cut_utf8(const DictionaryIndex& index, double log_total, const OutputFormat& format,
                     const char* data, size_t size, const LinePiece& piece, std::string& out) {
  // About what segmented text takes: the text, a separator to a word or so.
  out.reserve(out.size() + size + size / 2);
  OutputSink sink(format, out);
  Route route;
  rules::JoinScratch join;
  WordWalker<OutputSink> walker(index, log_total, format.mode, format.plain, sink, route, join);
  return each_utf8_line(data, size, piece, sink,
                        [&](const CodePoint* t, int32_t n) { walker.line(t, n); });
}

}  // namespace kavro
