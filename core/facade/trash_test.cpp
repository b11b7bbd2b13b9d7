// The trash through the facade: listing, restoring, deleting for good, emptying and pruning,
// with the rule that only the user manages it.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/facade/internal/facade_internals.h"
#include "core/facade/internal/temp_cortex.h"
#include "core/facade/quorvane.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class Trash : public internal::TempCortexTest {
 protected:
  // Sets a file's modification time to a whole second.
  void set_mtime(const std::string& rel, time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (root() / rel).c_str(), times, 0), 0) << rel;
  }

  std::vector<std::string> listed() {
    std::vector<std::string> paths;
    for (const TrashItem& item : q().trash()) paths.push_back(item.path);
    return paths;
  }
};

// Deleting into a trash that already holds the name numbers it; the deletion time is the
// trashed file's modification time, so the newest deletion is listed first.
TEST_F(Trash, DeletedNotesAreNumberedStampedAndListedNewestFirst) {
  put(".trash/notes/Plan.md", "# the first plan\n");
  set_mtime(".trash/notes/Plan.md", 1'000'000);
  put("notes/Plan.md", "# the second plan\n");
  reopen();
  const time_t before = ::time(nullptr);
  auto trashed = q().delete_note(kUser, "notes/Plan.md");
  ASSERT_TRUE(trashed) << trashed.error().message();
  EXPECT_EQ(*trashed, ".trash/notes/Plan (1).md");
  EXPECT_EQ(get(".trash/notes/Plan (1).md"), "# the second plan\n");

  const std::vector<TrashItem> items = q().trash();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].path, ".trash/notes/Plan (1).md");
  EXPECT_EQ(items[0].original, "notes/Plan (1).md");
  EXPECT_GE(items[0].deleted, before);
  EXPECT_EQ(items[1], (TrashItem{".trash/notes/Plan.md", "notes/Plan.md", 1'000'000}));
  EXPECT_EQ(nlohmann::ordered_json(items[1]).dump(),
            R"({"path":".trash/notes/Plan.md","original":"notes/Plan.md","deleted":1000000})");
}

// Only notes are listed: not folders, attachments, chat files or hidden files; equal seconds
// are ordered by path.
TEST_F(Trash, ListingShowsNotesOnlyInOrder) {
  EXPECT_TRUE(q().trash().empty());  // no .trash at all
  put(".trash/b.md", "b");
  put(".trash/a.MD", "a");
  put(".trash/old.md", "old");
  put(".trash/.hidden.md", "h");
  put(".trash/projects/pic.png", "png");
  put(".trash/.quorvane-chats/chat.json", "{}");
  put(".trash/.quorvane-chats/x.md", "x");
  put(".trash/notes.mdx", "x");
  fs::create_directories(root() / ".trash/empty.md");
  fs::create_symlink(root() / ".trash/b.md", root() / ".trash/link.md");
  for (const char* rel : {".trash/b.md", ".trash/a.MD", ".trash/.quorvane-chats/x.md"}) {
    set_mtime(rel, 2'000'000);
  }
  set_mtime(".trash/old.md", 1'000'000);
  EXPECT_EQ(listed(), (std::vector<std::string>{".trash/.quorvane-chats/x.md", ".trash/a.MD",
                                                ".trash/b.md", ".trash/old.md"}));
}

TEST_F(Trash, RestoreNumbersTakenNames) {
  put("notes/Plan.md", "# current\n");
  put("notes/Plan (1).md", "# current one\n");
  put(".trash/notes/Plan.md", "# restored\n");
  auto restored = q().restore_from_trash(kUser, ".trash/notes/Plan.md");
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(*restored, "notes/Plan (2).md");
  EXPECT_EQ(get("notes/Plan (2).md"), "# restored\n");
  EXPECT_EQ(get("notes/Plan.md"), "# current\n");
  EXPECT_TRUE(indexed("notes/Plan (2).md"));

  put(".trash/notes/Plan.md", "# again\n");
  put(".trash/Top.md", "# top\n");
  put(".trash/X.MD", "# upper\n");
  EXPECT_EQ(q().restore_from_trash(kUser, ".trash/Top.md"), "Top.md");
  EXPECT_EQ(q().restore_from_trash(kUser, ".trash/X.MD"), "X.MD.md");
  EXPECT_EQ(q().restore_from_trash(kUser, ".trash/notes/Plan.md"), "notes/Plan (3).md");
}

