// Failures of setup and hook runs, as the program's entry reports them (mcp/failure.h), with
// two small builders for this module's messages. Plain values; any thread may use them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "mcp/failure.h"

namespace quorvane::mcp::claude {

// A failure with no cause.
inline Failure failure(std::string message) { return Failure{std::move(message), {}}; }

// A new message over a failure, which becomes the outermost cause.
inline Failure under(std::string outer, Failure inner) {
  std::vector<std::string> chain;
  chain.reserve(inner.causes.size() + 1);
  chain.push_back(std::move(inner.message));
  for (auto& c : inner.causes) chain.push_back(std::move(c));
  return Failure{std::move(outer), std::move(chain)};
}

}  // namespace quorvane::mcp::claude
