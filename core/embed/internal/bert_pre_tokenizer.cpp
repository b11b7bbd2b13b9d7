// Oniguruma lives in this file alone: its header defines names that clash with <regex.h>.
//
// Its shared library is loaded here privately (RTLD_LOCAL) instead of being linked: it also
// exports the POSIX names regcomp and regexec, which would otherwise stand in for the C
// library's in every other library of the process. The desktop's GL driver matches its
// configuration patterns with them, and its regexec then reached the C library's with
// Oniguruma's compiled pattern.
//
// The split is a single pass over the characters with Oniguruma's class tables rather than a
// regular-expression search per word: each onig_search call allocates a match stack, which
// made tokenising several times slower (most of all in sanitizer builds) for the same result.
#include "core/embed/internal/bert_pre_tokenizer.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include <oniguruma.h>

namespace quorvane::embed::internal {
namespace {

// Oniguruma's UTF-8 encoding, loaded and initialised once; null when the library or its
// names cannot be found. Everything else is reached through the encoding's function table.
OnigEncoding utf8_encoding() {
  static const OnigEncoding encoding = []() -> OnigEncoding {
    void* library = dlopen(QUORVANE_ONIG_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto* initialize =
        reinterpret_cast<int (*)(OnigEncoding[], int)>(dlsym(library, "onig_initialize"));
    auto* utf8 = static_cast<OnigEncoding>(dlsym(library, "OnigEncodingUTF8"));
    if (initialize == nullptr || utf8 == nullptr) return nullptr;
    OnigEncoding encodings[] = {utf8};
    (void)initialize(encodings, 1);  // Only fails for an unknown encoding.
    return utf8;
  }();
  return encoding;
}

int property_ctype(OnigEncoding enc, std::string name) {
  auto* p = reinterpret_cast<OnigUChar*>(name.data());
  return ONIGENC_PROPERTY_NAME_TO_CTYPE(enc, p, p + name.size());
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
  const OnigEncoding enc = utf8_encoding();
  if (enc == nullptr) {
    return std::unexpected(Error::embedding(std::string("cannot load the regular-expression "
                                                        "library " QUORVANE_ONIG_SONAME)));
  }
  const int space = property_ctype(enc, "White_Space");
  const int punct = property_ctype(enc, "P");
  if (space < 0 || punct < 0)
    return std::unexpected(Error::embedding(
        "the regular-expression library lacks the Unicode classes White_Space and P"));
  return BertPreTokenizer(static_cast<unsigned int>(space), static_cast<unsigned int>(punct));
}

void BertPreTokenizer::split(std::string_view text, std::vector<std::string_view>& out,
                             std::size_t max_words) const {
  // create() succeeded, so the encoding is loaded.
  const OnigEncoding enc = utf8_encoding();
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
