// The agent loop's three note tools (search, read_note, links): running one call against the
// cortex and the texts the model reads back. For the ask module only.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/ask/chat.h"
#include "core/ask/seen.h"
#include "core/facade/quorvane.h"

namespace quorvane::ask::internal {

// What running one call gives: the "step" label and the result text for the model.
struct ToolRun {
  std::string label;
  std::string text;
};

// Runs the call by its exact name, entering the notes it finds or reads into seen. Never
// fails: every failure becomes a result text.
ToolRun run_tool(Quorvane& q, const Caller& caller, const ToolCall& call, Seen& seen);

// A call's argument: the input's member `name` when it is a string; else, for an object, its
// first string member in sorted key order; else the input itself when it is a string; else
// empty. Trimmed.
std::string argument(const nlohmann::json& input, std::string_view name);

}  // namespace quorvane::ask::internal
