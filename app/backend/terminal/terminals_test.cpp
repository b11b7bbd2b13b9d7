#include "app/backend/terminal/terminals.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/backend/settings/testing/fixtures.h"

namespace quorvane::app::terminal {
namespace {

using namespace std::chrono_literals;
using testing::FakeKeyring;
using testing::FakeSecrets;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using Clock = std::chrono::steady_clock;

// What a session sent the page, in order: output chunks and, last, the exit value.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::string output;
  std::size_t chunks = 0;
  bool exited = false;
  std::optional<std::uint32_t> code;
  bool chunk_after_exit = false;

  OutputSink output_sink() {
    return [this](std::span<const std::uint8_t> bytes) {
      std::lock_guard lock(mutex);
      if (exited) chunk_after_exit = true;
      EXPECT_GE(bytes.size(), 1u);
      EXPECT_LE(bytes.size(), 16384u);
      output.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      ++chunks;
      changed.notify_all();
      return true;
    };
  }
  ExitSink exit_sink() {
    return [this](std::optional<std::uint32_t> c) {
      std::lock_guard lock(mutex);
      exited = true;
      code = c;
      changed.notify_all();
    };
  }
  bool wait_for_output(std::string_view text, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return output.find(text) != std::string::npos; });
  }
  bool wait_exit(std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return exited; });
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return output;
  }
};

// Waits until a process whose command line is `command` (arguments joined by spaces) is the
// foreground job of its terminal, so closing cannot race with the shell starting it.
bool wait_foreground(std::string_view command) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string cmdline = read_file(entry.path() / "cmdline");
      std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
      if (cmdline != std::string(command) + " ") continue;
      // After "(comm) ": state, ppid, pgrp, session, tty_nr, tpgid.
      std::string stat = read_file(entry.path() / "stat");
      std::istringstream fields(stat.substr(stat.rfind(')') + 2));
      std::string state;
      long ppid, pgrp, session, tty, tpgid;
      if (fields >> state >> ppid >> pgrp >> session >> tty >> tpgid && pgrp == tpgid) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class TerminalsTest : public ::testing::Test {
 protected:
  TerminalsTest() {
    env_.set("HOME", home_.path().string()).set("QUORVANE_SHELL", std::nullopt);
    store_ = settings::Store::load(home_ / "config", std::make_unique<FakeSecrets>(keyring_));
  }
  ~TerminalsTest() override {
    // Sessions' threads use the recorders; end every shell and wait for the reports.
    terminals_.close_all();
    for (auto& r : recorders_) EXPECT_TRUE(r->wait_exit());
  }
  void set(std::optional<std::string> shell, std::optional<std::string> agent = {}) {
    ASSERT_TRUE(store_->update([&](settings::Settings& s) {
      s.shell = shell;
      s.agent_command = agent;
    }));
  }
  Recorder& recorder() { return *recorders_.emplace_back(std::make_unique<Recorder>()); }
  AppResult<Opened> open(Recorder& r, const std::filesystem::path& root,
                         std::optional<std::string> run = {}, std::uint16_t cols = 80,
                         std::uint16_t rows = 24) {
    return terminal_open(terminals_, *store_, root, cols, rows, std::move(run), r.output_sink(),
                         r.exit_sink());
  }

  TempDir home_;
  ScopedEnv env_;
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
  std::unique_ptr<settings::Store> store_;
  std::vector<std::unique_ptr<Recorder>> recorders_;
  Terminals terminals_;
};

