// The file of a character model (char_tagger.h): written by training, read
// by whoever segments with it.
//
// A model file is untrusted input: it is read whole into memory of its own,
// every size and count in it is checked against the format's limits and the
// file's length before anything is read, and a checksum of the header and
// one of the rest find a corrupt or truncated file; so no file can make
// the reader crash, loop or take more memory than the format's largest
// model (about 19 MB). The same content always gives the same bytes.
//
// The layout, all integers little-endian:
//   the header, kHeaderSize bytes: the magic "KAVROTAG", the format version,
//     the header's size, the feature set (char_tagger.h's kFeatureSet), the
//     flags, the number of tags, the log2 of the weights' slots and of the
//     lexicon's, the lexicon's words, the weights' scale, the name of the
//     dictionary the model was trained with (NUL-padded), the size of the
//     payload, its checksum and the header's;
//   the payload: the start weights (kTags int16), the transitions (kTags^2
//     int16), the weights (kTags int16 for each slot), the lexicon's slots
//     (uint64 fingerprints, 0 for an empty slot).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/char_tagger.h"

namespace kavro {
namespace tagging {

// Flags of a model: kRunsOnly, a model that may only join within the runs of
// single ideographs that the default mode leaves (one shipped with the
// dictionaries); without it the model tags every character.
constexpr uint32_t kRunsOnly = 1;

struct ModelContent {
  uint32_t flags = 0;
  uint32_t weight_bits = 0;
  std::vector<int16_t> weights;  // kTags << weight_bits
  int16_t start[kTags] = {0, 0, 0, 0};
  int16_t transition[kTags * kTags] = {};
  float scale = 1.0f;         // what one unit of a weight was in training
  uint32_t lexicon_bits = 0;  // 0: no lexicon
  uint32_t lexicon_count = 0;
  std::vector<uint64_t> lexicon;  // 1 << lexicon_bits slots, or none
  std::string dictionary;         // the name of the dictionary it was trained with

  // The model as the tagger reads it; valid while this lives unchanged.
  WeightsView view() const;
};

class ModelFile {
 public:
  static constexpr uint32_t kFormatVersion = 1;
  static constexpr size_t kHeaderSize = 96;
  static constexpr uint32_t kLeastWeightBits = 8;
  static constexpr uint32_t kMostWeightBits = 21;
  static constexpr uint32_t kLeastLexiconBits = 2;
  static constexpr uint32_t kMostLexiconBits = 18;
  static constexpr size_t kNameSize = 16;

  // The bytes of a model whose sizes are within the limits above.
  static std::string write(const ModelContent& model);
  // Reads and checks a model file's bytes into `model`. Returns an empty
  // string, or what is wrong with the file. Throws std::bad_alloc.
  static std::string read(const unsigned char* data, size_t size, ModelContent* model);
};

}  // namespace tagging
}  // namespace kavro
