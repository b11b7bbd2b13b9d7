// Another program takes the very name an operation picked, after the operation saw it free and
// before its rename: what that program put there is never replaced. Deleting and restoring take
// the next free name; moves and renames, whose destination the person chose, fail saying the
// name is taken and leave the item where it was.
//
// The other program is played by the cortex's test hook, which runs at the one moment that
// matters (right before the rename, after every check), so no timing race is needed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/cortex/internal/write_faults.h"
#include "core/facade/internal/test_hooks.h"
#include "core/facade/quorvane.h"
#include "core/facade/testing/temp_cortex.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempCortex;

const Caller kUser;
constexpr std::string_view kTheirs = "# Theirs\n\nwritten by another program\n";
constexpr std::string_view kOurs = "# Plan\n\nour own words\n";
constexpr std::string_view kInside = "# Inside\n\nkept in the folder\n";

// What the hook creates, and where; the hook fires once, at the rename to exactly that name.
struct Intruder {
  fs::path root;
  std::string at;
  bool folder = false;
  bool fired = false;
};
Intruder g_intruder;

void take_the_name(std::string_view to) {
  if (g_intruder.fired || to != g_intruder.at) return;
  g_intruder.fired = true;
  const fs::path path = g_intruder.root / to;
  if (g_intruder.folder) {
    fs::create_directories(path);  // Empty: the one kind of folder a plain rename replaces.
  } else {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << kTheirs;
  }
}

struct Case {
  const char* name;
  std::string taken;   // the destination another program takes
  bool folder;         // whether the item (and so the intruder) is a folder
  std::string next;    // the name taken instead; empty: the operation fails
  std::string source;  // where the item stays when the operation fails
  // Runs the operation; `arm` is called right before the step under test.
  std::function<Result<std::string>(Quorvane&, const std::function<void()>& arm)> run;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Result<std::string> path_of(Result<Moved> moved) {
  if (!moved) return std::unexpected(moved.error());
  return moved->path;
}

class TakenName : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { internal::test_on_rename(nullptr); }
};

TEST_P(TakenName, NothingIsReplaced) {
  const Case& c = GetParam();
  TempCortex t;
  t.put("notes/Plan.md", kOurs);
  t.put("projects/inside.md", kInside);
  t.put(".trash/notes/Old.md", kOurs);
  fs::create_directories(t.dir() / "archive");
  t.open();

  g_intruder = Intruder{t.dir(), c.taken, c.folder, false};
  const auto arm = [] { internal::test_on_rename(&take_the_name); };
  const Result<std::string> result = c.run(t.q(), arm);
  internal::test_on_rename(nullptr);
  ASSERT_TRUE(g_intruder.fired) << "the operation never renamed to " << c.taken;

  // The other program's entry is whole.
  if (c.folder) {
    ASSERT_TRUE(fs::is_directory(t.abs(c.taken)));
    EXPECT_TRUE(fs::is_empty(t.abs(c.taken))) << c.taken << " was replaced";
  } else {
    EXPECT_EQ(t.get(c.taken), kTheirs) << c.taken << " was replaced";
  }

  // Ours is whole, under the next free name or where it was.
  const std::string& ours = c.next.empty() ? c.source : c.next;
  if (c.next.empty()) {
    ASSERT_FALSE(result) << "took " << *result;
    EXPECT_EQ(result.error().code(), EEXIST);
    EXPECT_NE(result.error().message().find(c.taken + " already exists"), std::string::npos)
        << result.error().message();
  } else {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, c.next);
  }
  if (c.folder) {
    EXPECT_EQ(t.get(ours + "/inside.md"), kInside);
  } else {
    EXPECT_NE(t.get(ours).find("our own words"), std::string::npos) << ours;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRenamingOperation, TakenName,
    ::testing::Values(Case{"DeleteNote", ".trash/notes/Plan.md", false, ".trash/notes/Plan (1).md",
                           "",
                           [](Quorvane& q, const auto& arm) {
                             arm();
                             return q.delete_note(kUser, "notes/Plan.md");
                           }},
                      Case{"DeleteFolder", ".trash/projects", true, ".trash/projects (1)", "",
                           [](Quorvane& q, const auto& arm) {
                             arm();
                             return q.delete_folder(kUser, "projects");
                           }},
                      Case{"RestoreFromTrash", "notes/Old.md", false, "notes/Old (1).md", "",
                           [](Quorvane& q, const auto& arm) {
                             arm();
                             return q.restore_from_trash(kUser, ".trash/notes/Old.md");
                           }},
                      Case{"RetitleNote", "notes/Roadmap.md", false, "notes/Roadmap (1).md", "",
                           [](Quorvane& q, const auto& arm) {
                             arm();
                             return path_of(q.rename_note(kUser, "notes/Plan.md", "Roadmap"));
                           }},
                      Case{"MoveNote", "archive/Plan.md", false, "", "notes/Plan.md",
                           [](Quorvane& q, const auto& arm) {
                             arm();
                             return path_of(q.move_path(kUser, "notes/Plan.md", "archive"));
                           }},
                      Case{"MoveFolder", "archive/projects", true, "", "projects",
                           [](Quorvane& q, const auto& arm) {
                             arm();
                             return path_of(q.move_path(kUser, "projects", "archive"));
                           }},
                      Case{"RenameFolder", "work", true, "", "projects",
                           [](Quorvane& q, const auto& arm) {
                             arm();
                             return path_of(q.rename_folder(kUser, "projects", "work"));
                           }},
                      Case{"UndoMove", "notes/Plan.md", false, "", "archive/Plan.md",
                           [](Quorvane& q, const auto& arm) -> Result<std::string> {
                             auto moved = q.move_path(kUser, "notes/Plan.md", "archive");
                             if (!moved) return std::unexpected(moved.error());
                             arm();
                             return path_of(q.undo_move(kUser, moved->undo.value_or(0)));
                           }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A move killed after writing its journal, before its rename: the next open finishes it,
// unless another program takes the destination first. Then nothing of the move had happened,
// and rewriting links to that name would point them at the other program's file; the move is
// dropped instead, with both files and every link left as they were.
TEST(TakenNameAfterACrash, TheRollForwardDropsAMoveWhoseDestinationWasTaken) {
  TempCortex t;
  t.put("notes/Plan.md", kOurs);
  const std::string hub = "# Hub\n\n[[notes/Plan]] and [p](Plan.md)\n";
  t.put("notes/hub.md", hub);
  fs::create_directories(t.dir() / "archive");

  const pid_t mover = ::fork();
  ASSERT_GE(mover, 0);
  if (mover == 0) {
    auto opened = Quorvane::open(t.dir());
    if (!opened) ::_exit(2);
    internal::test_on_move_step = [] { ::raise(SIGKILL); };  // after the journal is written
    (void)(*opened)->move_path(kUser, "notes/Plan.md", "archive");
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(mover, &status, 0), mover);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_TRUE(t.has(".quorvane/move.journal"));

  g_intruder = Intruder{t.dir(), "archive/Plan.md", false, false};
  internal::test_on_rename(&take_the_name);
  t.open();
  internal::test_on_rename(nullptr);
  ASSERT_TRUE(g_intruder.fired);

  EXPECT_EQ(t.get("archive/Plan.md"), kTheirs);
  EXPECT_EQ(t.get("notes/Plan.md"), kOurs);
  EXPECT_EQ(t.get("notes/hub.md"), hub);
  EXPECT_FALSE(t.has(".quorvane/move.journal"));
}

}  // namespace
}  // namespace quorvane
