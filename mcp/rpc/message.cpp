// Classifying one line of the stdio transport.
#include "mcp/rpc/message.h"

namespace quorvane::mcp::rpc {

namespace {

// Sorts one input line into a message kind and builds the reply lines that go back. classify
// bounds the nesting with nested_deeper, parses, and on failure parses once more from a copy with
// lone surrogate escapes mended. The parsed value decides the kind, while raw_member walks the
// original line again to recover the id's spelling, relying on the parse having vouched for the
// syntax. error_response and result_response both go through fmt_reply, which puts that spelling
// back unparsed. No state outlives a call.
bool valid_id(const Json& id) { return id.is_string() || id.is_number(); }

// The value of four hex digits at `at`, or -1.
int hex4(std::string_view text, std::size_t at) {
  // -1 lies outside both surrogate ranges, so a failed read can go straight into low_surrogate.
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
    // "d83d" builds up as 13, 216, 3459, 55357, which is 0xD83D.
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
    // A backslash that ends the line is copied alone, as there is no character after it to read.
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
  // Without a change a second parse would fail just as the first did, so the caller is told to
  // skip it.
  if (!changed) return std::nullopt;
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && is_space(text[i])) ++i;
  return i;
}

// The index just past the string that opens at i (text[i] is '"'); npos when it never ends.
std::size_t string_end(std::string_view text, std::size_t i) {
  // The first increment steps over the opening quote. A backslash takes the next character with
  // it, so an escaped quote does not close the string.
  for (++i; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

// The index just past the value that starts at i; npos when it never ends.
std::size_t value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return std::string_view::npos;
  if (text[i] == '"') return string_end(text, i);
  if (text[i] == '{' || text[i] == '[') {
    // One counter serves both bracket kinds, since matching them is the parser's work. The first
    // character is an opener, so depth is at least 1 at any closer and cannot wrap below zero.
    std::size_t depth = 0;
    while (i < text.size()) {
      const char c = text[i];
      // Strings are jumped over whole, so the bracket in ["]"] does not close the array.
      if (c == '"') {
        i = string_end(text, i);
        if (i == std::string_view::npos) return i;
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return std::string_view::npos;
  }
  // A number or literal has no closing mark of its own; it runs to whitespace, a comma or a
  // closer, so "1.50}" yields 1.50.
  while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != '}' &&
         text[i] != ']') {
    ++i;
  }
  return i;
}

// Whether the quoted key (JSON text, quotes included) spells key.
bool key_is(std::string_view quoted, std::string_view key) {
  if (quoted.size() == key.size() + 2 && quoted.substr(1, key.size()) == key) return true;
  if (quoted.find('\\') == std::string_view::npos) return false;
  Json spelled = Json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  return spelled.is_string() && spelled.get_ref<const std::string&>() == key;
}

std::string dump(const Json& value) {
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
  // throw. Indent -1 keeps the output on one line.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// {"jsonrpc":"2.0","id":<id_text>,"<member>":<value>}, the id spliced in as it came.
std::string fmt_reply(std::string_view id_text, std::string_view member, const Json& value) {
  std::string line = R"({"jsonrpc":"2.0","id":)";
  line += id_text;
  line += ",\"";
  line += member;
  line += "\":";
  line += dump(value);
  line += '}';
  return line;
}

}  // namespace

bool nested_deeper(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Stops at the first opener past the limit, so a million "[" with limit 512 are read only as
      // far as the 513th.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Closers at depth 0 are ignored, so "]]]]][[" still counts as two levels.
      --depth;
    }
  }
  return false;
}

std::optional<std::string_view> raw_member(std::string_view line, std::string_view key) {
  std::size_t i = skip_space(line, 0);
  if (i >= line.size() || line[i] != '{') return std::nullopt;
  std::optional<std::string_view> found;
  for (i = skip_space(line, i + 1); i < line.size() && line[i] == '"';) {
    const std::size_t key_end = string_end(line, i);
    if (key_end == std::string_view::npos) break;
    const std::string_view quoted = line.substr(i, key_end - i);
    i = skip_space(line, key_end);
    if (i >= line.size() || line[i] != ':') break;
    i = skip_space(line, i + 1);
    const std::size_t end = value_end(line, i);
    if (end == std::string_view::npos) break;
    // The walk goes on after a match so that the last duplicate wins, as in the parsed object. The
    // result is a view into line and lives no longer than its text.
    if (key_is(quoted, key)) found = line.substr(i, end - i);
    i = skip_space(line, end);
    if (i >= line.size() || line[i] != ',') break;
    i = skip_space(line, i + 1);
  }
  return found;
}

Incoming classify(std::string_view line) {
  Incoming in;
  // Must come before the parse, whose recursion this limit bounds.
  if (nested_deeper(line, kMaxNesting)) {
    in.type = Incoming::Type::TooDeep;
    return in;
  }
  Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    if (auto mended = mend_lone_surrogates(line))
      j = Json::parse(*mended, nullptr, /*allow_exceptions=*/false);
  }
  if (j.is_discarded()) {
    in.type = Incoming::Type::ParseError;
    return in;
  }
  // From here each early return means Invalid. The id is filled in before the other checks so that
  // such a refusal can still name it.
  in.type = Incoming::Type::Invalid;
  if (!j.is_object()) return in;
  auto id = j.find("id");
  const bool has_id = id != j.end();
  if (has_id && valid_id(*id)) {
    in.id = *id;
    // Read from the original line, not the mended copy, so an id holding a lone surrogate goes
    // back as sent.
    auto raw = raw_member(line, "id");
    in.id_text = raw ? std::string(*raw) : dump(in.id);
  }

  auto version = j.find("jsonrpc");
  if (version == j.end() || *version != "2.0") return in;

  auto method = j.find("method");
  if (method == j.end()) {
    // Presence is enough here: an error reply with a null id is still a Response, and goes
    // unanswered.
    if (has_id && (j.contains("result") || j.contains("error"))) {
      in.type = Incoming::Type::Response;
      in.id = Json();
      in.id_text = "null";
    }
    return in;
  }
  if (!method->is_string()) return in;
  // An id that is present but unusable, such as null, makes the message Invalid; it must not pass
  // for a notification.
  if (has_id && !valid_id(*id)) return in;
  if (auto params = j.find("params"); params != j.end()) {
    if (!params->is_object()) return in;
    in.params = std::move(*params);
  }
  in.method = method->get<std::string>();
  in.type = has_id ? Incoming::Type::Request : Incoming::Type::Notification;
  return in;
}

std::string error_response(std::string_view id_text, int code, std::string_view message,
                           const std::optional<Json>& data) {
  Json error = {{"code", code}, {"message", message}};
  if (data) error["data"] = *data;
  return fmt_reply(id_text, "error", error);
}

std::string result_response(std::string_view id_text, const Json& result) {
  return fmt_reply(id_text, "result", result);
}

}  // namespace quorvane::mcp::rpc
