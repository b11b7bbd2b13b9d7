// The display-free parts of the command bridge: reply handles, channels and calls over
// FakeHost, the outbox toward the page, the framework command list and the worker pool.
#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/backend/desk/fake_host.h"
#include "app/backend/desk/internal/framework_commands.h"
#include "app/backend/desk/internal/outbox.h"
#include "app/backend/desk/pool.h"

namespace quorvane::desk {
namespace {

using nlohmann::json;

// A call is answered once: later answers are ignored, and a handle dropped without an
// answer rejects the call instead of leaving the page waiting.
TEST(Responder, AnswersExactlyOnce) {
  FakeHost host;
  {
    CommandCall call = host.call("first", json::object());
    Responder copy = call.reply;
    EXPECT_TRUE(copy.json(json{{"a", 1}}));
    EXPECT_FALSE(call.reply.error("too late"));
    EXPECT_TRUE(call.reply.answered());
  }
  { CommandCall dropped = host.call("dropped", json::object()); }
  auto replies = host.replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0].reply.kind, Reply::Kind::Json);
  EXPECT_EQ(replies[0].reply.json, (json{{"a", 1}}));
  EXPECT_EQ(replies[1].reply.kind, Reply::Kind::Error);
  EXPECT_EQ(replies[1].reply.error, "the command ended without a reply");
}

// Channels named in the arguments reach the page of the call; once that page has gone,
// send() reports false and records nothing.
TEST(CommandCall, ChannelsEndWithTheirPage) {
  FakeHost host;
  CommandCall call = host.call("ask", json{{"events", {{"__channel", 7}}}});
  const json& args = std::get<json>(call.payload);
  EXPECT_FALSE(call.channel(json()).has_value());
  EXPECT_FALSE(call.channel(json{{"__channel", -1}}).has_value());
  EXPECT_FALSE(call.channel(json{{"__channel", "7"}}).has_value());
  auto channel = call.channel(args["events"]);
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->id(), 7u);
  EXPECT_TRUE(channel->send(json{{"kind", "token"}}));
  EXPECT_TRUE(channel->send(Bytes{0, 255}));
  host.reload_page();
  EXPECT_FALSE(channel->send(json{{"kind", "late"}}));
  auto messages = host.channel_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<json>(messages[0].message), (json{{"kind", "token"}}));
  EXPECT_EQ(std::get<Bytes>(messages[1].message), (Bytes{0, 255}));
}

TEST(CommandCall, HeaderLookupIgnoresCase) {
  FakeHost host;
  CommandCall call =
      host.call("import_asset", Bytes{1}, {{"Content-Type", "a"}, {"X-File-Name", "b%20c.png"}});
  EXPECT_EQ(call.header("x-file-name"), "b%20c.png");
  EXPECT_EQ(call.header("content-type"), "a");
  EXPECT_FALSE(call.header("origin").has_value());
}

TEST(Base64, Padding) {
  using internal::base64;
  EXPECT_EQ(base64({}), "");
  EXPECT_EQ(base64({'f'}), "Zg==");
  EXPECT_EQ(base64({'f', 'o'}), "Zm8=");
  EXPECT_EQ(base64({'f', 'o', 'o'}), "Zm9v");
  EXPECT_EQ(base64({0, 255, 254, 1}), "AP/+AQ==");
}

// Messages leave in queueing order as one script; only the first message since a drain asks
// for a drain; a new page drops what the old one had queued and its listeners.
TEST(Outbox, OrderGenerationsAndListeners) {
  internal::Outbox outbox;
  std::uint64_t page = outbox.generation();
  EXPECT_FALSE(outbox.emit("cortex-changed", json::array({"a.md"})));  // Nobody listens.
  EXPECT_TRUE(outbox.listen(page, "cortex-changed", 3));
  auto first = outbox.send(1, page, json{{"n", 1}});
  EXPECT_TRUE(first.delivered);
  EXPECT_TRUE(first.schedule_drain);
  EXPECT_FALSE(outbox.send(1, page, Bytes{0, 255}).schedule_drain);
  EXPECT_FALSE(outbox.emit("cortex-changed", json::array({"notes/a.md"})));
  EXPECT_EQ(outbox.take_script(),
            "window.__QUORVANE_BRIDGE_DELIVER__&&window.__QUORVANE_BRIDGE_DELIVER__("
            "[[1,\"j\",{\"n\":1}],[1,\"b\",\"AP8=\"],[3,\"j\",[\"notes/a.md\"]]]);");
  EXPECT_EQ(outbox.take_script(), std::nullopt);

  // Invalid UTF-8 is replaced rather than failing the delivery.
  EXPECT_TRUE(outbox.send(2, page, json(std::string("a\xff"))).schedule_drain);
  EXPECT_NE(outbox.take_script()->find("a\xef\xbf\xbd"), std::string::npos);

  // A record keeps the order its keys were written in.
  nlohmann::ordered_json record;
  record["kind"] = "session";
  record["agent"] = "a\xff";
  record["id"] = "i";
  record["resume"] = nullptr;
  EXPECT_TRUE(outbox.send(2, page, record).schedule_drain);
  EXPECT_EQ(outbox.take_script(),
            "window.__QUORVANE_BRIDGE_DELIVER__&&window.__QUORVANE_BRIDGE_DELIVER__("
            "[[2,\"j\",{\"kind\":\"session\",\"agent\":\"a\xef\xbf\xbd\",\"id\":\"i\",\"resume\":null}]]);");

  outbox.unlisten(page, "cortex-changed", 3);
  EXPECT_FALSE(outbox.emit("cortex-changed", json::array()));
  EXPECT_TRUE(outbox.listen(page, "cortex-changed", 4));
  outbox.send(1, page, json(1));
  std::uint64_t next = outbox.new_page();
  EXPECT_NE(next, page);
  EXPECT_EQ(outbox.take_script(), std::nullopt);
  EXPECT_FALSE(outbox.send(1, page, json(2)).delivered);
  EXPECT_FALSE(outbox.listen(page, "cortex-changed", 5));
  EXPECT_FALSE(outbox.emit("cortex-changed", json::array()));  // The old listener went too.
  EXPECT_TRUE(outbox.send(1, next, json(3)).delivered);
}

