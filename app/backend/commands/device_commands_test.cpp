// The terminal and update rows of the command table, through the dispatcher: arguments,
// channels, replies and the states they reach.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/backend/commands/testing/command_fixture.h"
#include "app/backend/update/updates.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class DeviceCommandsTest : public testing::CommandFixture {
 protected:
  DeviceCommandsTest() {
    // A login shell reads the profile of HOME: keep the machine's own out of the tests.
    env_.set("HOME", home().string());
    EXPECT_TRUE(
        state_->settings_store().update([](settings::Settings& s) { s.shell = "/bin/bash"; }));
  }
  // Sessions' threads send through the host: every shell must have reported before it goes.
  ~DeviceCommandsTest() override {
    state_->terminals().close_all();
    std::size_t opened = 0;
    for (const auto& r : host_->replies())
      if (r.name == "terminal_open" && r.reply.kind == desk::Reply::Kind::Json) ++opened;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t exits = 0;
      for (const auto& m : host_->channel_messages())
        if (m.channel == kExit || m.channel == kSecondExit) ++exits;
      if (exits >= opened) break;
      std::this_thread::sleep_for(20ms);
    }
  }

  testing::ScopedEnv env_;
  static constexpr desk::ChannelId kOutput = 11, kExit = 12, kSecondExit = 13;

  json open_args() const {
    return json{{"cols", 0},
                {"rows", 0},
                {"run", nullptr},
                {"output", {{"__channel", kOutput}}},
                {"exit", {{"__channel", kExit}}}};
  }
  // Everything the session wrote on the output channel so far.
  std::string output() const {
    std::string out;
    for (const auto& m : host_->channel_messages())
      if (m.channel == kOutput)
        if (auto* bytes = std::get_if<desk::Bytes>(&m.message))
          out.append(bytes->begin(), bytes->end());
    return out;
  }
  // Waits until a message on `channel` satisfies `pred`; its index among all messages.
  std::optional<std::size_t> wait_for_message(
      desk::ChannelId channel, const std::function<bool(const desk::Payload&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto messages = host_->channel_messages();
      for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].channel == channel && pred(messages[i].message)) return i;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
};

// A session opened through the table runs in the open cortex, streams raw bytes, and sends
// its exit code after its last chunk; afterwards writes are refused with the id.
TEST_F(DeviceCommandsTest, TerminalRows) {
  auto opened = call("terminal_open", open_args());
  ASSERT_EQ(opened.kind, desk::Reply::Kind::Json) << opened.error;
  EXPECT_EQ(opened.json.dump(),
            R"({"id":1,"shell":{"program":"/bin/bash","args":["-i"],"name":"bash"}})");
  // Readline reads the terminal's size and writes it back as it gets ready for input: a resize
  // landing in between would be undone. The shell's first output comes after that.
  ASSERT_TRUE(wait_for_message(kOutput, [](const desk::Payload&) { return true; }));
  auto resized = call("terminal_resize", json{{"id", 1}, {"cols", 90}, {"rows", 30}});
  EXPECT_EQ(resized.kind, desk::Reply::Kind::Json) << resized.error;
  EXPECT_TRUE(resized.json.is_null());
  EXPECT_TRUE(call("terminal_write",
                   json{{"id", 1}, {"data", "echo \"at=$(pwd) size=$(stty size)\"; exit 3\n"}})
                  .json.is_null());
  auto exit_at = wait_for_message(kExit, [](const desk::Payload& p) {
    auto* j = std::get_if<nlohmann::json>(&p);
    return j != nullptr && *j == 3;
  });
  ASSERT_TRUE(exit_at);
  EXPECT_NE(output().find("at=" + root().string() + " size=30 90\r\n"), std::string::npos)
      << output();
  auto messages = host_->channel_messages();
  for (std::size_t i = *exit_at; i < messages.size(); ++i) EXPECT_NE(messages[i].channel, kOutput);

  EXPECT_EQ(error_of("terminal_write", json{{"id", 1}, {"data", "x"}}), "terminal 1 is closed");
  EXPECT_EQ(error_of("terminal_write", json{{"id", 42}, {"data", "x"}}), "terminal 42 is closed");
  EXPECT_TRUE(call("terminal_close", json{{"id", 42}}).json.is_null());
  EXPECT_TRUE(call("terminal_resize", json{{"id", 42}, {"cols", 1}, {"rows", 1}}).json.is_null());
}

// Switching the cortex ends every shell, and each reports its exit on its own channel.
TEST_F(DeviceCommandsTest, SwitchingTheCortexEndsEveryShell) {
  ASSERT_EQ(call("terminal_open", open_args()).kind, desk::Reply::Kind::Json);
  json second = open_args();
  second["exit"]["__channel"] = kSecondExit;
  ASSERT_EQ(call("terminal_open", second).kind, desk::Reply::Kind::Json);
  auto other = dir_ / "other";
  std::filesystem::create_directories(other);
  ASSERT_EQ(call("switch_cortex", json{{"path", other.string()}}).kind, desk::Reply::Kind::Json);
  for (desk::ChannelId channel : {kExit, kSecondExit})
    EXPECT_TRUE(wait_for_message(channel, [](const desk::Payload& p) {
      auto* j = std::get_if<nlohmann::json>(&p);
      return j != nullptr && *j == 128 + SIGKILL;
    })) << channel;
  EXPECT_EQ(error_of("terminal_write", json{{"id", 2}, {"data", "x"}}), "terminal 2 is closed");
}

// The update rows reach the registered facility and state; without them the call is refused.
TEST_F(DeviceCommandsTest, UpdateRows) {
  EXPECT_EQ(error_of("update_check", json{{"channel", "stable"}}),
            "state not managed for field `updater`");
  auto facility = std::make_shared<update::Facility>(update::Facility::from_app());
  facility->config.endpoints = {"http://127.0.0.1:1/latest.json"};
  facility->config.pubkey = "a key";
  host_->state().manage(facility);
  host_->state().manage(std::make_shared<update::Updates>());
  EXPECT_EQ(error_of("update_check", json{{"channel", "stable"}}),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(error_of("update_download", json{{"onProgress", {{"__channel", 5}}}}),
            "No update to download");
  EXPECT_EQ(error_of("update_install"), "The update hasn't downloaded yet");
  EXPECT_FALSE(host_->restart_requested());
}

}  // namespace
}  // namespace quorvane::app
