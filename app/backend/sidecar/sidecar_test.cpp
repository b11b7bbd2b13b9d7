#include "app/backend/sidecar/sidecar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/backend/claude_code/testing/fake_claude.h"
#include "app/backend/process/process.h"
#include "core/util/testing/scratch.h"

namespace quorvane::app::sidecar {
namespace {

namespace fs = std::filesystem;
using app::testing::fake_claude_runs;
using app::testing::read_file;
using app::testing::write_file;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// Hook words come in three spellings: bare, double-quoted with \" inside, and shell
// single-quoted; an open quote or an empty bare word is no word.
TEST(ShellWord, ReadsTheThreeForms) {
  struct Case {
    std::string_view text;
    std::optional<Word> want;
  };
  const Case cases[] = {
      {R"("")", Word{"", ""}},
      {R"("a\"b" rest)", Word{"a\"b", " rest"}},
      {R"("C:\bin\q" x)", Word{R"(C:\bin\q)", " x"}},
      {R"('it'\''s dir' x)", Word{"it's dir", " x"}},
      {"'' x", Word{"", " x"}},
      {"'/a b'/c d", Word{"/a b/c", " d"}},
      {"/usr/bin/quorvane-mcp hook", Word{"/usr/bin/quorvane-mcp", " hook"}},
      {"quorvane-mcp", Word{"quorvane-mcp", ""}},
      {R"("open)", std::nullopt},
      {"'open", std::nullopt},
      {"'it'\\''s", std::nullopt},
      {"\"", std::nullopt},
      {"", std::nullopt},
      {" x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_word(c.text), c.want) << c.text;
}

TEST(SameBinary, ReadsBackslashesAsSlashes) {
  EXPECT_TRUE(same_binary(R"(\data\bin\quorvane-mcp-0.3.1)", "/data/bin/quorvane-mcp-0.3.1"));
  EXPECT_TRUE(same_binary("/data/bin", R"(\data\bin)"));
  EXPECT_FALSE(same_binary("/data/bin/", "/data/bin"));
}

// The probe copied beside a shipped program of our own: a script that says which file ran
// and with which words, or fails when told to.
constexpr std::string_view kShipped =
    "#!/bin/sh\n"
    "if [ -n \"$SHIPPED_FAIL\" ]; then printf '  %s \\n' \"$SHIPPED_FAIL\" >&2; exit 1; fi\n"
    "echo \"ran $0 with $*\"\n";

class Placement : public ::testing::Test {
 protected:
  Placement()
      : config_("CLAUDE_CONFIG_DIR", (dir_ / "claude").string()),
        fail_("SHIPPED_FAIL", std::nullopt) {
    fs::create_directories(dir_ / "app");
    fs::create_directories(dir_ / "claude");
    fs::copy_file(QUORVANE_SIDECAR_PROBE, probe());
    fs::permissions(probe(), fs::perms(0755));
  }

  fs::path probe() const { return dir_ / "app" / "sidecar_probe"; }
  fs::path shipped() const { return dir_ / "app" / "quorvane-mcp"; }
  fs::path bin() const { return dir_ / "data" / "bin"; }
  fs::path placed() const { return bin() / "quorvane-mcp-0.3.1"; }
  void ship(std::string_view text = kShipped) { write_file(shipped(), text, fs::perms(0750)); }

  process::Output run_probe(std::vector<std::string> words) {
    auto out = process::run(process::Command{probe().string(), std::move(words)});
    EXPECT_TRUE(out) << out.error().outer();
    EXPECT_TRUE(out && out->status.success()) << (out ? out->err : "");
    return out ? *out : process::Output{};
  }

