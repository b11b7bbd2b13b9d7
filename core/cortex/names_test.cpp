/*
 * Checks the text functions that make titles, slugs, folders and file names, then the choosers
 * that find a free path for them. The text tests need no disk: most run a table of inputs and
 * expected outputs through one function. The path tests run on a temporary cortex and alternate
 * two steps, asking for a path and then creating a file there, because a chooser reserves nothing
 * and would return the same path again. Their order within a test therefore matters.
 */
#include "core/cortex/names.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "core/cortex/testing/cortex_folder_test.h"

#include "core/util/unicode.h"

namespace fs = std::filesystem;

namespace quorvane {
namespace {

// n counts copies, not bytes: 70 copies of "é" are 70 characters but 140 bytes, which is how the
// cases tell character limits from byte limits.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct TextCase {
  std::string in;
  std::string want;
};

// A title is the first line with text once blanks and leading "#"s go, cut at a word near 70.
TEST(Names, TitleFrom) {
  // Puts the only space at index 60. With nine "b"s the title is exactly 70 characters and stays
  // whole; with ten it is 71, so the cut falls back to that space and drops it with the partial
  // word.
  const std::string sixty = repeat("a", 60);
  const TextCase cases[] = {
      {"", "Untitled"},
      {"  \n\r\n#\n", "Untitled"},
      {"\n\n# Hello world\nbody", "Hello world"},
      {"#\n## \nSecond", "Second"},
      {"### Plan ###", "Plan ###"},
      {"#project update", "project update"},
      {"\r\n  ## Title  \r\nrest", "Title"},
      {repeat("x", 80), repeat("x", 70) + "…"},
      {repeat("x", 70), repeat("x", 70)},
      {sixty + " " + repeat("b", 9), sixty + " " + repeat("b", 9)},
      {sixty + " " + repeat("b", 10), sixty + "…"},
      {repeat("é", 75), repeat("é", 70) + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_from(c.in), c.want) << c.in;
}

TEST(Names, Slug) {
  // The last row shows the cap landing on a dash: twenty "ab-" groups reach 60 characters, then
  // the trailing dash is stripped, leaving 59.
  const TextCase cases[] = {
      {"Hello, World!", "hello-world"},
      {"Cats & Dogs!", "cats-dogs"},
      {"2024 Q1 Plan", "2024-q1-plan"},
      {"Ünïcode Straße", "ünïcode-straße"},
      {"!!!", ""},
      {"--a--", "a"},
      {"Weekly sync notes", "weekly-sync-notes"},
      {"Ⅻ٣", "ⅻ٣"},
      {repeat("A", 100), repeat("a", 100).substr(0, 60)},
      {repeat("ab ", 30), repeat("ab-", 20).substr(0, 59)},
  };
  for (const auto& c : cases) EXPECT_EQ(slug(c.in), c.want) << c.in;
}

// Every part of sub is slugged, so sub can never lead out of base.
TEST(Names, Subdir) {
  EXPECT_EQ(subdir("memory", std::nullopt), "memory");
  EXPECT_EQ(subdir("memory", "Work/Client A"), "memory/work/client-a");
  EXPECT_EQ(subdir("memory", "///"), "memory");
  // ".." has no letter or digit, so its slug is empty and the part is dropped.
  EXPECT_EQ(subdir("memory", "../x"), "memory/x");
  EXPECT_EQ(subdir("facts", "./.."), "facts");
  EXPECT_EQ(subdir("facts", ""), "facts");
}

TEST(Names, FileName) {
  // In the row of 99 "y"s, the cut to 100 characters leaves the "." last, so it is stripped only
  // after the cut.
  const TextCase cases[] = {
      {"a/b:c", "a b c"},
      {"  many   spaces  ", "many spaces"},
      {"...hidden", "hidden"},
      {"Title.", "Title"},
      {"Q3: plan?", "Q3 plan"},
      {".", ""},
      {"", ""},
      {"tab\there\x01x", "tab here x"},
      {"a\\b*c\"d<e>f|g", "a b c d e f g"},
      {"Notes & #tags, it's!", "Notes & tags, it's!"},
      // Characters a wiki link cannot carry in a note name.
      {"C# notes", "C notes"},
      {"[draft] plan", "draft plan"},
      {"[[x]]#y", "x y"},
      {repeat("y", 99) + ". z", repeat("y", 99)},
      {repeat("w", 120), repeat("w", 100)},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name(c.in), c.want) << c.in;
}

// A name stays within 200 bytes so that the note, its number and the write's temporary file
// all fit the file system's 255-byte limit; the cut never splits a character.
TEST(Names, FileNameFitsInBytes) {
  // Each character takes 3 bytes, so byte 200 falls inside the 67th; the cut backs up to 198
  // bytes, which is 66 characters.
  EXPECT_EQ(file_name(repeat("汉", 100)), repeat("汉", 66));
  // Here the byte cut backs up to 199 and exposes the "." at the end, so dots must be stripped a
  // second time.
  EXPECT_EQ(file_name(repeat("汉", 66) + "." + repeat("汉", 33)), repeat("汉", 66));
  // Exactly 200 bytes, which is still allowed.
  EXPECT_EQ(file_name(repeat("é", 100)), repeat("é", 100));
  for (const std::string& title : {repeat("汉", 120), repeat("😀", 120), repeat("é", 90) + "汉汉"}) {
    std::string name = file_name(title);
    EXPECT_LE(name.size(), 200u);
    EXPECT_TRUE(util::valid_utf8(name));
  }
}

class NamesOnDisk : public testing::CortexFolderTest {
 protected:
  // Makes rel taken for the choosers, creating missing parent folders too.
  void take(const std::string& rel) { touch(rel); }

};

TEST_F(NamesOnDisk, LongNonLatinTitleCanBeSaved) {
  std::string name = file_name(repeat("汉", 100));
  auto chosen = free_note_path(*cortex_, "projects", name);
  ASSERT_TRUE(chosen);
  // A real write, since the limit that matters is the file system's own.
  ASSERT_TRUE(cortex_->write_bytes(chosen->rel, "x")) << chosen->rel;
  take(chosen->rel);
  auto second = free_note_path(*cortex_, "projects", name);
  ASSERT_TRUE(second);
  EXPECT_TRUE(cortex_->write_bytes(second->rel, "y")) << second->rel;
}

TEST_F(NamesOnDisk, UniquePathNumbersWithDashes) {
  auto first = unique_path(*cortex_, "memory", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rel, "memory/untitled.md");
  EXPECT_EQ(first->abs, cortex_->root() / "memory" / "untitled.md");
  EXPECT_EQ(first->number, std::nullopt);
  take("memory/untitled.md");
  // Numbering starts at 2, as the unnumbered file counts as the first.
  EXPECT_EQ(unique_path(*cortex_, "memory", "").value().rel, "memory/untitled-2.md");
  take("memory/untitled-2.md");
  auto third = unique_path(*cortex_, "memory", "");
  EXPECT_EQ(third.value().rel, "memory/untitled-3.md");
  EXPECT_EQ(third.value().number, 3u);

  EXPECT_EQ(unique_path(*cortex_, "", "note").value().abs, cortex_->root() / "note.md");
  // The refusal comes from the final resolve, so the message carries the whole chosen path, not
  // just the folder.
  EXPECT_EQ(unique_path(*cortex_, "../x", "a").error().message(), "invalid path: ../x/a.md");
}

TEST_F(NamesOnDisk, UserNotesAndTrashNumberInParentheses) {
  auto first = free_note_path(*cortex_, "projects", "Q3 plan");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->rel, "projects/Q3 plan.md");
  EXPECT_EQ(first->number, std::nullopt);
  take("projects/Q3 plan.md");
  auto second = free_note_path(*cortex_, "projects", "Q3 plan");
  EXPECT_EQ(second.value().rel, "projects/Q3 plan (1).md");
  EXPECT_EQ(second.value().number, 1u);
  take("projects/Q3 plan (1).md");
  EXPECT_EQ(free_note_path(*cortex_, "projects", "Q3 plan").value().rel, "projects/Q3 plan (2).md");

  EXPECT_EQ(free_note_path(*cortex_, "", "").value().rel, "untitled.md");
  EXPECT_EQ(free_note_path(*cortex_, "a/../b", "x").error().kind(), ErrorKind::InvalidPath);

  // A folder moved to the trash: no extension.
  EXPECT_EQ(numbered_path(*cortex_, ".trash/projects", "").value().rel, ".trash/projects");
  // Creating a file inside makes the folder itself exist, and that is what takes the name.
  take(".trash/projects/a.md");
  EXPECT_EQ(numbered_path(*cortex_, ".trash/projects", "").value().rel, ".trash/projects (1)");
  take(".trash/projects (1)/a.md");
  EXPECT_EQ(numbered_path(*cortex_, ".trash/projects", "").value().rel, ".trash/projects (2)");
}

}  // namespace
}  // namespace quorvane
