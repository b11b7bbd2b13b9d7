// Attachments through the facade: import names and numbering, the same file imported twice,
// who may import, and reading attachments back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/facade/internal/temp_cortex.h"
#include "core/facade/quorvane.h"

namespace quorvane {
namespace {

// The fixture adds nothing to its base; q(), root(), put() and get() come from there, and a type
// of its own only groups the tests under one name.
class Attachments : public internal::TempCortexTest {};

// The stored name is the slug of the last part's stem plus its cleaned, lower-cased extension.
TEST_F(Attachments, ImportNamesFileAfterSlugAndCleanExtension) {
  struct Case {
    std::string name;
    std::string stored;
  };
  // How the less plain names get their result: "report.p_df" splits at its last dot and loses the
  // underscore, giving "pdf"; "!!!" slugs to nothing, so the stem falls back to "file";
  // "../../escape.txt" keeps only what follows its last slash. Both kinds of slash count as
  // separators.
  const std::vector<Case> cases = {
      {"Screen Shot 2025-01-02 at 10.11.12.PNG", "assets/screen-shot-2025-01-02-at-10-11-12.png"},
      {"C:\\Users\\me\\Photo.JPG", "assets/photo.jpg"},
      {"/home/me/Downloads/Report Q1.pdf", "assets/report-q1.pdf"},
      {"!!!.pdf", "assets/file.pdf"},
      {"report.p_df", "assets/report.pdf"},
      {"../../escape.txt", "assets/escape.txt"},
  };
  for (const Case& c : cases) {
    // All cases share one cortex, so their stored names must differ from each other: a second case
    // with the same stored name would bring other bytes and get "-2". The bytes contain the input
    // name, so a mix-up between cases would show.
    auto got = q().import_asset(kUser, c.name, "bytes of " + c.name);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.stored) << c.name;
    EXPECT_EQ(get(c.stored), "bytes of " + c.name) << c.name;
  }
}

TEST_F(Attachments, ImportWithoutUsableExtensionIsRefused) {
  // Each name fails for its own reason: no dot, a leading dot, a trailing dot, "md" after
  // lower-casing, "md" behind a folder, and an extension that is empty once cleaned.
  for (std::string name : {"README", ".bashrc", "archive.", "notes.MD", "dir/x.md", "a.%%"}) {
    auto got = q().import_asset(kUser, name, "x");
    ASSERT_FALSE(got) << name;
    // The message names only the last part of the path: for "dir/x.md" rfind gives 3, so base
    // starts at 4 and is "x.md".
    const std::string base =
        name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    EXPECT_EQ(got.error().message(),
              "invalid input: " + base + " needs a file extension other than .md");
  }
  EXPECT_TRUE(std::filesystem::is_empty(root() / "assets"));
}

// Same bytes give the same attachment; different bytes under a taken name get "-2", "-3".
TEST_F(Attachments, ImportNumbersOnlyDifferentBytes) {
  EXPECT_EQ(q().import_asset(kUser, "diagram.svg", "<svg>1</svg>"), "assets/diagram.svg");
  // The write time shows what equal contents cannot: the second import returns the existing path
  // without writing the file again.
  const auto first_stamp = std::filesystem::last_write_time(root() / "assets/diagram.svg");
  EXPECT_EQ(q().import_asset(kUser, "diagram.svg", "<svg>1</svg>"), "assets/diagram.svg");
  EXPECT_EQ(std::filesystem::last_write_time(root() / "assets/diagram.svg"), first_stamp);
  EXPECT_EQ(q().import_asset(kUser, "diagram.svg", "<svg>2</svg>"), "assets/diagram-2.svg");
  // The name folds to diagram.svg by slug and lower-casing. That name and "-2" are both taken by
  // other bytes, so the third candidate is used.
  EXPECT_EQ(q().import_asset(kUser, "Diagram.SVG", "<svg>3</svg>"), "assets/diagram-3.svg");
  // The search starts again at the plain name: diagram.svg holds other bytes, diagram-2.svg holds
  // these, so its path is returned and no "-4" appears.
  EXPECT_EQ(q().import_asset(kUser, "diagram.svg", "<svg>2</svg>"), "assets/diagram-2.svg");
  EXPECT_EQ(get("assets/diagram.svg"), "<svg>1</svg>");
  EXPECT_EQ(get("assets/diagram-2.svg"), "<svg>2</svg>");
  EXPECT_EQ(get("assets/diagram-3.svg"), "<svg>3</svg>");
}

TEST_F(Attachments, AgentsCannotImport) {
  // The name is one a user could import, so the refusal can only come from the caller.
  auto got = q().import_asset(kAgent, "photo.png", "x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "access denied: only the app adds files to assets/");
  EXPECT_TRUE(std::filesystem::is_empty(root() / "assets"));
}

TEST_F(Attachments, ImportedBytesAreStoredExactly) {
  // The length must be given: the text holds a zero byte after its first eight bytes, and a string
  // built without a length would end there.
  const std::string binary("\x89PNG\r\n\x1a\n\0\xff", 10);
  auto got = q().import_asset(kUser, "pic.png", binary);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(q().read_asset(*got), binary);
}

// Any non-note file of the cortex can be read or opened; notes never through these.
TEST_F(Attachments, ReadAndLocateNonNoteFiles) {
  put("projects/photo.jpg", "jpeg");
  // The upper-case extension checks that a note is recognised whatever the case of its "md".
  put("projects/a.MD", "# A\n");
  EXPECT_EQ(q().read_asset("projects/photo.jpg"), "jpeg");
  auto abs = q().asset_path("projects/photo.jpg");
  ASSERT_TRUE(abs) << abs.error().message();
  EXPECT_EQ(*abs, root() / "projects/photo.jpg");

  struct Case {
    std::string path;
    std::string read_error;
    std::string path_error;
  };
  // A note is refused by its name before the path is looked up. The missing file passes that check
  // and the confinement check, and fails only because nothing is there.
  const std::vector<Case> cases = {
      {"projects/a.MD", "invalid path: projects/a.MD is a note",
       "invalid path: projects/a.MD is a note"},
      {"assets/x.png", "note not found: assets/x.png", "note not found: assets/x.png"},
      {"../outside.png", "invalid path: ../outside.png", "invalid path: ../outside.png"},
      {".quorvane/index.sqlite", "invalid path: .quorvane/index.sqlite",
       "invalid path: .quorvane/index.sqlite"},
  };
  for (const Case& c : cases) {
    auto bytes = q().read_asset(c.path);
    ASSERT_FALSE(bytes) << c.path;
    EXPECT_EQ(bytes.error().message(), c.read_error);
    auto located = q().asset_path(c.path);
    ASSERT_FALSE(located) << c.path;
    EXPECT_EQ(located.error().message(), c.path_error);
  }
  // A folder lies inside the cortex but is not a regular file, so asset_path reports it as not
  // found.
  auto folder = q().asset_path("assets");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "note not found: assets");
}

}  // namespace
}  // namespace quorvane
