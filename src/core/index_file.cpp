#include "core/index_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "core/index_generation.h"
#include "core/platform.h"

namespace kavro {

// A checksum of a stream of 8-byte words: four lanes of multiply-xor (each
// step a bijection of the lane, so that one changed word always changes
// the result), folded together with the length at the end.
class IndexFile::Checksum {
 public:
  // `size` a multiple of 8.
  void add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    const unsigned char* const end = p + (size & ~size_t(7));
    while (p != end && (count_ & 3) != 0) p = step(p);
    while (end - p >= 32) {
      for (int lane = 0; lane < 4; ++lane) {
        lanes_[lane] = (lanes_[lane] ^ word(p + 8 * lane)) * kMultiplier;
      }
      p += 32;
      count_ += 4;
    }
    while (p != end) p = step(p);
  }
  uint64_t finish() const {
    uint64_t h = count_ * kMultiplier;
    for (uint64_t lane : lanes_) {
      h = (h ^ lane) * kMultiplier;
      h ^= h >> 29;
    }
    return h;
  }

 private:
  static constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  static uint64_t word(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  const unsigned char* step(const unsigned char* p) {
    uint64_t& lane = lanes_[count_ & 3];
    lane = (lane ^ word(p)) * kMultiplier;
    ++count_;
    return p + 8;
  }
  uint64_t lanes_[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                        0x082EFA98EC4E6C89ull};
  uint64_t count_ = 0;
};

namespace {

constexpr char kMagic[8] = {'K', 'A', 'V', 'R', 'O', 'I', 'D', 'X'};
// Written as the writer holds it: a reader of the other byte order reads
// 0x04030201.
constexpr uint32_t kByteOrder = 0x01020304;
constexpr uint64_t kAlignment = 64;

// Every field at its natural alignment, no padding the compiler adds: the
// header's bytes are exactly its fields'.
struct FileHeader {
  char magic[8];
  uint32_t version;
  uint32_t byte_order;
  uint32_t header_size;  // sizeof(FileHeader)
  uint32_t multiplier;
  int32_t fragment_shift;
  uint32_t direct;
  int32_t total_count;
  uint32_t stamp_size;
  uint64_t stamp_offset;
  uint64_t records_offset;
  uint64_t record_count;
  uint64_t fragments_offset;
  uint64_t fragment_words;
  uint64_t file_size;
  uint64_t payload_checksum;  // of the bytes [header_size, file_size)
  uint64_t depth;             // the levels of the trie below its root
  uint64_t reserved[2];       // zero
  uint64_t header_checksum;   // of the header with this field zero
};
static_assert(sizeof(FileHeader) == 128, "the header has no padding");
static_assert(std::is_trivially_copyable<FileHeader>::value, "the header is plain bytes");

constexpr uint64_t align_up(uint64_t n) { return (n + kAlignment - 1) & ~(kAlignment - 1); }

uint64_t header_checksum(FileHeader header) {
  header.header_checksum = 0;
  return IndexFile::checksum(&header, sizeof header);
}

const unsigned char kZeros[kAlignment] = {};

}  // namespace

uint64_t IndexFile::checksum(const void* data, size_t size) {
  Checksum sum;
  sum.add(data, size);
  return sum.finish();
}

int IndexFile::write(const DictionaryIndex& index, int32_t total_count, const std::string& stamp,
                     const char* path) {
  using Record = DictionaryIndex::Record;
  static_assert(sizeof(Record) == 16 && alignof(Record) <= kAlignment, "records are 16 bytes");
  if (stamp.size() > UINT32_MAX) return EINVAL;
  // The records in the order that the reader checks in one pass.
  std::vector<Record> records;
  uint32_t depth = 0;
  try {
    index.lay_out_in_order(records, &depth);
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  FileHeader h;
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kFormatVersion;
  h.byte_order = kByteOrder;
  h.header_size = sizeof(FileHeader);
  h.multiplier = index.multiplier_;
  h.fragment_shift = index.fragment_shift_;
  h.direct = index.direct_;
  h.total_count = total_count;
  h.stamp_size = static_cast<uint32_t>(stamp.size());
  h.stamp_offset = sizeof(FileHeader);
  h.records_offset = align_up(h.stamp_offset + stamp.size());
  h.record_count = records.size();
  h.depth = depth;
  const uint64_t records_bytes = h.record_count * sizeof(Record);
  h.fragments_offset = align_up(h.records_offset + records_bytes);
  h.fragment_words = index.fragment_words_;
  h.file_size = align_up(h.fragments_offset + h.fragment_words * 8);

  // The parts as they follow one another, with the zeros between them.
  struct Part {
    const void* data;
    size_t size;
  };
  std::vector<unsigned char> stamp_part(h.records_offset - h.stamp_offset, 0);
  std::memcpy(stamp_part.data(), stamp.data(), stamp.size());
  const Part parts[] = {
      {stamp_part.data(), stamp_part.size()},
      {records.data(), static_cast<size_t>(records_bytes)},
      {kZeros, static_cast<size_t>(h.fragments_offset - h.records_offset - records_bytes)},
      {index.fragments_, static_cast<size_t>(h.fragment_words * 8)},
      {kZeros, static_cast<size_t>(h.file_size - h.fragments_offset - h.fragment_words * 8)},
  };
  Checksum sum;
  for (const Part& part : parts) sum.add(part.data, part.size);
  h.payload_checksum = sum.finish();
  h.header_checksum = header_checksum(h);

  platform::ReplacingFile file;
  int error = file.open(path);
  if (error == 0) error = file.write(&h, sizeof h);
  for (const Part& part : parts) {
    if (error == 0) error = file.write(part.data, part.size);
  }
  if (error == 0) error = file.commit();
  return error;
}

DictionaryIndex* IndexFile::map(const char* path, const std::string& stamp, long long other_owner,
                                int32_t* total_count) {
  using Record = DictionaryIndex::Record;
  platform::MappedFile file;
  if (platform::map_file(path, other_owner, &file) != 0) return nullptr;
  const unsigned char* base = static_cast<const unsigned char*>(file.data);
  const auto refuse = [&file]() -> DictionaryIndex* {
    platform::unmap_file(file);
    return nullptr;
  };
  // The header: this format, whole, and the file as long as it says.
  FileHeader h;
  if (file.size < sizeof h) return refuse();
  std::memcpy(&h, base, sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.version != kFormatVersion ||
      h.byte_order != kByteOrder || h.header_size != sizeof h || h.file_size != file.size ||
      h.header_checksum != header_checksum(h) || h.reserved[0] != 0 || h.reserved[1] != 0) {
    return refuse();
  }
  // Where the parts lie: in order, aligned, inside the file (each size
  // bounded by the file's before it is multiplied).
  const uint64_t size = h.file_size;
  if (size % kAlignment != 0 || h.stamp_offset != sizeof h ||
      h.records_offset != align_up(h.stamp_offset + h.stamp_size) ||
      h.record_count > size / sizeof(Record) ||
      h.fragments_offset != align_up(h.records_offset + h.record_count * sizeof(Record)) ||
      h.fragment_words > size / 8 ||
      h.file_size != align_up(h.fragments_offset + h.fragment_words * 8)) {
    return refuse();
  }
  if (h.stamp_size != stamp.size() ||
      std::memcmp(base + h.stamp_offset, stamp.data(), stamp.size()) != 0) {
    return refuse();
  }
  // The layout: a multiplier of spread() is odd; a large index has the
  // Basic Multilingual Plane's records and the filter at its full size, a
  // small one a filter of a block at the least; the filter's size is its
  // shift's.
  const bool large = h.direct == DictionaryIndex::kDirect;
  const int shift = h.fragment_shift;
  const int full_shift = 64 - DictionaryIndex::kMaxFragmentBits;
  if ((h.multiplier & 1) == 0 || (h.direct != 0 && !large) ||
      (large ? shift != full_shift
             : shift < full_shift || shift > 64 - DictionaryIndex::kBlockBits) ||
      h.fragment_words != uint64_t(1) << (64 - shift - 6) || h.record_count < 1 + h.direct ||
      h.record_count >= UINT32_MAX || h.depth >= h.record_count) {
    return refuse();
  }

  DictionaryIndex* index = new (std::nothrow) DictionaryIndex();
  if (index == nullptr) return refuse();
  index->direct_ = h.direct;
  index->multiplier_ = h.multiplier;
  index->fragment_shift_ = shift;
  index->records_ = reinterpret_cast<const Record*>(base + h.records_offset);
  index->record_count_ = static_cast<size_t>(h.record_count);
  index->fragments_ = reinterpret_cast<const uint64_t*>(base + h.fragments_offset);
  index->fragment_words_ = static_cast<size_t>(h.fragment_words);
  index->file_ = file;  // unmapped with the index from here on
  // The checksum of everything after the header, the records' part taken
  // while their structure is checked.
  const uint64_t records_end = h.records_offset + h.record_count * sizeof(Record);
  Checksum sum;
  sum.add(base + sizeof h, h.records_offset - sizeof h);
  bool valid = false;
  try {
    valid = valid_structure(*index, h.depth, sum);
  } catch (const std::bad_alloc&) {
  }
  sum.add(base + records_end, size - records_end);
  if (!valid || sum.finish() != h.payload_checksum) {
    delete index;
    return nullptr;
  }
  index->depth_ = static_cast<uint32_t>(h.depth);  // as valid_structure found it
  index->generation_ = take_index_generation();
  index->usable_ = true;
  *total_count = h.total_count;
  return index;
}

bool IndexFile::read_stamp(const char* path, std::string* stamp) {
  platform::MappedFile file;
  if (platform::map_file(path, -1, &file) != 0) return false;
  FileHeader h;
  bool whole = file.size >= sizeof h;
  if (whole) {
    std::memcpy(&h, file.data, sizeof h);
    whole = std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.byte_order == kByteOrder &&
            h.header_size == sizeof h && h.header_checksum == header_checksum(h) &&
            h.stamp_offset == sizeof h && h.stamp_size <= file.size - sizeof h;
  }
  if (whole) stamp->assign(static_cast<const char*>(file.data) + h.stamp_offset, h.stamp_size);
  platform::unmap_file(file);
  return whole;
}

// What a walk relies on, checked in one pass over the records in order:
// - every record a code point or the empty slot's mark, with a finite ln F
//   of at least 0; the root no key, of ln F 0 (child() gives the root for
//   "no such child", where a walk ends, and a small index's root scores a
//   code point that begins no key);
// - the records laid out as DictionaryIndex::lay_out_in_order lays them:
//   the children of each record, in a row or a hash table, right after
//   those of the records before it, and no record left over. So every
//   record but the root and the ones laid out in full is a child of
//   exactly one record before it: the trie is a tree, and a walk, a level
//   down at each step, takes at most as many steps as it has levels below
//   the root, which the header's `depth` must be;
// - every hash table with an empty slot (child() probes until it finds the
//   code point or one), and no empty slot with children;
// - the filter marks the first two and the first three code points of
//   every node of the second and third levels: a walk reads the filter
//   before the trie and never reaches what it denies. What it marks beyond
//   that is harmless (the walk asks the trie, which has no such node).
// Each record is read once in turn, and those of the second and third
// levels once more for the filter, so the check takes time linear in the
// records' count.
bool IndexFile::valid_structure(const DictionaryIndex& index, uint64_t depth, Checksum& sum) {
  using I = DictionaryIndex;
  const I::Record* const records = index.records_;
  const uint64_t count = index.record_count_;
  const uint32_t kKey = I::kCodePointMask | (3u << I::kClassShift);
  if ((records[0].info & kKey) != 0 || records[0].log_frequency != 0.0) return false;
  // The slots of the children of the record at `at`, 0 when a hash table
  // is larger than the records could hold.
  const auto slots_of = [records](uint64_t at) -> uint64_t {
    const uint32_t size = records[at].info >> I::kSizeShift;
    if ((records[at].info & I::kHashed) == 0) return size;
    return size >= 1 && size <= 31 ? uint64_t(1) << size : 0;
  };
  // The code points of the children of `at` that child() may give, when
  // its table lies inside the records (a table that does not is refused
  // in its own record's turn).
  const auto for_each_child = [&](uint64_t at, auto&& visit) {
    const uint64_t children = records[at].children;
    const uint64_t slots = slots_of(at);
    if (children > count || slots > count - children) return;
    for (uint64_t slot = children; slot < children + slots; ++slot) {
      const uint32_t c = records[slot].info & I::kCodePointMask;
      if (c != I::kNoCodePoint) visit(slot, c);
    }
  };
  const uint64_t direct = index.direct_;
  uint64_t next = 1 + direct;  // the end of the records claimed so far
  uint64_t level = 0;
  uint64_t level_end = 1;  // the end of this level's records
  // Without a branch for each check: the common records pass all at once,
  // a piece at a time, each piece read by the checksum first.
  constexpr uint64_t kPiece = 4096;
  uint32_t bad = 0;
  for (uint64_t at = 0; at < count; ++at) {
    if (at % kPiece == 0) {
      sum.add(records + at, static_cast<size_t>(std::min(kPiece, count - at) * sizeof(I::Record)));
    }
    if (at == level_end) {
      ++level;
      level_end = next;
    }
    const uint32_t info = records[at].info;
    const double log_frequency = records[at].log_frequency;
    const uint32_t c = info & I::kCodePointMask;
    const uint64_t children = records[at].children;
    bad |= at >= next;  // the child of no record before it
    bad |= (c > 0x10FFFF) & (c != I::kNoCodePoint);
    bad |= !((log_frequency >= 0.0) & (log_frequency <= 1e300));
    // An empty slot of a table has no children (a record laid out in full
    // may have them without its code point, which edits leave out).
    bad |= (c == I::kNoCodePoint) & ((info & ~(I::kHashed - 1)) != 0) & (at > direct);
    if ((info & I::kHashed) == 0) {
      const uint32_t size = info >> I::kSizeShift;
      bad |= children != (size != 0 ? next : 0);
      next += size;
    } else {
      const uint64_t slots = slots_of(at);
      if (slots == 0 || children != next || next > count || slots > count - next) return false;
      next += slots;
      bool empty_slot = false;
      for (uint64_t slot = children; slot < next; ++slot) {
        empty_slot |= (records[slot].info & I::kCodePointMask) == I::kNoCodePoint;
      }
      if (!empty_slot) return false;
    }
    if (level != 1) continue;
    // A node of the first level: the code point a walk reaches it by.
    const CodePoint a = at <= direct ? static_cast<CodePoint>(at - 1) : c;
    for_each_child(at, [&](uint64_t second, CodePoint b) {
      const uint64_t h = I::pair_hash(a, b);
      bad |= !index.test(index.pair_place<false>(h));
      for_each_child(second, [&](uint64_t, CodePoint third) {
        bad |= !index.test(index.triple_place<false>(h, third));
      });
    });
  }
  return bad == 0 && next == count && level == depth;
}

}  // namespace kavro
