/*
 * Turns a ModelContent into the bytes of a model file and back. Writing appends the fields one
 * after another with the little-endian put helpers, then fills in two checksums once the bytes
 * they cover are final. Reading goes by the fixed header offsets instead, so those offsets and the
 * order of the appends must change together. It checks the header field by field, derives the
 * payload's size from the checked table sizes, and copies the tables out only after the length and
 * payload checksum agree. Both directions share payload_size and checksum, which keeps them in
 * step.
 */
#include "core/model_file.h"

#include <cmath>
#include <cstring>
#include <string>
#include <utility>

namespace kavro {
namespace tagging {

namespace {

constexpr char kMagic[8] = {'K', 'A', 'V', 'R', 'O', 'T', 'A', 'G'};
constexpr size_t kFixedWeights = kTags + kTags * kTags;  // start, transitions

// The 64-bit FNV-1a hash: each byte is mixed in by xor before the multiplication, so the order of
// the bytes counts as well as their values. For n = 0 it gives the starting constant.
uint64_t checksum(const unsigned char* p, size_t n) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The put functions take bytes out by shifting, lowest first, so the file comes out the same
// whatever the machine's own byte order.
void put_u16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Overwrites eight bytes that are already in `out` and never grows it, so the place must have been
// filled before.
void set_u64(std::string& out, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint16_t get_u16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get_u32(const unsigned char* p) {
  // Each byte is widened before its shift: a plain unsigned char would become an int, and a top
  // byte of 128 or more shifted by 24 would not fit one.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t get_u64(const unsigned char* p) {
  return uint64_t{get_u32(p)} | uint64_t{get_u32(p + 4)} << 32;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// Where the header's fields lie.
enum : size_t {
  // Each offset is the sum of the sizes write appends before it: the name starts at 48 and takes
  // 16 bytes, so the payload's size is at 64. The tail's 8 bytes at 88 end the header at 96.
  kVersionAt = 8,
  kHeaderSizeAt = 12,
  kFeatureSetAt = 16,
  kFlagsAt = 20,
  kTagsAt = 24,
  kWeightBitsAt = 28,
  kLexiconBitsAt = 32,
  kLexiconCountAt = 36,
  kScaleAt = 40,
  kReservedAt = 44,
  kNameAt = 48,
  kPayloadSizeAt = 64,
  kPayloadSumAt = 72,
  kHeaderSumAt = 80,
  kTailAt = 88,
};

// The payload's size in bytes, computed in 64 bits. With lexicon_bits = 2 the lexicon adds 8 * 4 =
// 32 bytes; with 0 it adds nothing, not one slot.
uint64_t payload_size(uint32_t weight_bits, uint32_t lexicon_bits) {
  uint64_t n = 2 * (kFixedWeights + (uint64_t{kTags} << weight_bits));
  if (lexicon_bits != 0) n += 8 * (uint64_t{1} << lexicon_bits);
  return n;
}

}  // namespace

WeightsView ModelContent::view() const {
  WeightsView v;
  v.weights = weights.data();
  v.bits = weight_bits;
  v.start = start;
  v.transition = transition;
  if (lexicon_bits != 0) v.lexicon = LexiconView(lexicon.data(), lexicon_bits);
  return v;
}

std::string ModelFile::write(const ModelContent& m) {
  std::string out;
  out.reserve(kHeaderSize + payload_size(m.weight_bits, m.lexicon_bits));
  out.append(kMagic, sizeof kMagic);
  put_u32(out, kFormatVersion);
  put_u32(out, static_cast<uint32_t>(kHeaderSize));
  put_u32(out, kFeatureSet);
  put_u32(out, m.flags);
  put_u32(out, kTags);
  put_u32(out, m.weight_bits);
  put_u32(out, m.lexicon_bits);
  put_u32(out, m.lexicon_count);
  uint32_t scale;
  // Copies the float's bit pattern, so the scale is read back exactly, with no rounding through
  // text.
  std::memcpy(&scale, &m.scale, 4);
  put_u32(out, scale);
  put_u32(out, 0);
  // Cuts the name to 15 bytes so that at least one NUL follows it; read refuses a name that fills
  // all 16.
  std::string name = m.dictionary.substr(0, kNameSize - 1);
  name.resize(kNameSize, '\0');
  out += name;
  put_u64(out, payload_size(m.weight_bits, m.lexicon_bits));
  put_u64(out, 0);  // the payload's checksum, below
  put_u64(out, 0);  // the header's
  put_u64(out, 0);
  for (int t = 0; t < kTags; ++t) put_u16(out, static_cast<uint16_t>(m.start[t]));
  for (int t = 0; t < kTags * kTags; ++t) put_u16(out, static_cast<uint16_t>(m.transition[t]));
  for (int16_t w : m.weights) put_u16(out, static_cast<uint16_t>(w));
  if (m.lexicon_bits != 0) {
    for (uint64_t s : m.lexicon) put_u64(out, s);
  }
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(out.data());
  // The payload's sum goes in first, because the header's sum covers bytes 0 to 79 and that field,
  // at 72, is among them. In the other order read would find the header corrupt.
  set_u64(out, kPayloadSumAt, checksum(bytes + kHeaderSize, out.size() - kHeaderSize));
  set_u64(out, kHeaderSumAt, checksum(bytes, kHeaderSumAt));
  return out;
}

std::string ModelFile::read(const unsigned char* data, size_t size, ModelContent* m) {
  if (size < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return "not a kavro model file (no KAVROTAG at its start)";
  }
  if (size < kHeaderSize) return "the model file is truncated: its header is cut short";
  const uint32_t version = get_u32(data + kVersionAt);
  // Compared before the header's checksum, so a file of another version is reported as such and
  // not as corrupt.
  if (version != kFormatVersion) {
    return "the model file is of format version " + std::to_string(version) +
           ", and this kavro reads version " + std::to_string(kFormatVersion);
  }
  if (checksum(data, kHeaderSumAt) != get_u64(data + kHeaderSumAt)) {
    return "the model file's header is corrupt (its checksum does not match)";
  }
  // The tail lies after the header's checksum and is not covered by it, so its zero is checked
  // here by itself.
  if (get_u32(data + kHeaderSizeAt) != kHeaderSize || get_u32(data + kTagsAt) != kTags ||
      get_u32(data + kReservedAt) != 0 || get_u64(data + kTailAt) != 0) {
    return "the model file's header does not hold this format's sizes";
  }
  if (get_u32(data + kFeatureSetAt) != kFeatureSet) {
    return "the model file uses feature set " + std::to_string(get_u32(data + kFeatureSetAt)) +
           ", and this kavro has set " + std::to_string(kFeatureSet);
  }
  const uint32_t flags = get_u32(data + kFlagsAt);
  if ((flags & ~kRunsOnly) != 0) return "the model file has flags this kavro does not know";
  const uint32_t weight_bits = get_u32(data + kWeightBitsAt);
  if (weight_bits < kLeastWeightBits || weight_bits > kMostWeightBits) {
    return "the model file's weight table has 2^" + std::to_string(weight_bits) +
           " slots, outside 2^" + std::to_string(kLeastWeightBits) + " to 2^" +
           std::to_string(kMostWeightBits);
  }
  const uint32_t lexicon_bits = get_u32(data + kLexiconBitsAt);
  const uint32_t lexicon_count = get_u32(data + kLexiconCountAt);
  if (lexicon_bits != 0 && (lexicon_bits < kLeastLexiconBits || lexicon_bits > kMostLexiconBits)) {
    return "the model file's lexicon has 2^" + std::to_string(lexicon_bits) +
           " slots, outside this format's limits";
  }
  // The count must stay below the number of slots, which leaves at least one slot empty: 2 bits
  // give 4 slots and at most 3 words. The limits checked just above keep the shift within 32 bits.
  if (lexicon_bits == 0 ? lexicon_count != 0 : lexicon_count >= (uint32_t{1} << lexicon_bits)) {
    return "the model file's lexicon holds more words than its table has room for";
  }
  float scale;
  {
    const uint32_t bits = get_u32(data + kScaleAt);
    std::memcpy(&scale, &bits, 4);
  }
  if (!std::isfinite(scale) || !(scale > 0.0f))
    return "the model file's scale is no positive number";
  std::string name;
  for (size_t i = 0; i < kNameSize; ++i) {
    const char c = static_cast<char>(data[kNameAt + i]);
    if (c == '\0') {
      // After the first NUL the rest must be NUL too, so a name has only one accepted form. An
      // empty name passes.
      for (size_t k = i; k < kNameSize; ++k) {
        if (data[kNameAt + k] != 0) return "the model file's dictionary name is malformed";
      }
      break;
    }
    if (!name_char(c) || i == kNameSize - 1) return "the model file's dictionary name is malformed";
    name.push_back(c);
  }
  const uint64_t expected = payload_size(weight_bits, lexicon_bits);
  if (get_u64(data + kPayloadSizeAt) != expected) {
    return "the model file's payload size does not match its tables";
  }
  // The subtraction cannot wrap, since a size below kHeaderSize was refused at the start.
  if (size - kHeaderSize < expected) {
    return "the model file is truncated: " + std::to_string(size) + " bytes, and its header says " +
           std::to_string(kHeaderSize + expected);
  }
  if (size - kHeaderSize > expected) return "the model file has bytes after its end";
  const unsigned char* p = data + kHeaderSize;
  if (checksum(p, static_cast<size_t>(expected)) != get_u64(data + kPayloadSumAt)) {
    return "the model file is corrupt (its checksum does not match)";
  }
  // Filled apart from *m, so a failed check or allocation leaves the caller's model as it was.
  ModelContent out;
  out.flags = flags;
  out.weight_bits = weight_bits;
  out.scale = scale;
  out.lexicon_bits = lexicon_bits;
  out.lexicon_count = lexicon_count;
  out.dictionary = name;
  // From here p moves through the payload in the order write laid it down: start, transitions,
  // weights, lexicon.
  for (int t = 0; t < kTags; ++t, p += 2) out.start[t] = static_cast<int16_t>(get_u16(p));
  for (int t = 0; t < kTags * kTags; ++t, p += 2) {
    out.transition[t] = static_cast<int16_t>(get_u16(p));
  }
  const size_t weights = size_t{kTags} << weight_bits;
  out.weights.resize(weights);
  for (size_t i = 0; i < weights; ++i, p += 2) out.weights[i] = static_cast<int16_t>(get_u16(p));
  if (lexicon_bits != 0) {
    const size_t slots = size_t{1} << lexicon_bits;
    out.lexicon.resize(slots);
    uint32_t held = 0;
    for (size_t i = 0; i < slots; ++i, p += 8) {
      out.lexicon[i] = get_u64(p);
      // Zero marks an empty slot, so the nonzero ones are counted and must equal the header's
      // count. This carries the bound checked on that count over to the table itself.
      if (out.lexicon[i] != 0) ++held;
    }
    if (held != lexicon_count) return "the model file's lexicon does not hold the words it counts";
  }
  *m = std::move(out);
  return std::string();
}

}  // namespace tagging
}  // namespace kavro
