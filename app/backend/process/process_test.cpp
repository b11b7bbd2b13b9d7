#include "app/backend/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "core/util/testing/scratch.h"

namespace quorvane::app::process {
namespace {

using quorvane::testing::TempDir;

Command sh(std::string script) { return Command{"sh", {"-c", std::move(script)}}; }

// Both output streams are read together: a child that writes far more than a pipe holds to
// standard error before anything to standard output still finishes, and input is fed while
// output is read.
TEST(ProcessRun, CapturesBothStreamsWithoutDeadlock) {
  const std::string big(300 * 1024, 'x');
  auto out = run(sh("head -c 300000 /dev/zero | tr '\\0' e >&2; cat; exit 3"), big);
  ASSERT_TRUE(out) << out.error().outer();
  EXPECT_EQ(out->err.size(), 300000u);
  EXPECT_EQ(out->out, big);
  EXPECT_EQ(out->status.code, 3);
  EXPECT_FALSE(out->status.success());
}

// The working folder, the environment set on top, default signal handling and no descriptor
// of ours reach the child.
TEST(ProcessRun, ChildStartsClean) {
  TempDir dir;
  // Descriptors this test process inherited without close-on-exec pass on as they are.
  std::string inherited;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    if (fd > 2 && ::fcntl(fd, F_GETFD) >= 0 && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC))
      inherited += " " + std::to_string(fd);
  }
  Command c =
      sh("pwd; echo \"$QV_A\"; ls /proc/self/fd | sort -n | tr '\\n' ' '; echo; "
         "grep -E '^(SigIgn|SigBlk)' /proc/self/status | cut -f2");
  c.cwd = dir.path();
  c.env = {{"QV_A", "one"}, {"QV_A", "two"}};
  // Ignore SIGPIPE and block SIGUSR1 here: the child must not inherit either.
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);
  auto out = run(c);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::signal(SIGPIPE, old_pipe);
  ASSERT_TRUE(out) << out.error().outer();
  std::istringstream lines(out->out);
  std::string cwd, var, fds, blocked, ignored;
  std::getline(lines, cwd);
  std::getline(lines, var);
  std::getline(lines, fds);
  std::getline(lines, blocked);
  std::getline(lines, ignored);
  EXPECT_EQ(cwd, dir.path().string());
  EXPECT_EQ(var, "two");
  // Beyond 0 to 2 and what we inherited ourselves, the child holds only the one descriptor
  // ls opens for its listing.
  std::set<std::string> extra;
  for (std::istringstream in(fds); in >> var;) extra.insert(var);
  for (std::istringstream in(inherited); in >> var;) extra.erase(var);
  for (const char* standard : {"0", "1", "2"}) EXPECT_EQ(extra.erase(standard), 1u) << standard;
  EXPECT_EQ(extra.size(), 1u) << fds;
  EXPECT_EQ(std::stoull(blocked, nullptr, 16) & (1ull << (SIGUSR1 - 1)), 0u);
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(ProcessRun, StatusesAndFailures) {
  auto killed = run(sh("kill -9 $$"));
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->status.signal, 9);
  EXPECT_EQ(killed->status.shell_code(), 137);
  EXPECT_EQ(killed->status.describe(), "signal: 9 (SIGKILL)");

  auto missing = run(Command{"quorvane-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().outer(),
            "failed to spawn quorvane-no-such-program: No such file or directory");

  TempDir dir;
  Command c{"true"};
  c.cwd = dir / "gone";
  EXPECT_FALSE(run(c));
}

// A child whose handle goes without a wait is killed and reaped.
TEST(ProcessSpawn, DroppedChildIsReaped) {
  pid_t pid;
  {
    auto child = spawn(Command{"sleep", {"30"}});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

// Whether a process still runs: it exists and is not a zombie waiting for its parent.
bool runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

// Waits up to 2 s for the process to stop running.
bool ends_soon(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (runs(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The process id a shell printed as its first line.
pid_t first_line_pid(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line.empty() ? -1 : std::stoi(line);
}

// A child that leads its own group takes what it started with it, whether it is killed, ends
// by itself or is dropped; a child of our group leaves its own children alone.
TEST(ProcessGroup, WhatTheChildStartedEndsWithIt) {
  const std::string script = "sleep 300 & echo $!; ";
  enum class End { Kill, Exit, Drop };
  for (End end : {End::Kill, End::Exit, End::Drop}) {
    Command c = sh(script + (end == End::Exit ? "exit 0" : "wait"));
    c.out = Stdio::Pipe;
    c.group = Group::Own;
    auto child = spawn(c);
    ASSERT_TRUE(child) << child.error().outer();
    const pid_t helper = first_line_pid(child->stdout_fd());
    ASSERT_GT(helper, 0);
    EXPECT_EQ(::getpgid(helper), child->pid());
    if (end == End::Kill) {
      child->kill();
      auto status = child->wait();
      ASSERT_TRUE(status);
      EXPECT_EQ(status->signal, SIGKILL);
    } else if (end == End::Exit) {
      auto status = child->wait();
      ASSERT_TRUE(status);
      EXPECT_EQ(status->code, 0);
    } else {
      *child = spawn(Command{"true"}).value();
    }
    EXPECT_TRUE(ends_soon(helper)) << static_cast<int>(end);
  }

  Command ours = sh(script + "exit 0");
  ours.out = Stdio::Pipe;
  auto child = spawn(ours);
  ASSERT_TRUE(child);
  const pid_t helper = first_line_pid(child->stdout_fd());
  ASSERT_TRUE(child->wait());
  EXPECT_TRUE(runs(helper));
  ::kill(helper, SIGKILL);
}

}  // namespace
}  // namespace quorvane::app::process