// Restoring recreates the folders that were deleted since, and prunes the trash folders it
// emptied, but never .trash itself.
TEST_F(Trash, RestoreRecreatesFoldersAndPrunesTheTrash) {
  put(".trash/a/b/c.md", "# c\n");
  put(".trash/a/keep.md", "# keep\n");
  EXPECT_EQ(q().restore_from_trash(kUser, ".trash/a/b/c.md"), "a/b/c.md");
  EXPECT_EQ(get("a/b/c.md"), "# c\n");
  EXPECT_FALSE(exists(".trash/a/b"));
  EXPECT_TRUE(exists(".trash/a/keep.md"));

  ASSERT_TRUE(q().delete_from_trash(kUser, ".trash/a/keep.md"));
  EXPECT_FALSE(exists(".trash/a"));
  EXPECT_TRUE(fs::is_directory(root() / ".trash"));
}

TEST_F(Trash, DeleteForGoodPrunesUpToTheTrash) {
  put(".trash/a/b/last.md", "x");
  put(".trash/other.md", "y");
  ASSERT_TRUE(q().delete_from_trash(kUser, ".trash/a/b/last.md"));
  EXPECT_FALSE(exists(".trash/a"));
  EXPECT_EQ(listed(), (std::vector<std::string>{".trash/other.md"}));
  ASSERT_TRUE(q().delete_from_trash(kUser, ".trash/other.md"));
  EXPECT_TRUE(fs::is_directory(root() / ".trash"));
  internal::FacadeInternals::prune_trash(q(), ".trash/x.md");  // nothing above .trash is ever touched
  internal::FacadeInternals::prune_trash(q(), "notes/x.md");
  EXPECT_TRUE(fs::is_directory(root() / ".trash"));
}

// Every refusal comes before the disk is touched, in the documented order.
TEST_F(Trash, TrashPathsAreCheckedFirst) {
  put(".trash/notes/x.md", "x");
  put(".trash/memory/m.md", "m");
  fs::create_directories(root() / ".trash/folder");
  struct Case {
    Caller caller;
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {kAgent, ".trash/notes/x.md", "access denied: only you can manage the trash"},
      {kUser, ".trash/", "invalid path: .trash/ is not in the trash"},
      {kUser, ".trash", "invalid path: .trash is not in the trash"},
      {kUser, "notes/x.md", "invalid path: notes/x.md is not in the trash"},
      {kUser, ".trash/../notes/x.md", "invalid path: .trash/../notes/x.md"},
      {kUser, ".trash/folder", "note not found: .trash/folder"},
      {kUser, ".trash/missing.md", "note not found: .trash/missing.md"},
  };
  for (const Case& c : cases) {
    auto restored = q().restore_from_trash(c.caller, c.path);
    ASSERT_FALSE(restored) << c.path;
    EXPECT_EQ(restored.error().message(), c.error) << c.path;
    auto deleted = q().delete_from_trash(c.caller, c.path);
    ASSERT_FALSE(deleted) << c.path;
    EXPECT_EQ(deleted.error().message(), c.error) << c.path;
  }
  // A note trashed from an agent folder goes back only through an agent, and agents may not
  // manage the trash: it stays where it is.
  auto restored = q().restore_from_trash(kUser, ".trash/memory/m.md");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message(),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
  EXPECT_TRUE(exists(".trash/memory/m.md"));
  EXPECT_TRUE(exists(".trash/notes/x.md"));
}

TEST_F(Trash, EmptyRemovesEverythingAndCountsTheNotes) {
  EXPECT_EQ(q().empty_trash(kUser), 0u);  // no trash yet
  put(".trash/a.md", "a");
  put(".trash/x/b.md", "b");
  put(".trash/x/y/c.md", "c");
  put(".trash/x/pic.png", "png");
  auto refused = q().empty_trash(kAgent);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "access denied: only you can empty the trash");
  EXPECT_TRUE(exists(".trash/a.md"));

  EXPECT_EQ(q().empty_trash(kUser), 3u);
  EXPECT_FALSE(exists(".trash"));
  EXPECT_TRUE(q().trash().empty());
}

}  // namespace
}  // namespace quorvane
