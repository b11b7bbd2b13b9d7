// The note, folder and trash commands against a real cortex: what the page sends reaches the
// facade unchanged, as the person at the desktop, and the replies and refusals are the
// facade's own.
#include "app/backend/commands/folder_commands.h"
#include "app/backend/commands/note_commands.h"
#include "app/backend/commands/trash_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <limits>

#include <gtest/gtest.h>

#include "app/backend/commands/testing/open_cortex.h"

namespace quorvane::app {
namespace {

using testing::failure;

class NoteCommands : public testing::OpenCortexTest {};

// Saving: any letter case of .md, nothing else; never into an agent folder; an empty text is
// written as an empty file.
TEST_F(NoteCommands, SaveNoteChecksTheExtensionAndTheFolder) {
  ASSERT_TRUE(save_note(q(), "notes/A.MD", "# Upper\n"));
  EXPECT_EQ(get("notes/A.MD"), "# Upper\n");
  EXPECT_EQ(failure(save_note(q(), "notes/a.txt", "x")),
            "invalid path: notes/a.txt is not a .md file");
  EXPECT_EQ(failure(save_note(q(), "memory/x.md", "x")),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
  EXPECT_FALSE(exists("notes/a.txt"));
  EXPECT_FALSE(exists("memory/x.md"));

  ASSERT_TRUE(save_note(q(), "notes/empty.md", ""));
  EXPECT_TRUE(exists("notes/empty.md"));
  EXPECT_EQ(get("notes/empty.md"), "");
}

// Reading finds a note by its title, and says the user may not change an agent's decision.
TEST_F(NoteCommands, ReadNoteByTitleAndWritable) {
  put("notes/plan.md", "---\ntitle: Garden Plan\n---\n# Garden Plan\nbeans\n");
  put("decisions/0001-use-sqlite.md", "# Use SQLite\n");
  open();
  auto view = read_note(q(), "Garden Plan");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->summary.path, "notes/plan.md");
  EXPECT_TRUE(view->writable);
  EXPECT_NE(view->content.find("beans"), std::string::npos);

  auto decision = read_note(q(), "decisions/0001-use-sqlite.md");
  ASSERT_TRUE(decision) << decision.error().message();
  EXPECT_FALSE(decision->writable);
  EXPECT_EQ(failure(read_note(q(), "No Such Note")), "note not found: No Such Note");
}

// Creating at the root: without a body the text is the title's heading and a blank line, below
// the front matter; the same title again gets another path.
TEST_F(NoteCommands, CreateNoteAtTheRoot) {
  auto first = create_note(q(), "", "Ideas", std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->find('/'), std::string::npos) << *first;
  const std::string text = get(*first);
  EXPECT_TRUE(text.starts_with("---\n")) << text;
  EXPECT_TRUE(text.ends_with("---\n\n# Ideas\n\n")) << text;

  auto second = create_note(q(), "", "Ideas", std::string("my own text"));
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_NE(*second, *first);
  EXPECT_TRUE(get(*second).ends_with("my own text")) << get(*second);
}

// A blank title is refused before anything is written; a missing note cannot be deleted.
TEST_F(NoteCommands, RenameAndDeleteRefusals) {
  put("notes/a.md", "# A\ntext\n");
  open();
  EXPECT_EQ(failure(rename_note(q(), "notes/a.md", "   ")), "invalid input: the name is empty");
  EXPECT_EQ(get("notes/a.md"), "# A\ntext\n");
  EXPECT_EQ(failure(delete_note(q(), "notes/gone.md")), "note not found: notes/gone.md");
}

// Renames follow the title, deletion moves into the trash under the former folder.
TEST_F(NoteCommands, RenameAndDeleteMoveTheFile) {
  put("notes/a.md", "# A\n");
  put("notes/b.md", "---\ntitle: Bee\n---\nbody\n");
  open();
  auto renamed = rename_note(q(), "notes/a.md", "Alpha");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->path, "notes/Alpha.md");
  auto followed = rename_to_title(q(), "notes/b.md");
  ASSERT_TRUE(followed) << followed.error().message();
  EXPECT_EQ(followed->path, "notes/Bee.md");
  auto trashed = delete_note(q(), "notes/Bee.md");
  ASSERT_TRUE(trashed) << trashed.error().message();
  EXPECT_EQ(*trashed, ".trash/notes/Bee.md");
}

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
