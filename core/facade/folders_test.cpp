// Folder operations through the facade: creating, deleting into the trash and renaming in
// place, with the write rules and the index kept in step.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/facade/internal/temp_cortex.h"
#include "core/facade/quorvane.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the base fixture; the subclass gives these tests a suite name of their own,
// while the cortex and the helpers such as put, get and indexed are inherited.
class Folders : public internal::TempCortexTest {};

TEST_F(Folders, CreateTrimsSlashesAndMakesParents) {
  // The slashes go from both ends, so the result is "projects/2025". Neither level exists yet, and
  // one call makes both.
  auto made = q().create_folder(kUser, "/projects/2025/");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, "projects/2025");
  EXPECT_TRUE(fs::is_directory(root() / "projects/2025"));
  // An existing folder is no error.
  EXPECT_EQ(q().create_folder(kUser, "projects"), "projects");
}

// Folders may be created exactly where a note inside them could be written by that caller.
TEST_F(Folders, CreateFollowsTheWriteRules) {
  // The error is the whole message, compared for equality below, so a change of wording in the
  // facade has to be made here too.
  struct Case {
    Caller caller;
    std::string path;
    std::string error;
  };
  const std::string agents_only =
      "access denied: memory/ is managed by your agents; ask an agent to change it";
  const std::string users_only =
      "access denied: agents can only write to memory/, decisions/ and facts/; the user's own "
      "folders are read-only";
  // "///" trims to nothing and so fails like "". A bare "memory" is refused because the rule is
  // asked about "memory/x.md", a note inside the folder. "./memory" must meet the same refusal, or
  // a different spelling would get round the rule.
  const std::vector<Case> cases = {
      {kUser, "///", "invalid input: folder name is empty"},
      {kUser, "", "invalid input: folder name is empty"},
      {kUser, "memory/x", agents_only},
      {kUser, "memory", agents_only},
      {kUser, "./memory", agents_only},
      {kUser, "assets/pics",
       "access denied: assets/ is managed by your agents; ask an agent to change it"},
      {kAgent, "projects", users_only},
      {kAgent, "assets/x", users_only},
      {kUser, "../outside", "invalid path: ../outside"},
      {kUser, ".quorvane/x", "invalid path: .quorvane/x"},
  };
  for (const Case& c : cases) {
    auto made = q().create_folder(c.caller, c.path);
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error().message(), c.error) << c.path;
  }
  // A refusal has to come before any directory is made. The second path is looked for in dir_, not
  // root(), because "../outside" climbs out of the cortex.
  EXPECT_FALSE(fs::exists(root() / "memory/x"));
  EXPECT_FALSE(fs::exists(dir_ / "outside"));
  // The same top-level folder that was refused to the user is open to an agent, so the rule
  // depends on the caller and not on the path alone.
  EXPECT_EQ(q().create_folder(kAgent, "memory/people/"), "memory/people");
  EXPECT_TRUE(fs::is_directory(root() / "memory/people"));
}

// A regular file stands where the parent folder would have to be, so "projects/sub" cannot be made
// and the file must survive the attempt.
TEST_F(Folders, CreateOverAFileIsAnIoError) {
  put("projects", "a file");
  auto made = q().create_folder(kUser, "projects/sub");
  ASSERT_FALSE(made);
  // Only the kind is compared, since the text of such an error can come from the operating system.
  EXPECT_EQ(made.error().kind(), ErrorKind::Io);
  EXPECT_EQ(get("projects"), "a file");
}

// The trash mirrors the folder's place; a name taken in the trash is numbered.
TEST_F(Folders, DeleteMovesIntoTheTrashAndNumbersRepeats) {
  // Each round deletes a new folder of the same name while the earlier ones stay in the trash. The
  // third round finds ".trash/projects" and ".trash/projects (1)" taken and gets "(2)". The
  // expected path is written into plan.md, so the contents show that no round replaced or merged
  // into an earlier one.
  for (const char* expected : {".trash/projects", ".trash/projects (1)", ".trash/projects (2)"}) {
    put("projects/plan.md", std::string("# Plan ") + expected + "\n");
    put("projects/old/idea.md", "# Idea\n");
    reopen();
    // Without this the later check that the note has left the index would also pass for a note
    // that was never indexed.
    ASSERT_TRUE(indexed("projects/plan.md"));
    auto trashed = q().delete_folder(kUser, "/projects/");
    ASSERT_TRUE(trashed) << trashed.error().message();
    EXPECT_EQ(*trashed, expected);
    EXPECT_FALSE(exists("projects"));
    EXPECT_EQ(get(std::string(expected) + "/plan.md"), std::string("# Plan ") + expected + "\n");
    EXPECT_TRUE(exists(std::string(expected) + "/old/idea.md"));
    // Every note of the folder has left the index.
    EXPECT_FALSE(indexed("projects/plan.md"));
    EXPECT_FALSE(indexed("projects/old/idea.md"));
  }
}

