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
// The file must not change in place while it is mapped: write() writes a
// new file and renames it over the old, whose mappings stay as they were.
#pragma once

#include <cstdint>
#include <string>

#include "core/dictionary_index.h"

namespace kavro {

class IndexFile {
 public:
  static constexpr uint32_t kFormatVersion = 2;

  // Writes a usable, built index and the segmenter's total to a new file
  // that takes the place of `path` whole (platform::ReplacingFile: a file
  // at `path` is never changed, so that every mapping of it stays as it
  // was), with `stamp`. Runs no Python code and needs no GIL. Returns 0, or
  // an errno value with nothing changed at `path`.
  static int write(const DictionaryIndex& index, int32_t total_count, const std::string& stamp,
                   const char* path);

  // The index in the file at `path` when the file is trusted (a regular
  // file that it and its directory are owned by the user, or by
  // `other_owner` unless -1, and writable by no one else: see
  // platform::open_trusted_file), whole, of this format, made with `stamp`;
  // null otherwise (a missing or unreadable file, a FIFO, too). The index
  // has one reference, for the caller, and a new generation; *total_count
  // is the total written with it. Runs no Python code and needs no GIL.
  static DictionaryIndex* map(const char* path, const std::string& stamp, long long other_owner,
                              int32_t* total_count);

  // The stamp of the file at `path`, whose header checks (of any format
  // version), into *stamp; false for a file that is missing, no regular
  // file or not such a file. Needs no GIL.
  static bool read_stamp(const char* path, std::string* stamp);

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
