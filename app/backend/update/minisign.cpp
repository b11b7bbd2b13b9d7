// Minisign signature checks.
#include "app/backend/update/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace quorvane::app::update {
namespace {

// Verifies a minisign signature over a block of bytes with libsodium and returns the trusted
// comment it vouches for. Key and signature each arrive as base64 of a whole minisign text file,
// whose key or signature lines are base64 again, so decoding happens twice. verify_minisign
// matches the key ids, checks the data's signature, then the second signature that covers the
// comment. signed_version picks the version out of such a comment but checks no signature itself.
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when the library is already initialised, so only a negative result counts
// as failure.
void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::sodium_init() < 0) std::abort();  // No safe way on without a working RNG/crypto.
  });
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Four characters give three bytes; the extra 3 cover what the division drops. Whitespace in the
  // text only makes the buffer larger than needed, and resize trims it.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium does not report trailing invalid characters as an
  // error; comparing it with the text's end catches them. Empty text decodes to an empty vector,
  // which the callers' size checks refuse.
  if (::sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// The lines of a minisign file, without line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's buffer, which must outlive them. Blank lines are kept so
  // that line positions hold, but a final newline adds no extra line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Needed for a last line without a newline: npos + 1 wraps to 0, so nothing would be removed
    // and the loop would not end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> id;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

AppResult<PublicKey> decode_public_key(std::string_view encoded) {
  auto file = decode_base64(encoded);
  if (!file) return std::unexpected(AppError("the updater's public key is not valid base64"));
  auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return std::unexpected(AppError("the updater's public key is not a minisign public key"));
  auto raw = decode_base64(lines[1]);
  // The payload is 2 algorithm bytes, 8 id bytes and 32 key bytes, 42 in all. Checking the size
  // first keeps the comparison and the copies below in bounds.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      std::memcmp(raw->data(), "Ed", 2) != 0)
    return std::unexpected(AppError("the updater's public key is not a minisign public key"));
  PublicKey pk;
  std::memcpy(pk.id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(pk.key.data(), raw->data() + 2 + kKeyIdBytes, pk.key.size());
  return pk;
}

std::string key_id_text(std::span<const std::uint8_t> id) {
  // Minisign prints key ids as the little-endian number in hexadecimal.
  std::string out;
  // The test runs before the decrement, so the unsigned index goes from size - 1 down to 0 without
  // wrapping. Bytes 01 02 print as "0201".
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

}  // namespace

AppResult<std::string> verify_minisign(std::span<const std::uint8_t> data,
                                       std::string_view signature, std::string_view public_key) {
  init_sodium();
  const PublicKey pk = QV_TRY(decode_public_key(public_key));

  auto file = decode_base64(signature);
  if (!file)
    return std::unexpected(AppError(fmt::format(
        "failed to decode the signature \"{}\": it must be valid base64, the contents of the "
        "signature file written when the update was packaged",
        signature)));
  auto lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  // Four lines are expected: untrusted comment, signature, trusted comment, global signature. The
  // first is covered by neither signature and is tested for its prefix alone.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(AppError("invalid signature: not a minisign signature file"));
  auto sig = decode_base64(lines[1]);
  auto global = decode_base64(lines[3]);
  if (!sig || sig->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return std::unexpected(AppError("invalid signature: malformed signature lines"));

  // The letter case decides: "ED" signs a BLAKE2b hash of the data, "Ed" the data itself.
  const bool prehashed = std::memcmp(sig->data(), "ED", 2) == 0;
  if (!prehashed && std::memcmp(sig->data(), "Ed", 2) != 0)
    return std::unexpected(AppError("invalid signature: unsupported signature algorithm"));
  std::span<const std::uint8_t> sig_id(sig->data() + 2, kKeyIdBytes);
  // Matching ids prove nothing by themselves; the check lets a wrong key be reported as such.
  if (!std::equal(sig_id.begin(), sig_id.end(), pk.id.begin()))
    return std::unexpected(
        AppError(fmt::format("invalid signature: made with key {}, expected key {}",
                             key_id_text(sig_id), key_id_text(pk.id))));
  const std::uint8_t* sig_bytes = sig->data() + 2 + kKeyIdBytes;

  int verified;
  if (prehashed) {
    // The digest length is part of BLAKE2b's parameters, so another size would give a different
    // hash and no signature would match.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest;
    ::crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified =
        ::crypto_sign_verify_detached(sig_bytes, digest.data(), digest.size(), pk.key.data());
  } else {
    verified = ::crypto_sign_verify_detached(sig_bytes, data.data(), data.size(), pk.key.data());
  }
  if (verified != 0)
    return std::unexpected(AppError("invalid signature: the signature does not match the package"));

  std::string_view comment = lines[2].substr(kTrustedPrefix.size());
  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix. This ties the comment to this signature, so one taken from another file fails.
  std::vector<std::uint8_t> signed_part(sig_bytes, sig_bytes + crypto_sign_BYTES);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (::crypto_sign_verify_detached(global->data(), signed_part.data(), signed_part.size(),
                                    pk.key.data()) != 0)
    return std::unexpected(
        AppError("invalid signature: the trusted comment's signature does not verify"));
  return std::string(comment);
}

// Fields are separated by tabs and the first version field wins: "timestamp:1", tab,
// "version:v1.2.3" gives "1.2.3". An empty version field gives an empty string, not nullopt.
std::optional<std::string> signed_version(std::string_view trusted_comment) {
  while (!trusted_comment.empty()) {
    auto tab = trusted_comment.find('\t');
    std::string_view field = trusted_comment.substr(0, tab);
    if (field.starts_with("version:")) {
      field.remove_prefix(8);
      while (field.starts_with('v')) field.remove_prefix(1);
      return std::string(field);
    }
    if (tab == std::string_view::npos) break;
    trusted_comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

}  // namespace quorvane::app::update
