// Oniguruma lives in this file alone: its header defines names that clash with <regex.h>.
//
// The split is a single pass over the characters with Oniguruma's class tables rather than a
// regular-expression search per word: each onig_search call allocates a match stack, which
// made tokenising several times slower (most of all in sanitizer builds) for the same result.
#include "core/embed/internal/bert_pre_tokenizer.h"

#include <mutex>
#include <string>

#include <oniguruma.h>

namespace quorvane::embed::internal {
namespace {

void initialize_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    (void)onig_initialize(encodings, 1);  // Only fails for an unknown encoding.
  });
}

int property_ctype(std::string name) {
  auto* p = reinterpret_cast<OnigUChar*>(name.data());
  return ONIGENC_PROPERTY_NAME_TO_CTYPE(ONIG_ENCODING_UTF8, p, p + name.size());
}

// ASCII punctuation as BERT vocabularies treat it: every printable character that is not a
// letter or digit. Several of them ("$", "+", "<", "=", ">", "^", "`", "|", "~") are symbols,
// not punctuation, to Unicode.
bool is_ascii_punct(unsigned char c) {
  return c >= 0x21 && c <= 0x7E &&
         !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

// White_Space within ASCII: tab, line feed, vertical tab, form feed, carriage return, space.
bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

Result<BertPreTokenizer> BertPreTokenizer::create() {
  initialize_oniguruma();
  const int space = property_ctype("White_Space");
  const int punct = property_ctype("P");
  if (space < 0 || punct < 0)
    return std::unexpected(Error::embedding(
        "the regular-expression library lacks the Unicode classes White_Space and P"));
  return BertPreTokenizer(static_cast<unsigned int>(space), static_cast<unsigned int>(punct));
}

void BertPreTokenizer::split(std::string_view text, std::vector<std::string_view>& out,
                             std::size_t max_words) const {
  const OnigEncoding enc = ONIG_ENCODING_UTF8;
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  std::size_t added = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  for (const OnigUChar* p = begin; p < end && added < max_words;) {
    std::size_t len = 1;
    bool space = false;
    bool punct = false;
    if (*p < 0x80) {
      space = is_ascii_space(*p);
      punct = is_ascii_punct(*p);
    } else {
      len = std::min<std::size_t>(static_cast<std::size_t>(ONIGENC_MBC_ENC_LEN(enc, p)),
                                  static_cast<std::size_t>(end - p));
      const OnigCodePoint c = ONIGENC_MBC_TO_CODE(enc, p, p + len);
      space = ONIGENC_IS_CODE_CTYPE(enc, c, space_);
      punct = !space && ONIGENC_IS_CODE_CTYPE(enc, c, punct_);
    }
    const auto at = static_cast<std::size_t>(p - begin);
    if (space || punct) {
      if (in_word) {
        out.push_back(text.substr(word_start, at - word_start));
        in_word = false;
        ++added;
      }
      if (punct && added < max_words) {
        out.push_back(text.substr(at, len));
        ++added;
      }
    } else if (!in_word) {
      in_word = true;
      word_start = at;
    }
    p += len;
  }
  if (in_word && added < max_words) out.push_back(text.substr(word_start));
}

}  // namespace quorvane::embed::internal
