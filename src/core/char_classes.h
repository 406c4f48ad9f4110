// The character classes that text division and segment's rules read: white
// space as str.isspace tells it, and letters and digits as str.isalnum.
// ASCII is answered here; beyond it, the host's Unicode database answers
// (host_is_space, host_is_alnum, defined by the binding that links the
// core; the Python binding asks the interpreter's), so that the
// rules agree with the str methods and re of the interpreter at hand,
// whatever its Unicode version.
#pragma once

#include "core/text_span.h"

namespace kavro {

// Defined by the binding; run no code of the host's beyond its tables.
bool host_is_space(CodePoint c);
bool host_is_alnum(CodePoint c);

// White space among the ASCII code points: \t to \r, the four separators
// 0x1C to 0x1F, and the space.
struct AsciiSpace {
  bool of[0x80] = {};
  constexpr AsciiSpace() {
    for (CodePoint c = '\t'; c <= '\r'; ++c) of[c] = true;
    for (CodePoint c = 0x1C; c <= 0x1F; ++c) of[c] = true;
    of[0x20] = true;
  }
};
inline constexpr AsciiSpace kAsciiSpace{};

inline bool is_white_space(CodePoint c) {
  // The CJK text above U+3000, where no white space lies, answered at once.
  return c <= 0x3000 && (c < 0x80 ? kAsciiSpace.of[c] : host_is_space(c));
}

inline bool is_alnum(CodePoint c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return host_is_alnum(c);
}

// The separators of text division: six ASCII marks and all white space.
inline bool is_separator(CodePoint c) {
  switch (c) {
    case ',':
    case ';':
    case ':':
    case '.':
    case '?':
    case '!':
      return true;
    default:
      return is_white_space(c);
  }
}

}  // namespace kavro
