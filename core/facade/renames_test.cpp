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

// Retitling writes the collapsed title, renames the file after it and rewrites the links by
// old name and by old title; undo brings back the file, its text and every link.
TEST_F(Renames, RetitleRenamesFileRewritesLinksAndUndoes) {
  const std::string plan = "---\ntitle: Roadmap\n---\nBody\n";
  const std::string links = "See [[Plan]], [[Roadmap#Goals|the goals]] and [x](Plan.md).\n";
  put("notes/Plan.md", plan);
  put("notes/links.md", links);
  put("other.md", "Unrelated [[Elsewhere]].\n");
  reopen();

  auto moved = q().rename_note(kUser, "notes/Plan.md", "  Project \t plan ");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "notes/Project plan.md");
  EXPECT_EQ(moved->updated, std::vector<std::string>{"notes/links.md"});
  ASSERT_TRUE(moved->undo.has_value());
  EXPECT_FALSE(exists("notes/Plan.md"));
  EXPECT_EQ(get("notes/Project plan.md"), "---\ntitle: Project plan\n---\nBody\n");
  EXPECT_EQ(get("notes/links.md"),
            "See [[Project plan]], [[Project plan#Goals|the goals]] and [x](Project%20plan.md).\n");
  EXPECT_EQ(get("other.md"), "Unrelated [[Elsewhere]].\n");
  EXPECT_FALSE(indexed("notes/Plan.md"));
  ASSERT_TRUE(indexed("notes/Project plan.md"));
  EXPECT_EQ(q().find("notes/Project plan.md")->title, "Project plan");

  auto undone = q().undo_move(kUser, *moved->undo);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->path, "notes/Plan.md");
  EXPECT_EQ(get("notes/Plan.md"), plan);
  EXPECT_EQ(get("notes/links.md"), links);
  EXPECT_FALSE(exists("notes/Project plan.md"));
  EXPECT_TRUE(indexed("notes/Plan.md"));
  EXPECT_FALSE(indexed("notes/Project plan.md"));
}

// Titles holding "#", "[" or "]" keep them, but the file name drops them: a wiki link could
// not name a file that holds them, and every link to the renamed note must still resolve.
TEST_F(Renames, RetitleWithLinkSyntaxKeepsLinksResolvable) {
  struct Case {
    std::string title, path;
  };
  const Case cases[] = {{"C# notes", "notes/C notes.md"}, {"[draft] plan", "notes/draft plan.md"}};
  for (const Case& c : cases) {
    put("notes/Plan.md", "# Plan\n");
    put("notes/links.md", "See [[Plan]] and [[Plan#Goals|goals]].\n");
    reopen();
    auto moved = q().rename_note(kUser, "notes/Plan.md", c.title);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(moved->path, c.path);
    EXPECT_EQ(q().find(c.path)->title, c.title);
    auto links = q().get_note(kUser, "notes/links.md");
    ASSERT_TRUE(links) << links.error().message();
    ASSERT_EQ(links->outgoing.size(), 1u) << c.title << ": " << *get("notes/links.md");
    EXPECT_EQ(links->outgoing[0].path, c.path);
    std::filesystem::remove(root() / c.path);
  }
}

TEST_F(Renames, RetitleToAnEmptyNameChangesNothing) {
  put("notes/Plan.md", "# Plan\n");
  for (std::string title : {"", "   ", " \t\n", "???", "..."}) {
    auto moved = q().rename_note(kUser, "notes/Plan.md", title);
    ASSERT_FALSE(moved) << title;
    EXPECT_EQ(moved.error().message(), "invalid input: the name is empty");
  }
  EXPECT_EQ(get("notes/Plan.md"), "# Plan\n");
}

// A title whose file name is the old one is written, and nothing moves.
TEST_F(Renames, RetitleKeepingTheFileNameWritesOnlyTheTitle) {
  put("notes/Plan.md", "# Plan\n\ntext\n");
  reopen();
  auto moved = q().rename_note(kUser, "notes/Plan.md", "Plan?");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "notes/Plan.md");
  EXPECT_TRUE(moved->updated.empty());
  EXPECT_FALSE(moved->undo.has_value());
  EXPECT_EQ(get("notes/Plan.md"), "# Plan?\n\ntext\n");
  EXPECT_EQ(q().find("notes/Plan.md")->title, "Plan?");
}

