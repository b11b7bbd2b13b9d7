// JSON as a flat list of tokens, for readers that must see what a tree would hide: nlohmann's
// tree parser keeps the last of two equal keys without a word, so a reader that rejects a
// repeated key, or reports errors in the order a streaming reader meets them, walks these
// tokens instead. A text is tokenized through the parser's SAX interface, each token stamped
// with the line and column where the parser stood after it; a parsed value is flattened into
// the same tokens, without positions. The wording of errors is the readers' own: this file
// hands them the parser's message and position. Plain functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::util {

enum class JsonTok { Null, Bool, Int, Float, String, Key, BeginObject, EndObject, BeginArray, EndArray };

struct JsonToken {
  JsonTok kind;
  std::string text;  // string value, key, number as written, or "true"/"false"
  // Where the parser stood after the token (line from 1, column from 0); 0 for flattened ones.
  std::size_t line = 0;
  std::size_t column = 0;
};

// Why a text is not JSON: the parser's own message (with its "[json.exception…] " tag) and
// where it stood when it gave up.
struct JsonSyntaxError {
  std::string what;
  std::size_t line = 1;
  std::size_t column = 0;
};

// The tokens of a text up to its first syntax error, and that error if there is one; a reader
// still walks the tokens before it, so an earlier fault can be reported first.
struct JsonTokens {
  std::vector<JsonToken> tokens;
  std::optional<JsonSyntaxError> syntax_error;
  // The message of an exception the parser threw instead of reporting the error (not
  // expected with a SAX handler; kept so nothing escapes). The tokens are then not to be used.
  std::optional<std::string> exception;
};

// Tokenizes `text`. Never throws.
JsonTokens tokenize_json(std::string_view text);

// The tokens of a parsed value, in its own order (sorted keys for nlohmann::json, insertion
// order for ordered_json). Binary and discarded values, which no parse yields, become empty
// strings.
template <class Json>
void flatten_json(const Json& v, std::vector<JsonToken>& out) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      out.push_back({JsonTok::Null, {}});
      break;
    case T::boolean:
      out.push_back({JsonTok::Bool, v.template get<bool>() ? "true" : "false"});
      break;
    case T::number_integer:
    case T::number_unsigned:
      out.push_back({JsonTok::Int, v.dump()});
      break;
    case T::number_float:
      out.push_back({JsonTok::Float, v.dump()});
      break;
    case T::string:
      out.push_back({JsonTok::String, v.template get<std::string>()});
      break;
    case T::object:
      out.push_back({JsonTok::BeginObject, {}});
      for (const auto& [k, item] : v.items()) {
        out.push_back({JsonTok::Key, k});
        flatten_json(item, out);
      }
      out.push_back({JsonTok::EndObject, {}});
      break;
    case T::array:
      out.push_back({JsonTok::BeginArray, {}});
      for (const auto& item : v) flatten_json(item, out);
      out.push_back({JsonTok::EndArray, {}});
      break;
    default:
      out.push_back({JsonTok::String, {}});
      break;
  }
}

// What a value is, as type errors name it: "null", "boolean `true`", "integer `3`",
// "floating point `1.5`", "string \"x\"", "sequence", "map"; "value" for anything else.
std::string json_token_found(const JsonToken& t);

}  // namespace quorvane::util
