// The folder and move commands against a real cortex, as the person at the desktop.
#include "app/backend/commands/folder_commands.h"

#include <limits>

#include <gtest/gtest.h>

#include "app/backend/commands/testing/open_cortex.h"

namespace quorvane::app {
namespace {

using testing::failure;

class FolderCommands : public testing::OpenCortexTest {};

TEST_F(FolderCommands, TreeListsAgentFoldersFirstAndAssetsLast) {
  const std::vector<TreeEntry> entries = tree(q());
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "memory");
  EXPECT_EQ(entries[1].name, "decisions");
  EXPECT_EQ(entries[2].name, "facts");
  EXPECT_EQ(entries.back().name, "assets");
}

TEST_F(FolderCommands, CreateFolderTrimsSlashesAndAcceptsAnExistingFolder) {
  for (int call = 0; call < 2; ++call) {
    auto created = create_folder(q(), "/a/b/");
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(*created, "a/b");
  }
  EXPECT_TRUE(std::filesystem::is_directory(root() / "a/b"));
  EXPECT_EQ(failure(create_folder(q(), "//")), "invalid input: folder name is empty");
  EXPECT_EQ(failure(create_folder(q(), "memory/x")),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
}

// A move can be undone once, only by the id of the latest move; other ids leave it undoable.
TEST_F(FolderCommands, MoveAndUndo) {
  put("notes/a.md", "# A\n");
  put("notes/b.md", "# B\n");
  put("work/x.md", "# X\n");
  open();
  auto first = move_path(q(), "notes/a.md", "work");
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->undo);
  auto back = undo_move(q(), *first->undo);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->path, "notes/a.md");
  EXPECT_TRUE(exists("notes/a.md"));
  EXPECT_FALSE(exists("work/a.md"));
  EXPECT_EQ(failure(undo_move(q(), *first->undo)), "invalid input: that can no longer be undone");

  auto older = move_path(q(), "notes/a.md", "");
  auto newer = move_path(q(), "notes/b.md", "");
  ASSERT_TRUE(older && newer);
  EXPECT_TRUE(exists("a.md"));
  for (std::uint64_t id : {*older->undo, std::numeric_limits<std::uint64_t>::max()})
    EXPECT_EQ(failure(undo_move(q(), id)), "invalid input: that can no longer be undone") << id;
  auto undone = undo_move(q(), *newer->undo);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_TRUE(exists("notes/b.md"));
}

TEST_F(FolderCommands, MoveRefusals) {
  put("work/sub/x.md", "# X\n");
  put("notes/x.md", "# other X\n");
  put("x.md", "# root X\n");
  open();
  EXPECT_EQ(failure(move_path(q(), "work", "work/sub")),
            "invalid input: a folder can't go inside itself");
  EXPECT_EQ(failure(move_path(q(), "notes/x.md", "")),
            "invalid input: x.md already exists in the cortex");
  EXPECT_EQ(failure(move_path(q(), "notes/x.md", "memory")),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
  EXPECT_EQ(get("notes/x.md"), "# other X\n");
}

TEST_F(FolderCommands, RenameAndDeleteFolder) {
  put("work/x.md", "# X\n");
  open();
  auto renamed = rename_folder(q(), "work", "Job");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->path, "Job");
  EXPECT_EQ(failure(rename_folder(q(), "", "y")), "invalid input: not a folder");
  auto trashed = delete_folder(q(), "/Job/");
  ASSERT_TRUE(trashed) << trashed.error().message();
  EXPECT_EQ(*trashed, ".trash/Job");
  EXPECT_EQ(failure(delete_folder(q(), "Job")), "note not found: Job");
}

}  // namespace
}  // namespace quorvane::app
