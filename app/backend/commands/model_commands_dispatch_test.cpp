// The model-list and key commands through the dispatcher, against loopback servers.
#include <gtest/gtest.h>

#include "app/backend/commands/testing/command_fixture.h"
#include "app/backend/providers/internal/test_hooks.h"
#include "app/backend/providers/testing/provider_fixtures.h"

namespace quorvane::app::commands {
namespace {

using nlohmann::json;
using testing::HttpServer;

// Points the Anthropic and Ollama commands at a loopback server that answers with queued
// responses, so each test pushes a response before the call that consumes it. The tests then check
// the reply, the requests the server received and the key held by the keyring.
class ModelCommandsDispatch : public testing::CommandFixture {
 protected:
  // Both variables are cleared so that a key set on the developer's machine can't change the
  // results.
  ModelCommandsDispatch() {
    anthropic::test_set_api_base(server_.url());
    env_.set("ANTHROPIC_API_KEY", std::nullopt).set("ANTHROPIC_WORKSPACE_ID", std::nullopt);
  }
  // The base address outlives the fixture but server_ does not, so it is reset before the server
  // goes.
  ~ModelCommandsDispatch() override { anthropic::test_set_api_base(""); }

  HttpServer server_;
  testing::ScopedEnv env_;
};

// The lists reply JSON arrays of texts; failures reject the call with the whole chain.
TEST_F(ModelCommandsDispatch, ModelListsReplyArraysOrTheWholeChain) {
  ASSERT_TRUE(state_->settings_store().update([&](settings::Settings& s) { s.ollama_url = server_.url(); }));
  server_.push(HttpServer::Response::of(200, R"({"models":[{"name":"b"},{"name":"a"},{"name":"B"}]})"));
  auto ollama = call("ollama_models");
  ASSERT_EQ(ollama.kind, desk::Reply::Kind::Json) << ollama.error;
  // The names come back in byte order, capitals first: b, a, B becomes B, a, b.
  EXPECT_EQ(ollama.json, json::parse(R"(["B","a","b"])"));

  EXPECT_EQ(error_of("anthropic_models"), "Add an Anthropic API key first.");
  // Still the one Ollama request: without a key the command fails before sending anything.
  EXPECT_EQ(server_.requests().size(), 1u);

  env_.set("ANTHROPIC_API_KEY", "sk-env");
  // Entries with no id, or with a number as id, are skipped without failing the list.
  server_.push(HttpServer::Response::of(200, R"({"data":[{"id":"a"},{},{"id":7},{"id":"b"}]})"));
  auto anthropic = call("anthropic_models");
  ASSERT_EQ(anthropic.kind, desk::Reply::Kind::Json) << anthropic.error;
  EXPECT_EQ(anthropic.json, json::parse(R"(["a","b"])"));

  ASSERT_TRUE(state_->settings_store().update([](settings::Settings& s) { s.ollama_url = "http://127.0.0.1:1"; }));
  EXPECT_TRUE(error_of("ollama_models").starts_with("Couldn't reach Ollama at http://127.0.0.1:1. Is it running?: "));
  anthropic::test_set_api_base("http://127.0.0.1:1");
  std::string down = error_of("anthropic_models");
  EXPECT_TRUE(down.starts_with("Couldn't reach the Anthropic API. Are you online?: ")) << down;
  // The prefix takes 51 characters, so a length above 52 shows that a cause follows it.
  EXPECT_GT(down.size(), 52u);
}

// Saving a key replies the settings view with the key's source and never the key; blanks
// remove it and the environment's key shows again.
TEST_F(ModelCommandsDispatch, SaveAnthropicKeyRepliesTheView) {
  env_.set("ANTHROPIC_API_KEY", "sk-env");
  auto saved = call("save_anthropic_key", json{{"key", "  sk-saved-5ecret  "}});
  ASSERT_EQ(saved.kind, desk::Reply::Kind::Json) << saved.error;
  EXPECT_EQ(saved.json["anthropic_key"], "settings");
  EXPECT_EQ(saved.json.dump().find("sk-saved-5ecret"), std::string::npos);
  // The spaces around the key are trimmed before it is stored.
  EXPECT_EQ(keyring_->stored, "sk-saved-5ecret");

  server_.push(HttpServer::Response::of(200, R"({"data":[]})"));
  ASSERT_EQ(call("anthropic_models").kind, desk::Reply::Kind::Json);
  // The saved key wins over sk-env, which is still set.
  EXPECT_EQ(server_.requests().back().header("x-api-key"), "sk-saved-5ecret");

  auto removed = call("save_anthropic_key", json{{"key", " "}});
  ASSERT_EQ(removed.kind, desk::Reply::Kind::Json);
  EXPECT_EQ(removed.json["anthropic_key"], "env");
  EXPECT_EQ(keyring_->stored, std::nullopt);

  // A missing key is an error, unlike a blank one, which removes the stored key.
  EXPECT_TRUE(error_of("save_anthropic_key", json::object()).starts_with("invalid args `key`"));
}

}  // namespace
}  // namespace quorvane::app::commands
