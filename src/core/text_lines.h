// The lines of a text of code units: each ends at LF, CR LF or CR, and the
// last may have no end.
#pragma once

#include <cstddef>
#include <type_traits>

namespace kavro {

// Calls line(from, to) for each line t[from..to) of t[0..n), without its
// end, in order; a line() that returns a bool stops the lines with false.
// Returns whether none did.
template <typename Char, typename Line>
bool each_line(const Char* t, ptrdiff_t n, Line&& line) {
  ptrdiff_t start = 0;
  while (start < n) {
    ptrdiff_t end = start;
    while (end < n && t[end] != '\n' && t[end] != '\r') ++end;
    if constexpr (std::is_void_v<decltype(line(start, end))>) {
      line(start, end);
    } else if (!line(start, end)) {
      return false;
    }
    start = end + (end + 1 < n && t[end] == '\r' && t[end + 1] == '\n' ? 2 : 1);
  }
  return true;
}

}  // namespace kavro
