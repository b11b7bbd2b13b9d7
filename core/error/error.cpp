// The error type's message, cause and debug forms.
#include "core/error/error.h"

#include <cstring>

#include <fmt/format.h>

namespace quorvane {

// The constructor copies msg into a std::string before this function returns, so the message
// outlives buf even when strerror_r wrote it there. The empty braces fill the path slot, which
// puts errno in the code field.
Error Error::from_errno(int errno_value) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(errno_value, buf, sizeof buf);
  return Error(ErrorKind::Io, msg, {}, errno_value);
}

Error Error::io(std::string os_message, int errno_value) {
  return Error(ErrorKind::Io, std::move(os_message), {}, errno_value);
}
// The result code is stored in the same field that holds errno for an Io error, so check kind()
// before interpreting code().
Error Error::sqlite(std::string db_message, int result_code) {
  return Error(ErrorKind::Sqlite, std::move(db_message), {}, result_code);
}
// The constructor takes the text before the path, the reverse of this signature. Both are strings,
// so swapping them would still compile.
Error Error::frontmatter(std::string path, std::string message) {
  return Error(ErrorKind::Frontmatter, std::move(message), std::move(path));
}
Error Error::not_found(std::string text) { return Error(ErrorKind::NotFound, std::move(text)); }
Error Error::access_denied(std::string text) {
  return Error(ErrorKind::AccessDenied, std::move(text));
}
Error Error::invalid_path(std::string text) {
  return Error(ErrorKind::InvalidPath, std::move(text));
}
Error Error::invalid(std::string text) { return Error(ErrorKind::Invalid, std::move(text)); }
Error Error::embedding(std::string text) { return Error(ErrorKind::Embedding, std::move(text)); }
Error Error::not_ready() { return Error(ErrorKind::NotReady, {}); }

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a message. The last return is reached only if kind_ holds none of the listed values.
std::string Error::message() const {
  switch (kind_) {
    case ErrorKind::Io: return fmt::format("io error: {}", text_);
    case ErrorKind::Sqlite: return fmt::format("index error: {}", text_);
    case ErrorKind::Frontmatter: return fmt::format("invalid frontmatter in {}: {}", path_, text_);
    case ErrorKind::NotFound: return fmt::format("note not found: {}", text_);
    case ErrorKind::AccessDenied: return fmt::format("access denied: {}", text_);
    case ErrorKind::InvalidPath: return fmt::format("invalid path: {}", text_);
    case ErrorKind::Invalid: return fmt::format("invalid input: {}", text_);
    case ErrorKind::Embedding: return fmt::format("embedding failed: {}", text_);
    case ErrorKind::NotReady: return "embedding model is not ready yet";
  }
  return text_;
}

// Gives the bare text without the prefix message() adds: for "disk I/O error" the cause is just
// that, while the message is "index error: disk I/O error".
std::optional<std::string> Error::cause() const {
  if (kind_ == ErrorKind::Io || kind_ == ErrorKind::Sqlite) return text_;
  return std::nullopt;
}

// Doubled braces in the format strings print as single ones, so code 5 with text "x" gives Io(Os {
// code: 5, message: "x" }).
std::string Error::debug() const {
  switch (kind_) {
    case ErrorKind::Io:
      return fmt::format("Io(Os {{ code: {}, message: \"{}\" }})", code_, text_);
    case ErrorKind::Sqlite:
      return fmt::format("Sqlite(SqliteFailure {{ code: {}, message: \"{}\" }})", code_, text_);
    case ErrorKind::Frontmatter:
      return fmt::format("Frontmatter {{ path: \"{}\", message: \"{}\" }}", path_, text_);
    case ErrorKind::NotFound: return fmt::format("NotFound(\"{}\")", text_);
    case ErrorKind::AccessDenied: return fmt::format("AccessDenied(\"{}\")", text_);
    case ErrorKind::InvalidPath: return fmt::format("InvalidPath(\"{}\")", text_);
    case ErrorKind::Invalid: return fmt::format("Invalid(\"{}\")", text_);
    case ErrorKind::Embedding: return fmt::format("Embedding(\"{}\")", text_);
    case ErrorKind::NotReady: return "NotReady";
  }
  return text_;
}

}  // namespace quorvane
