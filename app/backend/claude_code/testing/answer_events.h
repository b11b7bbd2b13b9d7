// What the answer writer's tests compare: its event lines summarised one per event, and the
// error of an outcome as one line.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/claude_code/claude_code.h"

namespace quorvane::app::testing {

// The events as "kind" or "kind detail" (a step's label, a token's text, lit's note ids);
// without tokens, the token events are left out (their split depends on the model).
inline std::vector<std::string> answer_events(const std::vector<std::string>& lines,
                                              bool tokens = true) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    const nlohmann::json e = nlohmann::json::parse(line);
    std::string kind = e["kind"];
    if (kind == "token" && !tokens) continue;
    if (kind == "step") kind += " " + e["label"].get<std::string>();
    if (kind == "token") kind += " " + e["text"].get<std::string>();
    if (kind == "lit")
      for (const auto& step : e["trace"]) kind += " " + step["to"].get<std::string>();
    out.push_back(kind);
  }
  return out;
}

inline std::string error_of(const claude_code::Outcome& outcome) {
  const auto* error = std::get_if<AppError>(&outcome);
  return error != nullptr ? error->whole() : "<no error>";
}

}  // namespace quorvane::app::testing
