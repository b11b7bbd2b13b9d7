#include "app/backend/dictation/dictation_commands.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include "app/backend/commands/testing/command_fixture.h"
#include "app/backend/dictation/testing/fixtures.h"

namespace quorvane::app {
namespace {

using json = nlohmann::json;
using dictation::testing::HttpServer;
using dictation::testing::ScopedEnv;

class DictationCommands : public testing::CommandFixture {
 protected:
  ScopedEnv no_model_{"QUORVANE_WHISPER_MODEL", std::nullopt};
};

// Without a model: the status says so, start is refused with the model's absence before any
// thread starts, and stop replies null however often it comes.
TEST_F(DictationCommands, WithoutAModel) {
  auto status = call("dictation_status");
  ASSERT_EQ(status.kind, desk::Reply::Kind::Json) << status.error;
  EXPECT_EQ(status.json.dump(),
            R"({"available":true,"reason":null,"model_installed":false,"model_bytes":190098681})");
  EXPECT_EQ(error_of("dictation_start", json{{"events", {{"__channel", 3}}}}),
            "the speech model isn't downloaded yet");
  EXPECT_EQ(call("dictation_stop").json, nullptr);
  EXPECT_EQ(call("dictation_stop").json, nullptr);
  EXPECT_EQ(error_of("dictation_start", json::object()),
            "invalid args `events` for command `dictation_start`: command dictation_start missing "
            "required key events");
  EXPECT_TRUE(host_->channel_messages().empty());
}

// The download's progress reaches the page's channel as [received, total] pairs, the last one
// whole, and the reply is null.
TEST_F(DictationCommands, DownloadReportsOnTheProgressChannel) {
  const std::string model = dictation::testing::read_file(dictation::testing::fixture("tiny-model.bin"));
  HttpServer server;
  server.route("/ggerganov/whisper.cpp/resolve/main/ggml-small.en-q5_1.bin", {.body = model});
  ScopedEnv hub("HF_ENDPOINT", server.url(""));
  auto reply = call("dictation_download", json{{"progress", {{"__channel", 5}}}});
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
  EXPECT_EQ(reply.json, nullptr);
  const auto messages = host_->channel_messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().channel, 5u);
  EXPECT_EQ(std::get<json>(messages.back().message), json::array({model.size(), model.size()}));
  EXPECT_EQ(call("dictation_status").json["model_installed"], true);
  // Let the warm-up that the download started finish its load before the state goes.
  auto& d = state_->dictation();
  while (d.test_model_cache()->test_load_count() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(dictation::load_model(*d.test_model_cache(), d.model_path()).has_value());
}

// Session events reach the page with "kind" first and then their fields in order.
TEST_F(DictationCommands, EventsKeepTheirKeyOrderOnTheWire) {
  desk::Channel events(*host_, 7, host_->page_generation());
  using dictation::Event;
  for (const Event& e : {Event::text("done so far", "and now"), Event::level(0.25f),
                         Event::error("it broke"), Event::end()})
    ASSERT_TRUE(dictation::send_event(events, e));
  std::vector<std::string> wire;
  for (const auto& m : host_->channel_messages())
    if (m.channel == 7) wire.push_back(std::get<nlohmann::ordered_json>(m.message).dump());
  EXPECT_EQ(wire, (std::vector<std::string>{
                      R"({"kind":"text","committed":"done so far","partial":"and now"})",
                      R"({"kind":"level","value":0.25})",
                      R"({"kind":"error","message":"it broke"})", R"({"kind":"end"})"}));
}

// A failed download and a start without a microphone are refused with the whole chain.
TEST_F(DictationCommands, ErrorsCarryTheirCauses) {
  ScopedEnv hub("HF_ENDPOINT", "http://127.0.0.1:1");
  const std::string download = error_of("dictation_download", json{{"progress", {{"__channel", 5}}}});
  EXPECT_TRUE(download.starts_with("couldn't reach the model server: ")) << download;
  EXPECT_GT(download.size(), std::string("couldn't reach the model server: ").size());

  // No sound card and no sound server: the default device cannot be opened.
  dictation::testing::TempDir sound;
  ScopedEnv home("HOME", sound.path().string());
  ScopedEnv runtime("XDG_RUNTIME_DIR", sound.path().string());
  ScopedEnv server("PULSE_SERVER", std::nullopt);
  snd_config_update_free_global();
  ScopedEnv model("QUORVANE_WHISPER_MODEL", dictation::testing::fixture("tiny-model.bin").string());
  EXPECT_EQ(error_of("dictation_start", json{{"events", {{"__channel", 3}}}}), "no microphone found");
}

}  // namespace
}  // namespace quorvane::app
