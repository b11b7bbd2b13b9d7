// Unicode helpers over ICU for UTF-8 text: validation, code-point iteration, character
// classes, case mapping and normalisation. Lengths here are Unicode scalar values
// ("characters"), never bytes. Pure functions; any thread may call them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::util {

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view s);

// Decodes the scalar value at s[i] and advances i past it. Malformed bytes decode as
// U+FFFD one byte at a time.
char32_t next_char(std::string_view s, std::size_t& i);

// The scalar values of s (malformed bytes become U+FFFD).
std::u32string decode(std::string_view s);

// Appends c encoded as UTF-8.
void append_utf8(std::string& out, char32_t c);
std::string encode(std::u32string_view s);

// The text with every malformed byte sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

// Number of scalar values.
std::size_t char_count(std::string_view s);

// The first n scalar values of s (all of s when it is shorter).
std::string take_chars(std::string_view s, std::size_t n);

// Character classes, as Unicode defines them.
bool is_alphabetic(char32_t c);    // Alphabetic property
bool is_numeric(char32_t c);       // general category N (Nd, Nl, No)
bool is_alphanumeric(char32_t c);  // either of the two above
bool is_whitespace(char32_t c);    // White_Space property
bool is_control(char32_t c);       // general category Cc
bool is_punctuation(char32_t c);   // general category P

// Full lower-case mapping (may change the length), locale-independent.
std::string to_lower(std::string_view s);
// Full lower-case mapping of one character.
std::string lower_char(char32_t c);

// Whitespace (White_Space) trimmed from both ends / the start / the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Canonical decomposition (NFD).
std::string nfd(std::string_view s);

// ASCII-only lower case, for extensions and other ASCII keys.
std::string ascii_lower(std::string_view s);

}  // namespace quorvane::util