  static void set_mtime(const fs::path& path, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  TempDir dir_;
  ScopedEnv config_, fail_;
};

// A successful placement copies contents and permission bits, records the copy, and removes
// leftovers and other versions, but neither the copy nor a file named exactly quorvane-mcp.
TEST_F(Placement, CopiesRecordsAndDeletesOlderCopies) {
  ship();
  write_file(bin() / "quorvane-mcp-0.3.1.partial", "half");
  write_file(bin() / "quorvane-mcp-0.2.0", "old");
  write_file(bin() / "quorvane-mcp", "keep");
  write_file(bin() / "notes.txt", "keep");

  auto out = run_probe({"install", bin().string()});
  EXPECT_EQ(out.out, "installed: " + placed().string() + "\n");
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(read_file(placed()), kShipped);
  EXPECT_EQ(fs::status(placed()).permissions(), fs::perms(0750));
  EXPECT_FALSE(fs::exists(bin() / "quorvane-mcp-0.3.1.partial"));
  EXPECT_FALSE(fs::exists(bin() / "quorvane-mcp-0.2.0"));
  EXPECT_EQ(read_file(bin() / "quorvane-mcp"), "keep");
  EXPECT_TRUE(fs::exists(bin() / "notes.txt"));
}

// A copy is made only when the placed one differs in size or is older than the shipped one.
TEST_F(Placement, CopiesOnlyWhatDiffersOrIsOlder) {
  ship();
  const std::string same_size(kShipped.size(), '#');
  struct Case {
    std::string name;
    std::string placed_text;
    time_t placed_mtime;
    bool replaced;
  };
  const Case cases[] = {
      {"same size, newer", same_size, 2'000'000'000, false},
      {"same size, same time", same_size, 1'500'000'000, false},
      {"same size, older", same_size, 1'000'000'000, true},
      {"other size, newer", "#!/bin/sh\n", 2'000'000'000, true},
  };
  for (const auto& c : cases) {
    set_mtime(shipped(), 1'500'000'000);
    write_file(placed(), c.placed_text);
    set_mtime(placed(), c.placed_mtime);
    auto out = run_probe({"install", bin().string()});
    EXPECT_EQ(out.out, "installed: " + placed().string() + "\n") << c.name;
    EXPECT_EQ(read_file(placed()), c.replaced ? std::string(kShipped) : c.placed_text) << c.name;
  }
}

// When the copy fails nothing is recorded or deleted, and the connect command runs the
// shipped program; after a placement it runs the copy. Either way it passes the cortex, or
// --remove alone.
TEST_F(Placement, ConnectRunsTheCopyOrTheShippedProgram) {
  ship();
  write_file(dir_ / "data" / "bin", "a file where the folder should be");
  const std::string root = (dir_ / "my cortex").string();

  auto failed = run_probe({"connect", bin().string(), root});
  EXPECT_EQ(failed.out, "installed: none\nreply: ran " + shipped().string() +
                            " with setup claude-code --cortex " + root + "\n");
  EXPECT_TRUE(failed.err.starts_with("quorvane: couldn't copy quorvane-mcp to " +
                                     placed().string() + ": "))
      << failed.err;
  EXPECT_EQ(read_file(dir_ / "data" / "bin"), "a file where the folder should be");

  fs::remove(dir_ / "data" / "bin");
  auto placed_run = run_probe({"connect", bin().string(), root, "--remove"});
  EXPECT_EQ(placed_run.out, "installed: " + placed().string() + "\nreply: ran " +
                                placed().string() + " with setup claude-code --remove\n");
  EXPECT_EQ(placed_run.err, "");
}

// A setup that fails is rejected with its trimmed standard error; a program that cannot be
// found at all tells the user where to put it.
TEST_F(Placement, ConnectRejections) {
  ship();
  {
    ScopedEnv fail("SHIPPED_FAIL", "Error: /x is not a folder");
    auto out = run_probe({"connect", bin().string(), "/x"});
    EXPECT_EQ(out.out, "installed: " + placed().string() +
                           "\nrejected: Error: /x is not a folder\n");
  }
  fs::remove(shipped());
  fs::remove_all(bin());
  ScopedEnv path("PATH", "/usr/bin:/bin");
  auto out = run_probe({"connect", bin().string(), "/x"});
  EXPECT_EQ(out.out,
            "installed: none\nrejected: Couldn't run quorvane-mcp (No such file or directory). "
            "Put it on your PATH or next to the app.\n");
  EXPECT_FALSE(fs::exists(bin()));
}

// A settings file that is not JSON is reported by the repair thread that placement starts.
TEST_F(Placement, UnreadableHookSettingsAreReported) {
  ship();
  write_file(dir_ / "claude" / "settings.json", "{\"hooks\": ");
  auto out = run_probe({"install", bin().string()});
  EXPECT_TRUE(out.err.starts_with("quorvane: couldn't reconnect Claude Code: parse error at line 1"))
      << out.err;
}

// The repair against the real memory server's setup: hooks it wrote are read back, and the
// fake `claude` and the settings file show which program the hook runs afterwards.
class Repair : public ::testing::Test {
 protected:
  Repair()
      : config_("CLAUDE_CONFIG_DIR", (dir_ / "claude").string()),
        home_("HOME", (dir_ / "home").string()),
        path_("PATH", (dir_ / "fakebin").string() + ":/usr/bin:/bin"),
        log_("FAKE_CLAUDE_LOG", (dir_ / "claude.log").string()),
        embeddings_("QUORVANE_EMBEDDINGS", "off") {
    for (const char* sub : {"claude", "home", "fakebin", "app", "data/bin"})
      fs::create_directories(dir_ / sub);
    app::testing::install_fake_claude(dir_ / "fakebin");
    // The shipped program and the placed copy are the real memory server under both names.
    link_program(shipped());
    link_program(installed());
  }

  static void link_program(const fs::path& to) {
    std::error_code ec;
    fs::create_hard_link(QUORVANE_MCP_PROGRAM, to, ec);
    if (ec) fs::copy_file(QUORVANE_MCP_PROGRAM, to);
  }

  fs::path shipped() const { return dir_ / "app" / "quorvane-mcp"; }
  fs::path bin() const { return dir_ / "data" / "bin"; }
  fs::path installed() const { return bin() / "quorvane-mcp-0.3.1"; }
  std::vector<fs::path> stale() const { return {bin(), shipped()}; }
  fs::path settings() const { return dir_ / "claude" / "settings.json"; }

  // Connects Claude Code through `program`, as an earlier start would have.
  void connect_with(const fs::path& program, const fs::path& cortex) {
    auto out = process::run(
        process::Command{program.string(), {"setup", "claude-code", "--cortex", cortex.string()}});
    ASSERT_TRUE(out && out->status.success()) << (out ? out->err : out.error().outer());
    fs::remove(dir_ / "claude.log");
  }

  std::string start_hook() const {
    auto doc = nlohmann::json::parse(read_file(settings()));
    return doc["hooks"]["SessionStart"][0]["hooks"][0]["command"];
  }

  // The words the setup passed to `claude mcp add`, or empty when nothing was run.
  std::vector<std::string> registered() const {
    for (const auto& run : fake_claude_runs(dir_ / "claude.log"))
      if (run["argv"][1] == "add") return run["argv"];
    return {};
  }

  std::vector<std::string> add_words(const fs::path& program, const fs::path& cortex) const {
    return {"mcp", "add", "quorvane", "--scope", "user", "--", program.string(),
            "--cortex", cortex.string(), "--agent", "claude-code"};
  }

  TempDir dir_;
  ScopedEnv config_, home_, path_, log_, embeddings_;
};

// Hooks written for cortex folders with a space, a single quote and a double quote run the
// shipped program; the repair reads each back and reconnects through the placed copy with the
// hook's own folder.
TEST_F(Repair, HookOfTheShippedProgramIsRepairedWithItsOwnCortex) {
  for (std::string name : {"with space", "it's", "say \"hi\""}) {
    const fs::path cortex = dir_ / name;
    fs::create_directories(cortex);
    connect_with(shipped(), cortex);
    ASSERT_NE(start_hook().find(" hook session-start --cortex "), std::string::npos);

    auto repaired = reconnect_claude_code(installed(), stale());
    ASSERT_TRUE(repaired) << repaired.error().whole();
    EXPECT_EQ(registered(), add_words(installed(), cortex)) << name;
    auto word = shell_word(start_hook());
    ASSERT_TRUE(word) << start_hook();
    EXPECT_EQ(word->word, installed().string());

    // Now the hook runs the placed copy: nothing more to do.
    fs::remove(dir_ / "claude.log");
    ASSERT_TRUE(reconnect_claude_code(installed(), stale()));
    EXPECT_EQ(registered(), std::vector<std::string>{}) << name;
  }
}

// Which hook programs are repaired: files in the bin folder and programs that are gone are;
// the placed copy (even spelled with backslashes) and an existing program elsewhere are not.
// Only the first session-start hook of ours counts.
TEST_F(Repair, DecidesByTheFirstHookOfOurs) {
  const fs::path cortex = dir_ / "cortex";
  fs::create_directories(cortex);
  write_file(dir_ / "elsewhere" / "quorvane-mcp", "#!/bin/sh\n", fs::perms(0755));
  auto hook = [&](const std::string& program) {
    return program + " hook session-start --cortex " + cortex.string() + " --agent claude-code";
  };
  std::string backslashed = installed().string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    std::string name;
    std::vector<std::string> commands;
    bool repaired;
  };
  const Case cases[] = {
      {"older copy in bin", {hook((bin() / "quorvane-mcp-0.2.0").string())}, true},
      {"gone", {hook((dir_ / "gone" / "quorvane-mcp").string())}, true},
      {"placed copy", {hook("\"" + backslashed + "\"")}, false},
      {"existing elsewhere", {hook((dir_ / "elsewhere" / "quorvane-mcp").string())}, false},
      {"first of ours decides",
       {(shipped().string() + " hook stop"), hook("/usr/bin/other-tool"),
        hook((dir_ / "elsewhere" / "quorvane-mcp").string()), hook(shipped().string())},
       false},
      {"open quote skipped", {hook("\"" + shipped().string()), hook(shipped().string())}, true},
  };
  for (const auto& c : cases) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& command : c.commands)
      entries.push_back({{"type", "command"}, {"command", command}});
    write_file(settings(), nlohmann::json{{"hooks", {{"SessionStart", {{{"hooks", entries}}}}}}}
                               .dump());
    fs::remove(dir_ / "claude.log");
    auto repaired = reconnect_claude_code(installed(), stale());
    ASSERT_TRUE(repaired) << c.name << ": " << repaired.error().whole();
    EXPECT_EQ(registered(),
              c.repaired ? add_words(installed(), cortex) : std::vector<std::string>{})
        << c.name;
  }
}

// Without a placed copy the connect command runs the memory server found on PATH; its report
// comes back trimmed, and Claude Code is registered for the cortex, or unregistered.
TEST_F(Repair, ConnectReportsTheRealSetup) {
  link_program(dir_ / "fakebin" / "quorvane-mcp");
  const fs::path cortex = dir_ / "my cortex";
  fs::create_directories(cortex);
  auto connected = connect_claude_code(cortex, false);
  ASSERT_TRUE(connected) << connected.error();
  EXPECT_TRUE(connected->starts_with("Connected Claude Code (user scope) to " + cortex.string() +
                                     "\n"))
      << *connected;
  EXPECT_TRUE(connected->ends_with("Start a new Claude Code session to use it.")) << *connected;
  EXPECT_EQ(registered(), add_words(dir_ / "fakebin" / "quorvane-mcp", cortex));

  auto removed = connect_claude_code(cortex, true);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, "Disconnected Claude Code (user scope) from Quorvane.");
}

// Nothing to read is no error; a setup that cannot start or fails is.
TEST_F(Repair, Failures) {
  EXPECT_TRUE(reconnect_claude_code(installed(), stale()));  // no settings file
  write_file(settings(), "[1, 2]");
  EXPECT_TRUE(reconnect_claude_code(installed(), stale()));

  const fs::path missing_cortex = dir_ / "no such cortex";
  write_file(settings(), nlohmann::json{{"hooks",
                                         {{"SessionStart",
                                           {{{"hooks",
                                              {{{"command", shipped().string() +
                                                                " hook session-start --cortex '" +
                                                                missing_cortex.string() + "'"}}}}}}}}}}
                             .dump());
  auto failed = reconnect_claude_code(installed(), stale());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().whole(), "Error: " + missing_cortex.string() + " is not a folder");

  auto not_started = reconnect_claude_code(dir_ / "nowhere" / "quorvane-mcp-0.3.1", stale());
  ASSERT_FALSE(not_started);
  EXPECT_EQ(not_started.error().whole(), "No such file or directory");
}

}  // namespace
}  // namespace quorvane::app::sidecar
