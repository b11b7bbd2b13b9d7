// One JSON-RPC 2.0 message as read from one line of the stdio transport: what kind it is and
// the parts the service needs. Knows nothing of MCP methods. Pure; any thread.
#pragma once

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

struct Incoming {
  enum class Type {
    // Not JSON at all: answered -32700 with a null id.
    ParseError,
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

// The members of an error response: {"jsonrpc","id","error":{"code","message"[,"data"]}}.
Json error_response(const Json& id, int code, std::string_view message,
                    const std::optional<Json>& data = std::nullopt);
// {"jsonrpc","id","result"}.
Json result_response(const Json& id, Json result);

}  // namespace quorvane::mcp::rpc
