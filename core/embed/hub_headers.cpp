/*
 * Picks a file's content tag and commit out of HTTP header lines, and computes the SHA-256 that
 * the tag can be compared with. Header lines must arrive in order, status lines included, because
 * counting status lines is what tells the first response from those after a redirect. The digest
 * wraps an OpenSSL context that is created, fed in pieces and finished once.
 */
#include "core/embed/hub_headers.h"

#include <algorithm>

#include <openssl/evp.h>

namespace quorvane::embed {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, independent of the locale; HTTP header names are case-insensitive.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x - 'A' + 'a' : x) ==
                  (y >= 'A' && y <= 'Z' ? y - 'A' + 'a' : y);
         });
}

// An entity tag without its weak marker and quotes.
std::string bare_etag(std::string_view v) {
  if (v.starts_with("W/")) v.remove_prefix(2);
  // The length check keeps a lone quote, which is both front and back, from making size() - 2 wrap
  // around.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

}  // namespace

void HubHeaders::header_line(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    // Starts at -1, so the first status line gives 0 and a redirect's target gives 1.
    ++response_;
    return;
  }
  // Splits at the first colon, so later colons stay in the value; the blank line ending the
  // headers has none and is ignored.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = trim_ascii(line.substr(0, colon));
  const std::string_view value = trim_ascii(line.substr(colon + 1));
  if (iequals(name, "x-repo-commit") && commit_.empty()) {
    commit_ = std::string(value);
  } else if (iequals(name, "x-linked-etag") && linked_etag_.empty()) {
    linked_etag_ = bare_etag(value);
  } else if (iequals(name, "etag") && response_ == 0) {
    // Only response 0 counts: a redirect target may be another host, whose ETag need not name the
    // content the hub's way.
    etag_ = bare_etag(value);
  }
}

std::optional<std::string> HubHeaders::sha256() const {
  if (is_lower_hex(tag(), 64)) return tag();
  return std::nullopt;
}

bool is_lower_hex(std::string_view s, std::size_t length) {
  return s.size() == length && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

struct Sha256::Context {
  // May be null when allocation fails; create() checks for that before use.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Result<Sha256> Sha256::create() {
  // Copies of a Sha256 share this context, so bytes fed to one count for the others too.
  auto context = std::make_shared<Context>();
  if (!context->ctx || EVP_DigestInit_ex(context->ctx, EVP_sha256(), nullptr) != 1)
    return std::unexpected(Error::embedding("cannot start a SHA-256 digest"));
  return Sha256(std::move(context));
}

void Sha256::update(std::span<const char> data) {
  EVP_DigestUpdate(context_->ctx, data.data(), data.size());
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Finishes the context, so neither update() nor a second hex() may follow.
  EVP_DigestFinal_ex(context_->ctx, digest, &n);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: byte 0xBA becomes "ba", and 32 bytes become 64 digits.
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0xF];
  }
  return out;
}

}  // namespace quorvane::embed
