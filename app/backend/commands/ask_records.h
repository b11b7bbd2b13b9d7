// The argument records of the question-answering commands as the page sends them: an
// earlier turn of a chat (`history` of `ask`) and the agent session of an answer (`session`
// of `save_answer`). Pure readers; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::app {

struct HistoryTurn {
  std::string question;
  std::string answer;
  std::vector<std::string> sources;  // ids of the notes cited in that turn
};

struct AskSession {
  std::string agent;
  std::string id;
  std::optional<std::string> resume;
};

// An object with the strings `question` and `answer` and optional `sources` (an array of
// strings), other keys ignored; or an array of two or three elements in that order.
std::expected<HistoryTurn, std::string> read_history_turn(const nlohmann::json& value);

// An object with the strings `agent` and `id` and `resume` absent, null or a string; or an
// array of exactly three elements in that order.
std::expected<AskSession, std::string> read_session(const nlohmann::json& value);

}  // namespace quorvane::app