// Retitling and renaming after the title apply the write rules and accept only Markdown notes.
TEST_F(Renames, RenameRefusals) {
  put("memory/m.md", "# M\n");
  put("projects/a.md", "# A\n");
  put("projects/pic.png", "png");
  put("folder.md/inner.md", "# Inner\n");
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
      {kUser, "memory/m.md",
       "access denied: memory/ is managed by your agents; ask an agent to change it"},
      {kAgent, "projects/a.md",
       "access denied: agents can only write to memory/, decisions/ and facts/; the user's own "
       "folders are read-only"},
  };
  for (const Case& c : cases) {
    auto retitled = q().rename_note(c.caller, c.path, "New");
    ASSERT_FALSE(retitled) << c.path;
    EXPECT_EQ(retitled.error().message(), c.error) << c.path;
    auto followed = q().rename_to_title(c.caller, c.path);
    ASSERT_FALSE(followed) << c.path;
    EXPECT_EQ(followed.error().message(), c.error) << c.path;
  }
  EXPECT_EQ(get("memory/m.md"), "# M\n");
  EXPECT_EQ(get("projects/a.md"), "# A\n");
  EXPECT_TRUE(exists("folder.md/inner.md"));
  EXPECT_FALSE(exists("New.md"));
  EXPECT_FALSE(exists("projects/New.md"));
}

// A taken name gets " (1)", then " (2)", before ".md".
TEST_F(Renames, RenameToTitleNumbersTakenNames) {
  put("notes/Big Idea.md", "# Big Idea\n");
  put("notes/draft.md", "# Big Idea\n\none\n");
  put("notes/draft2.md", "# Big Idea\n\ntwo\n");
  reopen();
  auto first = q().rename_to_title(kUser, "notes/draft.md");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->path, "notes/Big Idea (1).md");
  auto second = q().rename_to_title(kUser, "notes/draft2.md");
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->path, "notes/Big Idea (2).md");
  EXPECT_EQ(get("notes/Big Idea (2).md"), "# Big Idea\n\ntwo\n");
  // Already named after its title: nothing happens.
  auto same = q().rename_to_title(kUser, "notes/Big Idea.md");
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->path, "notes/Big Idea.md");
  EXPECT_FALSE(same->undo.has_value());
}

// Undoing a rename after the title gives the note back its old name in the file and the text,
// so name and title agree again; links follow both ways.
TEST_F(Renames, UndoRenameToTitleRestoresTheOldTitle) {
  put("draft.md", "# Launch checklist\n\nsteps\n");
  put("index.md", "Start at [[draft]].\n");
  reopen();
  auto moved = q().rename_to_title(kUser, "draft.md");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "Launch checklist.md");
  EXPECT_EQ(get("index.md"), "Start at [[Launch checklist]].\n");
  ASSERT_TRUE(moved->undo.has_value());

  auto undone = q().undo_move(kUser, *moved->undo);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->path, "draft.md");
  EXPECT_EQ(get("draft.md"), "# draft\n\nsteps\n");
  EXPECT_EQ(get("index.md"), "Start at [[draft]].\n");
  EXPECT_FALSE(exists("Launch checklist.md"));
}

// A rename that changes only the letter case is a real rename, with its links rewritten.
TEST_F(Renames, RetitleChangingOnlyLetterCase) {
  put("notes/plan.md", "# plan\n");
  put("notes/links.md", "[[plan]]\n");
  reopen();
  auto moved = q().rename_note(kUser, "notes/plan.md", "Plan");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "notes/Plan.md");
  EXPECT_EQ(get("notes/Plan.md"), "# Plan\n");
  EXPECT_EQ(get("notes/links.md"), "[[Plan]]\n");
  EXPECT_FALSE(exists("notes/plan.md"));
}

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

// "./" and doubled "/" name the same note: the index and the trash see its clean path.
TEST_F(Renames, UncleanPathsNameTheSameNote) {
  put("notes/Plan.md", "# Plan\n");
  put("notes/Old.md", "# Old\n");
  reopen();
  auto moved = q().rename_note(kUser, "./notes//Plan.md", "Goals");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "notes/Goals.md");
  EXPECT_FALSE(indexed("notes/Plan.md"));
  EXPECT_FALSE(indexed("./notes//Plan.md"));
  EXPECT_TRUE(indexed("notes/Goals.md"));

  EXPECT_EQ(q().delete_note(kUser, "notes/./Old.md"), ".trash/notes/Old.md");
  EXPECT_FALSE(indexed("notes/Old.md"));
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
