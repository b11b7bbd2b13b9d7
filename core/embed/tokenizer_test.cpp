#include "core/embed/internal/tokenizer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/embed/test_support.h"

namespace quorvane::embed::internal {
namespace {

using testing::read_file;
using testing::test_model;
using Tokens = std::vector<std::string>;

Tokenizer load(std::string_view variant = "tiny") {
  auto t = Tokenizer::from_file(test_model(variant) / "tokenizer.json");
  if (!t) throw std::runtime_error(t.error().message());
  return std::move(*t);
}

// The fixture's special tokens sit at 3 ([CLS]) and 4 ([SEP]), not at the usual 101 and 102,
// so ids read from anywhere but the file would show here.
TEST(Tokenizer, FramesTextWithTheFilesSpecialIds) {
  const Tokenizer t = load();
  Encoding e = t.encode("Hello, World!");
  EXPECT_EQ(e.tokens, (Tokens{"[CLS]", "hello", ",", "world", "!", "[SEP]"}));
  auto vocab =
      nlohmann::json::parse(read_file(test_model("tiny") / "tokenizer.json"))["model"]["vocab"];
  std::vector<std::int64_t> expected;
  for (const std::string& tok : e.tokens) expected.push_back(vocab.at(tok).get<std::int64_t>());
  EXPECT_EQ(e.ids, expected);
  EXPECT_EQ(e.ids.front(), 3);
  EXPECT_EQ(e.ids.back(), 4);
  EXPECT_EQ(e.type_ids, std::vector<std::int64_t>(6, 0));
}

// BertProcessing (the second fixture) frames text exactly as TemplateProcessing does.
TEST(Tokenizer, BertProcessingMatchesTheTemplate) {
  const Tokenizer a = load("tiny");
  const Tokenizer b = load("tiny-notypes");
  for (std::string_view text : {"Hello, World!", "", "embedding notes"}) {
    EXPECT_EQ(a.encode(text).ids, b.encode(text).ids) << text;
    EXPECT_EQ(a.encode(text).tokens, b.encode(text).tokens) << text;
  }
}

// The normaliser drops controls, turns white space into spaces, spaces out CJK ideographs,
// strips accents through NFD and lower-cases.
TEST(Tokenizer, NormalizesLikeBert) {
  const Tokenizer t = load();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Ünïcode", "unicode"},
      {"HeLLo\tWorld\r\n", "hello world  "},
      {"a\x01"
       "b\x7f"
       "c",
       "abc"},
      {"zero\u200bwidth", "zerowidth"},  // Cf is dropped
      {"nbsp\u00a0here", "nbsp here"},
      {"中文x", " 中  文 x"},
      {"Crème Brûlée", "creme brulee"},
      {"ΣΊΣΥΦΟΣ", "σισυφος"},
      {"bad \xff byte", "bad  byte"},  // malformed UTF-8 reads as U+FFFD, which is dropped
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(t.normalize(in), out) << in;
  EXPECT_EQ(t.encode("Ünïcode").tokens, (Tokens{"[CLS]", "unicode", "[SEP]"}));
}

// WordPiece: greedy longest match with "##" continuations; a word with any piece outside the
// vocabulary, or longer than 100 characters, is one unknown token.
TEST(Tokenizer, PiecesWordsAndMarksUnknownOnes) {
  const Tokenizer t = load();
  const std::pair<std::string, Tokens> cases[] = {
      {"embedding", {"embed", "##ding"}},
      {"Linker searched", {"link", "##er", "search", "##ed"}},
      {"xyz", {"x", "##y", "##z"}},
      {"hello λόγος world", {"hello", "[UNK]", "world"}},
      {"abcλ", {"[UNK]"}},
      {"$5+x", {"$", "5", "+", "x"}},  // ASCII symbols split like punctuation
      {"a—b«c»", {"a", "[UNK]", "b", "[UNK]", "c", "[UNK]"}},  // and so does Unicode punctuation
      {std::string(100, 'a') + "",
       [] {
         Tokens p{"a"};
         p.insert(p.end(), 99, "##a");
         return p;
       }()},
      {std::string(101, 'a'), {"[UNK]"}},
  };
  for (const auto& [in, pieces] : cases) {
    Tokens expected{"[CLS]"};
    expected.insert(expected.end(), pieces.begin(), pieces.end());
    expected.push_back("[SEP]");
    EXPECT_EQ(t.encode(in).tokens, expected) << in;
  }
  EXPECT_EQ(t.encode("λόγος").ids[1], 2);  // the file's [UNK]
}

// Special tokens typed into the text are those tokens, as the model saw them in training;
// in another case they are ordinary text.
TEST(Tokenizer, FindsAddedTokensInRawText) {
  const Tokenizer t = load();
  EXPECT_EQ(t.encode("hello [SEP] world").tokens,
            (Tokens{"[CLS]", "hello", "[SEP]", "world", "[SEP]"}));
  EXPECT_EQ(t.encode("a[MASK]b").tokens, (Tokens{"[CLS]", "a", "[MASK]", "b", "[SEP]"}));
  EXPECT_EQ(t.encode("[sep]").tokens, (Tokens{"[CLS]", "[", "s", "##e", "##p", "]", "[SEP]"}));
}

// Long input keeps its start and still ends with [SEP]; nothing is refused.
TEST(Tokenizer, TruncatesToTheLimitWithSpecialTokens) {
  const Tokenizer t = load();
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "hello world ";
  Encoding e = t.encode(text);
  ASSERT_EQ(e.ids.size(), 512u);
  EXPECT_EQ(e.tokens.front(), "[CLS]");
  EXPECT_EQ(e.tokens[1], "hello");
  EXPECT_EQ(e.tokens[510], "world");
  EXPECT_EQ(e.tokens.back(), "[SEP]");
  // A word cut by the limit loses its last pieces.
  EXPECT_EQ(t.encode("hello embedding", 4).tokens, (Tokens{"[CLS]", "hello", "embed", "[SEP]"}));
}

TEST(Tokenizer, PadsABatchToItsLongest) {
  const Tokenizer t = load();
  const std::vector<std::string> texts = {"hello", "hello, world", ""};
  Batch b = t.encode_batch(texts);
  ASSERT_EQ(b.rows, 3u);
  ASSERT_EQ(b.columns, 5u);
  const std::int64_t pad = t.token_id("[PAD]");
  EXPECT_EQ(pad, 1);
  EXPECT_EQ(std::vector<std::int64_t>(b.ids.begin(), b.ids.begin() + 5),
            (std::vector<std::int64_t>{3, t.token_id("hello"), 4, pad, pad}));
  EXPECT_EQ(b.attention_mask,
            (std::vector<std::int64_t>{1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_EQ(b.type_ids, std::vector<std::int64_t>(15, 0));
  EXPECT_EQ(t.encode_batch({}).rows, 0u);
}

// A file that uses a part the tokenizer does not implement is refused, naming the part.
TEST(Tokenizer, RefusesPartsItDoesNotImplement) {
  const nlohmann::json base =
      nlohmann::json::parse(read_file(test_model("tiny") / "tokenizer.json"));
  struct Case {
    const char* pointer;
    nlohmann::json value;
    const char* message;
  };
  const Case cases[] = {
      {"/normalizer", {{"type", "Lowercase"}}, "unsupported normalizer \"Lowercase\""},
      {"/normalizer",
       {{"type", "Sequence"}, {"normalizers", nlohmann::json::array()}},
       "unsupported normalizer \"Sequence\""},
      {"/pre_tokenizer", {{"type", "Metaspace"}}, "unsupported pre-tokenizer \"Metaspace\""},
      {"/model/type", "BPE", "unsupported model \"BPE\""},
      {"/post_processor",
       {{"type", "RobertaProcessing"}},
       "unsupported post-processor \"RobertaProcessing\""},
      {"/model/unk_token", "<unk>", "the unknown token \"<unk>\" is not in the vocabulary"},
      {"/post_processor/single/0/SpecialToken/id", "[BOS]", "undefined special token \"[BOS]\""},
  };
  for (const Case& c : cases) {
    nlohmann::json j = base;
    j[nlohmann::json::json_pointer(c.pointer)] = c.value;
    auto t = Tokenizer::from_json(j.dump());
    ASSERT_FALSE(t) << c.pointer;
    EXPECT_EQ(t.error().kind(), ErrorKind::Embedding);
    EXPECT_NE(t.error().message().find(c.message), std::string::npos) << t.error().message();
  }
  auto not_json = Tokenizer::from_json("{\"model\": ");
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().kind(), ErrorKind::Embedding);
  auto missing = Tokenizer::from_file("/nonexistent/tokenizer.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Embedding);
}

}  // namespace
}  // namespace quorvane::embed::internal
