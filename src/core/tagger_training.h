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
// Evidence dropout: in each pass, each chunk is scored and updated without
// the features of the dictionary's matches, of the default mode's cut or of
// the lexicon, each group left out at random (TrainingOptions), so that the
// characters' own features learn to stand without that evidence and the
// evidence's weights are not fitted to its company in the training text.
// Over the four bakeoff corpora's dev halves it raised F by 0.001 to 0.010
// (more on the corpora whose dictionary fits them least); the model and its
// file are as before.
//
// Training is deterministic: the same corpus and options give the same
// model, bit for bit, on every machine (integer weights, a fixed order of
// chunks per pass and the dropout's draws from a fixed seed).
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
  int passes = 40;
  uint32_t weight_bits = 21;
  uint32_t most_lexicon_bits = ModelFile::kMostLexiconBits;
  std::string dictionary;
  // The chance, in thousandths (0 to kMostEvidenceDropout), that a chunk
  // goes through a pass without one group of evidence, drawn for each group
  // apart; 0 draws nothing, training as without dropout.
  uint32_t evidence_dropout = 0;
};

constexpr uint32_t kMostEvidenceDropout = 1000;

// Training a pass at a time, so that a caller may stop between passes.
// The corpus must outlive the trainer and not change.
class Trainer {
 public:
  // Lays out the lexicon and marks the corpus's chunks by it. Throws
  // std::bad_alloc.
  Trainer(const Corpus& corpus, const TrainingOptions& options);
  // One pass over the chunks, in an order drawn for it.
  void pass();
  // The model as the passes so far left it: the averaged weights, in int16
  // units of a common scale. Throws std::bad_alloc.
  ModelContent model() const;

 private:
  // Weights being learnt, with the sums that average them.
  struct Learnt {
    std::vector<int32_t> w;
    std::vector<int64_t> sum;  // of each update times the step it was made at
    void resize(size_t n) {
      w.assign(n, 0);
      sum.assign(n, 0);
    }
    void add(size_t at, int32_t delta, int64_t step) {
      w[at] += delta;
      sum[at] += delta * step;
    }
    double average(size_t at, int64_t steps) const {
      return static_cast<double>(w[at]) - static_cast<double>(sum[at]) / static_cast<double>(steps);
    }
  };
  void chunk(size_t k);

  const Corpus& corpus_;
  const TrainingOptions options_;
  ModelContent lexicon_;  // the lexicon and the names; no weights
  std::vector<size_t> begins_, order_;
  std::vector<LexiconMark> marks_;
  Learnt weights_, fixed_;  // fixed: start, then transitions
  uint64_t random_ = 0x6b6176726f;
  int64_t step_ = 1;
  // Where feature_slots_ holds a feature left out of this step.
  static constexpr uint32_t kLeftOut = UINT32_MAX;
  std::vector<uint32_t> feature_slots_;
  std::vector<int64_t> scores_, transition_, start_;
  std::vector<uint8_t> back_, predicted_;
};

// Trains a model of `corpus`, all its passes. Throws std::bad_alloc.
ModelContent train(const Corpus& corpus, const TrainingOptions& options);

}  // namespace tagging
}  // namespace kavro
