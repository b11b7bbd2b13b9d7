// One JSON-RPC 2.0 message as read from one line of the stdio transport: what kind it is and
// the parts the service needs. Knows nothing of MCP methods. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::mcp::rpc {

using Json = nlohmann::ordered_json;

// Standard JSON-RPC error codes, and the one MCP adds for an unsupported protocol version.
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kUnsupportedProtocolVersion = -32022;

// The deepest nesting of arrays and objects a message may have. No request of this service
// comes near it; a deeper line is refused before it is parsed, since parsing and freeing a
// value recurse once per level and a line of a few hundred kilobytes would exhaust the stack.
inline constexpr std::size_t kMaxNesting = 512;

struct Incoming {
  enum class Type {
    // Not JSON at all: answered -32700 with a null id.
    ParseError,
    // Arrays and objects nested deeper than kMaxNesting: not parsed; answered -32700 with a
    // null id.
    TooDeep,
    // JSON that is no request, notification or response: answered -32600.
    Invalid,
    Request,
    Notification,
    // A reply to a request of ours; the server sends none, so these are ignored.
    Response,
  };
  Type type = Type::Invalid;
  // Request: its id (a string or a number). Invalid: the id when the object carries a valid
  // one, else null. Null otherwise.
  Json id;
  // The id exactly as the line spelled it (JSON text), to be echoed in the reply byte for
  // byte: a number beyond 64 bits parses as a double and would print as another number.
  // "null" whenever id is null.
  std::string id_text = "null";
  // Request and Notification.
  std::string method;
  // Request and Notification: the params object, or null when absent.
  Json params;
};

// Reads one line (without its line feed; a trailing carriage return is the caller's to
// drop). A message must be an object with "jsonrpc": "2.0"; a request has a string or number
// "id" and a string "method"; a notification has a "method" and no "id"; "params", when
// present, must be an object. Batches (arrays) are not messages of this transport.
Incoming classify(std::string_view line);

// Whether the arrays and objects of the text nest deeper than limit. Brackets inside strings
// do not count. Reads the text once, without parsing it; any text, JSON or not.
bool nested_deeper(std::string_view text, std::size_t limit);

// The JSON text of the last member named key of the object the line holds (a key written
// with escapes counts by what it spells), as it stands in the line; none when the line holds
// no object or the object no such member. REQUIRES: the line is JSON, apart from lone
// surrogate escapes.
std::optional<std::string_view> raw_member(std::string_view line, std::string_view key);

// An error response as one compact line without its line feed:
// {"jsonrpc","id","error":{"code","message"[,"data"]}}, with id_text (JSON) as the id.
std::string error_response(std::string_view id_text, int code, std::string_view message,
                           const std::optional<Json>& data = std::nullopt);
// {"jsonrpc","id","result"} as one compact line.
std::string result_response(std::string_view id_text, const Json& result);

}  // namespace quorvane::mcp::rpc
