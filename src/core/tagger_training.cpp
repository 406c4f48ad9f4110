#include "core/tagger_training.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kavro {
namespace tagging {

namespace {

// The words of a chunk by its tags: calls word(from, to) for each.
template <typename Word>
void words_of(const uint8_t* tags, size_t n, Word&& word) {
  size_t from = 0;
  for (size_t i = 0; i < n; ++i) {
    if (tags[i] == kEnd || tags[i] == kSingle || i + 1 == n) {
      word(from, i + 1);
      from = i + 1;
    }
  }
}

// The next of a SplitMix64 sequence.
uint64_t next_random(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The groups of evidence that dropout leaves out together, and the groups
// of each feature of features_at (char_tagger.cpp), by its template: none
// for the bias, the characters' own features, their classes and repeats.
enum EvidenceGroup : uint8_t { kDictionaryGroup = 1, kCutGroup = 2, kLexiconGroup = 4 };
constexpr int kEvidenceGroups = 3;
static_assert(kFeatureSet == 1 && kFeatureCount == 27,
              "the features' evidence groups follow features_at's templates");
constexpr uint8_t group_of(int templ) {
  return (templ >= 12 && templ <= 16) || templ == 23   ? kDictionaryGroup  // the matches
         : templ == 25                                 ? kDictionaryGroup | kCutGroup
         : (templ >= 17 && templ <= 19) || templ == 26 ? kCutGroup      // the cut
         : templ == 20 || templ == 21                  ? kLexiconGroup  // the lexicon
                                                       : 0;
}

// The corpus's words of 2 to kLexiconLongest characters, by fingerprint,
// with their counts: the `room` commonest.
std::unordered_map<uint64_t, uint32_t> corpus_words(const Corpus& corpus, size_t room) {
  std::unordered_map<uint64_t, uint32_t> counts;
  size_t begin = 0;
  for (size_t end : corpus.chunk_ends) {
    words_of(&corpus.tags[begin], end - begin, [&](size_t from, size_t to) {
      const size_t n = to - from;
      if (n >= 2 && n <= static_cast<size_t>(kLexiconLongest)) {
        ++counts[fingerprint(&corpus.chars[begin + from], static_cast<int32_t>(n))];
      }
    });
    begin = end;
  }
  if (counts.size() <= room) return counts;
  std::vector<std::pair<uint32_t, uint64_t>> by_count;
  by_count.reserve(counts.size());
  for (const auto& kv : counts) by_count.emplace_back(kv.second, kv.first);
  std::sort(by_count.begin(), by_count.end(),
            [](const std::pair<uint32_t, uint64_t>& a, const std::pair<uint32_t, uint64_t>& b) {
              return a.first != b.first ? a.first > b.first : a.second < b.second;
            });
  by_count.resize(room);
  std::unordered_map<uint64_t, uint32_t> kept;
  for (const auto& cf : by_count) kept.emplace(cf.second, cf.first);
  return kept;
}

// The fingerprints of the strings of 2 characters or more that begin the
// words and are no word themselves.
std::unordered_set<uint64_t> prefixes_of(const Corpus& corpus,
                                         const std::unordered_map<uint64_t, uint32_t>& words) {
  std::unordered_set<uint64_t> prefixes;
  size_t begin = 0;
  for (size_t end : corpus.chunk_ends) {
    words_of(&corpus.tags[begin], end - begin, [&](size_t from, size_t to) {
      const size_t n = to - from;
      if (n < 3 || n > static_cast<size_t>(kLexiconLongest)) return;
      const uint32_t* c = &corpus.chars[begin + from];
      if (words.count(fingerprint(c, static_cast<int32_t>(n))) == 0) return;
      for (size_t k = 2; k < n; ++k) {
        const uint64_t f = fingerprint(c, static_cast<int32_t>(k));
        if (words.count(f) == 0) prefixes.insert(f);
      }
    });
    begin = end;
  }
  return prefixes;
}

// The lexicon's table of the words and their prefixes.
void lay_out_lexicon(const std::unordered_map<uint64_t, uint32_t>& words,
                     const std::unordered_set<uint64_t>& prefixes, ModelContent& m) {
  // In the order of the fingerprints, so that the table does not depend on
  // the containers' order.
  std::vector<uint64_t> sorted;
  sorted.reserve(words.size() + prefixes.size());
  for (const auto& kv : words) sorted.push_back(kv.first | kWordBit);
  for (uint64_t f : prefixes) sorted.push_back(f);
  std::sort(sorted.begin(), sorted.end());
  m.lexicon_count = static_cast<uint32_t>(sorted.size());
  if (sorted.empty()) {
    m.lexicon_bits = 0;
    m.lexicon.clear();
    return;
  }
  uint32_t bits = ModelFile::kLeastLexiconBits;
  while ((size_t{1} << bits) < 2 * sorted.size()) ++bits;
  m.lexicon_bits = bits;
  m.lexicon.assign(size_t{1} << bits, 0);
  const size_t mask = (size_t{1} << bits) - 1;
  for (uint64_t s : sorted) {
    size_t at = static_cast<size_t>((s & ~kWordBit) >> (64 - bits));
    while (m.lexicon[at] != 0) at = (at + 1) & mask;
    m.lexicon[at] = s;
  }
}

}  // namespace

Trainer::Trainer(const Corpus& corpus, const TrainingOptions& options)
    : corpus_(corpus), options_(options) {
  lexicon_.weight_bits = options.weight_bits;
  lexicon_.dictionary = options.dictionary;
  // The commonest words that fit, with their prefixes, a table of
  // 2^most_lexicon_bits slots at most half full.
  const size_t room = (size_t{1} << options.most_lexicon_bits) / 2;
  std::unordered_map<uint64_t, uint32_t> words;
  std::unordered_set<uint64_t> prefixes;
  for (size_t most = room;; most /= 2) {
    words = corpus_words(corpus, most);
    prefixes = prefixes_of(corpus, words);
    if (words.size() + prefixes.size() <= room) break;
  }
  lay_out_lexicon(words, prefixes, lexicon_);

  const size_t chunks = corpus.chunk_ends.size();
  begins_.resize(chunks);
  for (size_t k = 0; k < chunks; ++k) begins_[k] = k == 0 ? 0 : corpus.chunk_ends[k - 1];

  // Each chunk's lexicon marks, its own words counted out.
  marks_.resize(corpus.chars.size());
  std::unordered_map<uint64_t, uint32_t> own;
  for (size_t k = 0; k < chunks; ++k) {
    const size_t b = begins_[k], n = corpus.chunk_ends[k] - b;
    own.clear();
    words_of(&corpus.tags[b], n, [&](size_t from, size_t to) {
      if (to - from >= 2 && to - from <= static_cast<size_t>(kLexiconLongest)) {
        ++own[fingerprint(&corpus.chars[b + from], static_cast<int32_t>(to - from))];
      }
    });
    mark_lexicon(
        &corpus.chars[b], static_cast<int32_t>(n),
        [&](uint64_t f) {
          const auto found = words.find(f);
          if (found == words.end()) return prefixes.count(f) != 0 ? kPrefixOnly : kNotHeld;
          const auto mine = own.find(f);
          // Known from the other chunks alone; a word that begins a longer
          // one walks on in any case.
          return found->second > (mine == own.end() ? 0u : mine->second) ? kWord : kPrefixOnly;
        },
        &marks_[b]);
  }

  weights_.resize((size_t{1} << options.weight_bits) * kTags);
  fixed_.resize(kTags + kTags * kTags);
  order_.resize(chunks);
  for (size_t k = 0; k < chunks; ++k) order_[k] = k;
  transition_.resize(kTags * kTags);
  start_.resize(kTags);
}

void Trainer::pass() {
  for (size_t k = order_.size(); k > 1; --k) {
    std::swap(order_[k - 1], order_[static_cast<size_t>(next_random(random_) % k)]);
  }
  for (size_t k : order_) chunk(k);
}

// The perceptron's step on chunk k: its best tags by the weights now, and
// where they are not the gold's, the gold's features up and the tags'
// down.
void Trainer::chunk(size_t k) {
  const size_t b = begins_[k], n = corpus_.chunk_ends[k] - b;
  if (n == 0) return;
  const int32_t len = static_cast<int32_t>(n);
  // The groups of evidence this step goes without.
  uint8_t left_out = 0;
  if (options_.evidence_dropout > 0) {
    for (int g = 0; g < kEvidenceGroups; ++g) {
      if (next_random(random_) % kMostEvidenceDropout < options_.evidence_dropout) {
        left_out = static_cast<uint8_t>(left_out | 1 << g);
      }
    }
  }
  bool dropped[kFeatureCount];
  for (int f = 0; f < kFeatureCount; ++f) dropped[f] = (group_of(f) & left_out) != 0;
  uint64_t hashes[kFeatureCount];
  feature_slots_.resize(n * kFeatureCount);
  scores_.assign(n * kTags, 0);
  for (int32_t i = 0; i < len; ++i) {
    features_at(&corpus_.chars[b], &corpus_.evidence[b], &marks_[b], len, i, hashes);
    for (int f = 0; f < kFeatureCount; ++f) {
      const uint32_t s = dropped[f] ? kLeftOut : slot_of(hashes[f], options_.weight_bits);
      feature_slots_[static_cast<size_t>(i) * kFeatureCount + f] = s;
      if (dropped[f]) continue;
      for (int t = 0; t < kTags; ++t) {
        scores_[static_cast<size_t>(i) * kTags + t] += weights_.w[size_t{s} * kTags + t];
      }
    }
  }
  for (int t = 0; t < kTags; ++t) start_[t] = fixed_.w[t];
  for (int t = 0; t < kTags * kTags; ++t) transition_[t] = fixed_.w[kTags + t];
  predicted_.resize(n);
  best_tags(scores_.data(), transition_.data(), start_.data(), len, back_, predicted_.data());
  const uint8_t* gold = &corpus_.tags[b];
  for (size_t i = 0; i < n; ++i) {
    const bool tag_differs = predicted_[i] != gold[i];
    if (tag_differs) {
      for (int f = 0; f < kFeatureCount; ++f) {
        const uint32_t slot = feature_slots_[i * kFeatureCount + f];
        if (slot == kLeftOut) continue;
        const size_t s = slot;
        weights_.add(s * kTags + gold[i], 1, step_);
        weights_.add(s * kTags + predicted_[i], -1, step_);
      }
    }
    if (i == 0) {
      if (tag_differs) {
        fixed_.add(gold[0], 1, step_);
        fixed_.add(predicted_[0], -1, step_);
      }
    } else if (tag_differs || predicted_[i - 1] != gold[i - 1]) {
      fixed_.add(kTags + gold[i - 1] * kTags + gold[i], 1, step_);
      fixed_.add(kTags + predicted_[i - 1] * kTags + predicted_[i], -1, step_);
    }
  }
  ++step_;
}

ModelContent Trainer::model() const {
  ModelContent m = lexicon_;
  double largest = 0.0;
  for (size_t i = 0; i < weights_.w.size(); ++i) {
    largest = std::max(largest, std::fabs(weights_.average(i, step_)));
  }
  for (size_t i = 0; i < fixed_.w.size(); ++i) {
    largest = std::max(largest, std::fabs(fixed_.average(i, step_)));
  }
  const double scale = largest > 0.0 ? largest / 32767.0 : 1.0;
  const auto quantised = [&](double v) {
    const double q = std::nearbyint(v / scale);
    return static_cast<int16_t>(std::max(-32767.0, std::min(32767.0, q)));
  };
  m.scale = static_cast<float>(scale);
  m.weights.resize(weights_.w.size());
  for (size_t i = 0; i < weights_.w.size(); ++i) {
    m.weights[i] = quantised(weights_.average(i, step_));
  }
  for (int t = 0; t < kTags; ++t) m.start[t] = quantised(fixed_.average(t, step_));
  for (int t = 0; t < kTags * kTags; ++t) {
    m.transition[t] = quantised(fixed_.average(kTags + t, step_));
  }
  return m;
}

ModelContent train(const Corpus& corpus, const TrainingOptions& options) {
  Trainer trainer(corpus, options);
  for (int pass = 0; pass < options.passes; ++pass) trainer.pass();
  return trainer.model();
}

}  // namespace tagging
}  // namespace kavro
