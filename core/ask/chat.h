// The conversation between the ask engine and a language model: the tools offered, the tool
// calls the model makes, the messages of the conversation, what one model turn produced, and
// Chat, the interface a model service implements. Records are plain values; a Chat is used
// by one thread at a time (the one that runs the ask).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::ask {

// A tool offered to the model.
struct Tool {
  std::string name;
  std::string description;
  // A JSON Schema object. Sorted keys: written out, it reads the same every time.
  nlohmann::json input_schema;

  friend bool operator==(const Tool&, const Tool&) = default;
};

// A tool call the model made.
struct ToolCall {
  // As the provider gave it, or as the client made it up.
  std::string id;
  // The tool's name as the model wrote it.
  std::string name;
  // Any JSON value; normally an object of arguments.
  nlohmann::json input;

  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// The three kinds of conversation entries.
struct UserMessage {
  std::string text;
  friend bool operator==(const UserMessage&, const UserMessage&) = default;
};
struct AssistantMessage {
  // Possibly empty.
  std::string text;
  // The calls the model made in that turn; possibly empty.
  std::vector<ToolCall> calls;
  friend bool operator==(const AssistantMessage&, const AssistantMessage&) = default;
};
struct ToolResult {
  // The whole call it answers.
  ToolCall call;
  std::string text;
  friend bool operator==(const ToolResult&, const ToolResult&) = default;
};

using Message = std::variant<UserMessage, AssistantMessage, ToolResult>;

// What one model turn produced: the text streamed in that turn (untrimmed) and the tool calls
// in the order the client gathered them.
struct Reply {
  std::string text;
  std::vector<ToolCall> calls;

  friend bool operator==(const Reply&, const Reply&) = default;
};

// Why a turn failed: the model cannot use tools (the provider refused a request because it
// offered tools; no text), or a message meant for the user.
struct TurnError {
  enum class Kind : std::uint8_t { CannotUseTools, Message };

  Kind kind = Kind::Message;
  // Empty for CannotUseTools.
  std::string message;

  static TurnError cannot_use_tools() { return {Kind::CannotUseTools, {}}; }
  static TurnError with_message(std::string text) { return {Kind::Message, std::move(text)}; }

  friend bool operator==(const TurnError&, const TurnError&) = default;
};

// Called with each piece of answer text as it arrives; true to go on, false to stop.
using OnText = std::function<bool(std::string_view piece)>;

// A language model as the engine drives it.
class Chat {
 public:
  virtual ~Chat() = default;

  // One model turn: the system prompt, the conversation so far (oldest first) and the tools
  // offered in this turn (possibly none). Streams every piece of text to on_text, in order, as
  // it arrives; when on_text answers false, stops reading and returns the reply gathered so
  // far, that piece included. Blocks for the model's whole turn.
  virtual std::expected<Reply, TurnError> turn(std::string_view system,
                                               std::span<const Message> messages,
                                               std::span<const Tool> tools,
                                               const OnText& on_text) = 0;
};

}  // namespace quorvane::ask
