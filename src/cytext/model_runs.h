// The words of a model of the runs (model_file.h's kRunsOnly) as the default
// mode's walk gives them: a sink for WordWalker that hands each word on to
// another sink as it comes, but holds the words of one ideograph, and
// hands on a run of two or more of them, one after another, as the model's
// tags cut it.
//
// Use it for one line at a time: begin_line, the walk of the line, then
// end_line. The model reads only the run's characters and their evidence
// (RunEvidence), so a line without a run costs the walk alone.
#pragma once

#include <cstdint>
#include <vector>

#include "core/char_tagger.h"
#include "core/ideograph_range.h"
#include "core/platform.h"
#include "cytext/model_evidence.h"
#include "cytext/run_tag_cache.h"

namespace kavro {
namespace cytext {

// Out: out.word(t, from, to, node) for each word t[from..to) of a line of
// code units Char.
template <typename Out, typename Char>
class RunWords {
 public:
  // `cache` keeps the tags of the runs of the tagger's model.
  RunWords(const DictionaryIndex& index, tagging::CharTagger& tagger, RunTagCache& cache, Out& out)
      : evidence_(index), tagger_(tagger), cache_(cache), out_(out) {}

  // The walk's words of the line t[0..n) are next.
  void begin_line(const Char* t, int32_t n) {
    t_ = t;
    run_from_ = run_to_ = 0;
    evidence_.begin_line(n);
  }
  KAVRO_ALWAYS_INLINE void word(const Char*, int32_t from, int32_t to, uint32_t node) {
    if (to - from == 1 && is_segmented_ideograph(t_[from])) {
      if (run_to_ == from && run_to_ > run_from_) {
        run_to_ = to;
        return;
      }
      flush();
      run_from_ = from;
      run_to_ = to;
      return;
    }
    if (run_to_ > run_from_) flush();
    out_.word(t_, from, to, node);
  }
  // After the walk of the line: the run it ended with.
  void end_line() { flush(); }

 private:
  void flush() {
    if (run_to_ - run_from_ >= 2) {
      tagged(run_from_, run_to_);
    } else if (run_to_ > run_from_) {
      out_.word(t_, run_from_, run_to_, 0);
    }
    run_from_ = run_to_ = 0;
  }
  // The words of the run t[from..to) by the model's tags.
  KAVRO_NOINLINE void tagged(int32_t from, int32_t to) {
    const tagging::Evidence* ev = evidence_.of_run(t_, from, to);
    const int32_t n = to - from;
    tags_.resize(static_cast<size_t>(n));
    // The tagger reads code points.
    const uint32_t* c;
    if constexpr (sizeof(Char) == sizeof(uint32_t)) {
      c = t_ + from;
    } else {
      run_.assign(t_ + from, t_ + to);
      c = run_.data();
    }
    if (!cache_.find(c, ev + from, n, tags_.data())) {
      tagger_.tag(c, ev + from, n, tags_.data());
      cache_.put(c, ev + from, n, tags_.data());
    }
    int32_t start = from;
    for (int32_t k = from; k < to; ++k) {
      const uint8_t tag = tags_[static_cast<size_t>(k - from)];
      if (tag == tagging::kEnd || tag == tagging::kSingle || k + 1 == to) {
        out_.word(t_, start, k + 1, 0);
        start = k + 1;
      }
    }
  }

  RunEvidence evidence_;
  tagging::CharTagger& tagger_;
  RunTagCache& cache_;
  Out& out_;
  const Char* t_ = nullptr;
  int32_t run_from_ = 0, run_to_ = 0;  // the run held, empty for none
  std::vector<uint8_t> tags_;
  std::vector<uint32_t> run_;  // its code points, for code units of another width
};

}  // namespace cytext
}  // namespace kavro
