// The argument record of `ask` as the page sends it: an earlier turn of a chat (`history`).
// The `session` of `save_answer` is read by the ask engine's own reader. Pure; any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::app {

struct HistoryTurn {
  std::string question;
  std::string answer;
  std::vector<std::string> sources;  // ids of the notes cited in that turn
};

// An object with the strings `question` and `answer` and optional `sources` (an array of
// strings), other keys ignored; or an array of two or three elements in that order.
std::expected<HistoryTurn, std::string> read_history_turn(const nlohmann::json& value);

}  // namespace quorvane::app
