// Note renames and deletions through the facade: retitling, renaming after the title, links
// following the rename, undo, and deleting single notes into the trash.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/facade/internal/temp_cortex.h"
#include "core/facade/quorvane.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class Renames : public internal::TempCortexTest {};

TEST_F(Renames, DeleteMovesTheNoteIntoTheTrashAndOutOfTheIndex) {
  put("notes/Plan.md", "# Plan\nfirst\n");
  put(".trash/notes/Plan.md", "# Plan\nolder\n");
  put("Top.md", "# Top\n");
  reopen();
  ASSERT_TRUE(indexed("notes/Plan.md"));
  const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  fs::last_write_time(root() / "notes/Plan.md", before - std::chrono::hours(24 * 30));

  auto trashed = q().delete_note(kUser, "notes/Plan.md");
  ASSERT_TRUE(trashed) << trashed.error().message();
  EXPECT_EQ(*trashed, ".trash/notes/Plan (1).md");
  EXPECT_EQ(get(".trash/notes/Plan (1).md"), "# Plan\nfirst\n");
  EXPECT_EQ(get(".trash/notes/Plan.md"), "# Plan\nolder\n");
  EXPECT_FALSE(exists("notes/Plan.md"));
  EXPECT_FALSE(indexed("notes/Plan.md"));
  EXPECT_GT(fs::last_write_time(root() / ".trash/notes/Plan (1).md"), before);

  EXPECT_EQ(q().delete_note(kUser, "Top.md"), ".trash/Top.md");
}

TEST_F(Renames, DeleteKeepsAnUpperCaseEndingAndAddsMd) {
  put("notes/X.MD", "# X\n");
  EXPECT_EQ(q().delete_note(kUser, "notes/X.MD"), ".trash/notes/X.MD.md");
  EXPECT_EQ(get(".trash/notes/X.MD.md"), "# X\n");
}

// Only a Markdown note is deleted as a note; everything else is refused and left in place.
TEST_F(Renames, DeleteRefusesAnythingButANote) {
  put("memory/m.md", "# M\n");
  put("projects/a.md", "# A\n");
  put("projects/pic.png", "png");
  put("folder.md/inner.md", "# Inner\n");
  put("facts/f.md", "# F\n");
  reopen();
  struct Case {
    Caller caller;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {kUser, "memory", "invalid path: memory is not a .md file"},
      {kUser, "projects", "invalid path: projects is not a .md file"},
      {kUser, "folder.md", "invalid path: folder.md is not a .md file"},
      {kUser, "projects/pic.png", "invalid path: projects/pic.png is not a .md file"},
      {kUser, "projects/missing.md", "note not found: projects/missing.md"},
      {kUser, "facts/f.md",
       "access denied: facts/ is managed by your agents; ask an agent to change it"},
      {kAgent, "projects/a.md",
       "access denied: agents can only write to memory/, decisions/ and facts/; the user's own "
       "folders are read-only"},
      {kUser, "../x.md", "invalid path: ../x.md"},
  };
  for (const Case& c : cases) {
    auto trashed = q().delete_note(c.caller, c.path);
    ASSERT_FALSE(trashed) << c.path;
    EXPECT_EQ(trashed.error().message(), c.error) << c.path;
  }
  EXPECT_FALSE(exists(".trash"));
  EXPECT_TRUE(exists("memory/m.md"));
  EXPECT_TRUE(indexed("memory/m.md"));
  EXPECT_TRUE(exists("folder.md/inner.md"));
  // An agent deletes in its own folders.
  EXPECT_EQ(q().delete_note(kAgent, "facts/f.md"), ".trash/facts/f.md");
}

}  // namespace
}  // namespace quorvane
