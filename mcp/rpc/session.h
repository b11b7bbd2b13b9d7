// The MCP service over the stdio transport: reads one JSON-RPC message per line from an input
// descriptor, answers each request on a pool of worker threads, and writes each reply whole,
// as one compact line, to an output descriptor that carries nothing else.
//
// Two protocol eras are served side by side, request by request. A request whose
// params._meta names "io.modelcontextprotocol/protocolVersion" is served statelessly in that
// version (only "2026-07-28" is spoken; another is refused with -32022); any other request
// belongs to the handshake era and needs an earlier `initialize` (ping aside).
//
// Threads: serve blocks its caller, runs a reader thread and a pool of workers, and returns
// once the input has ended and every request read before then has been answered. The
// ToolHost is called from the workers, several calls at once.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/failure.h"
#include "mcp/rpc/message.h"

namespace quorvane::mcp::rpc {

// The newest protocol revision, served without a handshake.
inline constexpr std::string_view kModernVersion = "2026-07-28";
// What `initialize` answers when the client asks for a version it does not know: the newest
// version that has the handshake.
inline constexpr std::string_view kDefaultHandshakeVersion = "2025-11-25";
// The key of a request's _meta that names its protocol version.
inline constexpr std::string_view kProtocolVersionKey = "io.modelcontextprotocol/protocolVersion";

struct ServerInfo {
  std::string name;
  std::string version;
  std::string instructions;
};

// A protocol error of one call: the JSON-RPC error's code, message and optional data.
struct CallError {
  int code = kInternalError;
  std::string message;
  std::optional<Json> data;
};
template <class T>
using CallResult = std::expected<T, CallError>;

// What the service needs of the tools. Called on worker threads, several calls at once.
class ToolHost {
 public:
  virtual ~ToolHost() = default;
  // Every tool as {"name","description","inputSchema"}, in the order to list them.
  virtual Json list_tools() = 0;
  // The tool result {"content":[...],"isError":...} of one call, or its protocol error. An
  // error of code -32602 whose message begins "failed to deserialize parameters:" is sent as
  // a failed tool result holding the message instead. arguments is an object or null.
  virtual CallResult<Json> call_tool(std::string_view name, const Json& arguments) = 0;
};

// The longest request line read by default, line feed excluded: room for a note of a few
// megabytes in a tool call, while the reader never holds more than this of one line.
inline constexpr std::size_t kDefaultMaxLineBytes = 4u << 20;

struct ServeOptions {
  int in_fd = 0;
  int out_fd = 1;
  // Worker threads; 0 means one per processor core.
  unsigned workers = 0;
  // The longest line read; a longer one is answered -32600 at once, with a null id and a
  // message naming the limit, and the rest of it is dropped unread. 0 means
  // kDefaultMaxLineBytes.
  std::size_t max_line_bytes = 0;
};

// Serves until the input ends (or a write to the output fails), then lets the requests in
// flight finish and returns. Fails with "connection closed: initialize request" when the
// input ended before any `initialize` or any request of the stateless era arrived; a client
// of that era never sends `initialize`, so its clean close is a success. Ignores SIGPIPE for
// the process, so a vanished reader shows as a failed write.
[[nodiscard]] Outcome<void> serve(const ServerInfo& info, ToolHost& tools, ServeOptions options);

}  // namespace quorvane::mcp::rpc
