// Turning a command body's outcome into the call's reply. Success: the value written as JSON
// with its record's key order (through its `to_json(nlohmann::ordered_json&, const T&)`),
// nothing as null, an absent optional as null, raw bytes as they are. Failure, by the family
// the command belongs to:
//   core_reply   the core library's error: its message text unchanged
//   outer_reply  an error with a chain of causes: the outermost message only
//   whole_reply  an error with a chain of causes: the whole chain joined by ": "
//   own_reply    a text the body made itself, passed on unchanged
// Pure functions; any thread.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/backend/desk/command.h"
#include "app/backend/error/app_error.h"
#include "core/error/error.h"

namespace quorvane::app::commands {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
desk::Reply value_reply(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, desk::Bytes>) {
    return desk::Reply::of_bytes(std::forward<T>(value));
  } else if constexpr (IsOptional<V>::value) {
    if (!value) return desk::Reply::of_json(nullptr);
    return value_reply(*std::forward<T>(value));
  } else {
    nlohmann::ordered_json j = std::forward<T>(value);
    return desk::Reply::of_json(std::move(j));
  }
}

inline desk::Reply null_reply() { return desk::Reply::of_json(nullptr); }

template <class T, class E, class ErrorText>
desk::Reply reply_with(std::expected<T, E>&& outcome, ErrorText error_text) {
  if (!outcome) return desk::Reply::of_error(error_text(outcome.error()));
  if constexpr (std::is_void_v<T>) {
    return null_reply();
  } else {
    return value_reply(std::move(*outcome));
  }
}

template <class T>
desk::Reply core_reply(std::expected<T, quorvane::Error> outcome) {
  return reply_with(std::move(outcome), [](const quorvane::Error& e) { return e.message(); });
}

template <class T>
desk::Reply outer_reply(AppResult<T> outcome) {
  return reply_with(std::move(outcome), [](const AppError& e) { return e.outer(); });
}

template <class T>
desk::Reply whole_reply(AppResult<T> outcome) {
  return reply_with(std::move(outcome), [](const AppError& e) { return e.whole(); });
}

template <class T>
desk::Reply own_reply(std::expected<T, std::string> outcome) {
  return reply_with(std::move(outcome), [](const std::string& e) { return e; });
}

// The display text of an error, as every reply of its family shows it: the core error's
// message, or a chained error's outermost message. Never fails.
inline std::string err(const quorvane::Error& error) { return error.message(); }
inline std::string err(const AppError& error) { return error.outer(); }

}  // namespace quorvane::app::commands
