// A dictionary index in a file: written once from a built index, then mapped
// by every process that reads it, so that start-up parses no text and the
// processes of one machine share the index's pages.
//
// Use it for readers that need only the trie and the filter (the whole-text
// cuts): a mapped index describes no mapping and lends no keys.
//
// The file, in the writer's byte order:
//   a header (FileHeader below): magic, format version, byte order, the
//     layout of the index and the depth of its trie, the segmenter's total, where each part lies, a
//     checksum of the header and one of everything after it;
//   the caller's stamp (opaque bytes that say which source the file was
//     made from);
//   the records, then the filter's words, each at a multiple of 64 bytes;
//   zero bytes up to a multiple of 64.
// A file is used only when everything checks: magic, version, byte order,
// the file's size against the header, both checksums, the stamp, and the
// structure a walk relies on (the records in the order of
// DictionaryIndex::lay_out_in_order, each child after its parent and the
// child of one record only, as many levels as the header's depth, every
// hash table with an empty slot, code points and sizes in range, the
// filter's size that of its shift and its bits set for the first two and
// three code points of every key), in one pass over the file. A truncated, corrupt, foreign, forged
// or half-written file is refused, never read further; so every walk ends within the trie's depth,
// whatever the file holds.
//
// The file must not change in place while it is mapped (a writer writes
// apart and renames); a replaced file leaves the mappings of the old one
// as they were.
#pragma once

#include <cstdint>
#include <string>

#include "dictionary_index.h"

namespace kavro {

class IndexFile {
 public:
  static constexpr uint32_t kFormatVersion = 2;

  // Writes a usable, built index and the segmenter's total to `path`
  // (created or truncated), with `stamp`. Runs no Python code and needs no
  // GIL. Returns 0, or an errno value with the file possibly half-written.
  static int write(const DictionaryIndex& index, int32_t total_count, const std::string& stamp,
                   const char* path);

  // The index in the file at `path` when the file is whole, of this format,
  // made with `stamp`; null otherwise (a missing or unreadable file too).
  // The index has one reference, for the caller; *total_count is the total
  // written with it. Needs the GIL (the index's generation is drawn from
  // the module's state).
  static DictionaryIndex* map(const char* path, const std::string& stamp, int32_t* total_count);

  // The checksum of the file's parts: 64 bits over 8-byte words, `size` a
  // multiple of 8.
  static uint64_t checksum(const void* data, size_t size);

 private:
  class Checksum;
  // Checks the structure of a mapped index, adding its records to `sum` as
  // it goes (each piece checked while it is at hand).
  static bool valid_structure(const DictionaryIndex& index, uint64_t depth, Checksum& sum);
};

}  // namespace kavro
