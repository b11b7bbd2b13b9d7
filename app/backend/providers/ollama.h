// The Ollama client: `Local`, the ask engine's model over a local Ollama server's streamed
// chat endpoint, and `models`, the server's installed models.
//
// Both block the calling thread for the whole request (a runtime worker of the ask or of the
// model-list command) and keep nothing between calls: each request makes its own connection
// (see http.h). Any thread may call them; a `Local` is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/error/app_error.h"
#include "app/backend/providers/http.h"
#include "core/ask/chat.h"

namespace quorvane::app::ollama {

// Ollama answers at once or not at all: a server that doesn't take the connection within
// this long isn't running.
inline constexpr std::chrono::milliseconds kConnectTimeout{3000};

// The model refuses requests that offer tools. `turn` turns it into the engine's
// cannot-use-tools error.
struct NoTools {
  static constexpr std::string_view kText = "the model does not support tools";
  friend bool operator==(NoTools, NoTools) = default;
};

// Why `stream` failed.
using StreamError = std::variant<NoTools, AppError>;

// What one line of the chat stream holds. Calls carry no id yet: the turn numbers them.
struct Line {
  struct Call {
    std::string name;
    nlohmann::json input;
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::vector<Call> calls;
  // Empty when the line has none.
  std::string text;
  bool done = false;
};

// A model on an Ollama server for the length of one answer. Borrows its texts: they must
// outlive it.
class Local final : public ask::Chat {
 public:
  // `address` as configured (shown so in messages); `still_wanted` is asked about once a
  // second while a request runs, and a false answer ends the turn with what it gathered.
  Local(std::string_view address, std::string_view model, http::StillWanted still_wanted = {});

  // `stream`, with NoTools as the cannot-use-tools error and any other failure as a message
  // holding the whole chain.
  std::expected<ask::Reply, ask::TurnError> turn(std::string_view system,
                                                 std::span<const ask::Message> messages,
                                                 std::span<const ask::Tool> tools,
                                                 const ask::OnText& on_text) override;

  // One POST to /api/chat, its NDJSON answer read line by line: text goes to on_text as it
  // arrives, calls are numbered "call-1", "call-2", … in this turn. Ends successfully at the
  // end of the body, at a line saying done, when on_text answers false, or when
  // `still_wanted` does; fails on a connection failure ("Couldn't reach Ollama at …"), a
  // refused status (NoTools or the message of `failure`), a broken stream ("the answer was
  // cut off"), a line that isn't JSON or a line carrying an error.
  [[nodiscard]] std::expected<ask::Reply, StreamError> stream(
      std::string_view system, std::span<const ask::Message> messages,
      std::span<const ask::Tool> tools, const ask::OnText& on_text);

 private:
  std::string_view address_;
  std::string_view model_;
  http::StillWanted still_wanted_;
};

// The address trimmed of white space and then of every trailing "/": requests go to this
// followed by the endpoint's path.
std::string base(std::string_view address);

// The system message, then one entry per message: user and assistant texts, an assistant's
// calls as `tool_calls` holding only `function` {arguments, name}, tool results with
// `tool_name`. Keys sorted.
nlohmann::json messages_json(std::string_view system, std::span<const ask::Message> messages);

// The calls, text and done flag of one stream line's value (anything not an object gives an
// empty line). A call needs `function` with a string `name`; its input is `arguments`: {} when
// missing, a string parsed as JSON when it is JSON, else {"query": the string}, any other
// value unchanged.
Line parse_line(const nlohmann::json& value);

// The message for a response whose status is outside 200..299: "Ollama: " and the body's
// string `error` when the body is such a JSON object, else "Ollama answered with HTTP {}".
std::string failure(std::string_view body, std::uint16_t status);

// The model names of the server at `address` (GET /api/tags), sorted byte-wise, duplicates
// kept. Fails with "Couldn't reach Ollama at {address}. Is it running?" over the connection
// failure, the client's own error when the body can't be read, `failure`'s message for a
// refused status, or "Ollama sent something unexpected" over a parse error.
[[nodiscard]] AppResult<std::vector<std::string>> models(std::string_view address);

}  // namespace quorvane::app::ollama
