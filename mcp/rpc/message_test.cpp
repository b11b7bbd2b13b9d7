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

// A reply carries the id exactly as the request spelled it, whatever number or string it is:
// clients match replies by id, and a number beyond 64 bits would otherwise come back as
// another number.
TEST(Classify, RepliesEchoTheIdAsSpelled) {
  const char* ids[] = {
      "18446744073709551616",            // 2^64
      "100000000000000000000000000001",  // 1e29+1
      "-9223372036854775809",
      "-1",
      "-0",
      "1.50",
      "1E3",
      "0.1e-2",
      "7",
      R"("")",
      R"("abc")",
      R"("caf\u00e9 \/ \"q\"")",
      R"("\ud83d\ude00")",
      R"("\ud800")",  // a lone surrogate: the request is served, its id comes back as sent
  };
  for (const char* id : ids) {
    for (const std::string& line :
         {std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"method":"ping"})",
          std::string(R"({ "method" : "ping" , "id" :  )") + id + R"(  , "jsonrpc":"2.0"})",
          std::string(R"({"jsonrpc":"2.0","params":{"id":0,"x":[{"id":1}]},"id":)") + id +
              R"(,"method":"ping"})"}) {
      Incoming in = classify(line);
      ASSERT_EQ(in.type, Incoming::Type::Request) << line;
      EXPECT_EQ(in.id_text, id) << line;
      EXPECT_EQ(result_response(in.id_text, Json::object()),
                std::string(R"({"jsonrpc":"2.0","id":)") + id + R"(,"result":{}})");
      EXPECT_EQ(error_response(in.id_text, kMethodNotFound, "m"),
                std::string(R"({"jsonrpc":"2.0","id":)") + id +
                    R"(,"error":{"code":-32601,"message":"m"}})");
    }
  }
  // A key spelled with escapes is still the id; of repeated keys the last counts, as it does
  // for the parsed message.
  EXPECT_EQ(classify(R"({"jsonrpc":"2.0","\u0069d":1.0,"method":"ping"})").id_text, "1.0");
  EXPECT_EQ(classify(R"({"jsonrpc":"2.0","id":1,"id":2.0,"method":"ping"})").id_text, "2.0");
  // Without a usable id the reply's id is null; an invalid message keeps a usable one.
  EXPECT_EQ(classify(R"({"jsonrpc":"2.0","id":[1],"method":"ping"})").id_text, "null");
  EXPECT_EQ(classify(R"({"id":12345678901234567890123,"method":"ping"})").id_text,
            "12345678901234567890123");
  EXPECT_EQ(classify(R"({"jsonrpc":"2.0","id":5,"result":{}})").id_text, "null");
}

// Nesting is counted before anything is parsed, brackets inside strings aside; a line past the
// limit is refused whatever else it holds, and one at the limit is read as usual.
TEST(Classify, NestingPastTheLimitIsRefusedUnparsed) {
  auto nested = [](std::size_t depth) {
    return R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":)" + std::string(depth - 2, '[') +
           std::string(depth - 2, ']') + "}}";
  };
  EXPECT_EQ(classify(nested(kMaxNesting)).type, Incoming::Type::Request);
  EXPECT_EQ(classify(nested(kMaxNesting + 1)).type, Incoming::Type::TooDeep);
  EXPECT_EQ(classify(std::string(1'000'000, '[')).type, Incoming::Type::TooDeep);
  EXPECT_EQ(classify(std::string(1'000'000, '{')).type, Incoming::Type::TooDeep);
  const std::string in_string =
      R"({"jsonrpc":"2.0","id":1,"method":"m","params":{"a":")" + std::string(5000, '[') +
      R"(\"]"}})";
  EXPECT_EQ(classify(in_string).type, Incoming::Type::Request);

  struct Case {
    std::string text;
    std::size_t limit;
    bool deeper;
  } cases[] = {
      {"[[]]", 2, false},
      {"[[[]]]", 2, true},
      {"[][][][]", 1, false},
      {"{\"a\":{\"b\":[]}}", 2, true},
      {R"(["[[[", "\\", "\"[[["])", 1, false},
      {"]]]]][[", 2, false},
      {"]]]]][[[", 2, true},
  };
  for (const Case& c : cases) EXPECT_EQ(nested_deeper(c.text, c.limit), c.deeper) << c.text;
}

}  // namespace
}  // namespace quorvane::mcp::rpc
