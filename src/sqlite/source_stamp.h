// The layout of a stamp of an index's sources, as kavro/compiled.py writes
// it (sources_stamp in compiled_index.h makes one; shipped_index.cpp reads
// its first source's size and SHA-256 back).
#pragma once

#include <cstddef>

namespace kavro {
namespace sqlite {

// A stamp's start, and where its first source's size (8 bytes,
// little-endian) and SHA-256 lie in it: each source's piece is its size,
// its modification time (8), its path's length (4), its SHA-256 and its
// path.
constexpr char kStampPrefix[] = "kavro index stamp 2\n";
constexpr size_t kStampSizeAt = sizeof kStampPrefix - 1;
constexpr size_t kStampDigestAt = kStampSizeAt + 8 + 8 + 4;

}  // namespace sqlite
}  // namespace kavro
