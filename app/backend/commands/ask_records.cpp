// Readers of the question-answering argument records. Their reasons follow the argument
// reader's wording (see args.h).
#include "app/backend/commands/ask_records.h"

#include <fmt/format.h>

#include "app/backend/commands/args.h"

namespace quorvane::app {
namespace {

using commands::Args;

std::expected<std::string, std::string> string_field(const nlohmann::json& v) {
  if (!v.is_string()) return std::unexpected(Args::mismatch(v, "a string"));
  return v.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const nlohmann::json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = string_field(v);
  if (!s) return std::unexpected(s.error());
  return std::optional<std::string>(*s);
}

std::expected<std::vector<std::string>, std::string> strings(const nlohmann::json& v) {
  if (!v.is_array()) return std::unexpected(Args::mismatch(v, "a sequence"));
  std::vector<std::string> out;
  for (const auto& item : v) {
    auto s = string_field(item);
    if (!s) return std::unexpected(s.error());
    out.push_back(*s);
  }
  return out;
}

// The required field `key` of an object read by `read`.
template <class Read>
auto field(const nlohmann::json& object, const char* key, Read read)
    -> decltype(read(object)) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  return read(*it);
}

}  // namespace

std::expected<HistoryTurn, std::string> read_history_turn(const nlohmann::json& value) {
  HistoryTurn turn;
  if (value.is_object()) {
    auto q = field(value, "question", string_field);
    if (!q) return std::unexpected(q.error());
    auto a = field(value, "answer", string_field);
    if (!a) return std::unexpected(a.error());
    turn.question = *q;
    turn.answer = *a;
    if (auto s = value.find("sources"); s != value.end()) {
      auto list = strings(*s);
      if (!list) return std::unexpected(list.error());
      turn.sources = *list;
    }
    return turn;
  }
  if (value.is_array()) {
    if (value.size() < 2 || value.size() > 3) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct HistoryTurn with 2 or 3 elements", value.size()));
    }
    auto q = string_field(value[0]);
    if (!q) return std::unexpected(q.error());
    auto a = string_field(value[1]);
    if (!a) return std::unexpected(a.error());
    turn.question = *q;
    turn.answer = *a;
    if (value.size() == 3) {
      auto list = strings(value[2]);
      if (!list) return std::unexpected(list.error());
      turn.sources = *list;
    }
    return turn;
  }
  return std::unexpected(Args::mismatch(value, "struct HistoryTurn"));
}

std::expected<AskSession, std::string> read_session(const nlohmann::json& value) {
  AskSession session;
  if (value.is_object()) {
    auto agent = field(value, "agent", string_field);
    if (!agent) return std::unexpected(agent.error());
    auto id = field(value, "id", string_field);
    if (!id) return std::unexpected(id.error());
    session.agent = *agent;
    session.id = *id;
    if (auto r = value.find("resume"); r != value.end()) {
      auto resume = optional_string(*r);
      if (!resume) return std::unexpected(resume.error());
      session.resume = *resume;
    }
    return session;
  }
  if (value.is_array()) {
    if (value.size() < 3) {
      return std::unexpected(fmt::format(
          "invalid length {}, expected struct Session with 3 elements", value.size()));
    }
    if (value.size() > 3) {
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    }
    auto agent = string_field(value[0]);
    if (!agent) return std::unexpected(agent.error());
    auto id = string_field(value[1]);
    if (!id) return std::unexpected(id.error());
    auto resume = optional_string(value[2]);
    if (!resume) return std::unexpected(resume.error());
    return AskSession{*agent, *id, *resume};
  }
  return std::unexpected(Args::mismatch(value, "struct Session"));
}

}  // namespace quorvane::app
