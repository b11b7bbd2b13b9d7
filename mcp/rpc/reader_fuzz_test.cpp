// The request reader under mutated input, for a bounded time: the requests of the committed
// corpus (testdata/reader_corpus.jsonl) are mutated at random, classified one by one, and sent
// as whole streams through the service over pipes with a small line limit. Nothing may crash
// (the test runs under the sanitizers), hang, or write anything but whole replies, one per
// line, each naming an id the reader can give: null, a number or a string.
//
// Each round draws from its own seed, printed on failure, so a failing input reproduces with
// QUORVANE_FUZZ_SEED. QUORVANE_FUZZ_SECONDS sets the time (default 30).
#include "mcp/rpc/message.h"
#include "mcp/rpc/session.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::mcp::rpc {
namespace {

std::vector<std::string> load_corpus() {
  std::ifstream in(QUORVANE_READER_CORPUS);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

class Mutator {
 public:
  Mutator(std::uint32_t seed, const std::vector<std::string>& corpus)
      : rng_(seed), corpus_(corpus) {}

  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // One corpus line changed one to six times.
  std::string line() {
    std::string s = corpus_[below(corpus_.size())];
    const std::size_t steps = 1 + below(6);
    for (std::size_t i = 0; i < steps; ++i) mutate(s);
    return s;
  }

 private:
  void mutate(std::string& s) {
    static const std::vector<std::string> tokens = {
        "[", "]", "{", "}", "\"", "\\", "\\u", "\\ud800", "\\udc00", "\\ud83d\\ude00", ":", ",",
        "null", "true", "-", "0", "1e999", "-0", "18446744073709551616", "1.0e-400", "\"id\"",
        "\"method\"", "\"params\"", "\"jsonrpc\":\"2.0\"", "\"id\":", "\"requestId\"",
        "\"_meta\"", "\"io.modelcontextprotocol/protocolVersion\"", "\xff", "\xc3", "\xed\xa0\x80",
        std::string(1, '\0'), "\r", "\t", " ", std::string(600, '['), std::string(600, '{'),
        std::string(3000, 'x')};
    const std::size_t at = below(s.size() + 1);
    switch (below(7)) {
      case 0:  // a byte changed to any value
        if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
        break;
      case 1:
        s.insert(at, tokens[below(tokens.size())]);
        break;
      case 2:  // a range removed
        s.erase(at, below(16) + 1);
        break;
      case 3:  // a range repeated
        if (at < s.size()) s.insert(at, s.substr(at, below(64) + 1));
        break;
      case 4:
        s.resize(at);
        break;
      case 5: {  // the tail of another line
        const std::string& other = corpus_[below(corpus_.size())];
        s = s.substr(0, at) + other.substr(below(other.size() + 1));
        break;
      }
      default:  // a structural character swapped for another
        for (char& c : s) {
          if ((c == '{' || c == '[' || c == '"' || c == ':') && below(8) == 0) {
            c = "{}[]\":,"[below(7)];
            break;
          }
        }
        break;
    }
  }

  std::mt19937 rng_;
  const std::vector<std::string>& corpus_;
};

// A host whose tools answer at once with their arguments; "block" takes a little longer, so
// that cancellations meet requests in flight.
class EchoTools : public ToolHost {
 public:
  Json list_tools() override { return Json::array(); }
  CallResult<Json> call_tool(std::string_view name, const Json& arguments) override {
    if (name == "block") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (name == "fail") return std::unexpected(CallError{kInvalidParams, "bad", arguments});
    return Json{{"content", Json::array({{{"type", "text"}, {"text", arguments.dump()}}})},
                {"isError", false}};
  }
};

// The id a reply names must be what a reader could have taken from a request.
void expect_reply(const std::string& line, std::uint32_t seed) {
  Incoming reply = classify(line);
  ASSERT_EQ(reply.type, Incoming::Type::Response) << "seed " << seed << ": " << line;
}

// Sends the whole stream through serve and returns what it wrote.
std::string serve_stream(const std::string& stream) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  EchoTools tools;
  std::thread server([&] {
    ServeOptions options{in[0], out[1], 3, 4096};
    (void)serve(ServerInfo{"n", "v", "i"}, tools, options);  // ending without initialize is fine
    ::close(out[1]);
  });
  std::thread writer([&] {
    std::string_view rest = stream;
    while (!rest.empty()) {
      ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(in[1]);
  });
  std::string output;
  char buf[65536];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, n);
  writer.join();
  server.join();
  ::close(in[0]);
  ::close(out[0]);
  return output;
}

TEST(ReaderFuzz, MutatedRequestsAreAnsweredWholeAndNothingBreaks) {
  const std::vector<std::string> corpus = load_corpus();
  ASSERT_GE(corpus.size(), 20u) << QUORVANE_READER_CORPUS;
  const char* seconds_text = std::getenv("QUORVANE_FUZZ_SECONDS");
  const auto budget = std::chrono::seconds(seconds_text ? std::atoi(seconds_text) : 30);
  const char* fixed_seed = std::getenv("QUORVANE_FUZZ_SEED");
  const auto start = std::chrono::steady_clock::now();

  std::size_t rounds = 0;
  std::size_t lines = 0;
  for (std::uint32_t seed = fixed_seed ? static_cast<std::uint32_t>(std::atoll(fixed_seed)) : 1;
       std::chrono::steady_clock::now() - start < budget; ++seed, ++rounds) {
    Mutator mutator(seed, corpus);
    // The stream opens the session so that tool calls reach the pool.
    std::string stream = corpus.front() + "\n";
    std::size_t requests = 0;
    for (int i = 0; i < 100; ++i) {
      std::string line = mutator.line();
      Incoming in = classify(line);
      // The echoed id is JSON of the same value the reader parsed, or null without one.
      if (in.id.is_null()) {
        EXPECT_EQ(in.id_text, "null") << "seed " << seed << ": " << line;
      } else {
        Incoming probe = classify(R"({"jsonrpc":"2.0","id":)" + in.id_text + R"(,"result":0})");
        EXPECT_EQ(probe.type, Incoming::Type::Response) << "seed " << seed << ": " << line;
      }
      if (in.type == Incoming::Type::Request) ++requests;
      stream += line;
      stream += mutator.below(10) == 0 ? "\r\n" : "\n";
      ++lines;
    }
    if (mutator.below(8) == 0) stream += std::string(5000, '[') + "\n";
    const std::string output = serve_stream(stream);
    ASSERT_TRUE(output.empty() || output.back() == '\n') << "seed " << seed;
    std::size_t replies = 0;
    for (std::size_t from = 0, nl; (nl = output.find('\n', from)) != std::string::npos;
         from = nl + 1, ++replies) {
      expect_reply(output.substr(from, nl - from), seed);
      if (HasFatalFailure()) return;
    }
    // Every request is answered unless a cancellation in the same stream dropped it.
    if (stream.find("notifications/cancelled") == std::string::npos) {
      EXPECT_GE(replies, requests) << "seed " << seed;
    }
    if (HasFailure()) return;
  }
  std::printf("%zu rounds, %zu lines\n", rounds, lines);
}

}  // namespace
}  // namespace quorvane::mcp::rpc
