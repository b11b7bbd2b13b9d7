// Classifying one line of the stdio transport.
#include "mcp/rpc/message.h"

namespace quorvane::mcp::rpc {

namespace {

bool valid_id(const Json& id) { return id.is_string() || id.is_number(); }

}  // namespace

Incoming classify(std::string_view line) {
  Incoming in;
  Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    in.type = Incoming::Type::ParseError;
    return in;
  }
  in.type = Incoming::Type::Invalid;
  if (!j.is_object()) return in;
  auto id = j.find("id");
  const bool has_id = id != j.end();
  if (has_id && valid_id(*id)) in.id = *id;

  auto version = j.find("jsonrpc");
  if (version == j.end() || *version != "2.0") return in;

  auto method = j.find("method");
  if (method == j.end()) {
    if (has_id && (j.contains("result") || j.contains("error"))) {
      in.type = Incoming::Type::Response;
      in.id = Json();
    }
    return in;
  }
  if (!method->is_string()) return in;
  if (has_id && !valid_id(*id)) return in;
  if (auto params = j.find("params"); params != j.end()) {
    if (!params->is_object()) return in;
    in.params = std::move(*params);
  }
  in.method = method->get<std::string>();
  in.type = has_id ? Incoming::Type::Request : Incoming::Type::Notification;
  return in;
}

Json error_response(const Json& id, int code, std::string_view message,
                    const std::optional<Json>& data) {
  Json error = {{"code", code}, {"message", message}};
  if (data) error["data"] = *data;
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}};
}

Json result_response(const Json& id, Json result) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

}  // namespace quorvane::mcp::rpc