// Every shell the machine has starts as an interactive login shell and runs what is typed:
// sh and dash refuse "--login", so the login is asked for by the "-" before their name.
TEST_F(TerminalsTest, EveryInstalledShellRunsTypedCommands) {
  int tried = 0;
  for (const char* program : {"/bin/sh", "/bin/dash", "/bin/bash", "/bin/zsh", "/usr/bin/zsh",
                              "/usr/bin/fish", "/bin/fish"}) {
    if (!std::filesystem::is_regular_file(program)) continue;
    SCOPED_TRACE(program);
    ++tried;
    set(program);
    auto& r = recorder();
    auto opened = open(r, home_.path());
    ASSERT_TRUE(opened) << opened.error().outer();
    EXPECT_EQ(opened->shell.args, std::vector<std::string>{"-i"});
    // Only a shell that ran the line prints "typed-42"; the echo of the typing shows "%s".
    ASSERT_TRUE(terminals_.write(opened->id, "printf 'typed-%s\\n' 42\n"));
    EXPECT_TRUE(r.wait_for_output("typed-42")) << r.text();
    const std::string name = std::filesystem::path(program).filename().string();
    if (name != "fish") {
      ASSERT_TRUE(terminals_.write(opened->id, "printf 'name:%s.\\n' \"$0\"\n"));
      EXPECT_TRUE(r.wait_for_output("name:-" + name + ".")) << r.text();
    }
    ASSERT_TRUE(terminals_.write(opened->id, "exit 0\n"));
    ASSERT_TRUE(r.wait_exit()) << r.text();
    EXPECT_EQ(r.code, 0u) << r.text();
  }
  EXPECT_GE(tried, 2);
}

// Sessions get ids from 1 on, never reused; a 0×0 request opens a 1×1 terminal; the shell runs
// in the cortex folder with the terminal variables; the exit code follows the last chunk.
TEST_F(TerminalsTest, OpenWriteResizeAndExit) {
  set("/bin/bash");
  auto& a = recorder();
  auto& b = recorder();
  auto first = open(a, home_.path(), std::nullopt, 0, 0);
  ASSERT_TRUE(first) << first.error().outer();
  EXPECT_EQ(to_json(*first).dump(),
            R"({"id":1,"shell":{"program":"/bin/bash","args":["-i"],"name":"bash"}})");
  auto second = open(b, home_.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, 2u);

  // Echoed input stays unexpanded, so only the commands' own output matches.
  ASSERT_TRUE(terminals_.write(1,
                               "echo \"size=$(stty size) pwd=$(pwd)\"; echo \"$TERM:"
                               "$TERM_PROGRAM:$COLORTERM:$CHERE_INVOKING\"\n"));
  const std::string want =
      "size=1 1 pwd=" + home_.path().string() + "\r\nxterm-256color:Quorvane:truecolor:1\r\n";
  EXPECT_TRUE(a.wait_for_output(want)) << a.text();

  ASSERT_TRUE(terminals_.resize(1, 100, 0));
  ASSERT_TRUE(terminals_.write(1, "echo \"size=$(stty size)\"\n"));
  EXPECT_TRUE(a.wait_for_output("size=1 100\r\n")) << a.text();

  ASSERT_TRUE(terminals_.write(1, "echo bye; exit 3\n"));
  ASSERT_TRUE(a.wait_exit());
  EXPECT_EQ(a.code, 3u);
  EXPECT_FALSE(a.chunk_after_exit);
  EXPECT_NE(a.text().find("bye\r\n"), std::string::npos);
  auto closed = terminals_.write(1, "x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().outer(), "terminal 1 is closed");

  ASSERT_TRUE(terminals_.write(2, "exit 0\n"));
  ASSERT_TRUE(b.wait_exit());
  EXPECT_EQ(b.code, 0u);

  // Unknown ids: resize and close do nothing; a write names the id.
  EXPECT_TRUE(terminals_.resize(42, 10, 10));
  terminals_.close(42);
  auto unknown = terminals_.write(42, "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().outer(), "terminal 42 is closed");

  auto& c = recorder();
  auto third = open(c, home_.path());
  ASSERT_TRUE(third);
  EXPECT_EQ(third->id, 3u);
}

// A shell that cannot be started registers nothing and uses no id.
TEST_F(TerminalsTest, SpawnFailureUsesNoId) {
  set("/nonexistent/shell");
  auto& a = recorder();
  auto failed = open(a, home_.path());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outer(),
            "failed to spawn /nonexistent/shell: No such file or directory");
  recorders_.clear();  // it never reports anything

  set("/bin/bash");
  auto& b = recorder();
  auto opened = open(b, home_ / "missing-folder");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().outer().find("No such file or directory"), std::string::npos);
  recorders_.clear();

  auto& c = recorder();
  auto ok = open(c, home_.path());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id, 1u);
}

