// BertPreTokenizer: splits normalised text into the words that WordPiece then cuts into pieces.
// White space separates words and is dropped; every punctuation character (Unicode category P,
// or any ASCII punctuation, which includes symbols such as "$" and "+") is a word of its own.
//
// The matching runs on Oniguruma, whose header clashes with <regex.h>; it stays inside
// bert_pre_tokenizer.cpp. An instance is immutable after creation; calls on one instance are
// serialised by its owner (the engine runs under the embedder's model slot).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace quorvane::embed::internal {

class BertPreTokenizer {
 public:
  // Fails with Embedding only when the regular expression cannot be compiled.
  [[nodiscard]] static Result<BertPreTokenizer> create();

  BertPreTokenizer(BertPreTokenizer&&) noexcept;
  BertPreTokenizer& operator=(BertPreTokenizer&&) noexcept;
  BertPreTokenizer(const BertPreTokenizer&) = delete;
  BertPreTokenizer& operator=(const BertPreTokenizer&) = delete;
  ~BertPreTokenizer();

  // Appends the words of text (valid UTF-8) to out, as views into text, in order; at most
  // max_words of them, so a caller that needs only the start of a long text stops early.
  void split(std::string_view text, std::vector<std::string_view>& out,
             std::size_t max_words) const;

 private:
  struct Regex;
  explicit BertPreTokenizer(std::unique_ptr<Regex> regex);
  std::unique_ptr<Regex> regex_;
};

}  // namespace quorvane::embed::internal
