// Training a character model (char_tagger.h) from segmented text: an
// averaged perceptron over the characters' tags.
//
// Use it for `kavro train`: the chunks of a corpus (its lines' runs without
// white space, each a run of words), with the evidence of each character as
// the tagger will see it, train a model in the corpus's standard. The words
// of the corpus become the model's lexicon; while training, a chunk's own
// words count in the lexicon only where they occur elsewhere in the corpus
// too, as a word of a new text would be known only from other texts.
//
// Training is deterministic: the same corpus and options give the same
// model, bit for bit, on every machine (integer weights, a fixed order of
// chunks per pass drawn from a fixed seed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/char_tagger.h"
#include "core/model_file.h"

namespace kavro {
namespace tagging {

// A corpus: its chunks, one after another.
struct Corpus {
  std::vector<uint32_t> chars;
  std::vector<Evidence> evidence;  // of each character
  std::vector<uint8_t> tags;       // the gold tag of each character
  std::vector<size_t> chunk_ends;  // where each chunk ends in chars
};

struct TrainingOptions {
  int passes = 20;
  uint32_t weight_bits = 21;
  uint32_t most_lexicon_bits = ModelFile::kMostLexiconBits;
  std::string dictionary;
};

// Trains a model of `corpus`. Throws std::bad_alloc.
ModelContent train(const Corpus& corpus, const TrainingOptions& options);

}  // namespace tagging
}  // namespace kavro
