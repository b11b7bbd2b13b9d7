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

class Folders : public internal::TempCortexTest {};

TEST_F(Folders, CreateTrimsSlashesAndMakesParents) {
  auto made = q().create_folder(kUser, "/projects/2025/");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, "projects/2025");
  EXPECT_TRUE(fs::is_directory(root() / "projects/2025"));
  // An existing folder is no error.
  EXPECT_EQ(q().create_folder(kUser, "projects"), "projects");
}

// Folders may be created exactly where a note inside them could be written by that caller.
TEST_F(Folders, CreateFollowsTheWriteRules) {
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
  EXPECT_FALSE(fs::exists(root() / "memory/x"));
  EXPECT_FALSE(fs::exists(dir_ / "outside"));
  EXPECT_EQ(q().create_folder(kAgent, "memory/people/"), "memory/people");
  EXPECT_TRUE(fs::is_directory(root() / "memory/people"));
}

TEST_F(Folders, CreateOverAFileIsAnIoError) {
  put("projects", "a file");
  auto made = q().create_folder(kUser, "projects/sub");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), ErrorKind::Io);
  EXPECT_EQ(get("projects"), "a file");
}

// The trash mirrors the folder's place; a name taken in the trash is numbered.
TEST_F(Folders, DeleteMovesIntoTheTrashAndNumbersRepeats) {
  for (const char* expected : {".trash/projects", ".trash/projects (1)", ".trash/projects (2)"}) {
    put("projects/plan.md", std::string("# Plan ") + expected + "\n");
    put("projects/old/idea.md", "# Idea\n");
    reopen();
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
  put("projects/keep.md", "# Keep\n");
  reopen();
  EXPECT_EQ(q().delete_folder(kUser, "projects/old"), ".trash/projects/old");
  EXPECT_TRUE(exists(".trash/projects/old/a.md"));
  EXPECT_TRUE(indexed("projects/keep.md"));
  EXPECT_FALSE(indexed("projects/old/a.md"));
}

TEST_F(Folders, DeleteStampsEveryFileWithTheDeletionTime) {
  put("projects/a.md", "# A\n");
  put("projects/pic.png", "png");
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(root() / "projects/a.md", old_time);
  fs::last_write_time(root() / "projects/pic.png", old_time);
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
  EXPECT_FALSE(exists(".trash"));
}

}  // namespace
}  // namespace quorvane
