// The Anthropic Messages API client.
#include "app/backend/providers/anthropic.h"

#include <mutex>
#include <unordered_map>

#include "app/backend/providers/internal/json_text.h"
#include "app/backend/providers/internal/test_hooks.h"
#include "core/ask/agent.h"
#include "core/util/unicode.h"

namespace quorvane::app::anthropic {
namespace {

using nlohmann::json;

// Turns a conversation into one streaming request to the Messages API and rebuilds the reply from
// the events that come back; it also lists the model ids. A turn runs the stream and flattens any
// error chain into one text. During the stream a callback handles one line at a time, gathering
// text and tool calls in local state and parking its own failure there. Only when the transfer is
// over are transfer errors, parked failures, cancellation and the HTTP status judged, in that
// order. The base address is shared between calls and guarded by a mutex.
std::mutex base_mutex;
std::string base_override;  // GUARDED_BY(base_mutex); empty: kApiBase

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The value at a path of object keys, or null when some step is missing or not an object.
const json* find(const json& value, std::initializer_list<std::string_view> keys) {
  // The result points into `value`, so it is good only while that value lives unchanged. An empty
  // path yields the value itself.
  const json* at = &value;
  for (std::string_view key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

// The text at a path, or the empty text when it is missing or not a string.
std::string text_at(const json& value, std::initializer_list<std::string_view> keys) {
  const json* v = find(value, keys);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

bool is_text(const json& value, std::initializer_list<std::string_view> keys,
             std::string_view text) {
  const json* v = find(value, keys);
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == text;
}

// The server-side fallback is offered for these model families only.
bool has_fallbacks(std::string_view model) {
  // Compared as prefixes, so an id with a suffix after the family name matches too.
  return model.starts_with("claude-opus-5") || model.starts_with("claude-fable-5-1") ||
         model.starts_with("claude-sonnet-5-5");
}

json assistant_blocks(const ask::AssistantMessage& m) {
  json blocks = json::array();
  if (!util::trim(m.text).empty()) blocks.push_back({{"text", m.text}, {"type", "text"}});
  for (const ask::ToolCall& c : m.calls)
    blocks.push_back({{"id", c.id}, {"input", c.input}, {"name", c.name}, {"type", "tool_use"}});
  // The API refuses an assistant turn without content.
  if (blocks.empty()) blocks.push_back({{"text", "(no answer)"}, {"type", "text"}});
  return blocks;
}

// The conversation as the API takes it: the results of one turn's calls travel together in
// one user message, as the API expects them after the assistant turn that made the calls.
json messages_json(std::span<const ask::Message> messages) {
  // As an example, a question, an assistant turn with two calls and their two results become three
  // messages, the last holding two tool_result blocks.
  json out = json::array();
  for (const ask::Message& m : messages) {
    if (const auto* user = std::get_if<ask::UserMessage>(&m)) {
      out.push_back({{"content", user->text}, {"role", "user"}});
    } else if (const auto* assistant = std::get_if<ask::AssistantMessage>(&m)) {
      out.push_back({{"content", assistant_blocks(*assistant)}, {"role", "assistant"}});
    } else {
      const auto& result = std::get<ask::ToolResult>(m);
      json block = {
          {"content", result.text}, {"tool_use_id", result.call.id}, {"type", "tool_result"}};
      if (!out.empty()) {
        json& last = out.back();
        json& content = last["content"];
        // A plain user message has a string as content, so a result after it opens a message of
        // its own. The emptiness test must come before front(), which needs an element.
        if (last["role"] == "user" && content.is_array() && !content.empty() &&
            is_text(content.front(), {"type"}, "tool_result")) {
          // The block is moved only on this path, and the continue keeps the push below from using
          // it afterwards.
          content.push_back(std::move(block));
          continue;
        }
      }
      // An explicit array even for one block, because the merge test above recognises a result
      // message by its array content.
      out.push_back({{"content", json::array({std::move(block)})}, {"role", "user"}});
    }
  }
  return out;
}

// Looks at the whole conversation, not just the last turn, since a tool_use block anywhere in it
// requires tools to be declared.
bool made_calls(std::span<const ask::Message> messages) {
  for (const ask::Message& m : messages)
    if (const auto* a = std::get_if<ask::AssistantMessage>(&m); a && !a->calls.empty()) return true;
  return false;
}

std::vector<http::Header> auth_headers(const Auth& auth) {
  // Trimmed because a key with a stray line break at its end would not make a valid header value.
  std::vector<http::Header> headers = {{"x-api-key", std::string(util::trim(auth.key))},
                                       {"anthropic-version", std::string(kApiVersion)}};
  if (auth.workspace_id)
    headers.push_back({"anthropic-workspace-id", std::string(util::trim(*auth.workspace_id))});
  return headers;
}

AppError transfer_error(http::Failure failure) {
  // The stage picks the outer message: a failure while sending suggests no connection, while a
  // later one means the answer had been under way. The transfer's own text stays as the cause.
  if (failure.stage == http::Failure::Stage::Send)
    return AppError(std::move(failure.text)).context(std::string(unreachable()));
  return AppError(std::move(failure.text)).context("the answer was cut off");
}

// A tool_use block between its start and stop events.
struct OpenBlock {
  std::string id;
  std::string name;
  // Raw JSON text joined from fragments; it is parsed only once the block stops.
  std::string input;
};

}  // namespace

void test_set_api_base(std::string origin) {
  std::lock_guard lock(base_mutex);
  base_override = std::move(origin);
}

std::string api_base() {
  // The lock covers the copy that is returned, so a caller is unaffected by a later change of the
  // override.
  std::lock_guard lock(base_mutex);
  return base_override.empty() ? std::string(kApiBase) : base_override;
}

Claude::Claude(const Auth& auth, std::string_view model, http::StillWanted still_wanted)
    : auth_(auth), model_(model), still_wanted_(std::move(still_wanted)) {}

std::expected<ask::Reply, ask::TurnError> Claude::turn(std::string_view system,
                                                       std::span<const ask::Message> messages,
                                                       std::span<const ask::Tool> tools,
                                                       const ask::OnText& on_text) {
  auto reply = stream(system, messages, tools, on_text);
  // The joined chain is passed on, so the cause survives next to the outermost message.
  if (!reply) return std::unexpected(ask::TurnError::with_message(reply.error().whole()));
  return std::move(*reply);
}

AppResult<ask::Reply> Claude::stream(std::string_view system,
                                     std::span<const ask::Message> messages,
                                     std::span<const ask::Tool> tools, const ask::OnText& on_text) {
  // Decided once because it controls two things that must agree: the body's "fallbacks" field and
  // the beta header.
  const bool fallbacks = has_fallbacks(model_);
  json body = json::object();
  if (fallbacks) body["fallbacks"] = "default";
  body["max_tokens"] = kMaxTokens;
  body["messages"] = messages_json(messages);
  body["model"] = std::string(model_);
  body["stream"] = true;
  body["system"] = std::string(system);
  if (!tools.empty()) {
    body["tools"] = tools_json(tools);
  } else if (made_calls(messages)) {
    // The API refuses tool_use blocks in the conversation when no tools are declared, so the
    // last turn declares them all and forbids their use.
    body["tools"] = tools_json(ask::tools());
    body["tool_choice"] = {{"type", "none"}};
  }

  http::Request request;
  request.method = http::Request::Method::Post;
  request.url = api_base() + "/v1/messages";
  request.headers = auth_headers(auth_);
  request.headers.push_back({"Content-Type", "application/json"});
  if (fallbacks) request.headers.push_back({"anthropic-beta", "server-side-fallback-2026-07-01"});
  request.body = internal::compact(body);
  request.connect_timeout = kConnectTimeout;
  request.still_wanted = still_wanted_;

  ask::Reply reply;
  // Keyed by the index that the events carry, so fragments find their own block even if blocks
  // were to overlap.
  std::unordered_map<std::uint64_t, OpenBlock> open;
  // The callback can only say go or stop, so its error waits here until the transfer returns.
  std::optional<AppError> failed;
  auto fail = [&](AppError e) {
    failed = std::move(e);
    return http::Step::Stop;
  };
  auto on_line = [&](std::string_view line) -> http::Step {
    // Other lines of the event stream, such as "event:" and blank ones, are passed over, because
    // the JSON names its own type.
    if (!line.starts_with("data:")) return http::Step::Go;
    // Five is the length of "data:", and the trim takes the space after it. A line `data:
    // {"type":"ping"}` parses, matches no branch below and is ignored.
    auto parsed = internal::parse(util::trim(line.substr(5)));
    if (!parsed)
      return fail(AppError(std::move(parsed).error())
                      .context("the Anthropic API sent something unexpected"));
    const json& event = *parsed;
    const json* type_value = find(event, {"type"});
    if (type_value == nullptr || !type_value->is_string()) return http::Step::Go;
    const std::string& type = type_value->get_ref<const std::string&>();
    // An event without an unsigned index counts as block 0.
    std::uint64_t index = 0;
    if (const json* i = find(event, {"index"}); i != nullptr && i->is_number_unsigned())
      index = i->get<std::uint64_t>();

    if (type == "error") {
      return fail(AppError(error_message(event).value_or("Claude API: the answer failed")));
    } else if (type == "message_stop") {
      return http::Step::Stop;
    } else if (type == "message_delta") {
      // Fails the turn even if pieces of text have already gone to on_text; the gathered reply is
      // then dropped.
      if (is_text(event, {"delta", "stop_reason"}, "refusal"))
        return fail(AppError("Claude declined to answer this."));
    } else if (type == "content_block_start") {
      // Only tool calls are recorded, so the stop event of a text block finds no entry and is
      // ignored.
      if (is_text(event, {"content_block", "type"}, "tool_use"))
        open[index] = {
            text_at(event, {"content_block", "id"}), text_at(event, {"content_block", "name"}), {}};
    } else if (type == "content_block_delta") {
      if (is_text(event, {"delta", "type"}, "text_delta")) {
        std::string piece = text_at(event, {"delta", "text"});
        if (!piece.empty()) {
          reply.text += piece;
          // Stopping here sets no failure. The piece was added first, so the partial reply
          // includes everything that on_text was given.
          if (!on_text(piece)) return http::Step::Stop;
        }
      } else if (is_text(event, {"delta", "type"}, "input_json_delta")) {
        // Fragments need not be valid JSON alone: `{"pa` and `th":"a"}` join to `{"path":"a"}`. A
        // fragment for an unknown index is dropped.
        if (auto it = open.find(index); it != open.end())
          it->second.input += text_at(event, {"delta", "partial_json"});
      }
    } else if (type == "content_block_stop") {
      auto it = open.find(index);
      if (it == open.end()) return http::Step::Go;
      // Moved out before the erase, which destroys the entry.
      OpenBlock block = std::move(it->second);
      open.erase(it);
      json input = json::object();
      // A call without arguments may bring no input text at all; it then keeps the empty object
      // instead of failing to parse.
      if (!util::trim(block.input).empty()) {
        auto value = internal::parse(block.input);
        if (!value)
          return fail(AppError(std::move(value).error())
                          .context("Claude sent a tool call that isn't JSON"));
        input = std::move(*value);
      }
      // Calls enter the reply in the order their blocks stop. A block still open when the stream
      // ends is never added.
      reply.calls.push_back({std::move(block.id), std::move(block.name), std::move(input)});
    }
    return http::Step::Go;
  };

  auto streamed = http::stream(request, on_line);
  if (!streamed) return std::unexpected(transfer_error(std::move(streamed.error())));
  // Comes before the status check, so a precise error from the events wins over a general HTTP
  // message.
  if (failed) return std::unexpected(std::move(*failed));
  // Being cancelled is not an error: whatever had been gathered is returned, and the status is not
  // examined.
  if (streamed->end == http::Streamed::End::Unwanted) return reply;
  if (!success(streamed->status))
    return std::unexpected(AppError(failure(streamed->body, streamed->status)));
  return reply;
}

json tools_json(std::span<const ask::Tool> tools) {
  json out = json::array();
  for (const ask::Tool& t : tools)
    out.push_back(
        {{"description", t.description}, {"input_schema", t.input_schema}, {"name", t.name}});
  return out;
}

// Serves both error events and HTTP error bodies, which share this shape:
// `{"error":{"message":"Overloaded"}}` gives "Claude API: Overloaded". Returning none lets each
// caller choose its own fallback wording.
std::optional<std::string> error_message(const json& event) {
  const json* message = find(event, {"error", "message"});
  if (message == nullptr || !message->is_string()) return std::nullopt;
  return "Claude API: " + message->get<std::string>();
}

std::string failure(std::string_view body, std::uint16_t status) {
  // A body that isn't JSON and JSON without a message both fall through to the status text, so an
  // HTML page with status 502 gives "The Anthropic API answered with HTTP 502".
  if (auto value = internal::parse(body))
    if (auto message = error_message(*value)) return *message;
  return "The Anthropic API answered with HTTP " + std::to_string(status);
}

std::string_view unreachable() { return "Couldn't reach the Anthropic API. Are you online?"; }

AppResult<std::vector<std::string>> models(const Auth& auth) {
  http::Request request;
  // Asks for up to 1000 entries in a single request; no further page is fetched.
  request.url = api_base() + "/v1/models?limit=1000";
  request.headers = auth_headers(auth);
  request.connect_timeout = kConnectTimeout;
  auto response = http::fetch(request);
  if (!response) {
    // Only a failure while sending gets the hint about being online; a later one is returned with
    // the transfer's text alone.
    if (response.error().stage == http::Failure::Stage::Send)
      return std::unexpected(
          AppError(std::move(response.error().text)).context(std::string(unreachable())));
    return std::unexpected(AppError(std::move(response.error().text)));
  }
  if (!success(response->status))
    return std::unexpected(AppError(failure(response->body, response->status)));
  auto value = internal::parse(response->body);
  if (!value)
    return std::unexpected(
        AppError(std::move(value).error()).context("the Anthropic API sent something unexpected"));

  // Entries without a string id are skipped, and an answer without a "data" array gives an empty
  // list rather than an error.
  std::vector<std::string> ids;
  if (const json* data = find(*value, {"data"}); data != nullptr && data->is_array())
    for (const json& model : *data)
      if (const json* id = find(model, {"id"}); id != nullptr && id->is_string())
        ids.push_back(id->get<std::string>());
  return ids;
}

}  // namespace quorvane::app::anthropic