TEST_F(Folders, DeleteNestedFolderKeepsItsPlaceInTheTrash) {
  put("projects/old/a.md", "# A\n");
  // A sibling outside the deleted folder: the rescan after the move must drop only what went into
  // the trash.
  put("projects/keep.md", "# Keep\n");
  reopen();
  EXPECT_EQ(q().delete_folder(kUser, "projects/old"), ".trash/projects/old");
  EXPECT_TRUE(exists(".trash/projects/old/a.md"));
  EXPECT_TRUE(indexed("projects/keep.md"));
  EXPECT_FALSE(indexed("projects/old/a.md"));
}

// A rename leaves the modification times of the files inside alone, so without the stamping step
// both would still look thirty days old in the trash. The picture is there because files that are
// not notes need the stamp too.
TEST_F(Folders, DeleteStampsEveryFileWithTheDeletionTime) {
  put("projects/a.md", "# A\n");
  put("projects/pic.png", "png");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(root() / "projects/a.md", old_time);
  fs::last_write_time(root() / "projects/pic.png", old_time);
  // The five seconds leave room for file times coarser than the clock; against thirty days the
  // check loses nothing.
  const auto before = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  ASSERT_TRUE(q().delete_folder(kUser, "projects"));
  EXPECT_GT(fs::last_write_time(root() / ".trash/projects/a.md"), before);
  EXPECT_GT(fs::last_write_time(root() / ".trash/projects/pic.png"), before);
}

TEST_F(Folders, DeleteRefusals) {
  put("projects/a.md", "# A\n");
  put("memory/m.md", "# M\n");
  struct Case {
    Caller caller;
    std::string path;
    std::string error;
  };
  // A path that names a file gets the same answer as a missing one. "assets" is never created here
  // and is still refused for access, so the write rule is applied before the folder is looked for.
  const std::vector<Case> cases = {
      {kUser, "", "invalid input: not a folder"},
      {kUser, "/", "invalid input: not a folder"},
      {kUser, "projects/a.md", "note not found: projects/a.md"},
      {kUser, "missing", "note not found: missing"},
      {kUser, "memory",
       "access denied: memory/ is managed by your agents; ask an agent to change it"},
      {kUser, "assets",
       "access denied: assets/ is managed by your agents; ask an agent to change it"},
      {kAgent, "projects",
       "access denied: agents can only write to memory/, decisions/ and facts/; the user's own "
       "folders are read-only"},
      {kUser, "../x", "invalid path: ../x"},
  };
  for (const Case& c : cases) {
    auto trashed = q().delete_folder(c.caller, c.path);
    ASSERT_FALSE(trashed) << c.path;
    EXPECT_EQ(trashed.error().message(), c.error) << c.path;
  }
  EXPECT_TRUE(exists("projects/a.md"));
  EXPECT_TRUE(exists("memory/m.md"));
  // Not even an empty trash folder may be left behind by a refusal.
  EXPECT_FALSE(exists(".trash"));
}

// A folder rename stays in the folder's parent, rewrites every link into the folder, and can be
// undone like a move.
TEST_F(Folders, RenameInPlaceRewritesLinksAndUndoes) {
  // The first two links spell out the folder's path and must change; "[[a]]" names only the note,
  // which keeps its name, and must stay as it is.
  const std::string links = "[[projects/old/a]] and [b](projects/old/b.md) and [[a]]\n";
  // This relative link points to a neighbour that moves along, so it stays right unedited and a.md
  // is missing from the updated list.
  put("projects/old/a.md", "# A\nsee [b](b.md)\n");
  put("projects/old/b.md", "# B\n");
  put("links.md", links);
  reopen();

  auto moved = q().rename_folder(kUser, "/projects/old/", "New: Ideas");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "projects/New Ideas");
  EXPECT_EQ(moved->updated, std::vector<std::string>{"links.md"});
  ASSERT_TRUE(moved->undo.has_value());
  EXPECT_FALSE(exists("projects/old"));
  EXPECT_EQ(get("projects/New Ideas/a.md"), "# A\nsee [b](b.md)\n");
  // The space in the new name is written as "%20" in the Markdown link but kept plain in the wiki
  // link.
  EXPECT_EQ(get("links.md"),
            "[[projects/New Ideas/a]] and [b](projects/New%20Ideas/b.md) and [[a]]\n");
  EXPECT_TRUE(indexed("projects/New Ideas/a.md"));
  EXPECT_FALSE(indexed("projects/old/a.md"));

  auto undone = q().undo_move(kUser, *moved->undo);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->path, "projects/old");
  // Undoing restores the text exactly, including the link that was never touched.
  EXPECT_EQ(get("links.md"), links);
  EXPECT_TRUE(indexed("projects/old/b.md"));
  EXPECT_FALSE(exists("projects/New Ideas"));
}

