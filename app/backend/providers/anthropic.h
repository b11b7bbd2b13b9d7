// The Anthropic Messages API client: `Claude`, the ask engine's model over the streamed
// messages endpoint, and `models`, the models the key may use.
//
// The API key leaves the program only in the `x-api-key` header: no message, cause or
// diagnostic of this module holds it, and a key or workspace id that is not a valid header
// value is refused before anything is sent.
//
// Both block the calling thread for the whole request and keep nothing between calls (see
// http.h). Any thread may call them; a `Claude` is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/error/app_error.h"
#include "app/backend/providers/http.h"
#include "app/backend/settings/writer.h"
#include "core/ask/chat.h"

namespace quorvane::app::anthropic {

// The credentials, built by `anthropic_auth` (settings/writer.h).
using Auth = app::Auth;

// The API's origin; requests go here unless tests point the module elsewhere.
inline constexpr std::string_view kApiBase = "https://api.anthropic.com";
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr int kMaxTokens = 16000;

// The origin requests go to now: kApiBase, or what a test set.
std::string api_base();

// A Claude model for the length of one answer. Borrows the credentials and the model name:
// they must outlive it.
class Claude final : public ask::Chat {
 public:
  // `still_wanted` is asked about once a second while a request runs; a false answer ends
  // the turn with what it gathered.
  Claude(const Auth& auth, std::string_view model, http::StillWanted still_wanted = {});

  // `stream`, any failure as a message holding the whole chain.
  std::expected<ask::Reply, ask::TurnError> turn(std::string_view system,
                                                 std::span<const ask::Message> messages,
                                                 std::span<const ask::Tool> tools,
                                                 const ask::OnText& on_text) override;

  // One POST to /v1/messages, its event stream read line by line: text goes to on_text as it
  // arrives, tool calls are gathered as their blocks close. Ends successfully at
  // "message_stop", at the end of the body, when on_text answers false, or when
  // `still_wanted` does; tool blocks still open are dropped. Fails with `unreachable` over
  // the client's error, `failure` for a refused status, "the answer was cut off", "the
  // Anthropic API sent something unexpected", an "error" event's message, "Claude declined
  // to answer this." or "Claude sent a tool call that isn't JSON".
  [[nodiscard]] AppResult<ask::Reply> stream(std::string_view system,
                                             std::span<const ask::Message> messages,
                                             std::span<const ask::Tool> tools,
                                             const ask::OnText& on_text);

 private:
  const Auth& auth_;
  std::string_view model_;
  http::StillWanted still_wanted_;
};

// One object per tool, in order: {description, input_schema, name}.
nlohmann::json tools_json(std::span<const ask::Tool> tools);

// "Claude API: " and the event's "/error/message" when that is a string; none otherwise.
std::optional<std::string> error_message(const nlohmann::json& event);

// The message for a response whose status is outside 200..299: "Claude API: " and the
// body's "/error/message" when the body is JSON with that string, else "The Anthropic API
// answered with HTTP {}".
std::string failure(std::string_view body, std::uint16_t status);

// "Couldn't reach the Anthropic API. Are you online?", put over every failure to send a
// request or receive its head.
std::string_view unreachable();

// The model ids the key may use, in the API's order (GET /v1/models?limit=1000, one page).
// Fails with `unreachable` over the client's error, the client's own error when the body
// can't be read, `failure`'s message for a refused status, or "the Anthropic API sent
// something unexpected" over a parse error.
[[nodiscard]] AppResult<std::vector<std::string>> models(const Auth& auth);

}  // namespace quorvane::app::anthropic
