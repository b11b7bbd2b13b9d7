// BertPreTokenizer: splits normalised text into the words that WordPiece then cuts into pieces.
// White space separates words and is dropped; every punctuation character (Unicode category P,
// or any ASCII punctuation, which includes symbols such as "$" and "+") is a word of its own.
//
// The character classes come from Oniguruma's Unicode tables (properties White_Space and P),
// the ones its regular expressions use. Oniguruma's header clashes with <regex.h>, so it stays
// inside bert_pre_tokenizer.cpp.
//
// Immutable after creation; any thread may call split.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace quorvane::embed::internal {

class BertPreTokenizer {
 public:
  // Fails with Embedding only when Oniguruma lacks one of the two Unicode properties.
  [[nodiscard]] static Result<BertPreTokenizer> create();

  // Appends the words of text (valid UTF-8) to out, as views into text, in order; at most
  // max_words of them, so a caller that needs only the start of a long text stops early.
  void split(std::string_view text, std::vector<std::string_view>& out,
             std::size_t max_words) const;

 private:
  BertPreTokenizer(unsigned int space, unsigned int punct) : space_(space), punct_(punct) {}

  // Oniguruma character types of White_Space and P.
  unsigned int space_;
  unsigned int punct_;
};

}  // namespace quorvane::embed::internal