TEST_F(Folders, RenameNamesAndClashes) {
  put("projects/old/a.md", "# A\n");
  put("projects/archive/x.md", "# X\n");
  put("projects/file", "not a folder");
  reopen();
  struct Case {
    Caller caller;
    std::string path;
    std::string name;
    std::string error;
  };
  // "  " and "..." leave nothing once file_name has cleaned them. A clash counts whether the taken
  // name is a folder or a file. Renaming "projects" to "memory" fails on the target's write rule,
  // renaming "memory" to "notes" on the source's.
  const std::vector<Case> cases = {
      {kUser, "projects/old", "  ", "invalid input: the name is empty"},
      {kUser, "projects/old", "...", "invalid input: the name is empty"},
      {kUser, "projects/old", "archive", "invalid input: projects/archive already exists"},
      {kUser, "projects/old", "file", "invalid input: projects/file already exists"},
      {kUser, "projects/missing", "x", "note not found: projects/missing"},
      {kUser, "", "x", "invalid input: not a folder"},
      {kUser, "projects", "memory",
       "access denied: memory/ is managed by your agents; ask an agent to change it"},
      {kUser, "memory", "notes",
       "access denied: memory/ is managed by your agents; ask an agent to change it"},
      {kAgent, "projects/old", "x",
       "access denied: agents can only write to memory/, decisions/ and facts/; the user's own "
       "folders are read-only"},
  };
  for (const Case& c : cases) {
    auto moved = q().rename_folder(c.caller, c.path, c.name);
    ASSERT_FALSE(moved) << c.path << " -> " << c.name;
    EXPECT_EQ(moved.error().message(), c.error) << c.path << " -> " << c.name;
  }
  EXPECT_EQ(get("projects/old/a.md"), "# A\n");
  EXPECT_EQ(get("projects/archive/x.md"), "# X\n");

  // The same name changes nothing and leaves no undo.
  auto same = q().rename_folder(kUser, "projects/old", "old");
  // The target equals the folder, so the call returns before the clash check, which would
  // otherwise find the folder itself, and before anything is relocated.
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->path, "projects/old");
  EXPECT_TRUE(same->updated.empty());
  EXPECT_FALSE(same->undo.has_value());

  // A "/" in the name never moves the folder elsewhere.
  auto slashed = q().rename_folder(kUser, "projects/old", "a/b");
  ASSERT_TRUE(slashed) << slashed.error().message();
  EXPECT_EQ(slashed->path, "projects/a b");
  EXPECT_TRUE(exists("projects/a b/a.md"));
}

// Letter case alone may change; a separate folder of that spelling is still a clash.
TEST_F(Folders, RenameChangingOnlyLetterCase) {
  put("projects/old/a.md", "# A\n");
  reopen();
  // Where letter case is ignored, "projects/Old" already reports as existing, and the rename goes
  // ahead only because both spellings are the same directory. Elsewhere the target is simply free.
  auto moved = q().rename_folder(kUser, "projects/old", "Old");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "projects/Old");
  EXPECT_TRUE(exists("projects/Old/a.md"));
  EXPECT_TRUE(indexed("projects/Old/a.md"));

  // Where letter case counts, this makes a second folder beside "projects/Old". The lower-cased
  // paths are still equal, so only the comparison of the directories themselves tells the clash
  // from a change of case.
  put("projects/old/b.md", "# B\n");
  auto clash = q().rename_folder(kUser, "projects/old", "Old");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "invalid input: projects/Old already exists");
  EXPECT_TRUE(exists("projects/old/b.md"));
  EXPECT_TRUE(exists("projects/Old/a.md"));
}

// The agents' top-level names are taken only in lower case, exactly as the folder classes are.
TEST_F(Folders, RenameTopLevelFolderToAReservedName) {
  put("projects/a.md", "# A\n");
  reopen();
  // No memory folder was created here, so the refusal comes from the write rule and not from a
  // clash.
  auto refused = q().rename_folder(kUser, "projects", "memory");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::AccessDenied);
  auto moved = q().rename_folder(kUser, "projects", "Memory");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "Memory");
  EXPECT_TRUE(exists("Memory/a.md"));
}

}  // namespace
}  // namespace quorvane
