// The Ollama client.
#include "app/backend/providers/ollama.h"

#include <algorithm>

#include <fmt/format.h>

#include "app/backend/providers/internal/json_text.h"
#include "core/util/unicode.h"

namespace quorvane::app::ollama {
namespace {

using nlohmann::json;

// The cause becomes the inner error and the sentence its context, so the whole chain reads
// "Couldn't reach Ollama at X. Is it running?: cause".
AppError unreachable(std::string_view address, std::string cause) {
  return AppError(std::move(cause))
      .context(fmt::format("Couldn't reach Ollama at {}. Is it running?", address));
}

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

json tools_json(std::span<const ask::Tool> tools) {
  json out = json::array();
  for (const ask::Tool& t : tools)
    out.push_back(
        {{"function",
          {{"description", t.description}, {"name", t.name}, {"parameters", t.input_schema}}},
         {"type", "function"}});
  return out;
}

// The input of a call whose `arguments` is a string: the JSON it holds, or the whole text as
// a search query (small models often pass the query bare).
json string_arguments(const std::string& text) {
  // Text that happens to be valid JSON is not kept as a query: "2024" becomes the number 2024,
  // while "cats" becomes {"query":"cats"}. Empty text does not parse, so it gives an empty query.
  auto value = internal::parse(text);
  if (value) return std::move(*value);
  return json{{"query", text}};
}

}  // namespace

Local::Local(std::string_view address, std::string_view model, http::StillWanted still_wanted)
    : address_(address), model_(model), still_wanted_(std::move(still_wanted)) {}

std::expected<ask::Reply, ask::TurnError> Local::turn(std::string_view system,
                                                      std::span<const ask::Message> messages,
                                                      std::span<const ask::Tool> tools,
                                                      const ask::OnText& on_text) {
  auto reply = stream(system, messages, tools, on_text);
  if (reply) return std::move(*reply);
  // Kept apart from the message errors so that the engine can tell it by kind; the variant has
  // just one other alternative, which makes the std::get below certain to succeed.
  if (std::holds_alternative<NoTools>(reply.error()))
    return std::unexpected(ask::TurnError::cannot_use_tools());
  return std::unexpected(ask::TurnError::with_message(std::get<AppError>(reply.error()).whole()));
}

// The line callback fills `reply` and `failed` by reference while the exchange runs; the outcome
// is decided only after it returns, in a fixed order: connection failure, error found in a line,
// no longer wanted, refused status, success.
std::expected<ask::Reply, StreamError> Local::stream(std::string_view system,
                                                     std::span<const ask::Message> messages,
                                                     std::span<const ask::Tool> tools,
                                                     const ask::OnText& on_text) {
  json body = {{"messages", messages_json(system, messages)},
               {"model", std::string(model_)},
               {"options", {{"temperature", 0.2}}},
               {"stream", true}};
  if (!tools.empty()) body["tools"] = tools_json(tools);

  http::Request request;
  request.method = http::Request::Method::Post;
  request.url = base(address_) + "/api/chat";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = internal::compact(body);
  request.connect_timeout = kConnectTimeout;
  // Copied rather than moved, so the same object can run another turn.
  request.still_wanted = still_wanted_;

  ask::Reply reply;
  // The callback can answer only Go or Stop, so an error it finds waits here until the exchange
  // has ended.
  std::optional<AppError> failed;
  auto on_line = [&](std::string_view raw) -> http::Step {
    std::string_view line = util::trim(raw);
    if (line.empty()) return http::Step::Go;
    auto value = internal::parse(line);
    if (!value) {
      failed = AppError(std::move(value).error()).context("Ollama sent something unexpected");
      return http::Step::Stop;
    }
    // Valid JSON of another shape, such as [1,2], is passed over without ending the turn.
    if (!value->is_object()) return http::Step::Go;
    if (auto it = value->find("error"); it != value->end() && it->is_string()) {
      // A model that fails mid-answer says so here; only a refused request can mean the
      // model lacks tools, so this is never taken for NoTools.
      failed = AppError("Ollama: " + it->get<std::string>());
      return http::Step::Stop;
    }
    Line parsed = parse_line(*value);
    // Calls are taken before the text, so a line holding both keeps its calls even if on_text then
    // stops the turn. Numbering follows the calls already gathered: after two on one line, the
    // next line's first is call-3.
    for (Line::Call& call : parsed.calls)
      reply.calls.push_back({fmt::format("call-{}", reply.calls.size() + 1), std::move(call.name),
                             std::move(call.input)});
    if (!parsed.text.empty()) {
      // Appended before on_text is asked, so the piece at which the caller stops is still part of
      // the reply.
      reply.text += parsed.text;
      if (!on_text(parsed.text)) return http::Step::Stop;
    }
    return parsed.done ? http::Step::Stop : http::Step::Go;
  };

  auto streamed = http::stream(request, on_line);
  if (!streamed) {
    if (streamed.error().stage == http::Failure::Stage::Send)
      return std::unexpected(unreachable(address_, std::move(streamed.error().text)));
    return std::unexpected(
        AppError(std::move(streamed.error().text)).context("the answer was cut off"));
  }
  // A stop from the callback counts as a successful exchange, so without this check a bad line
  // would pass as a normal, shortened answer.
  if (failed) return std::unexpected(std::move(*failed));
  // Comes before the status check, so a turn given up on returns what it gathered whatever the
  // status.
  if (streamed->end == http::Streamed::End::Unwanted) return reply;
  if (!success(streamed->status)) {
    // The body of a refused status never reaches on_line; it arrives whole in `body`. The missing
    // tool support is recognised by the message's wording and not by the status, so 400 and 500
    // are treated alike.
    std::string message = failure(streamed->body, streamed->status);
    if (message.find("does not support tools") != std::string::npos)
      return std::unexpected(NoTools{});
    return std::unexpected(AppError(std::move(message)));
  }
  return reply;
}

std::string base(std::string_view address) {
  std::string_view b = util::trim(address);
  while (b.ends_with('/')) b.remove_suffix(1);
  return std::string(b);
}

// Call ids are left out; a result is tied to its call by the tool's name and its place in the
// conversation.
json messages_json(std::string_view system, std::span<const ask::Message> messages) {
  json out = json::array();
  out.push_back({{"content", std::string(system)}, {"role", "system"}});
  for (const ask::Message& m : messages) {
    if (const auto* user = std::get_if<ask::UserMessage>(&m)) {
      out.push_back({{"content", user->text}, {"role", "user"}});
    } else if (const auto* assistant = std::get_if<ask::AssistantMessage>(&m)) {
      json entry = {{"content", assistant->text}, {"role", "assistant"}};
      // An answer without calls gets no `tool_calls` key at all, rather than an empty array.
      if (!assistant->calls.empty()) {
        json calls = json::array();
        for (const ask::ToolCall& c : assistant->calls)
          calls.push_back({{"function", {{"arguments", c.input}, {"name", c.name}}}});
        entry["tool_calls"] = std::move(calls);
      }
      out.push_back(std::move(entry));
    } else {
      // Relies on the message being one of three kinds; a fourth would make std::get throw here.
      const auto& result = std::get<ask::ToolResult>(m);
      out.push_back({{"content", result.text}, {"role", "tool"}, {"tool_name", result.call.name}});
    }
  }
  return out;
}

// Each value's type is checked before get, which would otherwise throw on a mismatch. A malformed
// part is skipped and the rest of the line still counts.
Line parse_line(const json& value) {
  Line line;
  if (!value.is_object()) return line;
  if (auto found = value.find("message"); found != value.end() && found->is_object()) {
    const json& message = *found;
    if (auto list = message.find("tool_calls"); list != message.end() && list->is_array()) {
      for (const json& element : *list) {
        if (!element.is_object()) continue;
        auto function = element.find("function");
        if (function == element.end() || !function->is_object()) continue;
        auto name = function->find("name");
        if (name == function->end() || !name->is_string()) continue;
        json input = json::object();
        // A null `arguments` is present, so it stays null and does not become {}.
        if (auto args = function->find("arguments"); args != function->end())
          input = args->is_string() ? string_arguments(args->get<std::string>()) : *args;
        line.calls.push_back({name->get<std::string>(), std::move(input)});
      }
    }
    if (auto content = message.find("content"); content != message.end() && content->is_string())
      line.text = content->get<std::string>();
  }
  // A `done` that is not a boolean leaves the flag false, so reading goes on.
  if (auto done = value.find("done"); done != value.end() && done->is_boolean())
    line.done = done->get<bool>();
  return line;
}

std::string failure(std::string_view body, std::uint16_t status) {
  // A body that does not parse is no error of its own: its parse complaint is dropped and the
  // status is reported instead.
  if (auto value = internal::parse(body); value && value->is_object())
    if (auto error = value->find("error"); error != value->end() && error->is_string())
      return "Ollama: " + error->get<std::string>();
  return fmt::format("Ollama answered with HTTP {}", status);
}

AppResult<std::vector<std::string>> models(std::string_view address) {
  http::Request request;
  request.url = base(address) + "/api/tags";
  request.connect_timeout = kConnectTimeout;
  auto response = http::fetch(request);
  if (!response) {
    if (response.error().stage == http::Failure::Stage::Send)
      return std::unexpected(unreachable(address, std::move(response.error().text)));
    // The server was reached in this case, so the "Is it running?" context would mislead.
    return std::unexpected(AppError(std::move(response.error().text)));
  }
  if (!success(response->status))
    return std::unexpected(AppError(failure(response->body, response->status)));
  auto value = internal::parse(response->body);
  if (!value)
    return std::unexpected(
        AppError(std::move(value).error()).context("Ollama sent something unexpected"));

  // An answer without a `models` array gives an empty list, not a failure, and entries without a
  // string name are left out.
  std::vector<std::string> names;
  if (value->is_object())
    if (auto list = value->find("models"); list != value->end() && list->is_array())
      for (const json& m : *list)
        if (m.is_object())
          if (auto name = m.find("name"); name != m.end() && name->is_string())
            names.push_back(name->get<std::string>());
  // Strings compare by byte value, so "B" (0x42) comes before "a" (0x61).
  std::stable_sort(names.begin(), names.end());
  return names;
}

}  // namespace quorvane::app::ollama
