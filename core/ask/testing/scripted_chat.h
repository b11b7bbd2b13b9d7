// Test doubles around the ask engine: ScriptedChat, a model that plays back a script of turns
// and records every request, and RecordingSink, an event sink that writes down each event as
// its JSON line and can refuse one of them. For tests only; one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/ask/chat.h"
#include "core/ask/records.h"

namespace quorvane::ask::testing {

// One turn of a script: the text pieces streamed in order, then either the tool calls
// returned or the error.
struct ScriptedTurn {
  std::vector<std::string> pieces;
  std::vector<ToolCall> calls;
  std::optional<TurnError> error;
};

// What the engine sent in one turn.
struct ChatRequest {
  std::string system;
  std::vector<Message> messages;
  std::vector<Tool> tools;
};

class ScriptedChat : public Chat {
 public:
  explicit ScriptedChat(std::vector<ScriptedTurn> script) : script_(std::move(script)) {}

  std::expected<Reply, TurnError> turn(std::string_view system, std::span<const Message> messages,
                                       std::span<const Tool> tools,
                                       const OnText& on_text) override {
    requests_.push_back(ChatRequest{std::string(system), {messages.begin(), messages.end()},
                                    {tools.begin(), tools.end()}});
    const std::size_t n = requests_.size();
    if (n > script_.size())
      return std::unexpected(TurnError::with_message(fmt::format("no turn {} in the script", n)));
    const ScriptedTurn& t = script_[n - 1];
    Reply reply;
    for (const auto& piece : t.pieces) {
      reply.text += piece;
      if (!on_text(piece)) return reply;  // a real client stops reading here
    }
    if (t.error) return std::unexpected(*t.error);
    reply.calls = t.calls;
    return reply;
  }

  const std::vector<ChatRequest>& requests() const { return requests_; }

 private:
  std::vector<ScriptedTurn> script_;
  std::vector<ChatRequest> requests_;
};

// Records every event offered to it as its JSON line; answers false to the refuse_at-th
// (counting from 1) and true to all others.
class RecordingSink {
 public:
  explicit RecordingSink(std::optional<std::size_t> refuse_at = std::nullopt)
      : refuse_at_(refuse_at) {}

  Sink sink() {
    return [this](Event e) {
      lines.push_back(event_json(e).value_or("<not JSON>"));
      return !refuse_at_ || lines.size() != *refuse_at_;
    };
  }

  std::vector<std::string> lines;

 private:
  std::optional<std::size_t> refuse_at_;
};

// A tool call of the given name and input, with a made-up id.
inline ToolCall call(std::string name, nlohmann::json input, std::string id = "c") {
  return ToolCall{std::move(id), std::move(name), std::move(input)};
}

}  // namespace quorvane::ask::testing
