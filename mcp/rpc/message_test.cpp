#include "mcp/rpc/message.h"

#include <gtest/gtest.h>

namespace quorvane::mcp::rpc {
namespace {

// Every line is one of: no JSON, JSON that is no message, a request, a notification, or a
// response; an invalid message keeps its id when it has a usable one.
TEST(Classify, Table) {
  using T = Incoming::Type;
  struct Case {
    const char* line;
    T type;
    const char* id;  // As JSON.
    const char* method;
  } cases[] = {
      {"{", T::ParseError, "null", ""},
      {"hello", T::ParseError, "null", ""},
      {"", T::ParseError, "null", ""},
      {"[]", T::Invalid, "null", ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", T::Invalid, "null", ""},
      {"42", T::Invalid, "null", ""},
      {R"({"id":1,"method":"ping"})", T::Invalid, "1", ""},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", T::Invalid, "\"a\"", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", T::Invalid, "1", ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", T::Invalid, "null", ""},
      {R"({"jsonrpc":"2.0","id":{},"method":"ping"})", T::Invalid, "null", ""},
      {R"({"jsonrpc":"2.0","id":2,"method":"x","params":[1]})", T::Invalid, "2", ""},
      {R"({"jsonrpc":"2.0","id":1})", T::Invalid, "1", ""},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", T::Request, "1", "ping"},
      {R"({"jsonrpc":"2.0","id":"x","method":"tools/list","params":{}})", T::Request, "\"x\"",
       "tools/list"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", T::Notification, "null",
       "notifications/initialized"},
      {R"({"jsonrpc":"2.0","id":5,"result":{}})", T::Response, "null", ""},
      {R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"m"}})", T::Response, "null", ""},
  };
  for (const Case& c : cases) {
    Incoming in = classify(c.line);
    EXPECT_EQ(in.type, c.type) << c.line;
    EXPECT_EQ(in.id.dump(), c.id) << c.line;
    EXPECT_EQ(in.method, c.method) << c.line;
  }
}

TEST(Classify, KeepsParamsInOrder) {
  Incoming in = classify(R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"b":1,"a":2}})");
  ASSERT_EQ(in.type, Incoming::Type::Request);
  EXPECT_EQ(in.params.dump(), R"({"b":1,"a":2})");
}

// A surrogate half without its partner reads as U+FFFD, so the request keeps its id and gets
// its answer; a proper pair, an escaped backslash before "u" and text outside strings stay.
TEST(Classify, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* line;
    const char* query;  // the params' "q" as UTF-8
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"q":"a\ud800b"}})", "a\uFFFDb"},
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"q":"\udc00"}})", "\uFFFD"},
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"q":"\ud83d\ude00\ud83d"}})",
       "\U0001F600\uFFFD"},
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"q":"\ud800\u0041"}})", "\uFFFDA"},
      {R"({"jsonrpc":"2.0","id":7,"method":"m","params":{"q":"\\ud800","r":"\ud800"}})", "\\ud800"},
  };
  for (const Case& c : cases) {
    Incoming in = classify(c.line);
    ASSERT_EQ(in.type, Incoming::Type::Request) << c.line;
    EXPECT_EQ(in.id.dump(), "7") << c.line;
    EXPECT_EQ(in.params["q"].get<std::string>(), c.query) << c.line;
  }
  // Still no JSON: the parse error stands.
  EXPECT_EQ(classify(R"({"q":"\ud800)").type, Incoming::Type::ParseError);
}

}  // namespace
}  // namespace quorvane::mcp::rpc
