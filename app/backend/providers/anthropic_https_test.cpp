// The Anthropic client over HTTPS on loopback: a certificate authority made for the test with
// the openssl program, a TLS server (Node's https module) that streams a Messages-API answer,
// and the client trusting the authority through SSL_CERT_FILE, as any OpenSSL program would.
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/backend/providers/anthropic.h"
#include "app/backend/providers/internal/test_hooks.h"
#include "core/util/testing/scratch.h"
#include "mcp/claude/testing/real_claude.h"

namespace quorvane::app::anthropic {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::MessagesServer;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// Runs a shell line in `dir`; true when it succeeded.
bool sh(const fs::path& dir, const std::string& line) {
  const std::string command = "cd '" + dir.string() + "' && { " + line + "; } >openssl.log 2>&1";
  return std::system(command.c_str()) == 0;
}

// An authority `name`.pem (with its key) that signs a certificate for 127.0.0.1 and localhost.
bool make_authority(const fs::path& dir, const std::string& name) {
  return sh(dir,
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-days 2 -subj '/CN=" +
                name + " test authority' -keyout " + name + ".key -out " + name + ".pem");
}
bool make_server_cert(const fs::path& dir, const std::string& authority) {
  return sh(dir,
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\nbasicConstraints=CA:FALSE\\n"
            "extendedKeyUsage=serverAuth\\n' >ext.cnf && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-subj '/CN=localhost' -keyout server.key -out server.csr && "
            "openssl x509 -req -in server.csr -CA " +
                authority + ".pem -CAkey " + authority +
                ".key -CAcreateserial -days 2 -extfile ext.cnf -out server.pem");
}

class AnthropicHttps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_authority(dir_.path(), "ours")) << (dir_ / "openssl.log");
    ASSERT_TRUE(make_authority(dir_.path(), "other"));
    ASSERT_TRUE(make_server_cert(dir_.path(), "ours"));
    const json replies = {
        {{"text", "Let me look."}, {"tool", "search"}, {"input", {{"query", "lentil soup"}}}}};
    server_ = std::make_unique<MessagesServer>(
        dir_ / "model", json{{"replies", replies}},
        MessagesServer::Tls{dir_ / "server.pem", dir_ / "server.key"});
    ASSERT_TRUE(server_->running());
    test_set_api_base(server_->base_url());
  }
  void TearDown() override { test_set_api_base(""); }

  std::expected<ask::Reply, ask::TurnError> turn(std::string& streamed) {
    Claude claude(auth_, "claude-haiku-5-5");
    const std::vector<ask::Message> messages = {ask::UserMessage{"What soup?"}};
    const std::vector<ask::Tool> tools = {
        {"search", "Search the notes.",
         json{{"type", "object"}, {"properties", {{"query", {{"type", "string"}}}}}}}};
    return claude.turn("sys", messages, tools, [&](std::string_view piece) {
      streamed += piece;
      return true;
    });
  }

  TempDir dir_;
  Auth auth_{"sk-test-key", std::nullopt};
  std::unique_ptr<MessagesServer> server_;
};

// Trusting the test authority, the answer streams over TLS: its text and its tool call.
TEST_F(AnthropicHttps, StreamsAnAnswerWithAToolCall) {
  ScopedEnv trust("SSL_CERT_FILE", (dir_ / "ours.pem").string());
  std::string streamed;
  auto reply = turn(streamed);
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->text, "Let me look.");
  EXPECT_EQ(streamed, "Let me look.");
  ASSERT_EQ(reply->calls.size(), 1u);
  EXPECT_EQ(reply->calls[0].name, "search");
  EXPECT_EQ(reply->calls[0].input, (json{{"query", "lentil soup"}}));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["headers"]["x-api-key"], "sk-test-key");
}

// A certificate from an authority the client does not trust is refused before anything is
// sent, with the certificate problem named.
TEST_F(AnthropicHttps, CertificateFromAnotherAuthorityIsRefused) {
  for (const char* trusted : std::initializer_list<const char*>{"other.pem", nullptr}) {
    SCOPED_TRACE(trusted ? trusted : "the system's store");
    ScopedEnv trust("SSL_CERT_FILE",
                    trusted ? std::optional((dir_ / trusted).string()) : std::nullopt);
    std::string streamed;
    auto reply = turn(streamed);
    ASSERT_FALSE(reply);
    EXPECT_NE(reply.error().message.find("certificate"), std::string::npos)
        << reply.error().message;
    EXPECT_TRUE(streamed.empty());
  }
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace quorvane::app::anthropic