// One channel's messages from one thread keep their order among other senders.
TEST(Outbox, PerChannelOrderAcrossThreads) {
  internal::Outbox outbox;
  std::uint64_t page = outbox.generation();
  std::vector<std::jthread> senders;
  for (std::uint64_t channel = 1; channel <= 4; ++channel) {
    senders.emplace_back([&, channel] {
      for (int i = 0; i < 500; ++i) outbox.send(channel, page, json(i));
    });
  }
  senders.clear();
  std::string script = *outbox.take_script();
  auto open = script.find('(');
  json batch = json::parse(script.substr(open + 1, script.rfind(')') - open - 1));
  std::map<std::uint64_t, int> next;
  for (const auto& entry : batch) {
    int& expected = next[entry[0].get<std::uint64_t>()];
    EXPECT_EQ(entry[2].get<int>(), expected);
    ++expected;
  }
  EXPECT_EQ(next.size(), 4u);
  for (auto [channel, count] : next) EXPECT_EQ(count, 500) << channel;
}

TEST(FrameworkCommands, PermissionList) {
  using internal::classify_command;
  using internal::FrameworkCommand;
  struct Case {
    std::string_view name;
    FrameworkCommand expected;
  };
  for (auto [name, expected] : std::initializer_list<Case>{
           {"save_note", FrameworkCommand::NotFramework},
           {"Save_note", FrameworkCommand::NotFramework},
           {"plugin:app|version", FrameworkCommand::AppVersion},
           {"plugin:app|name", FrameworkCommand::AppName},
           {"plugin:app|identifier", FrameworkCommand::AppIdentifier},
           {"plugin:event|listen", FrameworkCommand::EventListen},
           {"plugin:event|unlisten", FrameworkCommand::EventUnlisten},
           {"plugin:window|start_dragging", FrameworkCommand::WindowStartDragging},
           {"plugin:window|toggle_maximize", FrameworkCommand::WindowToggleMaximize},
           {"plugin:window|is_maximized", FrameworkCommand::WindowIsMaximized},
           {"plugin:tray|new", FrameworkCommand::Unsupported},
           {"plugin:event|emit", FrameworkCommand::Unsupported},
           {"plugin:window|internal_toggle_maximize", FrameworkCommand::Unsupported},
           {"plugin:dialog|open", FrameworkCommand::NotAllowed},
           {"plugin:dialog|message", FrameworkCommand::NotAllowed},
           {"plugin:fs|read_file", FrameworkCommand::NotAllowed},
           {"plugin:updater|check", FrameworkCommand::NotAllowed},
           {"plugin:window|set_title", FrameworkCommand::NotAllowed},
           {"plugin:window|", FrameworkCommand::NotAllowed},
           {"plugin:app", FrameworkCommand::NotAllowed},
           {"plugin:App|version", FrameworkCommand::NotAllowed},
           {"plugin:app|version ", FrameworkCommand::NotAllowed},
       }) {
    EXPECT_EQ(classify_command(name), expected) << name;
  }
}

// Tasks never wait for a free worker: eight tasks blocked on a latch do not hold back a
// ninth, however many cores there are; idle workers end.
TEST(Pool, BlockedTasksDoNotDelayOthers) {
  Pool pool(64, std::chrono::milliseconds(50));
  std::latch release(1);
  std::atomic<int> blocked = 0;
  for (int i = 0; i < 8; ++i) {
    pool.submit([&] {
      ++blocked;
      release.wait();
    });
  }
  std::latch ninth(1);
  pool.submit([&] { ninth.count_down(); });
  ninth.wait();  // Would hang if the ninth waited for a blocked worker.
  EXPECT_GE(pool.workers(), 9u);
  release.count_down();
  for (int i = 0; i < 200 && pool.workers() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(pool.workers(), 0u);
  EXPECT_EQ(blocked.load(), 8);
  // A pool whose workers have ended takes work again.
  std::latch again(1);
  pool.submit([&] { again.count_down(); });
  again.wait();
}

// Past the cap, work queues for the workers there are; the destructor lets queued work
// finish.
TEST(Pool, CapQueuesAndDestructorFinishesWork) {
  std::atomic<int> ran = 0;
  {
    Pool pool(2);
    for (int i = 0; i < 20; ++i) pool.submit([&] { ++ran; });
    EXPECT_LE(pool.workers(), 2u);
  }
  EXPECT_EQ(ran.load(), 20);
}

TEST(FakeHost, FolderDialogIsScripted) {
  FakeHost host;
  EXPECT_EQ(host.pick_folder("Choose a cortex folder", "/notes"), std::nullopt);
  host.set_folder_choice("/home/u/notes");
  EXPECT_EQ(host.pick_folder("Again", ""), "/home/u/notes");
  auto requests = host.folder_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].title, "Choose a cortex folder");
  EXPECT_EQ(requests[0].start, "/notes");
}

}  // namespace
}  // namespace quorvane::desk
