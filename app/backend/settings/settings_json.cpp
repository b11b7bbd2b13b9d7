// Readers and writer of the settings records.
//
// Design notes.
//  1. nlohmann's DOM parser keeps the last of two equal keys without a word, so the readers
//     never build a DOM. The text becomes a flat list of tokens (util::tokenize_json), each
//     stamped with the line and column where the parser stood after it; a small
//     recursive-descent reader then walks the tokens. A parsed value (the dispatcher's
//     argument) is flattened into the same tokens, without positions.
//  2. A syntax error stops the token list. The reader still walks what came before it, so an
//     error early in the text (a repeated key) is reported before a syntax error after it,
//     as a streaming reader would report it. When the reader runs out of tokens, or finishes
//     while a syntax error is pending (trailing characters), the syntax error is the result.
#include "app/backend/settings/settings_json.h"

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/util/json_tokens.h"
#include "core/util/unicode.h"

namespace quorvane::app::settings {
namespace {

using Fail = std::unexpected<std::string>;

using Tok = util::JsonTok;
using Token = util::JsonToken;

// The parser's description of a syntax error, without its own position prefix.
std::string syntax_what(std::string_view what) {
  if (what.find("; expected end of input") != std::string_view::npos) return "trailing characters";
  if (what.find("unexpected end of input") != std::string_view::npos)
    return "EOF while parsing a value";
  // "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
  if (auto id = what.find("] ");
      what.starts_with("[json.exception.") && id != std::string_view::npos)
    what.remove_prefix(id + 2);
  if (what.starts_with("parse error")) {
    if (auto colon = what.find(": "); colon != std::string_view::npos)
      what.remove_prefix(colon + 2);
  }
  return std::string(what);
}

std::string found(const Token& t) { return util::json_token_found(t); }

constexpr std::string_view kVariants = "expected one of `ollama`, `anthropic`, `claude_code`";

// Which of the two readers walks the tokens: they differ in how a provider of the wrong
// type is worded.
enum class Form { File, Argument };

class Reader {
 public:
  Reader(std::vector<Token> tokens, std::optional<std::string> syntax, bool positions)
      : toks_(std::move(tokens)), syntax_(std::move(syntax)), positions_(positions) {}

  // The next token, or the pending syntax error when the list has run out.
  std::expected<const Token*, std::string> next() {
    if (i_ >= toks_.size()) return Fail(syntax_.value_or("EOF while parsing a value"));
    return &toks_[i_++];
  }
  std::expected<const Token*, std::string> peek() {
    if (i_ >= toks_.size()) return Fail(syntax_.value_or("EOF while parsing a value"));
    return &toks_[i_];
  }

  Fail fail(const Token& at, std::string what) const {
    if (!positions_) return Fail(std::move(what));
    return Fail(fmt::format("{} at line {} column {}", what, at.line, at.column));
  }

  // Done with the top-level value: a syntax error after it (trailing characters) still fails.
  std::expected<void, std::string> finish() const {
    if (syntax_) return Fail(*syntax_);
    return {};
  }

  std::expected<void, std::string> skip_value() {
    std::size_t depth = 0;
    do {
      auto t = next();
      if (!t) return Fail(t.error());
      switch ((*t)->kind) {
        case Tok::BeginObject:
        case Tok::BeginArray:
          ++depth;
          break;
        case Tok::EndObject:
        case Tok::EndArray:
          --depth;
          break;
        default:
          break;
      }
    } while (depth > 0);
    return {};
  }

  std::expected<std::optional<std::string>, std::string> text() {
    auto t = next();
    if (!t) return Fail(t.error());
    if ((*t)->kind == Tok::Null) return std::nullopt;
    if ((*t)->kind == Tok::String) return (*t)->text;
    return fail(**t, fmt::format("invalid type: {}, expected a string", found(**t)));
  }

