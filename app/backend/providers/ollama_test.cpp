#include "app/backend/providers/ollama.h"

#include <atomic>

#include <gtest/gtest.h>

#include "app/backend/providers/testing/provider_fixtures.h"

namespace quorvane::app::ollama {
namespace {

using nlohmann::json;
using testing::HttpServer;
using testing::ndjson;

// Runs one turn against `address` and keeps what reached on_text.
struct Turn {
  std::vector<std::string> pieces;
  std::expected<ask::Reply, ask::TurnError> result;
};

Turn run(std::string_view address, std::span<const ask::Message> messages = {},
         std::span<const ask::Tool> tools = {}, int stop_after = -1,
         http::StillWanted still_wanted = {}) {
  Local local(address, "m", std::move(still_wanted));
  Turn t;
  t.result = local.turn("sys", messages, tools, [&](std::string_view piece) {
    t.pieces.emplace_back(piece);
    return static_cast<int>(t.pieces.size()) != stop_after;
  });
  return t;
}

json text_line(std::string text, bool done = false) {
  return {{"message", {{"role", "assistant"}, {"content", std::move(text)}}}, {"done", done}};
}

// The request body is compact JSON with sorted keys: the system entry first, temperature 0.2,
// and `tools` only when the turn offers some. Assistant calls carry only `function`; tool
// results name their tool and carry no call id.
TEST(OllamaRequest, BodyIsExact) {
  HttpServer server;
  server.push(ndjson({text_line("", true)}));
  server.push(ndjson({text_line("", true)}));
  const std::vector<ask::Message> convo = {
      ask::UserMessage{"q"},
      ask::AssistantMessage{"", {{"call-1", "search", json{{"query", "cats"}}}}},
      ask::ToolResult{{"call-1", "search", json{{"query", "cats"}}}, "found"},
      ask::AssistantMessage{"ok", {}},
  };
  ASSERT_TRUE(run(server.url(), convo).result);
  const std::vector<ask::Tool> tools = {
      {"search", "Find notes", json{{"type", "object"}}},
      {"links", "Follow links", json{{"type", "object"}}},
  };
  ASSERT_TRUE(run(server.url(), std::span(convo).first(1), tools).result);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/chat");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(
      reqs[0].body,
      R"({"messages":[{"content":"sys","role":"system"},{"content":"q","role":"user"},)"
      R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":{"query":"cats"},"name":"search"}}]},)"
      R"({"content":"found","role":"tool","tool_name":"search"},)"
      R"({"content":"ok","role":"assistant"}],)"
      R"("model":"m","options":{"temperature":0.2},"stream":true})");
  EXPECT_EQ(
      reqs[1].body,
      R"({"messages":[{"content":"sys","role":"system"},{"content":"q","role":"user"}],)"
      R"("model":"m","options":{"temperature":0.2},"stream":true,"tools":[)"
      R"({"function":{"description":"Find notes","name":"search","parameters":{"type":"object"}},"type":"function"},)"
      R"({"function":{"description":"Follow links","name":"links","parameters":{"type":"object"}},"type":"function"}]})");
}

// Requests go to the trimmed address without its trailing slashes; messages show the address
// exactly as configured.
TEST(OllamaRequest, AddressIsNormalisedForRequestsOnly) {
  HttpServer server;
  server.push(ndjson({text_line("hi", true)}));
  std::string address = "  " + server.url() + "/// ";
  Turn t = run(address);
  ASSERT_TRUE(t.result);
  EXPECT_EQ(server.requests().at(0).target, "/api/chat");

  std::string refused = "  http://127.0.0.1:1/// ";
  Turn down = run(refused);
  ASSERT_FALSE(down.result);
  EXPECT_TRUE(down.result.error().message.starts_with(
      "Couldn't reach Ollama at   http://127.0.0.1:1/// . Is it running?: "))
      << down.result.error().message;
  auto listed = models(refused);
  ASSERT_FALSE(listed);
  EXPECT_TRUE(listed.error().whole().starts_with(
      "Couldn't reach Ollama at   http://127.0.0.1:1/// . Is it running?: "));
}

// A call's input is `arguments`: JSON text gives its value, other text a query, a missing
// value {}, any other value itself; elements without `function` or a string `name` are
// skipped.
TEST(OllamaParseLine, ToolCallArguments) {
  struct Case {
    const char* what;
    json function;
    json input;
  };
  const std::vector<Case> cases = {
      {"object text",
       {{"name", "t"}, {"arguments", R"({"query":"dogs","k":2})"}},
       {{"query", "dogs"}, {"k", 2}}},
      {"plain text", {{"name", "t"}, {"arguments", "cats"}}, {{"query", "cats"}}},
      {"number text", {{"name", "t"}, {"arguments", "42"}}, 42},
      {"missing", {{"name", "t"}}, json::object()},
      {"null", {{"name", "t"}, {"arguments", nullptr}}, nullptr},
      {"object", {{"name", "t"}, {"arguments", {{"id", "n1"}}}}, {{"id", "n1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Line line =
        parse_line({{"message", {{"tool_calls", json::array({json{{"function", c.function}}})}}}});
    ASSERT_EQ(line.calls.size(), 1u);
    EXPECT_EQ(line.calls[0].name, "t");
    EXPECT_EQ(line.calls[0].input, c.input);
  }
  Line skipped = parse_line(
      {{"message",
        {{"tool_calls",
          json::array({json{{"id", "x"}}, json{{"function", {{"name", 7}}}}, "junk"})}}}});
  EXPECT_TRUE(skipped.calls.empty());
  EXPECT_TRUE(parse_line(json::array({1, 2})).calls.empty());
}

// Calls are numbered per turn in the order gathered, on across lines; a skipped element takes
// no number. Text streams piece by piece; an empty content passes nothing; blank lines,
// padded lines and values that are not objects are fine; a body without done still ends the
// turn well.
TEST(OllamaStream, GathersTextAndNumberedCalls) {
  HttpServer server;
  HttpServer::Response r = ndjson({
      text_line("Hel"),
      text_line(""),
      {{"message",
        {{"content", "lo"},
         {"tool_calls",
          json::array(
              {json{{"function", {{"name", "search"}, {"arguments", "cats"}}}},
               json{{"type", "function"}},
               json{{"function", {{"name", "read_note"}, {"arguments", {{"id", "a"}}}}}}})}}}},
      {{"message", {{"tool_calls", json::array({json{{"function", {{"name", "links"}}}}})}}}},
  });
  r.pieces.insert(r.pieces.begin() + 1, {"\n   \n", 0});
  r.pieces.push_back({"  [1,2]  \r\n", 0});
  server.push(r);
  Turn t = run(server.url());
  ASSERT_TRUE(t.result) << t.result.error().message;
  EXPECT_EQ(t.pieces, (std::vector<std::string>{"Hel", "lo"}));
  EXPECT_EQ(t.result->text, "Hello");
  EXPECT_EQ(t.result->calls, (std::vector<ask::ToolCall>{
                                 {"call-1", "search", {{"query", "cats"}}},
                                 {"call-2", "read_note", {{"id", "a"}}},
                                 {"call-3", "links", json::object()},
                             }));
}

// on_text answering false on the first piece ends the turn successfully with that piece as
// the whole text, the rest of the stream unread.
TEST(OllamaStream, StopFromOnTextIsSuccess) {
  HttpServer server;
  server.push(ndjson({text_line("first"), text_line("second"), text_line("", true)}));
  Turn t = run(server.url(), {}, {}, /*stop_after=*/1);
  ASSERT_TRUE(t.result) << t.result.error().message;
  EXPECT_EQ(t.result->text, "first");
  EXPECT_EQ(t.pieces.size(), 1u);
}

// The turn ends at the line saying done; what follows is never read.
TEST(OllamaStream, DoneEndsTheTurn) {
  HttpServer server;
  server.push(ndjson({text_line("a", true), text_line("never")}, HttpServer::Ending::Hold));
  Turn t = run(server.url());
  ASSERT_TRUE(t.result);
  EXPECT_EQ(t.result->text, "a");
}

// The failures of a turn and their messages; text streamed before a failure stays delivered.
TEST(OllamaStream, Failures) {
  struct Case {
    const char* what;
    HttpServer::Response response;
    std::string message;  // empty: the cannot-use-tools error
    bool prefix = false;
  };
  HttpServer::Response cut = ndjson({text_line("partial")});
  cut.pieces.push_back({R"({"message":{"cont)", 0});
  cut.ending = HttpServer::Ending::Drop;
  HttpServer::Response garbage = ndjson({text_line("x")});
  garbage.pieces.push_back({"not json\n", 0});
  const std::vector<Case> cases = {
      {"400 without tools",
       HttpServer::Response::of(
           400, R"({"error":"registry.ollama.ai/library/gemma:2b does not support tools"})"),
       ""},
      {"500 without tools too",
       HttpServer::Response::of(500, R"({"error":"gemma does not support tools"})"), ""},
      {"404 not JSON", HttpServer::Response::of(404, "404 page not found", "text/plain"),
       "Ollama answered with HTTP 404"},
      {"JSON error body", HttpServer::Response::of(500, R"({"error":"model 'm' not found"})"),
       "Ollama: model 'm' not found"},
      {"error line after text", ndjson({text_line("so far"), {{"error", "x"}}}), "Ollama: x"},
      {"error line never means no tools", ndjson({{{"error", "m does not support tools"}}}),
       "Ollama: m does not support tools"},
      {"broken line", garbage, "Ollama sent something unexpected: ", true},
      {"dropped mid-line", cut, "the answer was cut off: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer server;
    server.push(c.response);
    Turn t = run(server.url());
    ASSERT_FALSE(t.result);
    if (c.message.empty()) {
      EXPECT_EQ(t.result.error(), ask::TurnError::cannot_use_tools());
    } else if (c.prefix) {
      EXPECT_EQ(t.result.error().kind, ask::TurnError::Kind::Message);
      EXPECT_TRUE(t.result.error().message.starts_with(c.message)) << t.result.error().message;
      EXPECT_GT(t.result.error().message.size(), c.message.size());
    } else {
      EXPECT_EQ(t.result.error(), ask::TurnError::with_message(c.message));
    }
  }
}

// A turn whose server falls silent after the first piece returns what it gathered once the
// caller no longer wants it.
TEST(OllamaStream, SilentServerIsLeftWhenNoLongerWanted) {
  HttpServer server;
  server.push(ndjson({text_line("first")}, HttpServer::Ending::Hold));
  std::atomic<bool> wanted = true;
  std::atomic<bool> got_text = false;
  std::jthread flip([&] {
    while (!got_text) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wanted = false;
  });
  const std::string address = server.url();
  Local local(address, "m", [&] { return wanted.load(); });
  auto r = local.turn("sys", {}, {}, [&](std::string_view) {
    got_text = true;
    return true;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "first");
}

// The model list: named entries only, sorted byte-wise, duplicates kept; refused statuses
// and bodies that aren't JSON fail.
TEST(OllamaModels, ListsNamesSorted) {
  HttpServer server;
  server.push(HttpServer::Response::of(
      200,
      R"({"models":[{"name":"b"},{"model":"x"},{"name":"a"},{"name":3},{"name":"B"},{"name":"a"}]})"));
  server.push(HttpServer::Response::of(200, R"({"other":1})"));
  server.push(HttpServer::Response::of(500, R"({"error":"boom"})"));
  server.push(HttpServer::Response::of(200, "<html>"));
  EXPECT_EQ(models(server.url()), (std::vector<std::string>{"B", "a", "a", "b"}));
  EXPECT_EQ(server.requests().at(0).method, "GET");
  EXPECT_EQ(server.requests().at(0).target, "/api/tags");
  EXPECT_EQ(models(server.url()), std::vector<std::string>{});
  EXPECT_EQ(models(server.url()).error().whole(), "Ollama: boom");
  EXPECT_TRUE(
      models(server.url()).error().whole().starts_with("Ollama sent something unexpected: "));
}

TEST(OllamaFailure, Message) {
  EXPECT_EQ(failure(R"({"error":"e"})", 400), "Ollama: e");
  EXPECT_EQ(failure(R"({"error":1})", 400), "Ollama answered with HTTP 400");
  EXPECT_EQ(failure("", 503), "Ollama answered with HTTP 503");
}

}  // namespace
}  // namespace quorvane::app::ollama
