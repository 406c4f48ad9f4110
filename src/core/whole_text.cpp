/*
 * Segments a text of code units line by line: one walker cuts each line and hands its words to a
 * sink, which appends them to `out`. The walker's scratch serves all the lines in turn, and ending
 * a line resets the sink for the next.
 */
#include "core/whole_text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/platform.h"
#include "core/text_lines.h"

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

template <typename Char>
bool cut_code_units(const DictionaryIndex& index, double log_total, const OutputFormat& format,
                    const Char* t, ptrdiff_t n, std::string& out) {
  // The sink grows `out` beyond what is written and trims it in its destructor, so `out` is exact
  // only after the return, a false one included.
  OutputSink sink(format, out);
  Route route;
  rules::JoinScratch join;
  WordWalker<OutputSink> walker(index, log_total, format.mode, format.plain, sink, route, join);
  return each_line(t, n, [&](ptrdiff_t from, ptrdiff_t to) {
    // Word positions are int32_t, so a longer line is refused before the cast; the output of
    // earlier lines stays.
    if (to - from > INT32_MAX) return false;
    walker.line(t + from, static_cast<int32_t>(to - from));
    sink.end_line();
    return true;
  });
}

// The template's body is in this source file alone, so each width that callers elsewhere use needs
// an instance here to link.
#define KAVRO_CUT_CODE_UNITS(Char)                                                               \
  template bool cut_code_units(const DictionaryIndex&, double, const OutputFormat&, const Char*, \
                               ptrdiff_t, std::string&);
KAVRO_CUT_CODE_UNITS(uint8_t)
KAVRO_CUT_CODE_UNITS(uint16_t)
KAVRO_CUT_CODE_UNITS(CodePoint)
#undef KAVRO_CUT_CODE_UNITS

}  // namespace kavro
