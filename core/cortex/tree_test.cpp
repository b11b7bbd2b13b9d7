/*
 * Builds small folder layouts on disk and checks the tree that Cortex::tree makes of them: which
 * entries stay, their order, paths, folder classes and JSON form. Files and folders are put under
 * root() first, since the tree reflects the disk at the time of the call. Entries are then looked
 * up by name one level at a time, through pointers into the returned list, so that list has to
 * outlive them.
 */
#include "core/cortex/tree_entry.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/cortex/testing/cortex_folder_test.h"
#include <nlohmann/json.hpp>

#include "core/cortex/cortex.h"

namespace fs = std::filesystem;

namespace quorvane {
namespace {

class TreeTest : public testing::CortexFolderTest {
 protected:
  // Tests pass nested paths such as "assets/x/doc.pdf" without making the parents, so this relies
  // on touch to create them.
  void file(const std::string& rel) { touch(rel); }
  void folder(const std::string& rel) { fs::create_directories(root() / rel); }

  static std::vector<std::string> names(const std::vector<TreeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name);
    return out;
  }
  // Searches one level only and returns a pointer into entries, or null when the name is absent.
  // Passing a temporary list would leave the pointer dangling.
  static const TreeEntry* find(const std::vector<TreeEntry>& entries, std::string_view name) {
    for (const auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }

};

// The top level puts the agent folders first, then other folders, then notes, and the
// attachments last; hidden entries and files that are neither notes nor attachments vanish.
TEST_F(TreeTest, TopLevelOrder) {
  for (const char* f : {"Projects", "archive", ".trash/old", ".quorvane"}) folder(f);
  for (const char* f : {"Zeta.md", "alpha.md", "notes.txt", ".hidden.md"}) file(f);
  auto tree = cortex_->tree();
  // The agent folders and "assets" are not made in this test; they come with the fixture's cortex.
  // "archive" before "Projects" shows that letter case is ignored, as byte order would put "P"
  // first.
  EXPECT_EQ(names(tree), (std::vector<std::string>{"memory", "decisions", "facts", "archive",
                                                   "Projects", "alpha.md", "Zeta.md", "assets"}));
  EXPECT_EQ(find(tree, "memory")->folder, Folder::Memory);
  EXPECT_EQ(find(tree, "assets")->folder, Folder::Assets);
  EXPECT_EQ(find(tree, "Projects")->folder, Folder::User);
  EXPECT_EQ(find(tree, "alpha.md")->folder, Folder::User);
  EXPECT_EQ(find(tree, "alpha.md")->path, "alpha.md");
  EXPECT_TRUE(find(tree, "archive")->children.empty());
  EXPECT_TRUE(find(tree, "archive")->is_dir);
}

TEST_F(TreeTest, KeepsNotesAndAttachmentsSortedFoldersFirst) {
  for (const char* f :
       {"assets/photo.PNG", "assets/x/doc.pdf", "projects/photo.png", "projects/Plan.MD",
        "projects/plan.markdown", "projects/b.md", "projects/Sub/c.md", "projects/a/d.md"})
    file(f);
  folder("projects/empty");
  folder("projects/real");
  // The link's own name ends in ".md", so it is listed as a note although its target is a folder.
  fs::create_symlink(root() / "projects" / "real", root() / "projects" / "link.md");

  auto tree = cortex_->tree();
  const TreeEntry* projects = find(tree, "projects");
  ASSERT_NE(projects, nullptr);
  // "photo.png" is missing because attachments count only under "assets", and "plan.markdown"
  // because that extension does not make a note, while ".MD" does.
  EXPECT_EQ(names(projects->children),
            (std::vector<std::string>{"a", "empty", "real", "Sub", "b.md", "link.md", "Plan.MD"}));
  const TreeEntry* link = find(projects->children, "link.md");
  EXPECT_FALSE(link->is_dir);
  EXPECT_TRUE(link->children.empty());
  EXPECT_EQ(find(projects->children, "Sub")->children.at(0).path, "projects/Sub/c.md");

  const TreeEntry* assets = find(tree, "assets");
  // "x" precedes "photo.PNG" against the alphabet, because folders go before files.
  EXPECT_EQ(names(assets->children), (std::vector<std::string>{"x", "photo.PNG"}));
  EXPECT_EQ(assets->children.at(0).children.at(0).path, "assets/x/doc.pdf");
  EXPECT_EQ(assets->children.at(0).children.at(0).folder, Folder::Assets);
}

TEST_F(TreeTest, UnreadableFolderHasNoChildren) {
  // Permission bits do not stop root, who would still see a.md here.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  file("locked/a.md");
  fs::permissions(root() / "locked", fs::perms::none);
  auto tree = cortex_->tree();
  // Restored before the assertions, so that a failing ASSERT cannot return early and leave a
  // folder that cleanup is unable to empty.
  fs::permissions(root() / "locked", fs::perms::owner_all);
  const TreeEntry* locked = find(tree, "locked");
  ASSERT_NE(locked, nullptr);
  EXPECT_TRUE(locked->is_dir);
  EXPECT_TRUE(locked->children.empty());
}

TEST_F(TreeTest, JsonKeysInOrder) {
  file("notes/a.md");
  auto tree = cortex_->tree();
  const TreeEntry* notes = find(tree, "notes");
  ASSERT_NE(notes, nullptr);
  nlohmann::ordered_json j = *notes;
  // Comparing the dumped text checks key order too: ordered_json keeps insertion order, where
  // plain json would sort "children" first.
  EXPECT_EQ(
      j.dump(),
      R"({"path":"notes","name":"notes","is_dir":true,"folder":"user","children":[)"
      R"({"path":"notes/a.md","name":"a.md","is_dir":false,"folder":"user","children":[]}]})");
}

}  // namespace
}  // namespace quorvane
