// The units a word's span may count: code points, UTF-8 bytes or UTF-16
// code units, and the cursor that turns positions in code points into
// positions in one of them.
//
// Use SpanCursor where the spans of a text come mostly in order (a line's
// words, by start): each position is counted on from the one before, so
// that a text's spans cost one pass over it. A surrogate code point, which
// only a str holds, counts as its three bytes would ("surrogatepass") and
// as one UTF-16 code unit.
#pragma once

#include <cstdint>
#include <cstring>

namespace kavro {

enum class SpanUnit : uint8_t { code_point, utf8, utf16 };

// The unit that `name` (of `size` bytes) names: "code_point", "utf8" or
// "utf16". Returns false for any other name.
inline bool parse_span_unit(const char* name, size_t size, SpanUnit* out) {
  static const struct {
    const char* name;
    SpanUnit unit;
  } kNames[] = {
      {"code_point", SpanUnit::code_point}, {"utf8", SpanUnit::utf8}, {"utf16", SpanUnit::utf16}};
  for (const auto& entry : kNames) {
    if (std::strlen(entry.name) == size && std::memcmp(entry.name, name, size) == 0) {
      *out = entry.unit;
      return true;
    }
  }
  return false;
}

// The units of the code point c.
inline int32_t units_of(uint32_t c, SpanUnit unit) {
  switch (unit) {
    case SpanUnit::utf8:
      return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    case SpanUnit::utf16:
      return c < 0x10000 ? 1 : 2;
    case SpanUnit::code_point:
      break;
  }
  return 1;
}

// Whether a text of code units `Char` counts the same in `unit` as in code
// points whatever it holds (UTF-16 of a text without astral code points).
template <typename Char>
bool counts_as_code_points(SpanUnit unit) {
  return unit == SpanUnit::code_point || (unit == SpanUnit::utf16 && sizeof(Char) <= 2);
}

// Whether positions in `unit` of any text of `length` code points fit in
// an int32_t (a code point counting four units at most).
inline bool unit_places_fit(int64_t length) { return length <= (INT32_MAX - 1) / 4; }

// The place in `unit` of each place in code points of t[0..n): places[k]
// is the units of t[0..k), for k up to n (n + 1 places), which
// unit_places_fit(n) keeps within an int32_t.
template <typename Char>
void unit_places(const Char* t, int32_t n, SpanUnit unit, int32_t* places) {
  int32_t units = 0;
  places[0] = 0;
  // Each kind a loop of its own, with no branch in it.
  if (unit == SpanUnit::utf8) {
    for (int32_t k = 0; k < n; ++k) {
      const uint32_t c = t[k];
      units += 1 + (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
      places[k + 1] = units;
    }
  } else if (unit == SpanUnit::utf16) {
    for (int32_t k = 0; k < n; ++k) {
      units += 1 + (static_cast<uint32_t>(t[k]) >= 0x10000);
      places[k + 1] = units;
    }
  } else {
    for (int32_t k = 0; k < n; ++k) places[k + 1] = k + 1;
  }
}

// Positions in code points of a text turned into positions in a unit. The
// text is given to each call (the same text until reset).
class SpanCursor {
 public:
  explicit SpanCursor(SpanUnit unit) : unit_(unit) {}
  SpanUnit unit() const { return unit_; }
  // Back to the start of a text.
  void reset() { point_ = units_ = 0; }
  // The units of t[0..k).
  template <typename Char>
  int64_t at(const Char* t, int64_t k) {
    switch (unit_) {
      case SpanUnit::utf8:
        return move_to(t, k, [](uint32_t c) { return units_of(c, SpanUnit::utf8); });
      case SpanUnit::utf16:
        return move_to(t, k, [](uint32_t c) { return units_of(c, SpanUnit::utf16); });
      case SpanUnit::code_point:
        break;
    }
    return k;
  }
  // The units of t[0..to), knowing those of t[0..from): counted on from
  // there, the cursor staying at from (the next span starts at or after
  // it, as a line's words do).
  template <typename Char>
  int64_t end_at(const Char* t, int64_t from, int64_t from_units, int64_t to) const {
    if (unit_ == SpanUnit::code_point) return to;
    int64_t units = from_units;
    for (int64_t i = from; i < to; ++i) units += units_of(t[i], unit_);
    return units;
  }

 private:
  // The cursor moved to k, each code point counting units(c).
  template <typename Char, typename Units>
  int64_t move_to(const Char* t, int64_t k, Units units) {
    while (point_ < k) units_ += units(t[point_++]);
    while (point_ > k) units_ -= units(t[--point_]);
    return units_;
  }

  SpanUnit unit_;
  int64_t point_ = 0;  // a position in code points
  int64_t units_ = 0;  // the units of t[0..point_)
};

}  // namespace kavro
