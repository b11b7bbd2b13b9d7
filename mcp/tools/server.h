// Server: the memory server's MCP side, what it tells clients about itself and its twelve
// tools. Each tool reads its parameter record (records.h), calls one operation of the
// facade with the server's agent name, and renders the outcome as a tool result holding one
// indented JSON text.
//
// Threads: every member may run on any worker thread at once; the Server itself is only
// read, and the facade orders access to the cortex.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/facade/quorvane.h"
#include "mcp/rpc/session.h"
#include "mcp/tools/records.h"

namespace quorvane::mcp {

using Json = nlohmann::ordered_json;

// The instructions the server gives every client (one line).
extern const std::string_view kInstructions;

class Server final : public rpc::ToolHost {
 public:
  // agent: the caller identity of every facade call; always an agent name.
  Server(std::string agent, std::shared_ptr<Quorvane> vault)
      : agent_(std::move(agent)), vault_(std::move(vault)) {}

  // Name "quorvane", the program's version and the instructions.
  static rpc::ServerInfo get_info();

  struct Tool {
    std::string_view name;
    std::string_view description;
    // Built once per record and kept for the program's life.
    const Json* input_schema;
    // Reads the arguments and runs the handler.
    std::function<rpc::CallResult<Json>(Server&, const Json& arguments)> call;
  };
  // The tool table in registration order, built afresh for every call; cheap.
  static std::vector<Tool> tool_router();

  // rpc::ToolHost: the tools sorted by name; one call routed by exact name ("tool not found",
  // -32602, for an unknown one).
  Json list_tools() override;
  rpc::CallResult<Json> call_tool(std::string_view name, const Json& arguments) override;

  // The handlers, one per tool. Each returns the tool result, or a protocol error when the
  // value cannot be written as JSON.
  rpc::CallResult<Json> wake_up(tools::WakeUpParams p);
  rpc::CallResult<Json> search_memory(tools::SearchParams p);
  rpc::CallResult<Json> get_note(tools::GetNoteParams p);
  rpc::CallResult<Json> write_memory(tools::WriteMemoryParams p);
  rpc::CallResult<Json> append_to_note(tools::AppendParams p);
  rpc::CallResult<Json> record_decision(tools::RecordDecisionParams p);
  rpc::CallResult<Json> add_fact(tools::AddFactParams p);
  rpc::CallResult<Json> revalidate_fact(tools::RevalidateParams p);
  rpc::CallResult<Json> retire_fact(tools::RetireParams p);
  rpc::CallResult<Json> deprecate_decision(tools::DeprecateParams p);
  rpc::CallResult<Json> list_recent(tools::RecentParams p);
  rpc::CallResult<Json> related(tools::RelatedParams p);

 private:
  const Caller agent_;
  const std::shared_ptr<Quorvane> vault_;
};

// A tool result with one text item: the value written as indented JSON, or the error's
// display text with "isError" true. A value that cannot be written as JSON (text that is
// not UTF-8) is the protocol error -32603 with the writer's message.
rpc::CallResult<Json> respond_json(const Json& value);
rpc::CallResult<Json> respond_error(const Error& error);
template <class T>
rpc::CallResult<Json> respond(const Result<T>& result) {
  if (!result) return respond_error(result.error());
  return respond_json(Json(*result));
}

}  // namespace quorvane::mcp
