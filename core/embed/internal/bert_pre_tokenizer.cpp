// Oniguruma lives in this file alone: its header defines names that clash with <regex.h>.
#include "core/embed/internal/bert_pre_tokenizer.h"

#include <mutex>
#include <string>

#include <oniguruma.h>

namespace quorvane::embed::internal {
namespace {

// One match is one word: a run of characters that are neither white space nor punctuation, or
// a single punctuation character. ASCII punctuation is spelled out because several ASCII
// characters the BERT vocabularies treat as punctuation ("$", "+", "<", "=", ">", "^", "`",
// "|", "~") are symbols, not punctuation, to Unicode.
constexpr std::string_view kWordPattern =
    R"([^\p{White_Space}\p{P}\x21-\x2F\x3A-\x40\x5B-\x60\x7B-\x7E]+)"
    R"(|[\p{P}\x21-\x2F\x3A-\x40\x5B-\x60\x7B-\x7E])";

void initialize_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    (void)onig_initialize(encodings, 1);  // Only fails for an unknown encoding.
  });
}

std::string onig_message(int code, OnigErrorInfo* info) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  int n = info ? onig_error_code_to_str(buf, code, info) : onig_error_code_to_str(buf, code);
  return std::string(reinterpret_cast<const char*>(buf), n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

struct BertPreTokenizer::Regex {
  OnigRegex regex = nullptr;
  ~Regex() {
    if (regex) onig_free(regex);
  }
};

Result<BertPreTokenizer> BertPreTokenizer::create() {
  initialize_oniguruma();
  auto r = std::make_unique<Regex>();
  OnigErrorInfo info;
  const auto* p = reinterpret_cast<const OnigUChar*>(kWordPattern.data());
  int rc = onig_new(&r->regex, p, p + kWordPattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_ONIGURUMA, &info);
  if (rc != ONIG_NORMAL) {
    r->regex = nullptr;
    return std::unexpected(
        Error::embedding("cannot compile the word pattern: " + onig_message(rc, &info)));
  }
  return BertPreTokenizer(std::move(r));
}

BertPreTokenizer::BertPreTokenizer(std::unique_ptr<Regex> regex) : regex_(std::move(regex)) {}
BertPreTokenizer::BertPreTokenizer(BertPreTokenizer&&) noexcept = default;
BertPreTokenizer& BertPreTokenizer::operator=(BertPreTokenizer&&) noexcept = default;
BertPreTokenizer::~BertPreTokenizer() = default;

void BertPreTokenizer::split(std::string_view text, std::vector<std::string_view>& out,
                             std::size_t max_words) const {
  if (text.empty() || max_words == 0) return;
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  OnigRegion* region = onig_region_new();
  const OnigUChar* at = begin;
  for (std::size_t n = 0; n < max_words && at < end; ++n) {
    int pos = onig_search(regex_->regex, begin, end, at, end, region, ONIG_OPTION_NONE);
    if (pos < 0) break;  // ONIG_MISMATCH: only white space is left.
    auto from = static_cast<std::size_t>(region->beg[0]);
    auto to = static_cast<std::size_t>(region->end[0]);
    out.push_back(text.substr(from, to - from));
    at = begin + to;
  }
  onig_region_free(region, 1);
}

}  // namespace quorvane::embed::internal