  std::expected<std::vector<std::string>, std::string> list() {
    auto t = next();
    if (!t) return Fail(t.error());
    if ((*t)->kind != Tok::BeginArray)
      return fail(**t, fmt::format("invalid type: {}, expected a sequence", found(**t)));
    std::vector<std::string> out;
    for (;;) {
      auto e = next();
      if (!e) return Fail(e.error());
      if ((*e)->kind == Tok::EndArray) return out;
      if ((*e)->kind != Tok::String)
        return fail(**e, fmt::format("invalid type: {}, expected a string", found(**e)));
      out.push_back((*e)->text);
    }
  }

  std::expected<Provider, std::string> provider(Form form) {
    auto t = next();
    if (!t) return Fail(t.error());
    const Token& first = **t;
    auto named = [&](const Token& at) -> std::expected<Provider, std::string> {
      if (auto p = provider_from_name(at.text)) return *p;
      return fail(at, fmt::format("unknown variant `{}`, {}", at.text, kVariants));
    };
    if (first.kind == Tok::String) return named(first);
    if (first.kind != Tok::BeginObject) {
      if (form == Form::File) return fail(first, "expected value");
      return fail(first, fmt::format("invalid type: {}, expected string or map", found(first)));
    }
    constexpr std::string_view kSingle = "invalid value: map, expected map with a single key";
    auto key = next();
    if (!key) return Fail(key.error());
    if ((*key)->kind != Tok::Key) return fail(**key, std::string(kSingle));
    auto p = named(**key);
    if (!p) return p;
    auto value = next();
    if (!value) return Fail(value.error());
    if ((*value)->kind != Tok::Null)
      return fail(**value, fmt::format("invalid type: {}, expected unit", found(**value)));
    auto end = next();
    if (!end) return Fail(end.error());
    if ((*end)->kind != Tok::EndObject) return fail(**end, std::string(kSingle));
    return *p;
  }

