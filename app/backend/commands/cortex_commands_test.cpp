#include "app/backend/commands/cortex_commands.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/backend/commands/testing/command_fixture.h"
#include "app/backend/settings/settings_json.h"
#include "core/cortex/cortex.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

class CortexCommandsTest : public testing::CommandFixture {
 protected:
  std::filesystem::path make_folder(const std::string& name) {
    auto p = dir_ / name;
    std::filesystem::create_directories(p);
    return p;
  }
  settings::Settings saved_settings() {
    auto s = settings::read_settings(read_file(*host_->app_config_dir() / "settings.json"));
    EXPECT_TRUE(s) << s.error();
    return s ? *s : settings::Settings{};
  }
};

// The children of this process that have ended but were not waited for.
int defunct_children() {
  int count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state == 'Z')
      ++count;
  }
  closedir(proc);
  return count;
}

bool no_defunct_child_within(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (defunct_children() > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A path wrapped in blanks and line ends opens that folder; the reply is its canonical root,
// `root` before `today`, and the settings record it as current and first recent cortex.
TEST_F(CortexCommandsTest, SwitchTrimsAndRepliesTheCanonicalRoot) {
  auto other = make_folder("other");
  auto reply = call("switch_cortex", json{{"path", " " + other.string() + "\n\u2003"}});
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
  EXPECT_EQ(reply.json.dump().substr(0, 9), R"({"root":")");
  EXPECT_EQ(reply.json["root"], other.string());
  EXPECT_TRUE(std::filesystem::is_directory(other / ".quorvane"));
  EXPECT_EQ(call("cortex_info").json["root"], other.string());
  auto s = saved_settings();
  EXPECT_EQ(s.cortex, other.string());
  ASSERT_FALSE(s.recent_cortexes.empty());
  EXPECT_EQ(s.recent_cortexes[0], other.string());
}

// Paths that name no folder are refused with the trimmed path, and nothing changes.
TEST_F(CortexCommandsTest, SwitchRefusesWhatIsNoFolder) {
  auto file = dir_ / "file.md";
  write_file(file, "x");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", " isn't a folder."},
      {" \n\t", " isn't a folder."},
      {file.string(), file.string() + " isn't a folder."},
      {" " + (dir_ / "missing").string(), (dir_ / "missing").string() + " isn't a folder."},
  };
  auto before = root();
  for (const auto& [path, text] : cases) EXPECT_EQ(error_of("switch_cortex", json{{"path", path}}), text);
  EXPECT_EQ(root(), before);
  EXPECT_EQ(state_->answer_generation().load(), 0u);
}

// A symbolic link to a folder opens and records the link's target.
TEST_F(CortexCommandsTest, SwitchThroughALinkRecordsTheTarget) {
  auto target = make_folder("target");
  std::filesystem::create_directory_symlink(target, dir_ / "link");
  auto reply = call("switch_cortex", json{{"path", (dir_ / "link").string()}});
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
  EXPECT_EQ(reply.json["root"], target.string());
  EXPECT_EQ(saved_settings().cortex, target.string());
}

// Switching to the open cortex opens it afresh and moves the answer generation on; a command
// that took the old facade finishes on it.
TEST_F(CortexCommandsTest, SwitchToTheOpenCortexAndTheOldFacade) {
  auto old = state_->m();
  auto reply = call("switch_cortex", json{{"path", root().string()}});
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
  EXPECT_EQ(state_->answer_generation().load(), 1u);
  EXPECT_NE(state_->m(), old);
  EXPECT_EQ(old.use_count(), 1);  // the state and the old watcher have let go

  auto other = make_folder("other");
  write_file(root() / "kept.md", "# Kept\n");
  ASSERT_TRUE(call("switch_cortex", json{{"path", other.string()}}).kind == desk::Reply::Kind::Json);
  EXPECT_EQ(call("cortex_info").json["root"], other.string());
  // The old facade still answers for its own cortex.
  EXPECT_EQ(old->cortex().root(), dir_ / "home" / "Quorvane");
  EXPECT_TRUE(old->cortex().exists("kept.md"));
}

// A folder that cannot be opened as a cortex leaves the old one open and the state alone.
TEST_F(CortexCommandsTest, FailedOpenKeepsTheOldCortex) {
  auto locked = make_folder("locked");
  write_file(locked / ".quorvane", "a file where the data folder belongs");
  auto before = root();
  std::string text = error_of("switch_cortex", json{{"path", locked.string()}});
  EXPECT_TRUE(text.starts_with("io error: ")) << text;
  EXPECT_EQ(root(), before);
  EXPECT_EQ(state_->answer_generation().load(), 0u);
  EXPECT_EQ(saved_settings().cortex, before.string());
}

// Changes from outside reach the page as `cortex-changed`; hidden-only batches send nothing;
// after a switch the old cortex sends nothing.
TEST_F(CortexCommandsTest, CortexChangedEvents) {
  write_file(root() / ".quorvane" / "scratch", "x");
  std::this_thread::sleep_for(900ms);
  EXPECT_TRUE(cortex_changes().empty());

  std::filesystem::create_directory(root() / "notes");
  ASSERT_EQ(wait_for_events(1).size(), 1u);
  write_file(root() / "notes" / "a.md", "# A\n");
  auto events = wait_for_events(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].name, "cortex-changed");
  EXPECT_EQ(events[1].payload, json({"notes/a.md"}));

  auto old_root = root();
  auto other = make_folder("other");
  ASSERT_EQ(call("switch_cortex", json{{"path", other.string()}}).kind, desk::Reply::Kind::Json);
  std::size_t seen = cortex_changes().size();
  write_file(old_root / "b.md", "# B\n");
  std::this_thread::sleep_for(900ms);
  EXPECT_EQ(cortex_changes().size(), seen);
  write_file(other / "c.md", "# C\n");
  events = wait_for_events(seen + 1);
  ASSERT_EQ(events.size(), seen + 1);
  EXPECT_EQ(events.back().payload, json({"c.md"}));
}

