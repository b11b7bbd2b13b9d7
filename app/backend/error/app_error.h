// AppError: the desktop program's error, a message with a chain of causes, outermost first.
// Commands reply either the outermost message alone (`outer`) or the whole chain joined by
// ": " (`whole`); start-up diagnostics print the whole chain. Errors are plain values; any
// thread may create, copy and destroy them.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace quorvane::app {

class AppError {
 public:
  // An error with one message and no cause.
  explicit AppError(std::string message) : chain_{std::move(message)} {}

  // The core library's error: its display text, then its cause when it has one that differs
  // (an I/O error's operating-system text, a database error's own message).
  static AppError from(const quorvane::Error& error);

  // This error as the cause of a new outermost message.
  AppError context(std::string message) &&;
  AppError context(std::string message) const&;

  // The outermost message.
  const std::string& outer() const { return chain_.front(); }
  // The outermost message followed by each cause, each after ": ".
  std::string whole() const;
  // Every message, outermost first; never empty.
  const std::vector<std::string>& chain() const { return chain_; }

  friend bool operator==(const AppError&, const AppError&) = default;

 private:
  std::vector<std::string> chain_;
};

template <class T>
using AppResult = std::expected<T, AppError>;

}  // namespace quorvane::app
