// The trash commands through the dispatcher on a real cortex, as the person at the desktop.
#include "app/backend/commands/trash_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/backend/commands/testing/bodies_fixture.h"

namespace quorvane::app {
namespace {

// Runs the four trash commands through the dispatcher and checks their replies against the files
// left on disk. Tests that need trash write notes, rescan so the index knows them, then delete
// them with delete_note or delete_folder, which leaves them under .trash at their old relative
// path. Restore and delete take that .trash path, not the original one.
class TrashCommands : public testing::BodiesTest {
 protected:
  void set_mtime(std::string_view rel, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root() / rel).c_str(), times, 0), 0) << rel;
  }
};

TEST_F(TrashCommands, EmptyTrash) {
  EXPECT_EQ(ok("trash_list").dump(), "[]");
  EXPECT_EQ(ok("trash_empty").dump(), "0");
  // Emptying a missing trash must not create the folder.
  EXPECT_FALSE(exists(".trash"));
}

// Notes deleted in the same second are listed by path.
TEST_F(TrashCommands, EqualTimesAreListedByPath) {
  put("notes/b.md", "# B\n");
  put("notes/a.md", "# A\n");
  rescan();
  // Deleted in reverse path order, so deletion order can't produce the expected listing.
  ok("delete_note", {{"path", "notes/b.md"}});
  ok("delete_note", {{"path", "notes/a.md"}});
  // The listing's "deleted" value comes from the trashed file's mtime, so this forces the tie.
  set_mtime(".trash/notes/a.md", 1'700'000'000);
  set_mtime(".trash/notes/b.md", 1'700'000'000);
  EXPECT_EQ(ok("trash_list").dump(),
            R"([{"path":".trash/notes/a.md","original":"notes/a.md","deleted":1700000000},)"
            R"({"path":".trash/notes/b.md","original":"notes/b.md","deleted":1700000000}])");
}

TEST_F(TrashCommands, RestoreAndDelete) {
  put("notes/a.md", "# old A\n");
  put("work/w.md", "# W\n");
  rescan();
  ok("delete_note", {{"path", "notes/a.md"}});
  ok("delete_folder", {{"path", "work"}});
  // Takes the old path again, so the restore below must fall back to "a (1).md".
  ok("save_note", {{"path", "notes/a.md"}, {"content", "# new A\n"}});

  EXPECT_EQ(error_of("trash_restore", Json{{"path", "notes/a.md"}}),
            "invalid path: notes/a.md is not in the trash");
  // A folder is refused, and its contents must survive.
  EXPECT_EQ(error_of("trash_delete", Json{{"path", ".trash/work"}}), "note not found: .trash/work");
  EXPECT_TRUE(exists(".trash/work/w.md"));

  EXPECT_EQ(ok("trash_restore", {{"path", ".trash/notes/a.md"}}), "notes/a (1).md");
  EXPECT_EQ(get("notes/a (1).md"), "# old A\n");
  EXPECT_EQ(get("notes/a.md"), "# new A\n");

  EXPECT_EQ(ok("trash_delete", {{"path", ".trash/work/w.md"}}), nullptr);
  // Deleting the last file also removes its emptied folder, but not .trash itself.
  EXPECT_FALSE(exists(".trash/work"));
  EXPECT_TRUE(exists(".trash"));
}

// Emptying counts the listed notes but removes everything, unlisted files included.
TEST_F(TrashCommands, EmptyTrashCountsNotesAndRemovesEverything) {
  put("notes/a.md", "# A\n");
  put("trip/day1.md", "# Day 1\n");
  put("trip/day2.md", "# Day 2\n");
  put("trip/photo.png", "\x89PNG");
  rescan();
  ok("delete_note", {{"path", "notes/a.md"}});
  ok("delete_folder", {{"path", "trip"}});
  // One note plus two from trip; photo.png isn't counted.
  EXPECT_EQ(ok("trash_empty").dump(), "3");
  EXPECT_FALSE(exists(".trash"));
}

}  // namespace
}  // namespace quorvane::app
