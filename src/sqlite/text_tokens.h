// The tokens of a text for a full-text index: kavro.segment's words of the
// default mode ("max"), each with its UTF-8 bytes in the text, letters of
// ASCII folded to lower case; for documents, each word of two ideographs or
// more followed by its inner words, told as colocated with it, so that a
// query for an inner word (城市) finds the longer one (大城市): the words of
// two code points or more of the word's best split (the best route through
// it that does not take it whole: 大 城市), and theirs in turn, so that no
// inner word lies across two pieces of the split (会议 in 国会议长, split
// 国会 议长, is none).
// Words without a letter, digit or ideograph (punctuation, symbols) give no
// token. Needs no interpreter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/dictionary_index.h"
#include "core/route.h"
#include "core/text_span.h"
#include "core/word_rules.h"

namespace kavro {
namespace sqlite {

// A token: its bytes (folded), and where its word lies in the text, in
// bytes; `colocated` when it stands at the place of the token before it.
struct Token {
  const char* text;
  int size;
  int start, end;
  bool colocated;
};

// Returns 0 to go on, else the code that stops the text's tokens.
using TokenSink = int (*)(void* context, const Token& token);

class TextTokens {
 public:
  // `index` is kept alive by the caller while this lives.
  TextTokens(const DictionaryIndex& index, int32_t total_count, bool inner_words);

  // The tokens of the UTF-8 text[0..size) (a byte that is no UTF-8 stands
  // for itself, a code point of no class, and gives no token), to `sink`,
  // with the inner words when `document` and the tokenizer gives them.
  // Returns 0 or what the sink returned to stop. Throws std::bad_alloc.
  int tokenize(const char* text, int size, bool document, TokenSink sink, void* context);

 private:
  struct Words;
  struct Span {
    int32_t from, to;
  };
  int line(const unsigned char* text, size_t from, size_t to, bool document, TokenSink sink,
           void* context);

  const DictionaryIndex& index_;
  double log_total_;
  bool inner_words_;
  // Scratch, kept between texts to spare allocations.
  std::vector<CodePoint> code_points_;
  std::vector<uint32_t> byte_at_;  // where each code point begins, and the end
  std::string folded_;
  Route route_;
  rules::JoinScratch join_;
  std::vector<Span> pending_;        // words whose inner words are still to come
  std::vector<double> split_score_;  // a word's best split: scores from each start
  std::vector<int32_t> split_end_;   // and where the piece from each start ends
};

}  // namespace sqlite
}  // namespace kavro
