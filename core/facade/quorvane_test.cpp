/*
 * Checks the facade's access rules and lookups against the exact error texts a caller sees. The
 * rule tests need no files: they turn a path into a folder class with target_folder and pass that
 * to require_write. The other tests build a temporary cortex, and there the order matters: files
 * are put first, then open indexes them, and only then is the facade queried through q().
 */
#include "core/facade/internal/facade_internals.h"
#include "core/facade/quorvane.h"

#include <string>

#include <gtest/gtest.h>

#include "core/facade/testing/temp_cortex.h"

namespace quorvane {
namespace {

using testing::TempCortex;

// A default-constructed caller is the user; one built from a name is an agent.
const Caller kUser;
const Caller kAgent = "claude-code";

constexpr const char* kAgentsOnly =
    "access denied: agents can only write to memory/, decisions/ and facts/; the user's own "
    "folders are read-only";

std::string managed(const char* folder) {
  return std::string("access denied: ") + folder +
         "/ is managed by your agents; ask an agent to change it";
}

// The user writes only user folders, agents only memory/, decisions/ and facts/; a path is
// classified as the cortex resolves it, so "." components change nothing.
TEST(Quorvane, RequireWriteFollowsTheFolderClass) {
  struct Case {
    const Caller& caller;
    const char* path;
    std::string error;  // empty: allowed
  };
  // Writes to assets/ are refused to both callers, but with different messages. "memory.md" is a
  // file at the top level, so it follows the user rule despite its name.
  const Case cases[] = {
      {kUser, "notes/a.md", ""},
      {kUser, "memory.md", ""},
      {kUser, "facts/a.md", managed("facts")},
      {kUser, "memory/a.md", managed("memory")},
      {kUser, "decisions/a.md", managed("decisions")},
      {kUser, "assets/a.png", managed("assets")},
      {kUser, "./memory/a.md", managed("memory")},
      {kUser, "././facts//a.md", managed("facts")},
      {kAgent, "memory/a.md", ""},
      {kAgent, "decisions/x/a.md", ""},
      {kAgent, "./memory/a.md", ""},
      {kAgent, "notes/a.md", kAgentsOnly},
      {kAgent, "memory.md", kAgentsOnly},
      {kAgent, "assets/a.png", kAgentsOnly},
      {kAgent, "./notes/a.md", kAgentsOnly},
  };
  for (const auto& c : cases) {
    auto r = Quorvane::require_write(c.caller, target_folder(c.path));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().message();
    } else {
      // Must be fatal: reading error() from a result that holds a value is undefined.
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message(), c.error) << c.path;
    }
  }
}

TEST(Quorvane, TargetFolderDropsCurrentFolderComponents) {
  EXPECT_EQ(target_folder("./memory/a.md"), Folder::Memory);
  EXPECT_EQ(target_folder("memory/./a.md"), Folder::Memory);
  // The last component counts as the file name, so a bare "memory" has no folder part and falls to
  // the user class. A leading slash also keeps "/memory/a.md" out of the memory class.
  EXPECT_EQ(target_folder("./memory"), Folder::User);
  EXPECT_EQ(target_folder("/memory/a.md"), Folder::User);
  EXPECT_EQ(target_folder("."), Folder::User);
  EXPECT_EQ(target_folder(""), Folder::User);
}

TEST(Quorvane, RequireUserFolderChecksRuleThenPathThenDisk) {
  TempCortex t;
  t.put("projects/a.md", "x");
  t.open();
  struct Case {
    const Caller& caller;
    const char* path;
    const char* error;  // empty: allowed
  };
  // Unlike target_folder, this check takes the whole path as a folder, so "memory" alone is
  // refused to the user. "projects/a.md" exists on disk but is a file, so it gets the same error
  // as a missing folder.
  const Case cases[] = {
      {kUser, "projects", ""},
      {kUser, "", "invalid input: not a folder"},
      {kUser, "memory",
       "access denied: memory/ is managed by your agents; ask an agent to "
       "change it"},
      {kUser, "./memory",
       "access denied: memory/ is managed by your agents; ask an agent to "
       "change it"},
      {kAgent, "projects", kAgentsOnly},
      {kAgent, "memory", ""},
      {kUser, "../outside", "invalid path: ../outside"},
      {kUser, "missing", "note not found: missing"},
      {kUser, "projects/a.md", "note not found: projects/a.md"},
  };
  for (const auto& c : cases) {
    auto r = t.q().require_user_folder(c.caller, c.path);
    // Wrapped in a string so that the text is compared, not the pointer.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message(), c.error) << c.path;
    }
  }
}

TEST(Quorvane, FindAndFindNote) {
  TempCortex t;
  t.put("projects/plan.md", "# Plan\n");
  t.put("assets/doc.md", "# Doc\n");
  t.open();
  // A Markdown file under assets/ is no note: the open's rescan leaves it out; index it the
  // way the watcher would.
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "assets/doc.md"));

  auto by_path = t.q().find("projects/plan.md");
  ASSERT_TRUE(by_path) << by_path.error().message();
  EXPECT_EQ(by_path->title, "Plan");
  auto by_id = t.q().find(by_path->id);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->path, "projects/plan.md");

  // find takes a path or an id; a title is not enough, even one that exists.
  auto missing = t.q().find("Plan");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "note not found: Plan");

  for (const Caller* caller : {&kUser, &kAgent}) {
    auto named = t.q().find_note(*caller, "plan");
    // Two layers: the outer result says the lookup ran, the inner optional whether a note matched.
    // No match is therefore a success holding nothing, not an error.
    ASSERT_TRUE(named && *named);
    EXPECT_EQ((*named)->path, "projects/plan.md");
    auto none = t.q().find_note(*caller, "nothing");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto asset = t.q().find_note(*caller, "assets/doc.md");
    ASSERT_TRUE(asset);
    EXPECT_FALSE(*asset);
  }
}

TEST(Quorvane, FactsDueListsValidFactsPastTheirReviewDate) {
  TempCortex t;
  t.put("facts/due.md", "---\nverified: 2001-01-01\n---\n# Due\n");
  t.put("facts/fresh.md", "---\nverified: 2999-01-01\n---\n# Fresh\n");
  // Carries the same old date as due.md, so only its status can keep it off the list.
  t.put("facts/retired.md", "---\nstatus: retired\nverified: 2001-01-01\n---\n# Old\n");
  t.open();
  auto due = t.q().facts_due();
  ASSERT_TRUE(due) << due.error().message();
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ(due->at(0).path, "facts/due.md");
  // due.md declares no status, so this value is derived from the overdue date.
  EXPECT_EQ(due->at(0).status, "needs-review");
}

TEST(Quorvane, TreeAndUniquePathUseTheCortex) {
  TempCortex t;
  // Takes the default name first: an empty name falls back to "untitled", and since that file
  // exists the result is numbered from 2.
  t.put("memory/untitled.md", "x");
  t.open();
  const auto tree = t.q().tree();
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree.front().path, "memory");
  auto free = t.q().unique_path("memory", "");
  ASSERT_TRUE(free);
  EXPECT_EQ(free->rel, "memory/untitled-2.md");
}

}  // namespace
}  // namespace quorvane
