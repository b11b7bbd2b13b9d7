// The reader of a Session argument.
//
// nlohmann's tree parser keeps the last of two equal keys without a word, so a text is read
// through the SAX interface into a flat list of tokens, and a small reader walks them in
// order. Errors come in the order a streaming reader meets them: a wrong value or a repeated
// key as soon as it is reached, a missing field only at the end of the object. A parsed
// value is flattened into the same tokens.
#include "core/ask/records.h"

#include <array>
#include <cstddef>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvane::ask {
namespace {

using Fail = std::unexpected<std::string>;

enum class Tok { Null, Bool, Int, Float, String, Key, BeginObject, EndObject, BeginArray, EndArray };

struct Token {
  Tok kind;
  std::string text;  // string value, key, number, or "true"/"false"
};

class Tokenizer : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Tok::Null, {}); }
  bool boolean(bool v) override { return add(Tok::Bool, v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return add(Tok::Int, std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Tok::Int, std::to_string(v)); }
  bool number_float(number_float_t, const string_t& raw) override { return add(Tok::Float, raw); }
  bool string(string_t& v) override { return add(Tok::String, std::move(v)); }
  bool binary(binary_t&) override { return add(Tok::String, {}); }
  bool start_object(std::size_t) override { return add(Tok::BeginObject, {}); }
  bool key(string_t& v) override { return add(Tok::Key, std::move(v)); }
  bool end_object() override { return add(Tok::EndObject, {}); }
  bool start_array(std::size_t) override { return add(Tok::BeginArray, {}); }
  bool end_array() override { return add(Tok::EndArray, {}); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
    if (auto at = what.find("] "); what.starts_with("[json.exception.") && at != what.npos)
      what.remove_prefix(at + 2);
    syntax_error = std::string(what);
    return false;
  }

  std::vector<Token> tokens;
  std::optional<std::string> syntax_error;

 private:
  bool add(Tok kind, std::string text) {
    tokens.push_back(Token{kind, std::move(text)});
    return true;
  }
};

void flatten(const nlohmann::json& v, std::vector<Token>& out) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
      out.push_back({Tok::Null, {}});
      break;
    case T::boolean:
      out.push_back({Tok::Bool, v.get<bool>() ? "true" : "false"});
      break;
    case T::number_integer:
    case T::number_unsigned:
      out.push_back({Tok::Int, v.dump()});
      break;
    case T::number_float:
      out.push_back({Tok::Float, v.dump()});
      break;
    case T::string:
      out.push_back({Tok::String, v.get<std::string>()});
      break;
    case T::object:
      out.push_back({Tok::BeginObject, {}});
      for (const auto& [k, item] : v.items()) {
        out.push_back({Tok::Key, k});
        flatten(item, out);
      }
      out.push_back({Tok::EndObject, {}});
      break;
    case T::array:
      out.push_back({Tok::BeginArray, {}});
      for (const auto& item : v) flatten(item, out);
      out.push_back({Tok::EndArray, {}});
      break;
    default:
      out.push_back({Tok::String, {}});  // binary and discarded values: never parsed
      break;
  }
}

// What a value is, in a type error: "null", "boolean `true`", "string \"x\"", "map"...
std::string found(const Token& t) {
  switch (t.kind) {
    case Tok::Null:
      return "null";
    case Tok::Bool:
      return fmt::format("boolean `{}`", t.text);
    case Tok::Int:
      return fmt::format("integer `{}`", t.text);
    case Tok::Float:
      return fmt::format("floating point `{}`", t.text);
    case Tok::String:
      return fmt::format("string \"{}\"", t.text);
    case Tok::BeginArray:
      return "sequence";
    case Tok::BeginObject:
      return "map";
    default:
      return "value";
  }
}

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
  Tokenizer sax;
  try {
    (void)nlohmann::json::sax_parse(json_text, &sax);  // failures land in sax.syntax_error
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());  // not expected with a SAX handler; kept so nothing escapes
  }
  if (sax.syntax_error) return Fail(std::move(*sax.syntax_error));
  return Reader(std::move(sax.tokens)).session();
}

std::expected<std::optional<Session>, std::string> read_session_value(
    const nlohmann::json& value) {
  std::vector<Token> tokens;
  flatten(value, tokens);
  return Reader(std::move(tokens)).session();
}

}  // namespace quorvane::ask
