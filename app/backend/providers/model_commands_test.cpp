/*
 * Runs the two model-list commands against a loopback server and checks both what they return and
 * what they sent. The fixture points the Anthropic client at that server, clears the two
 * environment variables and loads a store whose secrets live in a fake keyring, so a test chooses
 * where key, workspace id and address come from. A test queues a response before the call that
 * uses it, then reads the recorded request. Failure cases aim at a loopback port that refuses
 * connections instead.
 */
#include "app/backend/providers/model_commands.h"

#include <gtest/gtest.h>

#include "app/backend/providers/internal/test_hooks.h"
#include "app/backend/providers/testing/provider_fixtures.h"
#include "app/backend/settings/settings_commands.h"
#include "app/backend/settings/testing/fixtures.h"

namespace quorvane::app {
namespace {

using testing::FakeKeyring;
using testing::FakeSecrets;
using testing::HttpServer;
using testing::ScopedEnv;
using testing::TempDir;

// Two of the four entries lack a string id, one having none and one a number, so the expected list
// is a and b.
const std::string kModels = R"({"data":[{"id":"a"},{},{"id":7},{"id":"b"}]})";

class ModelCommands : public ::testing::Test {
 protected:
  // The members already exist when this runs, so the server has its address and the keyring can be
  // handed to the secrets. Clearing the variables keeps a key from the developer's own environment
  // out of the requests.
  void SetUp() override {
    anthropic::test_set_api_base(server_.url());
    env_.set("ANTHROPIC_API_KEY", std::nullopt).set("ANTHROPIC_WORKSPACE_ID", std::nullopt);
    store_ = settings::Store::load(dir_ / "config", std::make_unique<FakeSecrets>(keyring_));
  }
  // The API base outlives the fixture, so without this call later requests in the process would
  // still aim at a server destroyed with the test.
  void TearDown() override { anthropic::test_set_api_base(""); }

  // The key and workspace id of the last request.
  std::pair<std::optional<std::string>, std::optional<std::string>> last_auth() const {
    // Needs at least one recorded request, since back() on an empty list is undefined.
    auto req = server_.requests().back();
    return {req.header("x-api-key"), req.header("anthropic-workspace-id")};
  }
  // A failed ASSERT here leaves only this helper, not the test that called it.
  void save_key(std::string_view key) {
    auto view = save_anthropic_key(*store_, dir_.path(), key);
    ASSERT_TRUE(view) << view.error().outer();
  }

  TempDir dir_;
  ScopedEnv env_;
  HttpServer server_;
  // Shared with the store's secrets, so a test can look at what saving really stored.
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
  std::unique_ptr<settings::Store> store_;
};

TEST_F(ModelCommands, AnthropicListsIdsWithStringIds) {
  env_.set("ANTHROPIC_API_KEY", "env-key");
  server_.push(HttpServer::Response::of(200, kModels));
  EXPECT_EQ(anthropic_models(*store_), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(last_auth().first, "env-key");
}

// Where the key comes from: a blank variable with nothing stored is no key and sends nothing;
// a saved key (trimmed) wins over the variable; saving blanks removes it and the variable
// counts again. A stored workspace id hides the variable; with neither, no header.
TEST_F(ModelCommands, AnthropicKeyResolution) {
  env_.set("ANTHROPIC_API_KEY", "  \t ");
  EXPECT_EQ(anthropic_models(*store_),
            std::unexpected(std::string("Add an Anthropic API key first.")));
  EXPECT_TRUE(server_.requests().empty());

  env_.set("ANTHROPIC_API_KEY", "env-key");
  save_key("  saved-key \n");
  EXPECT_EQ(keyring_->stored, "saved-key");
  server_.push(HttpServer::Response::of(200, kModels));
  // Asserted, not just expected: had nothing been sent, last_auth would read an older request or
  // none.
  ASSERT_TRUE(anthropic_models(*store_));
  EXPECT_EQ(last_auth(),
            std::pair(std::optional<std::string>("saved-key"), std::optional<std::string>()));

  save_key("   ");
  EXPECT_EQ(keyring_->stored, std::nullopt);
  env_.set("ANTHROPIC_WORKSPACE_ID", "env-ws");
  server_.push(HttpServer::Response::of(200, kModels));
  ASSERT_TRUE(anthropic_models(*store_));
  EXPECT_EQ(last_auth(),
            std::pair(std::optional<std::string>("env-key"), std::optional<std::string>("env-ws")));

  // The variable still holds env-ws, so stored-ws in the header shows both that the setting wins
  // and that its padding is trimmed.
  ASSERT_TRUE(
      store_->update([](settings::Settings& s) { s.anthropic_workspace_id = " stored-ws "; }));
  server_.push(HttpServer::Response::of(200, kModels));
  ASSERT_TRUE(anthropic_models(*store_));
  EXPECT_EQ(last_auth().second, "stored-ws");
}

// Failures reply the whole chain, and never the key.
TEST_F(ModelCommands, AnthropicFailuresReplyTheChain) {
  const std::string key = "sk-command-5ecret";
  save_key(key);
  testing::StderrCapture err;
  server_.push(HttpServer::Response::of(
      401,
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})"));
  EXPECT_EQ(anthropic_models(*store_),
            std::unexpected(std::string("Claude API: invalid x-api-key")));
  anthropic::test_set_api_base("http://127.0.0.1:1");
  auto down = anthropic_models(*store_);
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().starts_with("Couldn't reach the Anthropic API. Are you online?: "))
      << down.error();
  // The prefix checked above is 51 characters long, so a size over 52 means at least two
  // characters of the cause follow it.
  EXPECT_GT(down.error().size(), 52u);
  EXPECT_EQ(down.error().find(key), std::string::npos);
  EXPECT_EQ(err.text().find(key), std::string::npos);
}

TEST_F(ModelCommands, OllamaListsTheConfiguredServer) {
  server_.push(HttpServer::Response::of(
      200, R"({"models":[{"name":"b"},{"size":1},{"name":"a"},{"name":"B"}]})"));
  // The added slash exercises the address clean-up that comes before the endpoint's path is
  // appended.
  ASSERT_TRUE(store_->update([&](settings::Settings& s) { s.ollama_url = server_.url() + "/"; }));
  EXPECT_EQ(ollama_models(*store_), (std::vector<std::string>{"B", "a", "b"}));

  ASSERT_TRUE(store_->update([](settings::Settings& s) { s.ollama_url = "http://127.0.0.1:1"; }));
  auto down = ollama_models(*store_);
  ASSERT_FALSE(down);
  EXPECT_TRUE(
      down.error().starts_with("Couldn't reach Ollama at http://127.0.0.1:1. Is it running?: "))
      << down.error();
}

// Without `ollama_url` the list comes from the local server's standard port.
TEST_F(ModelCommands, OllamaDefaultsToTheLocalServer) {
  // The default address cannot be redirected from here, so the test server has to take that very
  // port.
  HttpServer local(11434);
  // Other suites may knock on the same port meanwhile; each request takes a copy.
  for (int i = 0; i < 4; ++i)
    local.push(HttpServer::Response::of(200, R"({"models":[{"name":"llama3:8b"}]})"));
  EXPECT_EQ(ollama_models(*store_), std::vector<std::string>{"llama3:8b"});
  EXPECT_EQ(local.requests().back().target, "/api/tags");
}

}  // namespace
}  // namespace quorvane::app
