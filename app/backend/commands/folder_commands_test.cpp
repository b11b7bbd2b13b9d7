// The folder and move commands through the dispatcher on a real cortex, as the person at the
// desktop.
#include "app/backend/commands/folder_commands.h"

#include <gtest/gtest.h>

#include "app/backend/commands/testing/bodies_fixture.h"

namespace quorvane::app {
namespace {

// Drives the folder and move commands by name, with JSON arguments, and checks both the replies
// and the files left on disk. Tests that need notes seed them with put and call rescan before the
// first command, so the commands meet an index that knows those files. Refusals are compared as
// whole error texts, so rewording a message breaks these tests.
class FolderCommands : public testing::BodiesTest {};

TEST_F(FolderCommands, TreeListsAgentFoldersFirstAndAssetsLast) {
  const auto entries = ok("tree");
  ASSERT_TRUE(entries.is_array());
  // Four is the fewest entries for which the three leading ones and the last are distinct; other
  // folders may stand between them.
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0]["name"], "memory");
  EXPECT_EQ(entries[1]["name"], "decisions");
  EXPECT_EQ(entries[2]["name"], "facts");
  EXPECT_EQ(entries.back()["name"], "assets");
  // Comparing the dumped text also fixes the order of the keys, which a comparison of JSON objects
  // may ignore.
  EXPECT_EQ(entries.back().dump(),
            R"({"path":"assets","name":"assets","is_dir":true,"folder":"assets","children":[]})");
}

TEST_F(FolderCommands, CreateFolderTrimsSlashesAndAcceptsAnExistingFolder) {
  EXPECT_EQ(ok("create_folder", {{"path", "/a/b/"}}), "a/b");
  // The same call again must give the same reply, since the folder now exists.
  EXPECT_EQ(ok("create_folder", {{"path", "/a/b/"}}), "a/b");
  EXPECT_TRUE(std::filesystem::is_directory(root() / "a/b"));
  EXPECT_EQ(error_of("create_folder", Json{{"path", "//"}}), "invalid input: folder name is empty");
  EXPECT_EQ(error_of("create_folder", Json{{"path", "memory/x"}}),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
}

// A move can be undone once, only by the id of the latest move; other ids, the largest one
// included, leave it undoable.
TEST_F(FolderCommands, MoveAndUndo) {
  put("notes/a.md", "# A\n");
  put("notes/b.md", "# B\n");
  put("work/x.md", "# X\n");
  rescan();
  const auto first = ok("move_path", {{"path", "notes/a.md"}, {"to", "work"}});
  EXPECT_EQ(first["path"], "work/a.md");
  ASSERT_TRUE(first["undo"].is_number_unsigned()) << first;
  const auto back = ok("undo_move", {{"id", first["undo"]}});
  EXPECT_EQ(back["path"], "notes/a.md");
  // An undo replies no undo id of its own, so it can't be undone in turn.
  EXPECT_EQ(back["undo"], nullptr);
  EXPECT_TRUE(exists("notes/a.md"));
  EXPECT_FALSE(exists("work/a.md"));
  EXPECT_EQ(error_of("undo_move", Json{{"id", first["undo"]}}),
            "invalid input: that can no longer be undone");

  const auto older = ok("move_path", {{"path", "notes/a.md"}, {"to", ""}});
  // This second move takes over the single undo slot, so the id in older is refused below.
  const auto newer = ok("move_path", {{"path", "notes/b.md"}, {"to", ""}});
  EXPECT_TRUE(exists("a.md"));
  for (const Json& id : {Json(older["undo"]), Json(UINT64_MAX)})
    EXPECT_EQ(error_of("undo_move", Json{{"id", id}}),
              "invalid input: that can no longer be undone")
        << id;
  // Succeeds only if the two refused ids above left the slot untouched.
  EXPECT_EQ(ok("undo_move", {{"id", newer["undo"]}})["path"], "notes/b.md");
  EXPECT_TRUE(exists("notes/b.md"));
}

TEST_F(FolderCommands, MoveRefusals) {
  put("work/sub/x.md", "# X\n");
  put("notes/x.md", "# other X\n");
  put("x.md", "# root X\n");
  rescan();
  EXPECT_EQ(error_of("move_path", Json{{"path", "work"}, {"to", "work/sub"}}),
            "invalid input: a folder can't go inside itself");
  EXPECT_EQ(error_of("move_path", Json{{"path", "notes/x.md"}, {"to", ""}}),
            "invalid input: x.md already exists in the cortex");
  EXPECT_EQ(error_of("move_path", Json{{"path", "notes/x.md"}, {"to", "memory"}}),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
  // The text tells this note from the root's x.md, so neither refused move lost or swapped it.
  EXPECT_EQ(get("notes/x.md"), "# other X\n");
}

TEST_F(FolderCommands, RenameAndDeleteFolder) {
  put("work/x.md", "# X\n");
  rescan();
  EXPECT_EQ(ok("rename_folder", {{"path", "work"}, {"name", "Job"}})["path"], "Job");
  EXPECT_EQ(error_of("rename_folder", Json{{"path", ""}, {"name", "y"}}),
            "invalid input: not a folder");
  EXPECT_EQ(ok("delete_folder", {{"path", "/Job/"}}), ".trash/Job");
  // The folder now lies in the trash, so its old path finds nothing.
  EXPECT_EQ(error_of("delete_folder", Json{{"path", "Job"}}), "note not found: Job");
}

}  // namespace
}  // namespace quorvane::app
