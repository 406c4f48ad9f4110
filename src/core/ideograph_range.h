// The ideographs that the dictionary segments: U+4E00 to U+9FD5. Every
// scan asks is_segmented_ideograph, and the pattern re_zh is written from
// the same bounds.
#pragma once
#include <cstdint>

namespace kavro {

constexpr uint32_t kFirstSegmentedIdeograph = 0x4E00;
constexpr uint32_t kLastSegmentedIdeograph = 0x9FD5;

constexpr bool is_segmented_ideograph(uint32_t c) {
  return c >= kFirstSegmentedIdeograph && c <= kLastSegmentedIdeograph;
}

// The text of a regular expression that matches one such ideograph,
// "[\uXXXX-\uXXXX]", made at compile time.
struct IdeographPattern {
  char text[16] = {};
};
constexpr IdeographPattern segmented_ideograph_pattern() {
  IdeographPattern p;
  const char* const hex = "0123456789ABCDEF";
  int at = 0;
  const auto code_point = [&](uint32_t c) {
    p.text[at++] = '\\';
    p.text[at++] = 'u';
    for (int shift = 12; shift >= 0; shift -= 4) p.text[at++] = hex[(c >> shift) & 0xF];
  };
  p.text[at++] = '[';
  code_point(kFirstSegmentedIdeograph);
  p.text[at++] = '-';
  code_point(kLastSegmentedIdeograph);
  p.text[at++] = ']';
  return p;
}

}  // namespace kavro