// Two switches started together leave the open cortex, the `cortex` setting and the first
// recent cortex naming the same folder.
TEST_F(CortexCommandsTest, OverlappingSwitchesAgree) {
  for (int round = 0; round < 3; ++round) {
    auto a = make_folder("a" + std::to_string(round));
    auto b = make_folder("b" + std::to_string(round));
    commands::Dispatcher::dispatch(*host_, host_->call("switch_cortex", json{{"path", a.string()}}));
    commands::Dispatcher::dispatch(*host_, host_->call("switch_cortex", json{{"path", b.string()}}));
    host_->wait_for_tasks();
    auto open = call("cortex_info").json["root"].get<std::string>();
    auto s = saved_settings();
    EXPECT_EQ(s.cortex, open);
    ASSERT_FALSE(s.recent_cortexes.empty());
    EXPECT_EQ(s.recent_cortexes[0], open);
  }
}

// The folder dialog: its title and start folder; cancel and URLs that are no local file give
// null.
TEST_F(CortexCommandsTest, PickFolder) {
  const std::vector<std::pair<std::optional<std::string>, json>> cases = {
      {std::nullopt, nullptr},
      {"/srv/notes", "/srv/notes"},
      {"file:///srv/notes", "/srv/notes"},
      {"file://localhost/srv/my%20notes", "/srv/my notes"},
      {"file://elsewhere/x", nullptr},
      {"https://example.org/notes", nullptr},
  };
  for (const auto& [choice, expected] : cases) {
    host_->set_folder_choice(choice);
    auto reply = call("pick_folder");
    ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
    EXPECT_EQ(reply.json, expected) << choice.value_or("<cancel>");
  }
  auto requests = host_->folder_requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].title, "Choose a cortex folder");
  EXPECT_EQ(requests[0].start, root());
}

