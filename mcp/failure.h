// Failure: an error that ends the memory server program, with the chain of causes that led to
// it, and the report the program writes for it on standard error. Plain values; any thread.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/error/error.h"

namespace quorvane::mcp {

struct Failure {
  // The outermost message, shown after "Error: ".
  std::string message;
  // The causes, outermost first.
  std::vector<std::string> causes;

  // A core error as a failure: its display text, and for Io and index errors the underlying
  // system or database message as its one cause.
  static Failure from(const Error& error);
  // A failure whose cause chain is the core error's: message, then the error's display text,
  // then its own cause.
  static Failure wrap(std::string message, const Error& error);
};

template <class T>
using Outcome = std::expected<T, Failure>;

// The report for a failure: "Error: " and the message; with causes an empty line, "Caused
// by:" and one line per cause (four spaces before a lone cause; several numbered from 0,
// right-aligned in five columns, then ": "). Later lines of a multi-line cause are indented
// to line up with its first. Ends with a newline.
std::string error_report(const Failure& failure);

}  // namespace quorvane::mcp
