// The JSON tokenizer. The position is counted by the input iterator itself: the parser hands
// out its own position only with syntax errors.
#include "core/util/json_tokens.h"

#include <exception>
#include <iterator>
#include <utility>

namespace quorvane::util {
namespace {

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  // Where the parser stood before the last byte, and that byte: the parser reads one byte
  // past a number to see where it ends.
  std::size_t prev_line = 1;
  std::size_t prev_column = 0;
  char last = '\0';
  void step(char c) {
    prev_line = line;
    prev_column = column;
    last = c;
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
};

// A byte iterator that moves the shared position along as the parser consumes the text.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  Position* pos = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    pos->step(*p);
    ++p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.p == b.p;
  }
};

class Tokenizer : public nlohmann::json_sax<nlohmann::json> {
 public:
  Tokenizer(const Position& pos, JsonTokens& out) : pos_(pos), out_(out) {}

  bool null() override { return add(JsonTok::Null, {}); }
  bool boolean(bool v) override { return add(JsonTok::Bool, v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override {
    return number(JsonTok::Int, std::to_string(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    return number(JsonTok::Int, std::to_string(v));
  }
  bool number_float(number_float_t, const string_t& raw) override {
    return number(JsonTok::Float, raw);
  }
  bool string(string_t& v) override { return add(JsonTok::String, std::move(v)); }
  bool binary(binary_t&) override { return add(JsonTok::String, {}); }
  bool start_object(std::size_t) override { return add(JsonTok::BeginObject, {}); }
  bool key(string_t& v) override { return add(JsonTok::Key, std::move(v)); }
  bool end_object() override { return add(JsonTok::EndObject, {}); }
  bool start_array(std::size_t) override { return add(JsonTok::BeginArray, {}); }
  bool end_array() override { return add(JsonTok::EndArray, {}); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    out_.syntax_error = JsonSyntaxError{ex.what(), pos_.line, pos_.column};
    return false;
  }

 private:
  bool add(JsonTok kind, std::string text) {
    out_.tokens.push_back(JsonToken{kind, std::move(text), pos_.line, pos_.column});
    return true;
  }
  // A number ends with a digit; any other last byte is the one read past it.
  bool number(JsonTok kind, std::string text) {
    if (pos_.last >= '0' && pos_.last <= '9') return add(kind, std::move(text));
    out_.tokens.push_back(JsonToken{kind, std::move(text), pos_.prev_line, pos_.prev_column});
    return true;
  }

  const Position& pos_;
  JsonTokens& out_;
};

}  // namespace

JsonTokens tokenize_json(std::string_view text) {
  JsonTokens out;
  Position pos;
  Tokenizer sax(pos, out);
  CountingIterator first{text.data(), &pos};
  CountingIterator last{text.data() + text.size(), &pos};
  try {
    (void)nlohmann::json::sax_parse(first, last, &sax);  // failures land in out.syntax_error
  } catch (const std::exception& e) {
    out.exception = e.what();
  }
  return out;
}

std::string json_token_found(const JsonToken& t) {
  switch (t.kind) {
    case JsonTok::Null:
      return "null";
    case JsonTok::Bool:
      return "boolean `" + t.text + "`";
    case JsonTok::Int:
      return "integer `" + t.text + "`";
    case JsonTok::Float:
      return "floating point `" + t.text + "`";
    case JsonTok::String:
      return "string \"" + t.text + "\"";
    case JsonTok::BeginArray:
      return "sequence";
    case JsonTok::BeginObject:
      return "map";
    default:
      return "value";
  }
}

}  // namespace quorvane::util
