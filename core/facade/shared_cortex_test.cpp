// One cortex shared with other programs: every write that reads a note first keeps what
// another program saved meanwhile, a write lock held by a live program fails writes with a
// message instead of hanging them, a read-only data folder opens for reading, and a move that
// a note keeps changing under is finished by the next open.
#include "core/facade/quorvane.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/facade/testing/temp_cortex.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempCortex;

const Caller kUser;
const Caller kAgent = std::string("tester");
const Caller kOtherAgent = std::string("other");

// Polls until the predicate holds or 60 s pass; whether it held.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The text with its "rev N" line set to rev (the line an editor changes).
std::optional<std::string> with_rev(const std::string& text, int rev) {
  const std::size_t line = text.find("\nrev ");
  if (line == std::string::npos) return std::nullopt;
  const std::size_t end = text.find('\n', line + 1);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(0, line) + fmt::format("\nrev {}", rev) + text.substr(end);
}

bool has_rev(const std::string& text, int rev) {
  return text.find(fmt::format("\nrev {}\n", rev)) != std::string::npos;
}

// The other program: its own facade on the cortex, saving the notes round robin (each from its
// text as it is now, with its "rev" line changed, as an editor does), keeping to the one this
// program works on (`focus`), until `stop` exists. It
// writes `started` after its first save, and at the end the number of its saves it found
// replaced by older text, then the last successful rev of each note (-1: unknown).
[[noreturn]] void run_saver(const fs::path& cortex, const std::vector<std::string>& notes,
                            const Caller& who, const fs::path& started, const fs::path& focus,
                            const fs::path& stop, const fs::path& out) {
  auto opened = Quorvane::open(cortex);
  if (!opened) ::_exit(2);
  Quorvane& q = **opened;
  std::vector<int> last(notes.size(), 0);
  int lost = 0;
  for (int rev = 1; !fs::exists(stop); ++rev) {
    // The note this program works on now, named in `focus`; round robin before it exists.
    std::size_t i = static_cast<std::size_t>(rev) % notes.size();
    if (std::ifstream in(focus); in && (in >> i) && i < notes.size()) {
    } else {
      i = static_cast<std::size_t>(rev) % notes.size();
    }
    auto text = q.cortex().read(notes[i]);
    if (!text) ::_exit(3);
    if (last[i] >= 0 && !has_rev(*text, last[i])) ++lost;
    const std::optional<std::string> saved = with_rev(*text, rev);
    if (!saved) ::_exit(4);
    last[i] = q.save_note(who, notes[i], *saved) ? rev : -1;
    if (rev == 1) std::ofstream(started) << "1\n";
  }
  std::ofstream file(out);
  file << lost << "\n";
  for (int l : last) file << l << "\n";
  file.close();
  ::_exit(file ? 0 : 5);
}

// One writing operation that reads its note first, run `times` times in this program while
// another program saves the notes it works on.
struct ReadingWrite {
  const char* name;
  // Makes the notes (each with a "rev 0" line) and returns their paths.
  std::function<std::vector<std::string>(TempCortex&)> setup;
  // Who the other program saves as.
  const Caller* saver;
  // The i-th run of the operation over the notes.
  std::function<Result<void>(Quorvane&, const std::vector<std::string>&, int i)> run;
  int times;
};

// Adds a "rev 0" line to each note and rescans, so the other program has a line to change.
void add_rev_lines(TempCortex& t, const std::vector<std::string>& notes) {
  for (const std::string& note : notes) t.put(note, t.get(note) + "\nrev 0\n");
  ASSERT_TRUE(t.q().rescan());
}

std::vector<std::string> decisions(TempCortex& t, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    NewDecision d;
    d.title = fmt::format("Choice {}", i);
    d.decision = "Use the first option.";
    auto made = t.q().record_decision(kAgent, d);
    EXPECT_TRUE(made) << made.error().message();
    if (made) out.push_back(made->path);
  }
  add_rev_lines(t, out);
  return out;
}

std::vector<std::string> facts(TempCortex& t, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    NewFact f;
    f.claim = fmt::format("The tide turns at hour {}.", i);
    f.source_ref = "the tide table";
    auto made = t.q().add_fact(kAgent, f);
    EXPECT_TRUE(made) << made.error().message();
    if (made) out.push_back(made->path);
  }
  add_rev_lines(t, out);
  return out;
}

