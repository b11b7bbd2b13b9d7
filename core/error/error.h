// Error: the one error type of the core library, and Result<T>, the value every fallible core
// operation returns. Errors are plain values; any thread may create, copy and destroy them.
//
// The message texts are what people see (desktop replies, memory-server tool errors), so they
// are fixed: "io error: {}", "index error: {}", "invalid frontmatter in {}: {}",
// "note not found: {}", "access denied: {}", "invalid path: {}", "invalid input: {}",
// "embedding failed: {}" and "embedding model is not ready yet".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

// In declaration order; the order is part of the type's contract.
enum class ErrorKind : std::uint8_t {
  Io,
  Sqlite,
  Frontmatter,
  NotFound,
  AccessDenied,
  InvalidPath,
  Invalid,
  Embedding,
  NotReady,
};

class Error {
 public:
  // Io from an errno value; the text is the operating system's own message for it.
  static Error from_errno(int errno_value);
  // Io with a message already worded by the platform (for example a library's own text).
  static Error io(std::string os_message, int errno_value = 0);
  // Sqlite with the database library's own message and result code.
  static Error sqlite(std::string db_message, int result_code = 0);
  static Error frontmatter(std::string path, std::string message);
  static Error not_found(std::string text);
  static Error access_denied(std::string text);
  static Error invalid_path(std::string text);
  static Error invalid(std::string text);
  static Error embedding(std::string text);
  static Error not_ready();

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind k) const { return kind_ == k; }

  // The display form: the message text people see.
  std::string message() const;
  // Io and Sqlite report the underlying error's message as their cause; the rest have none.
  std::optional<std::string> cause() const;
  // The structural form for diagnostics, e.g. NotFound("a.md") or Frontmatter { path: ... }.
  std::string debug() const;

  // The kind's text: the operating-system or database message for Io and Sqlite, the
  // message for Frontmatter, the carried text otherwise, empty for NotReady.
  const std::string& text() const { return text_; }
  // The path of a Frontmatter error; empty for every other kind.
  const std::string& path() const { return path_; }
  // errno for Io, the SQLite result code for Sqlite, 0 otherwise.
  int code() const { return code_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(ErrorKind kind, std::string text, std::string path = {}, int code = 0)
      : kind_(kind), text_(std::move(text)), path_(std::move(path)), code_(code) {}

  ErrorKind kind_;
  std::string text_;
  std::string path_;
  int code_;
};

template <class T>
using Result = std::expected<T, Error>;

// Propagates an error from the enclosing function, or yields the value. See style notes: one
// QV_TRY per expression, applied to calls.
#define QV_TRY(expr)                                            \
  __extension__({                                               \
    auto qv_try_result = (expr);                                \
    if (!qv_try_result) [[unlikely]]                            \
      return std::unexpected(std::move(qv_try_result).error()); \
    *std::move(qv_try_result);                                  \
  })

}  // namespace quorvane
