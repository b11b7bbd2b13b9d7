/*
 * Drives serve end to end over two real pipes, one for request lines and one for replies. A test
 * builds a FakeTools, then a PipeServer that runs serve on its own thread while the test thread
 * sends lines and reads replies. The host must be declared before the server, because the server's
 * destructor joins the thread that may still be calling the host. A "block" call has to be
 * released before that join, or it never ends.
 */
#include "mcp/rpc/session.h"

#include <unistd.h>

#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace quorvane::mcp::rpc {
namespace {

// A tool host whose "block" tool waits until the test releases it and whose "throw" tool
// throws.
class FakeTools : public ToolHost {
 public:
  Json list_tools() override { return Json::array(); }
  CallResult<Json> call_tool(std::string_view name, const Json&) override {
    if (name == "throw") throw std::runtime_error("boom");
    // A promise hands out its future once, so one FakeTools supports a single "block" call.
    if (name == "block") release_.get_future().wait();
    return Json{{"content", Json::array()}, {"isError", false}};
  }
  // May run before the tool starts waiting, since the promise keeps its value; a second call would
  // throw.
  void release() { release_.set_value(); }

 private:
  std::promise<void> release_;
};

// The service on two pipes, run on a thread of its own.
class PipeServer {
 public:
  explicit PipeServer(ToolHost& tools) {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    thread_ = std::thread([this, &tools] {
      // Once serve returns, closing the write end gives next_line its end of input; otherwise a
      // read after the last reply would block.
      result_ = serve(ServerInfo{"n", "v", "i"}, tools, ServeOptions{in_[0], out_[1], 2});
      ::close(out_[1]);
    });
  }
  // The input is closed before the join because serve runs until its input ends. The read end
  // stays open until serve has stopped using it.
  ~PipeServer() {
    close_input();
    if (thread_.joinable()) thread_.join();
    ::close(in_[0]);
    if (out_[0] >= 0) ::close(out_[0]);
  }

  void send(std::string_view line) {
    std::string l = std::string(line) + "\n";
    ASSERT_EQ(::write(in_[1], l.data(), l.size()), static_cast<ssize_t>(l.size()));
  }
  // The next line of output, or "" at its end.
  std::string next_line() {
    std::string line;
    char c;
    while (::read(out_[0], &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void close_input() {
    if (in_[1] >= 0) ::close(in_[1]);
    // Makes a second call harmless: finish and the destructor both come here, and the number may
    // belong to another descriptor by then.
    in_[1] = -1;
  }
  void close_output_reader() {
    ::close(out_[0]);
    out_[0] = -1;
  }
  Outcome<void> finish() {
    close_input();
    return join();
  }
  Outcome<void> join() {
    // The join also orders the serving thread's write of result_ before the read below.
    thread_.join();
    return result_;
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::thread thread_;
  Outcome<void> result_;
};

constexpr std::string_view kInit =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})";

TEST(Session, CancelledRequestGetsNoReplyAndFailuresBecomeInternalErrors) {
  FakeTools tools;
  PipeServer server(tools);
  server.send(kInit);
  EXPECT_EQ(Json::parse(server.next_line())["id"], 0);
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"block"}})");
  server.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  // The ping is answered by the reader after it has read the cancellation.
  server.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(Json::parse(server.next_line())["id"], 2);
  // Released only after the ping's reply shows that the cancellation was read; earlier, the call
  // could finish first and be answered.
  tools.release();
  server.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"throw"}})");
  Json thrown = Json::parse(server.next_line());
  EXPECT_EQ(thrown["id"], 3);
  EXPECT_EQ(thrown["error"], (Json{{"code", -32603}, {"message", "boom"}}));
  ASSERT_TRUE(server.finish());
  EXPECT_EQ(server.next_line(), "") << "the cancelled request stays unanswered";
}

TEST(Session, FailedWriteEndsServing) {
  FakeTools tools;
  PipeServer server(tools);
  server.send(kInit);
  EXPECT_FALSE(server.next_line().empty());
  server.close_output_reader();
  // The input stays open: only the failed write can end the service.
  server.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  tools.release();
  // The join runs on another thread so that the wait can be bounded. On a timeout the input is
  // closed first, because the future's destructor waits for the join to finish.
  auto result = std::async(std::launch::async, [&] { return server.join(); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    server.close_input();
    FAIL() << "the service kept reading after its output failed";
  }
  EXPECT_TRUE(result.get());
}

}  // namespace
}  // namespace quorvane::mcp::rpc
