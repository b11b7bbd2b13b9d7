// SHA-256 through OpenSSL's EVP interface (the one-shot low-level functions are deprecated).
#include "core/index/digest.h"

#include <openssl/evp.h>

#include <array>
#include <new>

namespace quorvane::index {

std::string hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0f];
  }
  return out;
}

std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    // Only an allocation failure inside the library gets here; treat it like any other.
    throw std::bad_alloc();
  }
  return hex(std::span(digest.data(), size));
}

std::string path_note_id(std::string_view rel_path) {
  return "p_" + sha256_hex(rel_path).substr(0, 20);
}

}  // namespace quorvane::index