 private:
  std::vector<Token> toks_;
  std::optional<std::string> syntax_;
  bool positions_;
  std::size_t i_ = 0;
};

std::expected<Reader, std::string> tokenize(std::string_view text) {
  util::JsonTokens read = util::tokenize_json(text);
  if (read.exception) return Fail(std::move(*read.exception));
  std::optional<std::string> syntax;
  if (read.syntax_error)
    syntax = fmt::format("{} at line {} column {}", syntax_what(read.syntax_error->what),
                         read.syntax_error->line, read.syntax_error->column);
  return Reader(std::move(read.tokens), std::move(syntax), true);
}

// --- Settings ---

enum class Kind { Text, List, Provider };

struct Field {
  std::string_view key;
  Kind kind;
  std::optional<std::string> Settings::*text = nullptr;
};

// The order of settings.json; it must match `Settings` and `write_settings`.
constexpr std::array<Field, 13> kSettingsFields{{
    {"cortex", Kind::Text, &Settings::cortex},
    {"recent_cortexes", Kind::List},
    {"shell", Kind::Text, &Settings::shell},
    {"agent_command", Kind::Text, &Settings::agent_command},
    {"ollama_url", Kind::Text, &Settings::ollama_url},
    {"ollama_model", Kind::Text, &Settings::ollama_model},
    {"answer_provider", Kind::Provider},
    {"anthropic_api_key", Kind::Text, &Settings::anthropic_api_key},
    {"anthropic_model", Kind::Text, &Settings::anthropic_model},
    {"anthropic_workspace_id", Kind::Text, &Settings::anthropic_workspace_id},
    {"claude_code_command", Kind::Text, &Settings::claude_code_command},
    {"claude_code_model", Kind::Text, &Settings::claude_code_model},
    {"user_name", Kind::Text, &Settings::user_name},
}};

std::expected<void, std::string> read_field(Reader& r, const Field& f, Settings& s) {
  switch (f.kind) {
    case Kind::Text: {
      auto v = r.text();
      if (!v) return Fail(v.error());
      s.*f.text = std::move(*v);
      return {};
    }
    case Kind::List: {
      auto v = r.list();
      if (!v) return Fail(v.error());
      s.recent_cortexes = std::move(*v);
      return {};
    }
    case Kind::Provider: {
      auto v = r.provider(Form::File);
      if (!v) return Fail(v.error());
      s.answer_provider = *v;
      return {};
    }
  }
  return {};
}

// The elements after the ones a positional form takes, counted; the reader stands past ']'.
std::expected<std::size_t, std::string> count_rest(Reader& r) {
  std::size_t n = 0;
  for (;;) {
    auto t = r.peek();
    if (!t) return Fail(t.error());
    if ((*t)->kind == Tok::EndArray) {
      (void)r.next();  // the peeked ']'
      return n;
    }
    auto skipped = r.skip_value();
    if (!skipped) return Fail(skipped.error());
    ++n;
  }
}

// What the object form of a record read: which of its fields were present, and the closing '}'.
template <std::size_t N>
struct ObjectFields {
  std::array<bool, N> seen{};
  const Token* end = nullptr;
};

// Reads the members of an object whose '{' has been taken, up to and including its '}': a
// known key is read by read_one (given its entry of fields), an unknown key's value is
// skipped, and a key given twice fails with "duplicate field".
template <class Field, std::size_t N, class ReadOne>
std::expected<ObjectFields<N>, std::string> read_object_fields(Reader& r,
                                                                const std::array<Field, N>& fields,
                                                                ReadOne read_one) {
  ObjectFields<N> out;
  for (;;) {
    auto k = r.next();
    if (!k) return Fail(k.error());
    const Token& key = **k;
    if (key.kind == Tok::EndObject) {
      out.end = &key;
      return out;
    }
    std::size_t i = 0;
    while (i < N && fields[i].key != key.text) ++i;
    if (i == N) {
      auto skipped = r.skip_value();
      if (!skipped) return Fail(skipped.error());
      continue;
    }
    if (out.seen[i]) return r.fail(key, fmt::format("duplicate field `{}`", key.text));
    out.seen[i] = true;
    auto done = read_one(fields[i]);
    if (!done) return Fail(done.error());
  }
}

std::expected<Settings, std::string> read_settings(Reader& r) {
  Settings s;
  auto t = r.next();
  if (!t) return Fail(t.error());
  const Token& top = **t;
  if (top.kind == Tok::BeginObject) {
    auto object = read_object_fields(r, kSettingsFields,
                                     [&](const auto& f) { return read_field(r, f, s); });
    if (!object) return Fail(object.error());
  } else if (top.kind == Tok::BeginArray) {
    std::size_t i = 0;
    for (; i < kSettingsFields.size(); ++i) {
      auto p = r.peek();
      if (!p) return Fail(p.error());
      if ((*p)->kind == Tok::EndArray) break;
      auto done = read_field(r, kSettingsFields[i], s);
      if (!done) return Fail(done.error());
    }
    const Token* at = r.peek().value_or(&top);
    auto rest = count_rest(r);
    if (!rest) return Fail(rest.error());
    if (*rest > 0)
      return r.fail(*at,
                    fmt::format("invalid length {}, expected fewer elements in array", i + *rest));
  } else {
    return r.fail(top, fmt::format("invalid type: {}, expected struct Settings", found(top)));
  }
  auto finished = r.finish();
  if (!finished) return Fail(finished.error());
  return s;
}

// --- General ---

struct GeneralField {
  std::string_view key;
  std::optional<std::string> General::*text;  // null for answer_provider
};

// The order of the positional form; it must match `General`.
constexpr std::array<GeneralField, 9> kGeneralFields{{
    {"shell", &General::shell},
    {"agent_command", &General::agent_command},
    {"ollama_url", &General::ollama_url},
    {"ollama_model", &General::ollama_model},
    {"answer_provider", nullptr},
    {"anthropic_model", &General::anthropic_model},
    {"anthropic_workspace_id", &General::anthropic_workspace_id},
    {"claude_code_command", &General::claude_code_command},
    {"claude_code_model", &General::claude_code_model},
}};

std::expected<void, std::string> read_general_field(Reader& r, const GeneralField& f, General& g) {
  if (f.text == nullptr) {
    auto p = r.provider(Form::Argument);
    if (!p) return Fail(p.error());
    g.answer_provider = *p;
    return {};
  }
  auto v = r.text();
  if (!v) return Fail(v.error());
  g.*f.text = std::move(*v);
  return {};
}

std::expected<General, std::string> read_general(Reader& r) {
  General g;
  auto t = r.next();
  if (!t) return Fail(t.error());
  const Token& top = **t;
  if (top.kind == Tok::BeginObject) {
    auto object = read_object_fields(r, kGeneralFields,
                                     [&](const auto& f) { return read_general_field(r, f, g); });
    if (!object) return Fail(object.error());
    if (!object->seen[4]) return r.fail(*object->end, "missing field `answer_provider`");
  } else if (top.kind == Tok::BeginArray) {
    std::size_t i = 0;
    for (; i < kGeneralFields.size(); ++i) {
      auto p = r.peek();
      if (!p) return Fail(p.error());
      if ((*p)->kind == Tok::EndArray) {
        return r.fail(**p, fmt::format("invalid length {}, expected struct General with 9 "
                                       "elements",
                                       i));
      }
      auto done = read_general_field(r, kGeneralFields[i], g);
      if (!done) return Fail(done.error());
    }
    const Token* at = r.peek().value_or(&top);
    auto rest = count_rest(r);
    if (!rest) return Fail(rest.error());
    if (*rest > 0)
      return r.fail(*at,
                    fmt::format("invalid length {}, expected fewer elements in array", i + *rest));
  } else {
    return r.fail(top, fmt::format("invalid type: {}, expected struct General", found(top)));
  }
  auto finished = r.finish();
  if (!finished) return Fail(finished.error());
  return g;
}

// --- Writer ---

// JSON's minimal escaping: quotation mark, backslash and control characters.
void append_string(std::string& out, std::string_view raw) {
  const std::string text = util::valid_utf8(raw) ? std::string(raw) : util::lossy(raw);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::expected<Settings, std::string> read_settings(std::string_view json_text) {
  auto reader = tokenize(json_text);
  if (!reader) return Fail(reader.error());
  return read_settings(*reader);
}

std::expected<General, std::string> read_general_text(std::string_view json_text) {
  auto reader = tokenize(json_text);
  if (!reader) return Fail(reader.error());
  return read_general(*reader);
}

std::expected<General, std::string> read_general(const nlohmann::json& value) {
  std::vector<Token> tokens;
  util::flatten_json(value, tokens);
  Reader reader(std::move(tokens), std::nullopt, false);
  return read_general(reader);
}

std::expected<General, std::string> read_general(const nlohmann::ordered_json& value) {
  std::vector<Token> tokens;
  util::flatten_json(value, tokens);
  Reader reader(std::move(tokens), std::nullopt, false);
  return read_general(reader);
}

std::string write_settings(const Settings& s) {
  std::string out = "{\n";
  bool first = true;
  for (const Field& f : kSettingsFields) {
    if (f.kind == Kind::Text && f.text == &Settings::anthropic_api_key && !s.anthropic_api_key)
      continue;
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    append_string(out, f.key);
    out += ": ";
    switch (f.kind) {
      case Kind::Text:
        if (const auto& v = s.*f.text)
          append_string(out, *v);
        else
          out += "null";
        break;
      case Kind::List:
        if (s.recent_cortexes.empty()) {
          out += "[]";
          break;
        }
        out += "[\n";
        for (std::size_t i = 0; i < s.recent_cortexes.size(); ++i) {
          out += "    ";
          append_string(out, s.recent_cortexes[i]);
          out += i + 1 < s.recent_cortexes.size() ? ",\n" : "\n";
        }
        out += "  ]";
        break;
      case Kind::Provider:
        append_string(out, provider_name(s.answer_provider));
        break;
    }
  }
  out += "\n}";
  return out;
}

}  // namespace quorvane::app::settings