Result<void> done(const Result<index::NoteSummary>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// gtest shows a row by its name rather than its bytes.
void PrintTo(const ReadingWrite& row, std::ostream* os) { *os << row.name; }

std::string row_name(const ::testing::TestParamInfo<ReadingWrite>& info) {
  return info.param.name;
}

class ReadingWrites : public ::testing::TestWithParam<ReadingWrite> {};

// No save another program completed is replaced by text computed from an older one, whichever
// operation rewrites the note.
TEST_P(ReadingWrites, KeepEverySaveOfAnotherProgram) {
  const ReadingWrite& row = GetParam();
  TempCortex t;
  t.open();
  const std::vector<std::string> notes = row.setup(t);
  ASSERT_FALSE(notes.empty());
  const fs::path started = t.dir() / ".quorvane" / "saver-started";
  const fs::path stop = t.dir() / ".quorvane" / "saver-stop";
  const fs::path out = t.dir() / ".quorvane" / "saver-out";
  const fs::path focus = t.dir() / ".quorvane" / "saver-focus";

  const pid_t saver = ::fork();
  ASSERT_GE(saver, 0);
  if (saver == 0) run_saver(t.dir(), notes, *row.saver, started, focus, stop, out);

  ASSERT_TRUE(wait_until([&] { return fs::exists(started); }));
  for (int i = 0; i < row.times; ++i) {
    // The other program turns to the note this run changes, and has saved it since.
    const std::string at = t.get(notes[static_cast<std::size_t>(i) % notes.size()]);
    {
      std::ofstream tmp(focus.string() + ".tmp");
      tmp << static_cast<std::size_t>(i) % notes.size() << "\n";
    }
    fs::rename(focus.string() + ".tmp", focus);
    ASSERT_TRUE(wait_until([&] { return t.get(notes[static_cast<std::size_t>(i) % notes.size()]) != at; }));
    Result<void> ran = row.run(t.q(), notes, i);
    EXPECT_TRUE(ran) << row.name << " run " << i << ": " << ran.error().message();
  }
  std::ofstream(stop) << "1\n";
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  std::ifstream in(out);
  int lost = -1;
  in >> lost;
  EXPECT_EQ(lost, 0) << "saves of the other program replaced by older text";
  for (const std::string& note : notes) {
    int last = -1;
    in >> last;
    if (last > 0) {
      EXPECT_TRUE(has_rev(t.get(note), last)) << note << " lost rev " << last;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    SharedCortex, ReadingWrites,
    ::testing::Values(
        ReadingWrite{"RenameNoteToItsTitle",
                     [](TempCortex& t) {
                       t.put("notes/Plan.md", "# Plan\n\nrev 0\n");
                       EXPECT_TRUE(t.q().rescan());
                       return std::vector<std::string>{"notes/Plan.md"};
                     },
                     &kUser,
                     [](Quorvane& q, const std::vector<std::string>& n, int) -> Result<void> {
                       Moved moved = QV_TRY(q.rename_note(kUser, n[0], "Plan"));
                       if (moved.path != n[0]) return std::unexpected(Error::invalid(moved.path));
                       return {};
                     },
                     40},
        ReadingWrite{"DeprecateDecision", [](TempCortex& t) { return decisions(t, 12); },
                     &kOtherAgent,
                     [](Quorvane& q, const std::vector<std::string>& n, int i) {
                       return done(q.deprecate_decision(kAgent, n[i], "no longer needed"));
                     },
                     12},
        ReadingWrite{"SupersedeDecision", [](TempCortex& t) { return decisions(t, 12); },
                     &kOtherAgent,
                     [](Quorvane& q, const std::vector<std::string>& n, int i) {
                       NewDecision d;
                       d.title = fmt::format("Better choice {}", i);
                       d.decision = "Use the second option.";
                       d.supersedes = n[i];
                       return done(q.record_decision(kAgent, d));
                     },
                     12},
        ReadingWrite{"ConfirmFact", [](TempCortex& t) { return facts(t, 2); }, &kOtherAgent,
                     [](Quorvane& q, const std::vector<std::string>& n, int i) {
                       Revalidation check;
                       check.still_true = true;
                       check.evidence = fmt::format("checked the table, look {}", i);
                       return done(q.revalidate_fact(kAgent, n[i % 2], check));
                     },
                     30},
        ReadingWrite{"CorrectFact", [](TempCortex& t) { return facts(t, 12); }, &kOtherAgent,
                     [](Quorvane& q, const std::vector<std::string>& n, int i) {
                       Revalidation check;
                       check.evidence = "the new table";
                       check.correction = fmt::format("The tide turns at half past {}.", i);
                       return done(q.revalidate_fact(kAgent, n[i], check));
                     },
                     12},
        ReadingWrite{"RetireFact", [](TempCortex& t) { return facts(t, 2); }, &kOtherAgent,
                     [](Quorvane& q, const std::vector<std::string>& n, int i) {
                       return done(q.retire_fact(kAgent, n[i % 2], "the table is gone"));
                     },
                     30},
        ReadingWrite{"AppendToMemory",
                     [](TempCortex& t) {
                       NewMemory m;
                       m.title = "Log";
                       m.content = "first entry";
                       auto made = t.q().write_memory(kAgent, m);
                       EXPECT_TRUE(made) << made.error().message();
                       std::vector<std::string> notes{made ? made->path : ""};
                       add_rev_lines(t, notes);
                       return notes;
                     },
                     &kOtherAgent,
                     [](Quorvane& q, const std::vector<std::string>& n, int i) {
                       return done(q.append_to_note(kAgent, n[0], fmt::format("entry {}", i)));
                     },
                     40}),
    row_name);

// A program of ours that holds the write lock and stays alive (hung, stopped in a debugger)
// makes a save fail with a message naming the lock, not wait for ever; once it lets go, the
// save goes through.
TEST(SharedCortex, ALiveHolderOfTheWriteLockFailsSavesWithAMessage) {
  TempCortex t;
  t.put("notes/a.md", "# A\n\nold\n");
  t.open();
  int release[2];
  int ready[2];
  ASSERT_EQ(::pipe(release), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(release[1]);
    ::close(ready[0]);
    const int fd = ::open((t.dir() / ".quorvane" / "write.lock").c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    if (::write(ready[1], "x", 1) != 1) ::_exit(3);
    char c;
    while (::read(release[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(release[0]);
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  auto blocked = t.q().save_note(kUser, "notes/a.md", "# A\n\nnew\n");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().message().find(".quorvane/write.lock"), std::string::npos)
      << blocked.error().message();
  EXPECT_NE(blocked.error().message().find("another program holds"), std::string::npos);
  EXPECT_EQ(t.get("notes/a.md"), "# A\n\nold\n");
  for (const auto& entry : fs::directory_iterator(t.dir() / "notes")) {
    EXPECT_EQ(entry.path().filename(), "a.md") << "left behind: " << entry.path();
  }

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  auto saved = t.q().save_note(kUser, "notes/a.md", "# A\n\nnew\n");
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(t.get("notes/a.md"), "# A\n\nnew\n");
}

// A cortex whose data folder sits on a read-only mount opens: reads and searches answer from
// the index it holds, and every change fails saying the data folder is read-only, with the
// notes untouched.
TEST(SharedCortex, AReadOnlyDataFolderOpensForReading) {
  TempCortex t;
  t.put("notes/tides.md", "# Tides\n\nThe harbour floods at spring tide.\n");
  t.put("memory/log.md", "# Log\n\nfirst\n");
  t.open();
  t.close();

  // The mount lives in a namespace of this test process only, so nothing outlives the test.
  if (::unshare(CLONE_NEWNS) != 0) {
    GTEST_SKIP() << "cannot make a mount namespace here: " << std::strerror(errno);
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "cannot make mounts private here: " << std::strerror(errno);
  }
  const fs::path data = t.dir() / ".quorvane";
  if (::mount(data.c_str(), data.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, data.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    GTEST_SKIP() << "mounting a read-only folder is refused here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { (void)::umount2(path.c_str(), MNT_DETACH); }  // The test's own mount.
  } unmount{data};

  auto opened = Quorvane::open(t.dir());
  ASSERT_TRUE(opened) << opened.error().message();
  Quorvane& q = **opened;

  auto note = q.get_note(kUser, "notes/tides.md");
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_EQ(note->content, "# Tides\n\nThe harbour floods at spring tide.\n");
  index::SearchQuery query;
  query.text = "harbour";
  auto hits = q.keyword_search(kUser, query);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].path, "notes/tides.md");

  const std::string why = "the cortex's data folder (.quorvane) is read-only";
  auto saved = q.save_note(kUser, "notes/tides.md", "# Tides\n\nchanged\n");
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().message().find(why), std::string::npos) << saved.error().message();
  auto appended = q.append_to_note(kAgent, "memory/log.md", "second");
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().message().find(why), std::string::npos)
      << appended.error().message();
  auto created = q.create_note_from(kUser, "notes", "New", std::nullopt);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().message().find(why), std::string::npos) << created.error().message();
  EXPECT_EQ(t.get("notes/tides.md"), "# Tides\n\nThe harbour floods at spring tide.\n");
  EXPECT_EQ(t.get("memory/log.md"), "# Log\n\nfirst\n");
  EXPECT_FALSE(t.has("notes/New.md"));
}

// Another program rewrites a note that links to a moving note faster than the move can
// rewrite it. The move says which note kept changing and keeps its journal; once the writer
// stops, the next open rewrites that note, so no link is left broken.
TEST(SharedCortex, AMoveRacingATightRewriteLeavesNoBrokenLinkAfterTheNextOpen) {
  TempCortex t;
  t.put("notes/Target.md", "# Target\n");
  t.put("notes/hub.md", "# Hub\n\n[[notes/Target]] and [t](Target.md)\n");
  fs::create_directories(t.dir() / "archive");
  t.open();
  const fs::path stop = t.dir() / ".quorvane" / "writer-stop";
  const fs::path started = t.dir() / ".quorvane" / "writer-started";

  // The writer: replaces hub.md by rename with a new text each time, always linking the note
  // at its first place, as fast as it can.
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const fs::path hub = t.dir() / "notes" / "hub.md";
    const fs::path tmp = t.dir() / "notes" / ".hub.md.writer.tmp";
    for (long n = 0; !(n % 256 == 0 && fs::exists(stop)); ++n) {
      const std::string text =
          fmt::format("# Hub\n\n[[notes/Target]] and [t](Target.md)\nedit {}\n", n);
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(2);
      if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(3);
      ::close(fd);
      if (::rename(tmp.c_str(), hub.c_str()) != 0) ::_exit(4);
      if (n == 0) std::ofstream(started) << "1\n";
    }
    ::_exit(0);
  }
  ASSERT_TRUE(wait_until([&] { return fs::exists(started); }));

  // Moved back and forth until a move meets the note changing under every attempt, with the
  // note then in archive/.
  std::string failure;
  bool in_archive = false;
  for (int attempt = 0; attempt < 200 && failure.empty(); ++attempt) {
    auto moved = in_archive ? t.q().move_path(kUser, "archive/Target.md", "notes")
                            : t.q().move_path(kUser, "notes/Target.md", "archive");
    in_archive = t.has("archive/Target.md");
    if (!moved) {
      failure = moved.error().message();
      if (!in_archive) {
        // A failure with the note back in notes/: its journal is finished by the next move.
        failure.clear();
      }
    }
  }
  std::ofstream(stop) << "1\n";
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_FALSE(failure.empty()) << "the writer never kept a move from rewriting hub.md";
  EXPECT_NE(failure.find("notes/hub.md kept changing"), std::string::npos) << failure;
  EXPECT_TRUE(t.has(".quorvane/move.journal"));

  t.close();
  t.open();
  const std::string hub = t.get("notes/hub.md");
  EXPECT_NE(hub.find("[[archive/Target]]"), std::string::npos) << hub;
  EXPECT_NE(hub.find("(../archive/Target.md)"), std::string::npos) << hub;
  EXPECT_EQ(hub.find("notes/Target"), std::string::npos) << hub;
  EXPECT_FALSE(t.has(".quorvane/move.journal"));
}

}  // namespace
}  // namespace quorvane
