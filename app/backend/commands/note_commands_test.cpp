// The note commands through the dispatcher on a real cortex: the page's texts reach the facade
// unchanged, as the person at the desktop, and the replies and refusals are the facade's own.
#include "app/backend/commands/note_commands.h"

#include <gtest/gtest.h>

#include "app/backend/commands/testing/bodies_fixture.h"

namespace quorvane::app {
namespace {

class NoteCommands : public testing::BodiesTest {};

// Saving: any letter case of .md, nothing else; never into an agent folder; an empty text is
// written as an empty file and the reply is null.
TEST_F(NoteCommands, SaveNoteChecksTheExtensionAndTheFolder) {
  EXPECT_EQ(ok("save_note", {{"path", "notes/A.MD"}, {"content", "# Upper\n"}}), nullptr);
  EXPECT_EQ(get("notes/A.MD"), "# Upper\n");
  EXPECT_EQ(error_of("save_note", Json{{"path", "notes/a.txt"}, {"content", "x"}}),
            "invalid path: notes/a.txt is not a .md file");
  EXPECT_EQ(error_of("save_note", Json{{"path", "memory/x.md"}, {"content", "x"}}),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
  EXPECT_FALSE(exists("notes/a.txt"));
  EXPECT_FALSE(exists("memory/x.md"));

  EXPECT_EQ(ok("save_note", {{"path", "notes/empty.md"}, {"content", ""}}), nullptr);
  EXPECT_TRUE(exists("notes/empty.md"));
  EXPECT_EQ(get("notes/empty.md"), "");
}

// Reading finds a note by its title and replies the NoteView with its keys in order; the user
// may not change an agent's decision.
TEST_F(NoteCommands, ReadNoteByTitleAndWritable) {
  put("notes/plan.md", "---\ntitle: Garden Plan\n---\n# Garden Plan\nbeans\n");
  put("decisions/0001-use-sqlite.md", "# Use SQLite\n");
  rescan();
  const auto view = ok("read_note", {{"path", "Garden Plan"}});
  std::vector<std::string> keys;
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"summary", "content", "writable", "tags", "backlinks",
                                            "outgoing"}));
  EXPECT_EQ(view["summary"]["path"], "notes/plan.md");
  EXPECT_EQ(view["writable"], true);
  EXPECT_NE(view["content"].get<std::string>().find("beans"), std::string::npos);

  EXPECT_EQ(ok("read_note", {{"path", "decisions/0001-use-sqlite.md"}})["writable"], false);
  EXPECT_EQ(error_of("read_note", Json{{"path", "No Such Note"}}), "note not found: No Such Note");
}

// Creating at the root: with no body (absent or null) the text is the title's heading and a
// blank line, below the front matter; the same title again gets another path.
TEST_F(NoteCommands, CreateNoteAtTheRoot) {
  const auto first = ok("create_note", {{"dir", ""}, {"title", "Ideas"}});
  ASSERT_TRUE(first.is_string());
  const std::string path = first.get<std::string>();
  EXPECT_EQ(path.find('/'), std::string::npos) << path;
  const std::string text = get(path);
  EXPECT_TRUE(text.starts_with("---\n")) << text;
  EXPECT_TRUE(text.ends_with("---\n\n# Ideas\n\n")) << text;

  const auto second = ok("create_note", {{"dir", ""}, {"title", "Ideas"}, {"body", nullptr}});
  ASSERT_TRUE(second.is_string());
  EXPECT_NE(second, first);
  EXPECT_TRUE(exists(path));
  EXPECT_NE(get(second.get<std::string>()).find("\n# Ideas"), std::string::npos);

  const auto own = ok("create_note", {{"dir", "/notes/"}, {"title", "Mine"}, {"body", "my text"}});
  ASSERT_TRUE(own.is_string());
  EXPECT_TRUE(own.get<std::string>().starts_with("notes/")) << own;
  EXPECT_TRUE(get(own.get<std::string>()).ends_with("my text"));
}

// A blank title is refused before anything is written; a missing note cannot be deleted.
TEST_F(NoteCommands, RenameAndDeleteRefusals) {
  put("notes/a.md", "# A\ntext\n");
  rescan();
  EXPECT_EQ(error_of("rename_note", Json{{"path", "notes/a.md"}, {"title", "   "}}),
            "invalid input: the name is empty");
  EXPECT_EQ(get("notes/a.md"), "# A\ntext\n");
  EXPECT_EQ(error_of("delete_note", Json{{"path", "notes/gone.md"}}),
            "note not found: notes/gone.md");
}

// Renames follow the title and reply Moved; deletion replies the trash path under the former
// folder.
TEST_F(NoteCommands, RenameAndDeleteMoveTheFile) {
  put("notes/a.md", "# A\n");
  put("notes/b.md", "---\ntitle: Bee\n---\nbody\n");
  rescan();
  const auto renamed = ok("rename_note", {{"path", "notes/a.md"}, {"title", "Alpha"}});
  EXPECT_EQ(renamed.dump(), R"({"path":"notes/Alpha.md","updated":[],"undo":1})");
  EXPECT_EQ(ok("rename_to_title", {{"path", "notes/b.md"}})["path"], "notes/Bee.md");
  EXPECT_EQ(ok("delete_note", {{"path", "notes/Bee.md"}}), ".trash/notes/Bee.md");
}

}  // namespace
}  // namespace quorvane::app
