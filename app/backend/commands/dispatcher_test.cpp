#include "app/backend/commands/dispatcher.h"

#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "app/backend/commands/testing/command_fixture.h"

namespace quorvane::app::commands {
namespace {

using nlohmann::json;

class DispatcherTest : public testing::CommandFixture {};

// The table holds the 60 commands in registration order; exactly these eleven run as tasks.
TEST(CommandTable, NamesInOrderAndTheTasks) {
  const std::vector<std::string_view> names = {
      "cortex_info", "tree", "read_note", "save_note", "create_note", "rename_to_title",
      "delete_note", "create_folder", "rename_note", "rename_folder", "delete_folder",
      "move_path", "undo_move", "trash_list", "trash_restore", "trash_delete", "trash_empty",
      "reveal_path", "search", "ask", "chats_list", "chat_load", "chat_save", "chat_delete",
      "prefs_load", "prefs_save", "answer_cancel", "ollama_models", "anthropic_models",
      "save_anthropic_key", "save_answer", "graph", "import_asset", "read_asset", "open_asset",
      "tags", "facts_due", "terminal_open", "terminal_write", "terminal_resize",
      "terminal_close", "terminal_shell", "settings", "save_settings", "pick_folder",
      "switch_cortex", "forget_cortex", "save_user_name", "obsidian_vaults", "reveal_cortex",
      "connect_claude_code", "dictation_status", "search_model_download", "index_status",
      "dictation_download", "dictation_start", "dictation_stop", "update_install",
      "update_download", "update_check"};
  const std::set<std::string_view> tasks = {
      "ask", "ollama_models", "anthropic_models", "pick_folder", "switch_cortex",
      "connect_claude_code", "search_model_download", "dictation_download", "dictation_start",
      "update_download", "update_check"};
  const auto& table = command_table();
  ASSERT_EQ(table.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(table[i].name, names[i]) << i;
    EXPECT_EQ(table[i].runs == Runs::Task, tasks.contains(names[i])) << names[i];
  }
}

// A name is matched whole, byte for byte: no case folding, trimming or aliasing.
TEST_F(DispatcherTest, NamesThatAreNotInTheTableAreNotFound) {
  for (std::string name : {"Save_note", "save_note ", "save-note", "", "save"}) {
    EXPECT_EQ(error_of(name), "Command " + name + " not found");
  }
}

// Every command answers exactly once, whatever it is sent (here: nothing at all).
TEST_F(DispatcherTest, EveryCommandAnswersOnce) {
  testing::ScopedEnv env;
  env.set("PATH", (dir_ / "no-programs").string());  // reveal_cortex must not open anything
  env.set("ANTHROPIC_API_KEY", std::nullopt);  // anthropic_models must not send a real key
  for (const auto& row : command_table()) {
    auto reply = call(std::string(row.name));
    if (reply.kind == desk::Reply::Kind::Error) {
      EXPECT_EQ(reply.error.find("not found"), std::string::npos) << row.name;
    }
  }
}

// Arguments are read left to right and the first that fails names the call's rejection;
// the body does not run then.
TEST_F(DispatcherTest, ArgumentRejections) {
  struct Case {
    std::string name;
    json payload;
    std::string expected;  // the whole text, or its start when it ends in "…"
  };
  const std::vector<Case> cases = {
      {"save_note", json::object(),
       "invalid args `path` for command `save_note`: command save_note missing required key path"},
      {"save_note", {{"path", "a.md"}},
       "invalid args `content` for command `save_note`: command save_note missing required key "
       "content"},
      {"save_note", json::array(),
       "invalid args `path` for command `save_note`: command save_note missing required key path"},
      {"read_note", {{"path", nullptr}}, "invalid args `path` for command `read_note`: invalid type: null, expected a string"},
      {"undo_move", {{"id", -1}}, "invalid args `id` for command `undo_move`: …"},
      {"undo_move", {{"id", 1.5}}, "invalid args `id` for command `undo_move`: …"},
      {"undo_move", {{"id", "1"}}, "invalid args `id` for command `undo_move`: …"},
      {"terminal_resize", {{"id", 1}, {"cols", 65536}, {"rows", 24}},
       "invalid args `cols` for command `terminal_resize`: …"},
      {"create_note", {{"dir", ""}, {"title", "t"}, {"body", 3}},
       "invalid args `body` for command `create_note`: …"},
      {"search", {{"query", "q"}, {"k", -3}}, "invalid args `k` for command `search`: …"},
      {"ask", {{"question", "q"}, {"history", json::array()}, {"resume", nullptr}},
       "invalid args `events` for command `ask`: command ask missing required key events"},
      {"ask", {{"question", "q"}, {"history", {{{"question", "a"}}}}, {"events", {{"__channel", 1}}}},
       "invalid args `history` for command `ask`: missing field `answer`"},
      {"ask", {{"question", "q"}, {"history", json::array()}, {"events", 5}},
       "invalid args `events` for command `ask`: …"},
      {"save_answer",
       {{"question", "q"}, {"answer", "a"}, {"sources", {"x", 1}}, {"session", nullptr}},
       "invalid args `sources` for command `save_answer`: …"},
      {"save_answer",
       {{"question", "q"}, {"answer", "a"}, {"sources", json::array()}, {"session", {"a", "b"}}},
       "invalid args `session` for command `save_answer`: invalid length 2, expected struct "
       "Session with 3 elements"},
      {"connect_claude_code", {{"remove", "yes"}}, "invalid args `remove` for command `connect_claude_code`: …"},
      {"save_settings", {{"general", 1}}, "invalid args `general` for command `save_settings`: …"},
  };
  for (const auto& c : cases) {
    std::string got = error_of(c.name, c.payload);
    if (c.expected.ends_with("…")) {
      std::string start = c.expected.substr(0, c.expected.size() - std::string("…").size());
      EXPECT_TRUE(got.starts_with(start)) << c.name << " " << c.payload << ": " << got;
      EXPECT_FALSE(got.ends_with("missing required key")) << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name << " " << c.payload;
    }
  }
}

// Values that fit their kinds reach the body: the largest unsigned 64-bit id, a null or
// absent optional, extra keys.
TEST_F(DispatcherTest, ValuesThatFitReachTheBody) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::vector<std::pair<std::string, json>> cases = {
      {"undo_move", {{"id", max}}},
      {"create_note", {{"dir", ""}, {"title", "t"}, {"body", nullptr}}},
      {"create_note", {{"dir", ""}, {"title", "t"}}},
      {"search", {{"query", "q"}, {"k", nullptr}}},
      {"search", {{"query", "q"}, {"k", max}}},
      {"save_note", {{"path", "a.md"}, {"content", ""}, {"title", "extra"}}},
      {"terminal_resize", {{"id", 4294967295u}, {"cols", 65535}, {"rows", 0}}},
      {"save_answer",
       {{"question", "q"}, {"answer", "a"}, {"sources", json::array()},
        {"session", {{"agent", "Claude Code"}, {"id", "s"}, {"resume", nullptr}}}}},
  };
  for (const auto& [name, payload] : cases) {
    std::string got = error_of(name, payload);
    EXPECT_FALSE(got.starts_with("invalid args")) << name << " " << payload << ": " << got;
  }
}

// A raw-bytes payload is refused by every command that reads keys, and accepted by those that
// read none.
TEST_F(DispatcherTest, BytesPayload) {
  desk::Bytes bytes{1, 2, 3};
  EXPECT_EQ(error_of("read_note", bytes),
            "invalid args `path` for command `read_note`: command read_note expected a value for "
            "key path but the IPC call used a bytes payload");
  EXPECT_FALSE(error_of("tree", bytes).starts_with("invalid args"));
  auto info = call("cortex_info", bytes);
  ASSERT_EQ(info.kind, desk::Reply::Kind::Json) << info.error;
  EXPECT_EQ(info.json["root"], root().string());
}

// A command without arguments takes any payload; records are written in their key order.
TEST_F(DispatcherTest, RepliesKeepTheirKeyOrder) {
  auto info = call("cortex_info", json{{"anything", 1}});
  ASSERT_EQ(info.kind, desk::Reply::Kind::Json);
  EXPECT_EQ(info.json.dump().substr(0, 9), R"({"root":")");
  EXPECT_EQ(info.json.size(), 2u);
  EXPECT_TRUE(info.json.contains("today"));

  auto view = call("settings");
  ASSERT_EQ(view.kind, desk::Reply::Kind::Json);
  EXPECT_EQ(view.json.begin().key(), "cortex");
  EXPECT_EQ(view.json["cortex"], root().string());
  EXPECT_EQ(view.json.size(), 19u);
}

// connect_claude_code runs the memory server's setup (here a stand-in found on PATH) with the
// open cortex or --remove, and replies its trimmed output or rejects with its error text.
TEST_F(DispatcherTest, ConnectClaudeCode) {
  quorvane::testing::TempDir bin;
  testing::write_file(bin / "quorvane-mcp",
                      "#!/bin/sh\n[ \"$3\" = --remove ] && { echo ' Error: nope ' >&2; exit 1; }\n"
                      "echo \"  $*  \"\n");
  std::filesystem::permissions(bin / "quorvane-mcp", std::filesystem::perms(0755));
  quorvane::testing::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  auto connected = call("connect_claude_code", json{{"remove", false}});
  ASSERT_EQ(connected.kind, desk::Reply::Kind::Json) << connected.error;
  EXPECT_EQ(connected.json, "setup claude-code --cortex " + root().string());
  EXPECT_EQ(error_of("connect_claude_code", json{{"remove", true}}), "Error: nope");
}

// answer_cancel moves the answer generation on by one and replies null.
TEST_F(DispatcherTest, AnswerCancel) {
  auto reply = call("answer_cancel");
  EXPECT_EQ(reply.kind, desk::Reply::Kind::Json);
  EXPECT_TRUE(reply.json.is_null());
  EXPECT_EQ(state_->answer_generation().load(), 1u);
}

// The settings commands reply the view, and a failed store write only its outermost message.
TEST_F(DispatcherTest, SettingsCommands) {
  auto saved = call("save_user_name", json{{"name", "  Ada \n"}});
  ASSERT_EQ(saved.kind, desk::Reply::Kind::Json) << saved.error;
  EXPECT_EQ(saved.json["user_name"], "Ada");
  auto general = call("save_settings", json{{"general", {{"ollama_model", " m "}, {"answer_provider", "ollama"}}}});
  ASSERT_EQ(general.kind, desk::Reply::Kind::Json) << general.error;
  EXPECT_EQ(general.json["ollama_model"], "m");
  auto shell = call("terminal_shell");
  ASSERT_EQ(shell.kind, desk::Reply::Kind::Json);
  EXPECT_EQ(shell.json.begin().key(), "program");

  // The config folder becomes a file: the write fails.
  auto config = *host_->app_config_dir();
  std::filesystem::remove_all(config);
  testing::write_file(config, "not a folder");
  std::string failed = error_of("save_user_name", json{{"name", "Bo"}});
  EXPECT_FALSE(failed.starts_with("<json")) << failed;
  EXPECT_EQ(failed.find(": "), std::string::npos) << failed;
}

}  // namespace
}  // namespace quorvane::app::commands
