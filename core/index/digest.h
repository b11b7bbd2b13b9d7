// Content digests and the ids derived from paths: SHA-256 in lowercase hexadecimal. The index
// compares digests to skip notes whose text did not change, and names notes that declare no
// id after their path. Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quorvane::index {

// Lowercase hexadecimal, two digits per byte.
std::string hex(std::span<const unsigned char> bytes);

// hex of the SHA-256 digest of the bytes of text: 64 characters.
std::string sha256_hex(std::string_view text);

// The id of a note that declares none: "p_" and the first 20 hexadecimal digits of the
// SHA-256 digest of its cortex-relative path (22 characters). It changes when the path does.
std::string path_note_id(std::string_view rel_path);

}  // namespace quorvane::index
