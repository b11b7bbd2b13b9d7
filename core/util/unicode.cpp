// Unicode helpers over ICU's C API.
#include "core/util/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace quorvane::util {

// Stops at the first malformed sequence, which U8_NEXT reports as a negative c. Empty text is
// valid.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t j = 0;
  while (j < n) {
    UChar32 c;
    U8_NEXT(p, j, n, c);
    if (c < 0) return false;
  }
  return true;
}

// i must be below s.size(), because U8_NEXT reads a byte before it checks for the end. It moves on
// by at least one byte even on malformed input, so the loops built on it finish.
char32_t next_char(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  auto j = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, j, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(j);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  // A character takes at least one byte, so the byte count is enough room.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next_char(s, i));
  return out;
}

// c must be a scalar value, as nothing here rejects surrogates or values above U+10FFFF. U+00E9
// takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// Valid text is copied as it is; only text with a malformed part is decoded and written again.
std::string lossy(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size();) append_utf8(out, next_char(s, i));
  return out;
}

// Steps as decode() does, so a malformed sequence counts just as it would there.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    next_char(s, i);
    ++n;
  }
  return n;
}

// Walks to the byte offset after n characters, so the cut can't split one. The bytes are copied
// unchanged, malformed ones included.
std::string take_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next_char(s, i);
  return std::string(s.substr(0, i));
}

// ASCII answers without ICU: these run for every character of every note a scan indexes, and
// most note text is ASCII. The ASCII sets are exactly ICU's: Alphabetic is A-Z and a-z, the
// numbers are 0-9, White_Space is tab to carriage return and the space.
bool is_alphabetic(char32_t c) {
  // Setting bit 0x20 folds upper case onto lower. The neighbours stay out: '@' becomes 0x60, just
  // below 'a', and '[' becomes 0x7B, just above 'z'.
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  // The macro gives a mask with the one bit of c's category, so a single test covers Nd, Nl and
  // No.
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_whitespace(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }
bool is_punctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }

std::string to_lower(std::string_view s) {
  // ASCII fast path: most note text is ASCII.
  bool ascii = true;
  // The bytes are read as unsigned; as signed char, those from 0x80 up would be negative and pass
  // for ASCII.
  for (unsigned char ch : s) {
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return ascii_lower(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale keeps the result independent of the machine: Turkish rules would turn "I" into
  // a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Returns a string because one character may become several: U+0130 gives "i" and a combining dot.
std::string lower_char(char32_t c) {
  if (c < 0x80) {
    char ch = static_cast<char>(c);
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return std::string(1, ch);
  }
  std::string one;
  append_utf8(one, c);
  // Single characters are lowered without context, so a final sigma stays a plain sigma.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(one);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    // j runs ahead and i follows only past whitespace, so the first other character is kept.
    if (!is_whitespace(next_char(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Steps back over continuation bytes (10xxxxxx) to the start of the last character: for
    // U+3000, E3 80 80, that is two steps.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t j = start;
    char32_t c = next_char(s, j);
    // If decoding doesn't stop exactly at `end`, the tail is malformed and is kept.
    if (j != end || !is_whitespace(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

// The result is a view into s, so the caller's text must outlive it.
std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// When ICU reports a failure the text comes back unchanged, so callers can't tell that from text
// already decomposed. The normalizer belongs to ICU and mustn't be deleted.
std::string nfd(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString out = n->normalize(in, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string r;
  out.toUTF8String(r);
  return r;
}

// Bytes from 0x80 up stay untouched, so UTF-8 text remains intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

}  // namespace quorvane::util
