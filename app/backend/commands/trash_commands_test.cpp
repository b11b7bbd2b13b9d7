// The trash commands against a real cortex, as the person at the desktop.
#include "app/backend/commands/trash_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/backend/commands/folder_commands.h"
#include "app/backend/commands/note_commands.h"
#include "app/backend/commands/testing/open_cortex.h"

namespace quorvane::app {
namespace {

using testing::failure;

class TrashCommands : public testing::OpenCortexTest {
 protected:
  void set_mtime(std::string_view rel, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root() / rel).c_str(), times, 0), 0) << rel;
  }
};

TEST_F(TrashCommands, EmptyTrash) {
  EXPECT_TRUE(trash_list(q()).empty());
  auto removed = trash_empty(q());
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 0u);
  EXPECT_FALSE(exists(".trash"));
}

// Notes deleted in the same second are listed by path.
TEST_F(TrashCommands, EqualTimesAreListedByPath) {
  put("notes/b.md", "# B\n");
  put("notes/a.md", "# A\n");
  open();
  ASSERT_TRUE(delete_note(q(), "notes/b.md"));
  ASSERT_TRUE(delete_note(q(), "notes/a.md"));
  set_mtime(".trash/notes/a.md", 1'700'000'000);
  set_mtime(".trash/notes/b.md", 1'700'000'000);
  const std::vector<TrashItem> items = trash_list(q());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (TrashItem{".trash/notes/a.md", "notes/a.md", 1'700'000'000}));
  EXPECT_EQ(items[1].path, ".trash/notes/b.md");
}

TEST_F(TrashCommands, RestoreAndDelete) {
  put("notes/a.md", "# old A\n");
  put("work/w.md", "# W\n");
  open();
  ASSERT_TRUE(delete_note(q(), "notes/a.md"));
  ASSERT_TRUE(delete_folder(q(), "work"));
  ASSERT_TRUE(save_note(q(), "notes/a.md", "# new A\n"));

  EXPECT_EQ(failure(trash_restore(q(), "notes/a.md")),
            "invalid path: notes/a.md is not in the trash");
  EXPECT_EQ(failure(trash_delete(q(), ".trash/work")), "note not found: .trash/work");
  EXPECT_TRUE(exists(".trash/work/w.md"));

  auto restored = trash_restore(q(), ".trash/notes/a.md");
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(*restored, "notes/a (1).md");
  EXPECT_EQ(get("notes/a (1).md"), "# old A\n");
  EXPECT_EQ(get("notes/a.md"), "# new A\n");

  ASSERT_TRUE(trash_delete(q(), ".trash/work/w.md"));
  EXPECT_FALSE(exists(".trash/work"));
  EXPECT_TRUE(exists(".trash"));
}

// Emptying counts the listed notes but removes everything, unlisted files included.
TEST_F(TrashCommands, EmptyTrashCountsNotesAndRemovesEverything) {
  put("notes/a.md", "# A\n");
  put("trip/day1.md", "# Day 1\n");
  put("trip/day2.md", "# Day 2\n");
  put("trip/photo.png", "\x89PNG");
  open();
  ASSERT_TRUE(delete_note(q(), "notes/a.md"));
  ASSERT_TRUE(delete_folder(q(), "trip"));
  auto removed = trash_empty(q());
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_EQ(*removed, 3u);
  EXPECT_FALSE(exists(".trash"));
}

}  // namespace
}  // namespace quorvane::app
