// The reader of the history turns of `ask`. Their reasons follow the argument
// reader's wording (see args.h).
#include "app/backend/commands/ask_records.h"

#include <fmt/format.h>

#include "app/backend/commands/args.h"

namespace quorvane::app {
namespace {

using commands::Args;

// The type is checked first because get<std::string>() throws on any other JSON type, while
// callers here expect an error value. An empty string passes.
std::expected<std::string, std::string> string_field(const nlohmann::json& v) {
  if (!v.is_string()) return std::unexpected(Args::mismatch(v, "a string"));
  return v.get<std::string>();
}

// An empty array gives an empty list. The first item that is not a string fails the whole list,
// with that item's error alone and no index.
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
  // A key that is present with null is not missing: null goes to `read`, which refuses it as a
  // type mismatch.
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing field `{}`", key));
  return read(*it);
}

}  // namespace

std::expected<HistoryTurn, std::string> read_history_turn(const nlohmann::json& value) {
  HistoryTurn turn;
  if (value.is_object()) {
    // The question is read first, so {} reports only the missing `question`.
    auto q = field(value, "question", string_field);
    if (!q) return std::unexpected(q.error());
    auto a = field(value, "answer", string_field);
    if (!a) return std::unexpected(a.error());
    turn.question = *q;
    turn.answer = *a;
    // Only an absent key leaves the sources empty; "sources": null reaches strings() and fails the
    // turn.
    if (auto s = value.find("sources"); s != value.end()) {
      auto list = strings(*s);
      if (!list) return std::unexpected(list.error());
      turn.sources = *list;
    }
    return turn;
  }
  if (value.is_array()) {
    // The length is settled before any indexing, since value[1] on a one-element const array would
    // be undefined behaviour. ["q"] gives "invalid length 1, ...".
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

}  // namespace quorvane::app
