// The benchmark's measured operations, each run by the driver in a process of its own.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace quorvane::bench {

// Runs the worker called name with its arguments and returns its exit code; none when there
// is no worker of that name. A worker prints one JSON object on standard output.
std::optional<int> run_worker(std::string_view name, std::span<char*> args);

}  // namespace quorvane::bench