// Forgetting the open cortex drops it from the recent list but keeps it current.
TEST_F(CortexCommandsTest, ForgetTheOpenCortex) {
  auto reply = call("forget_cortex", json{{"path", root().string()}});
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
  EXPECT_EQ(reply.json["cortex"], root().string());
  EXPECT_EQ(reply.json["recent_cortexes"], json::array());
  EXPECT_EQ(saved_settings().cortex, root().string());
  EXPECT_EQ(call("cortex_info").json["root"], root().string());
}

// reveal_cortex hands the root to the desktop's opener, reaps it, and without an opener
// replies the system's text.
TEST_F(CortexCommandsTest, RevealCortex) {
  auto bin = make_folder("bin");
  auto out = dir_ / "opened";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + out.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  testing::ScopedEnv env;
  env.set("PATH", bin.string() + ":/usr/bin:/bin");
  auto reply = call("reveal_cortex");
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
  EXPECT_TRUE(reply.json.is_null());
  for (int i = 0; i < 250 && read_file(out).empty(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(out), root().string());
  EXPECT_TRUE(no_defunct_child_within(5s));

  env.set("PATH", (dir_ / "empty").string());
  EXPECT_EQ(error_of("reveal_cortex"), "No such file or directory");
  EXPECT_TRUE(no_defunct_child_within(5s));
}

// The other application's vault list: existing folders only, newest first, vaults without a
// usable time last, ties in id order.
TEST_F(CortexCommandsTest, ObsidianVaults) {
  auto list = dir_ / "config" / "obsidian" / "obsidian.json";
  auto v = [&](const std::string& name) { return make_folder("vaults/" + name).string(); };
  json vaults = {
      {"c-five", {{"path", v("five")}, {"ts", 5}}},
      {"b-none", {{"path", v("none")}}},
      {"a-nine", {{"path", v("nine")}, {"ts", 9}}},
      {"d-tie1", {{"path", v("tie1")}, {"ts", 7}}},
      {"e-tie2", {{"path", v("tie2") + "/"}, {"ts", 7}, {"open", true}}},
      {"f-frac", {{"path", v("frac")}, {"ts", 1.5}}},
      {"g-big", {{"path", v("big")}, {"ts", 9223372036854775808ull}}},
      {"h-gone", {{"path", (dir_ / "gone").string()}, {"ts", 99}}},
      {"i-nopath", {{"ts", 98}}},
      {"j-root", {{"path", "/"}, {"ts", 97}}},
      {"k-parent", {{"path", v("x") + "/.."}, {"ts", 96}}},
      {"l-num", {{"path", 5}}},
  };
  write_file(list, json{{"vaults", vaults}, {"other", 1}}.dump());
  auto reply = call("obsidian_vaults");
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
  std::vector<std::string> names;
  for (const auto& vault : reply.json) names.push_back(vault["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"nine", "tie1", "tie2", "five", "none", "frac", "big"}));
  nlohmann::ordered_json first = {{"name", "nine"}, {"path", v("nine")}, {"last_opened", 9}};
  EXPECT_EQ(reply.json[0].dump(), first.dump());
  EXPECT_EQ(reply.json[2]["path"], v("tie2") + "/");
  EXPECT_TRUE(reply.json[4]["last_opened"].is_null());
  EXPECT_TRUE(reply.json[5]["last_opened"].is_null());
  EXPECT_TRUE(reply.json[6]["last_opened"].is_null());

  for (std::string text : {"[1, 2]", "not json", R"({"vaults": []})", "{}"}) {
    write_file(list, text);
    EXPECT_EQ(call("obsidian_vaults").json, json::array()) << text;
  }
  std::filesystem::remove(list);
  EXPECT_EQ(call("obsidian_vaults").json, json::array());
}

}  // namespace
}  // namespace quorvane::app
