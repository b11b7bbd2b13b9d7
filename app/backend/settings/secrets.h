// Secrets: a place that keeps the Anthropic API key. The store owns one (the OS keyring, see
// keychain.h) and calls it with its mutex held, so an implementation must not call back into
// the store. Implementations are called from one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "app/backend/error/app_error.h"

namespace quorvane::app::settings {

class Secrets {
 public:
  virtual ~Secrets() = default;

  // The stored key, or none when nothing is stored. Blocks on the keyring service.
  [[nodiscard]] virtual AppResult<std::optional<std::string>> get() = 0;
  // Stores the key; none deletes what is stored, and deleting where nothing is stored
  // succeeds. Blocks on the keyring service.
  [[nodiscard]] virtual AppResult<void> set(const std::optional<std::string>& key) = 0;
};

}  // namespace quorvane::app::settings
