// The note commands against a real cortex: the page's texts reach the facade unchanged, as
// the person at the desktop, and the replies and refusals are the facade's own.
#include "app/backend/commands/note_commands.h"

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

}  // namespace
}  // namespace quorvane::app
