// Classifying one line of the stdio transport.
#include "mcp/rpc/message.h"

namespace quorvane::mcp::rpc {

namespace {

bool valid_id(const Json& id) { return id.is_string() || id.is_number(); }

// The value of four hex digits at `at`, or -1.
int hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool high_surrogate(int v) { return v >= 0xD800 && v <= 0xDBFF; }
bool low_surrogate(int v) { return v >= 0xDC00 && v <= 0xDFFF; }

// The line with every "\u" escape of a surrogate that has no partner replaced by "\uFFFD".
// Clients written in languages with UTF-16 strings send such halves (a string cut in the
// middle of an emoji); refusing the whole line would leave the request without an answer.
// Only escapes inside strings are looked at, and an escaped backslash is skipped whole.
std::optional<std::string> mend_lone_surrogates(std::string_view line) {
  std::string out;
  bool changed = false;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      continue;
    }
    if (c != '\\' || i + 1 >= line.size()) {
      out += c;
      continue;
    }
    if (line[i + 1] != 'u') {
      out.append(line.substr(i, 2));
      ++i;
      continue;
    }
    const int unit = hex4(line, i + 2);
    if (unit < 0) {  // not an escape the parser takes anyway
      out.append(line.substr(i, 2));
      ++i;
      continue;
    }
    if (high_surrogate(unit) && i + 7 < line.size() && line[i + 6] == '\\' && line[i + 7] == 'u' &&
        low_surrogate(hex4(line, i + 8))) {
      out.append(line.substr(i, 12));
      i += 11;
      continue;
    }
    if (high_surrogate(unit) || low_surrogate(unit)) {
      out += "\\uFFFD";
      changed = true;
    } else {
      out.append(line.substr(i, 6));
    }
    i += 5;
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

Incoming classify(std::string_view line) {
  Incoming in;
  Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    if (auto mended = mend_lone_surrogates(line))
      j = Json::parse(*mended, nullptr, /*allow_exceptions=*/false);
  }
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
