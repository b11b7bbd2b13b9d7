// HubHeaders: what a model hub says about a file in the response headers of one download
// (redirects included): the entity tag that names the file's content, from which its SHA-256 is
// read, and the repository commit. Sha256: the running digest of the bytes that arrived, to
// compare with it. Both the embedding model's download and the speech model's download use
// them, so a file is checked against the same announcement the same way everywhere.
//
// Plain values; one transfer's callbacks feed one object on one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace quorvane::embed {

class HubHeaders {
 public:
  // Feeds one header line as the HTTP client hands it over, status lines included. A status
  // line starts a new response: the hub answers first and its redirect targets after it.
  void header_line(std::string_view line);

  // The content's tag, without weak marker and quotes: the first X-Linked-Etag of any response
  // (the hub puts a large file's SHA-256 there on its redirect), else the ETag of the first
  // response; empty when neither came.
  const std::string& tag() const { return !linked_etag_.empty() ? linked_etag_ : etag_; }

  // The announced SHA-256: the tag when it is 64 lower-case hexadecimal digits; none otherwise
  // (a server that announces no digest, or a small file whose tag is a git object id).
  std::optional<std::string> sha256() const;

  // X-Repo-Commit of the first response that sent one; empty when none did.
  const std::string& commit() const { return commit_; }

 private:
  int response_ = -1;  // index of the response whose headers are arriving
  std::string commit_;
  std::string linked_etag_;
  std::string etag_;
};

// Whether s is exactly `length` lower-case hexadecimal digits.
bool is_lower_hex(std::string_view s, std::size_t length);

// A running SHA-256.
class Sha256 {
 public:
  // Fails with Embedding when the digest cannot be set up.
  [[nodiscard]] static Result<Sha256> create();

  void update(std::span<const char> data);
  // The digest of everything fed so far, as 64 lower-case hexadecimal digits. Call once.
  std::string hex();

 private:
  struct Context;
  explicit Sha256(std::shared_ptr<Context> context) : context_(std::move(context)) {}
  std::shared_ptr<Context> context_;
};

}  // namespace quorvane::embed
