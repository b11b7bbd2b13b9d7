#include "app/backend/providers/http.h"

#include <atomic>

#include <gtest/gtest.h>

#include "app/backend/providers/testing/provider_fixtures.h"

namespace quorvane::app::http {
namespace {

using testing::HttpServer;

// Lines are joined across pieces, end at LF with one CR before it dropped, are checked as
// UTF-8 only when whole, and a last line without LF counts.
TEST(LineReader, SplitsPiecesIntoLines) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    LineReader::Result result;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const std::vector<Case> cases = {
      {"joined across pieces", {"ab", "c\nd", "e\n"}, {"abc", "de"}, LineReader::Result::Go},
      {"CR before LF dropped, other CRs kept",
       {"a\r\nb\rc\n\r\n"},
       {"a", "b\rc", ""},
       LineReader::Result::Go},
      {"last line without LF", {"a\nlast"}, {"a", "last"}, LineReader::Result::Go},
      {"character split between pieces",
       {"x" + euro.substr(0, 1), euro.substr(1) + "\n"},
       {"x" + euro},
       LineReader::Result::Go},
      {"line that is not UTF-8", {"ok\nbad\xFF\nnever\n"}, {"ok"}, LineReader::Result::NotUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineReader reader;
    std::vector<std::string> got;
    OnLine collect = [&](std::string_view line) {
      got.emplace_back(line);
      return Step::Go;
    };
    LineReader::Result r = LineReader::Result::Go;
    for (const std::string& p : c.pieces)
      if ((r = reader.feed(p, collect)) != LineReader::Result::Go) break;
    if (r == LineReader::Result::Go) r = reader.finish(collect);
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(r, c.result);
  }
}

TEST(LineReader, StopEndsFeedingAtOnce) {
  LineReader reader;
  int calls = 0;
  EXPECT_EQ(reader.feed("a\nb\nc\n",
                        [&](std::string_view) { return ++calls == 2 ? Step::Stop : Step::Go; }),
            LineReader::Result::Stop);
  EXPECT_EQ(calls, 2);
}

Request post(const HttpServer& server, std::vector<Header> headers, std::string body = "{}") {
  Request r;
  r.method = Request::Method::Post;
  r.url = server.url() + "/v1/x";
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

// Our headers arrive in the order given, after libcurl's own; a large body is not held back
// for a "100 Continue".
TEST(HttpExchange, SendsHeadersInOrderAndNoExpect) {
  HttpServer server;
  server.push(HttpServer::Response::of(200, "fine", "text/plain"));
  std::string big(2 * 1024 * 1024, 'x');
  auto r = fetch(
      post(server, {{"b-first", "1"}, {"a-second", "2"}, {"Content-Type", "text/plain"}}, big));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "fine");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/x");
  EXPECT_EQ(req.body.size(), big.size());
  EXPECT_FALSE(req.header("Expect"));
  std::vector<std::string> names;
  for (const auto& [name, value] : req.headers)
    if (name != "Host" && name != "Accept" && name != "Content-Length") names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"b-first", "a-second", "Content-Type"}));
}

// A header value with a control character would end the header line early and add headers
// of its own; it is refused before any connection is made, and the text never quotes it.
TEST(HttpExchange, RefusesControlCharactersInHeaderValues) {
  HttpServer server;
  for (const std::string& value : std::vector<std::string>{
           "k\r\nx-evil: 1", "k\n", std::string("k\0x", 3), "k\x01", "k\x7f"}) {
    auto r = fetch(post(server, {{"x-api-key", value}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, Failure::Stage::Send);
    EXPECT_EQ(r.error().text, "invalid HTTP header value");
  }
  EXPECT_TRUE(server.requests().empty());
  server.push(HttpServer::Response::of(200, ""));
  EXPECT_TRUE(fetch(post(server, {{"x-tabbed", "a\tb"}})));
}

// Stopping from the line callback ends the exchange without error; a connection that breaks
// mid-line is a Read failure and the broken line is never delivered; a refused connection
// is a Send failure.
TEST(HttpExchange, TellsOwnStopFromBrokenConnections) {
  HttpServer server;
  server.push(testing::event_stream({{"one\ntwo\n", 0}, {"three\n", 20}}));
  std::vector<std::string> seen;
  auto stopped = stream(post(server, {}), [&](std::string_view l) {
    seen.emplace_back(l);
    return Step::Stop;
  });
  ASSERT_TRUE(stopped) << stopped.error().text;
  EXPECT_EQ(stopped->end, Streamed::End::Stopped);
  EXPECT_EQ(stopped->status, 200);
  EXPECT_EQ(seen, std::vector<std::string>{"one"});

  for (auto framing : {HttpServer::Framing::Chunked, HttpServer::Framing::ContentLength}) {
    auto dropped = testing::event_stream({{"whole\nhal", 0}}, HttpServer::Ending::Drop);
    dropped.framing = framing;
    server.push(dropped);
    seen.clear();
    auto cut = stream(post(server, {}), [&](std::string_view l) {
      seen.emplace_back(l);
      return Step::Go;
    });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().stage, Failure::Stage::Read);
    EXPECT_FALSE(cut.error().text.empty());
    EXPECT_EQ(seen, std::vector<std::string>{"whole"});
  }

  Request refused;
  refused.url = "http://127.0.0.1:1/";
  auto no = fetch(refused);
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error().stage, Failure::Stage::Send);
}

// A refused status's body is read whole, not as lines.
TEST(HttpExchange, ErrorBodyIsReadWhole) {
  HttpServer server;
  server.push(HttpServer::Response::of(500, "line one\nline two"));
  int lines = 0;
  auto r = stream(post(server, {}), [&](std::string_view) {
    ++lines;
    return Step::Go;
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "line one\nline two");
  EXPECT_EQ(lines, 0);
}

// A server that falls silent keeps the exchange waiting only while the caller still wants
// it: once the check answers false the exchange returns and the connection is closed.
TEST(HttpExchange, SilentServerIsLeftWhenNoLongerWanted) {
  HttpServer server;
  server.push(testing::event_stream({{"first\n", 0}}, HttpServer::Ending::Hold));
  std::atomic<bool> wanted = true;
  Request r = post(server, {});
  r.still_wanted = [&] { return wanted.load(); };
  std::atomic<int> lines = 0;
  std::jthread flip([&] {
    while (lines.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wanted = false;
  });
  auto out = stream(r, [&](std::string_view) {
    ++lines;
    return Step::Go;
  });
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->end, Streamed::End::Unwanted);
  EXPECT_EQ(lines.load(), 1);
}

}  // namespace
}  // namespace quorvane::app::http
