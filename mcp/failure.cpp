// The error report of the memory server program.
#include "mcp/failure.h"

#include <fmt/format.h>

namespace quorvane::mcp {

Failure Failure::from(const Error& error) {
  Failure f{error.message(), {}};
  if (auto cause = error.cause()) f.causes.push_back(*cause);
  return f;
}

Failure Failure::wrap(std::string message, const Error& error) {
  Failure f{std::move(message), {error.message()}};
  if (auto cause = error.cause()) f.causes.push_back(*cause);
  return f;
}

namespace {

// Appends text, putting indent before each of its lines after the first.
void append_indented(std::string& out, const std::string& text, std::string_view indent) {
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
}

}  // namespace

std::string error_report(const Failure& failure) {
  std::string out = "Error: " + failure.message + "\n";
  if (failure.causes.empty()) return out;
  out += "\nCaused by:\n";
  if (failure.causes.size() == 1) {
    out += "    ";
    append_indented(out, failure.causes.front(), "    ");
    out += "\n";
    return out;
  }
  for (std::size_t i = 0; i < failure.causes.size(); ++i) {
    out += fmt::format("{:>5}: ", i);
    append_indented(out, failure.causes[i], "       ");
    out += "\n";
  }
  return out;
}

}  // namespace quorvane::mcp
