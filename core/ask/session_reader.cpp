// The reader of a Session argument.
//
// nlohmann's tree parser keeps the last of two equal keys without a word, so a text is read
// as a flat list of tokens (util::tokenize_json), and a small reader walks them in order.
// Errors come in the order a streaming reader meets them: a wrong value or a repeated key as
// soon as it is reached, a missing field only at the end of the object. A parsed value is
// flattened into the same tokens.
#include "core/ask/records.h"

#include <array>
#include <cstddef>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/util/json_tokens.h"

namespace quorvane::ask {
namespace {

using Fail = std::unexpected<std::string>;
using Tok = util::JsonTok;
using Token = util::JsonToken;

std::string found(const Token& t) { return util::json_token_found(t); }

constexpr std::string_view kStruct = "struct Session";

class Reader {
 public:
  explicit Reader(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  std::expected<std::optional<Session>, std::string> session() {
    const Token& top = next();
    switch (top.kind) {
      case Tok::Null:
        return std::nullopt;
      case Tok::BeginObject:
        return object();
      case Tok::BeginArray:
        return array();
      default:
        return Fail(fmt::format("invalid type: {}, expected {}", found(top), kStruct));
    }
  }

 private:
  const Token& next() { return i_ < toks_.size() ? toks_[i_++] : end_; }
  const Token& peek() const { return i_ < toks_.size() ? toks_[i_] : end_; }

  // Skips one whole value, nested ones included.
  void skip_value() {
    std::size_t depth = 0;
    do {
      const Token& t = next();
      if (t.kind == Tok::BeginObject || t.kind == Tok::BeginArray) ++depth;
      if (t.kind == Tok::EndObject || t.kind == Tok::EndArray) --depth;
    } while (depth > 0 && i_ < toks_.size());
  }

  std::expected<std::string, std::string> text(const Token& t) {
    if (t.kind != Tok::String)
      return Fail(fmt::format("invalid type: {}, expected a string", found(t)));
    return t.text;
  }
  std::expected<std::optional<std::string>, std::string> optional_text(const Token& t) {
    if (t.kind == Tok::Null) return std::nullopt;
    auto s = text(t);
    if (!s) return Fail(std::move(s).error());
    return std::optional<std::string>(std::move(*s));
  }
  std::expected<std::optional<Session>, std::string> object() {
    static constexpr std::array<std::string_view, 3> kFields = {"agent", "id", "resume"};
    std::array<bool, 3> seen{};
    Session s;
    for (;;) {
      const Token& t = next();
      if (t.kind != Tok::Key) break;  // the end of the object
      std::size_t f = 0;
      while (f < kFields.size() && kFields[f] != t.text) ++f;
      if (f == kFields.size()) {
        skip_value();
        continue;
      }
      if (seen[f]) return Fail(fmt::format("duplicate field `{}`", kFields[f]));
      seen[f] = true;
      const Token& v = next();
      if (f == 2) {
        auto resume = optional_text(v);
        if (!resume) return Fail(std::move(resume).error());
        s.resume = std::move(*resume);
      } else {
        auto value = text(v);
        if (!value) return Fail(std::move(value).error());
        (f == 0 ? s.agent : s.id) = std::move(*value);
      }
    }
    for (std::size_t f = 0; f < 2; ++f) {
      if (!seen[f]) return Fail(fmt::format("missing field `{}`", kFields[f]));
    }
    return s;
  }

  std::expected<std::optional<Session>, std::string> array() {
    auto short_by = [&](std::size_t count) {
      return Fail(fmt::format("invalid length {}, expected {} with 3 elements", count, kStruct));
    };
    Session s;
    for (std::size_t i = 0; i < 3; ++i) {
      if (peek().kind == Tok::EndArray) return short_by(i);
      const Token& v = next();
      if (i == 2) {
        auto resume = optional_text(v);
        if (!resume) return Fail(std::move(resume).error());
        s.resume = std::move(*resume);
      } else {
        auto value = text(v);
        if (!value) return Fail(std::move(value).error());
        (i == 0 ? s.agent : s.id) = std::move(*value);
      }
    }
    std::size_t count = 3;
    while (i_ < toks_.size() && peek().kind != Tok::EndArray) {
      skip_value();
      ++count;
    }
    if (count > 3)
      return Fail(fmt::format("invalid length {}, expected fewer elements in array", count));
    return s;
  }

  std::vector<Token> toks_;
  std::size_t i_ = 0;
  // What a reader finds past the last token; a complete parse never gets there.
  Token end_{Tok::EndArray, {}};
};

}  // namespace

std::expected<std::optional<Session>, std::string> read_session(std::string_view json_text) {
  util::JsonTokens read = util::tokenize_json(json_text);
  if (read.exception) return Fail(std::move(*read.exception));
  if (read.syntax_error) {
    // The parser's own words, without its tag: "[json.exception.parse_error.101] parse error
    // at line 1, column 2: <what>".
    std::string_view what = read.syntax_error->what;
    if (auto at = what.find("] "); what.starts_with("[json.exception.") && at != what.npos)
      what.remove_prefix(at + 2);
    return Fail(std::string(what));
  }
  return Reader(std::move(read.tokens)).session();
}

std::expected<std::optional<Session>, std::string> read_session_value(
    const nlohmann::json& value) {
  std::vector<Token> tokens;
  util::flatten_json(value, tokens);
  return Reader(std::move(tokens)).session();
}

}  // namespace quorvane::ask
