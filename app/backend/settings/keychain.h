// Keychain: the OS keyring as `Secrets`, through libsecret on the freedesktop Secret Service.
// The entry is the item whose attributes are `service` (the application identifier) and
// `username` ("anthropic-api-key"). Every call talks to the service anew and gives up after
// a time limit, so a session whose keyring never answers cannot stall start-up. Any thread
// may call it; calls do not share state.
//
// Error texts: "Platform failure: {}" for a service that cannot be reached or fails,
// "Couldn't access platform storage: {}" for a locked keyring or a dismissed unlock prompt,
// "Password data is not valid UTF-8" for a stored secret that is not text.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/backend/desk/config.h"
#include "app/backend/settings/secrets.h"

namespace quorvane::app::settings {

// The user name of the keyring entry that holds the Anthropic API key.
inline constexpr std::string_view kApiKeyUser = "anthropic-api-key";

class Keychain final : public Secrets {
 public:
  explicit Keychain(std::string service = std::string(desk::kIdentifier),
                    std::string user = std::string(kApiKeyUser));

  [[nodiscard]] AppResult<std::optional<std::string>> get() override;
  [[nodiscard]] AppResult<void> set(const std::optional<std::string>& key) override;

  const std::string& user() const { return user_; }

 private:
  const std::string service_;
  const std::string user_;
};

}  // namespace quorvane::app::settings