// Closing ends every shell, each reporting its own exit; writes then fail.
TEST_F(TerminalsTest, CloseAllEndsEverySession) {
  set("/bin/bash");
  auto& a = recorder();
  auto& b = recorder();
  ASSERT_TRUE(open(a, home_.path()));
  ASSERT_TRUE(open(b, home_.path()));
  ASSERT_TRUE(terminals_.write(2, "sleep 30.125\n"));
  ASSERT_TRUE(wait_foreground("sleep 30.125"));
  ASSERT_TRUE(terminals_.write(1, "echo ready-$((1+1))\n"));
  ASSERT_TRUE(a.wait_for_output("ready-2")) << a.text();
  terminals_.close_all();
  ASSERT_TRUE(a.wait_exit());
  ASSERT_TRUE(b.wait_exit());
  EXPECT_EQ(a.code, 128u + SIGKILL);
  EXPECT_EQ(b.code, 128u + SIGKILL);
  EXPECT_FALSE(terminals_.write(1, "x"));
}

// Whether a process still runs: it exists and is not a zombie.
bool runs(long pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Closing a terminal ends the shell's background jobs too, and the exit is reported without
// waiting for them; a job that ignores hangups is left running.
TEST_F(TerminalsTest, CloseEndsTheShellsJobs) {
  set("/bin/bash");
  auto& a = recorder();
  ASSERT_TRUE(open(a, home_.path()));
  ASSERT_TRUE(terminals_.write(
      1, "sleep 30.5 & echo bg=$!; nohup sleep 30.875 >/dev/null 2>&1 </dev/null & "
         "echo kept=$!\n"));
  auto pid_after = [&](const std::string& tag) {
    const std::string text = a.text();
    for (auto at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
      const auto digits = text.substr(at + tag.size());
      if (!digits.empty() && std::isdigit(static_cast<unsigned char>(digits[0])))
        return std::stol(digits);
    }
    return 0L;
  };
  // Wait until all three numbers are printed.
  const auto deadline = Clock::now() + 10s;
  while (pid_after("kept=") == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  const long background = pid_after("bg="), kept = pid_after("kept=");
  ASSERT_GT(background, 0) << a.text();
  ASSERT_GT(kept, 0) << a.text();
  // Close once each job runs its program (no longer a shell between fork and exec).
  auto is_sleep = [](long pid) {
    return read_file("/proc/" + std::to_string(pid) + "/stat").find("(sleep)") != std::string::npos;
  };
  while (!(is_sleep(background) && is_sleep(kept)) && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(is_sleep(background) && is_sleep(kept));
  terminals_.close(1);
  ASSERT_TRUE(a.wait_exit(5s));
  EXPECT_EQ(a.code, 128u + SIGKILL);
  const auto gone_by = Clock::now() + 2s;
  while (runs(background) && Clock::now() < gone_by) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(runs(background));
  EXPECT_TRUE(runs(kept));
  ::kill(static_cast<pid_t>(kept), SIGKILL);
}

// A megabyte written to a shell that reads nothing (it sleeps) is queued: the write returns at
// once, and the bytes reach the program in order once it reads.
TEST_F(TerminalsTest, LargeWriteQueuesInsteadOfBlocking) {
  set("/bin/bash");
  auto& a = recorder();
  ASSERT_TRUE(open(a, home_.path()));
  ASSERT_TRUE(terminals_.write(1, "sleep 3; cat > big.txt\n"));
  std::string data;
  for (int i = 0; data.size() < (1u << 20); ++i)
    data += fmt::format("line {:06} of the pasted text, in order\n", i);
  const auto before = Clock::now();
  ASSERT_TRUE(terminals_.write(1, data));
  ASSERT_TRUE(terminals_.write(1, "\x04"));
  EXPECT_LT(Clock::now() - before, 2s);

  const auto target = home_ / "big.txt";
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline &&
         (!std::filesystem::exists(target) || std::filesystem::file_size(target) < data.size()))
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(read_file(target) == data, true);
  ASSERT_TRUE(terminals_.write(1, "echo done-$((40+2))\n"));
  EXPECT_TRUE(a.wait_for_output("done-42"));
}

// The start command: "claude" becomes the trimmed agent command; anything else is typed as it
// is; blank commands type nothing. A program that prints nothing gets it after 5 s. The
// "shell" here records exactly what the terminal receives.
TEST_F(TerminalsTest, StartCommandTypedAfterFiveSecondsOfSilence) {
  const auto recorder_script = home_ / "rec";
  write_file(recorder_script, "#!/bin/sh\nstty raw -echo\nexec cat > typed\n");
  std::filesystem::permissions(recorder_script, std::filesystem::perms::owner_all);
  struct Case {
    std::optional<std::string> run, agent;
    std::string typed;
  } cases[] = {
      {"claude", "  my-agent --fast  ", "my-agent --fast\r"},
      {"claude", std::nullopt, "claude\r"},
      {"claude", "   ", "claude\r"},
      {"Claude", "my-agent", "Claude\r"},
      {" claude", "my-agent", " claude\r"},
      {std::nullopt, "my-agent", ""},
      {"", "my-agent", ""},
      {"   ", "my-agent", ""},
  };
  std::vector<Clock::time_point> opened_at;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    set(recorder_script.string(), cases[i].agent);
    const auto root = home_ / std::to_string(i);
    std::filesystem::create_directories(root);
    opened_at.push_back(Clock::now());
    ASSERT_TRUE(open(recorder(), root, cases[i].run));
  }
  // Watch every recording until each expected text has arrived (or long past its time), and
  // note when it first showed.
  std::vector<std::optional<Clock::time_point>> typed_at(std::size(cases));
  const auto deadline = opened_at.back() + 15s;
  auto all_typed = [&] {
    for (std::size_t i = 0; i < std::size(cases); ++i)
      if (!cases[i].typed.empty() && !typed_at[i]) return false;
    return true;
  };
  while (!all_typed() && Clock::now() < deadline) {
    for (std::size_t i = 0; i < std::size(cases); ++i)
      if (!typed_at[i] && !read_file(home_ / std::to_string(i) / "typed").empty())
        typed_at[i] = Clock::now();
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_until(std::max(Clock::now(), opened_at.back() + 6s));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_file(home_ / std::to_string(i) / "typed"), cases[i].typed);
    if (typed_at[i]) {
      EXPECT_GE(*typed_at[i] - opened_at[i], 5s);
    }
  }
}

// A shell that prints a prompt gets the command once the prompt has been quiet for 150 ms,
// long before the 5 s fallback. Here the shell is dash found through SHELL ("-l").
TEST_F(TerminalsTest, StartCommandTypedAfterPromptGoesQuiet) {
  env_.set("SHELL", "/bin/dash");
  set(std::nullopt);
  auto& a = recorder();
  const auto opened_at = Clock::now();
  auto opened = open(a, home_.path(), "echo typed-$((6*7))");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->shell.args, std::vector<std::string>{"-l"});
  ASSERT_TRUE(a.wait_for_output("typed-42\r\n", 5s)) << a.text();
  EXPECT_LT(Clock::now() - opened_at, 4s);
}

}  // namespace
}  // namespace quorvane::app::terminal
