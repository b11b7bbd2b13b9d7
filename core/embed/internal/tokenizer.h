// Tokenizer: turns text into the token ids a BERT-family model reads, from the model's own
// tokenizer.json (the common JSON tokenizer format). It implements the parts that format uses
// for BERT models, and refuses a file that names any other part:
//
//   added tokens     literal special tokens ("[CLS]", "[SEP]" ...) found in the raw text
//   normalizer       BertNormalizer: clean text, space around CJK ideographs, accent stripping
//                    through NFD, lower case
//   pre-tokenizer    BertPreTokenizer: white space and punctuation splitting
//   model            WordPiece: greedy longest match, "##"-style continuations, the unknown
//                    token for words that cannot be pieced together or are too long
//   post-processor   TemplateProcessing or BertProcessing: "[CLS] ... [SEP]"
//
// Every id, special ones included, comes from the file. Encodings are truncated so that with
// the template's special tokens they hold at most the given number of tokens.
//
// A Tokenizer is immutable after loading; any thread may encode with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/embed/internal/bert_pre_tokenizer.h"
#include "core/error/error.h"

namespace quorvane::embed::internal {

// Longest input of the model, in tokens, special tokens included.
inline constexpr std::size_t kMaxTokens = 512;

// One encoded text. ids, type_ids and tokens have the same length.
struct Encoding {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> type_ids;
  std::vector<std::string> tokens;
};

// A batch padded to its longest member: row-major [rows, columns] matrices.
struct Batch {
  std::size_t rows = 0;
  std::size_t columns = 0;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> attention_mask;  // 1 for real tokens, 0 for padding
  std::vector<std::int64_t> type_ids;
};

class Tokenizer {
 public:
  // Reads and checks a tokenizer.json. Fails with Embedding when the file cannot be read, is
  // not JSON, or uses a part this tokenizer does not implement (the message names the part).
  [[nodiscard]] static Result<Tokenizer> from_file(const std::filesystem::path& path);
  [[nodiscard]] static Result<Tokenizer> from_json(std::string_view json);

  Tokenizer(Tokenizer&&) noexcept = default;
  Tokenizer& operator=(Tokenizer&&) noexcept = default;
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  ~Tokenizer();

  // The normaliser's output for text (malformed UTF-8 is read as U+FFFD first).
  std::string normalize(std::string_view text) const;

  // Encodes one text with the template's special tokens, truncated to max_tokens in total.
  Encoding encode(std::string_view text, std::size_t max_tokens = kMaxTokens) const;

  // Encodes texts and pads them to the longest, with the padding id of the file (or the id of
  // "[PAD]", or 0). An empty span gives an empty batch.
  Batch encode_batch(std::span<const std::string> texts, std::size_t max_tokens = kMaxTokens) const;

  // Pads encodings to the longest, as encode_batch does.
  Batch pad(std::span<const Encoding> encodings) const;

  // The id of a token of the vocabulary or of the added tokens; -1 when there is none.
  std::int64_t token_id(std::string_view token) const;

 private:
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Vocab = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;

  struct AddedToken {
    std::string content;
    std::int64_t id = 0;
    bool single_word = false;
    bool lstrip = false;
    bool rstrip = false;
    bool normalized = false;
  };
  // One element of the template: a special token's ids, or the place of the text.
  struct TemplatePiece {
    bool is_sequence = false;
    std::vector<std::int64_t> ids;
    std::vector<std::string> tokens;
    std::int64_t type_id = 0;
  };
  // A stretch of input: either an added token or text still to be tokenised.
  struct Segment {
    std::string_view text;
    const AddedToken* token = nullptr;
  };

  explicit Tokenizer(BertPreTokenizer pre_tokenizer) : pre_tokenizer_(std::move(pre_tokenizer)) {}

  std::string normalize_valid(std::string_view text) const;
  void split_added(std::string_view text, bool normalized, std::vector<Segment>& out) const;
  void word_piece(std::string_view word, Encoding& out) const;

  BertPreTokenizer pre_tokenizer_;

  // Normaliser settings.
  bool has_normalizer_ = false;
  bool clean_text_ = true;
  bool handle_chinese_chars_ = true;
  bool strip_accents_ = true;
  bool lowercase_ = true;
  bool has_pre_tokenizer_ = false;

  // WordPiece.
  Vocab vocab_;
  std::string unk_token_;
  std::int64_t unk_id_ = 0;
  std::string continuation_prefix_ = "##";
  std::size_t max_word_chars_ = 100;

  std::vector<AddedToken> added_;
  // Which bytes start an added token, for raw (index 0) and normalised (index 1) matching, so
  // the scan for added tokens costs one table look-up per byte.
  std::array<std::array<bool, 256>, 2> added_first_byte_{};

  std::vector<TemplatePiece> template_;
  std::size_t template_special_count_ = 0;
  std::int64_t pad_id_ = 0;
  std::int64_t pad_type_id_ = 0;
};

}  // namespace quorvane::embed::internal
