// The attachment commands and reveal_path's confinement against a real cortex.
#include "app/backend/commands/asset_commands.h"

#include <gtest/gtest.h>

#include "app/backend/commands/testing/open_cortex.h"

namespace quorvane::app {
namespace {

using testing::failure;

desk::CommandCall import_call(desk::Payload payload,
                              std::vector<std::pair<std::string, std::string>> headers) {
  desk::CommandCall call;
  call.name = "import_asset";
  call.payload = std::move(payload);
  call.headers = std::move(headers);
  return call;
}

std::string text_of(const std::expected<std::string, std::string>& result) {
  return result ? *result : "error: " + result.error();
}

// The file name comes from the first x-file-name header in any letter case, percent-decoded;
// a JSON body or a header that the page could not have written is refused.
TEST(ImportedFileName, ReadsTheHeader) {
  const desk::Bytes bytes = {1, 2, 3};
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string expected;
  };
  const Case cases[] = {
      {{{"x-file-name", "photo%20one.PNG"}}, "photo one.PNG"},
      {{{"content-type", "application/octet-stream"}, {"X-File-Name", "a.png"}}, "a.png"},
      {{{"x-file-name", "first.png"}, {"X-FILE-NAME", "second.png"}}, "first.png"},
      {{{"x-file-name", "tab\tok%zz.png"}}, "tab\tok%zz.png"},
      {{{"x-file-name", "%C3%A9t%C3%A9.png"}}, "\xC3\xA9t\xC3\xA9.png"},
      // Decoded bytes that are not UTF-8: the value as sent.
      {{{"x-file-name", "%E9.png"}}, "%E9.png"},
      {{{"x-file-name", ""}}, ""},
      {{}, "error: missing x-file-name header"},
      {{{"x-file-names", "a.png"}}, "error: missing x-file-name header"},
      {{{"x-file-name", "\xE9t\xE9.png"}}, "error: missing x-file-name header"},
      {{{"x-file-name", "a\x7F.png"}}, "error: missing x-file-name header"},
      {{{"x-file-name", "a\n.png"}}, "error: missing x-file-name header"},
  };
  for (const Case& c : cases) {
    const std::string got = text_of(imported_file_name(import_call(bytes, c.headers)));
    EXPECT_EQ(got, c.expected) << (c.headers.empty() ? "no header" : c.headers.back().second);
  }
  EXPECT_EQ(text_of(imported_file_name(
                import_call(nlohmann::json{{"x", 1}}, {{"x-file-name", "a.png"}}))),
            "error: expected the file's bytes");
}

class AssetCommands : public testing::OpenCortexTest {};

// Names are slugged with a lower-case extension; the same bytes reuse the stored file, other
// bytes get the next number.
TEST_F(AssetCommands, ImportNamesAndReusesFiles) {
  auto first = import_asset(q(), "photo one.PNG", "bytes one");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "assets/photo-one.png");
  const auto stamp = std::filesystem::last_write_time(root() / *first);

  auto again = import_asset(q(), "photo one.PNG", "bytes one");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, "assets/photo-one.png");
  EXPECT_EQ(std::filesystem::last_write_time(root() / *again), stamp);

  auto other = import_asset(q(), "photo one.PNG", "bytes two");
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(*other, "assets/photo-one-2.png");
  EXPECT_EQ(get("assets/photo-one-2.png"), "bytes two");

  for (const char* name : {"notes.md", "NOTES.MD", "README"})
    EXPECT_EQ(failure(import_asset(q(), name, "x")),
              std::string("invalid input: ") + name + " needs a file extension other than .md");
}

TEST_F(AssetCommands, ReadAssetGivesTheBytesOfFilesThatAreNotNotes) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  put("assets/x.png", bytes);
  put("notes/a.md", "# A\n");
  auto read = read_asset(q(), "assets/x.png");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(failure(read_asset(q(), "a.MD")), "invalid path: a.MD is a note");
  EXPECT_EQ(failure(read_asset(q(), "assets/gone.png")), "note not found: assets/gone.png");
  EXPECT_EQ(failure(read_asset(q(), ".quorvane/index.sqlite")).rfind("invalid path: ", 0), 0u);
}

// reveal_path opens the folder that holds the path; the path is confined by its components
// alone, before anything on disk is looked at.
TEST_F(AssetCommands, RevealFolder) {
  put("notes/a.md", "# A\n");
  put(".trash/notes/a.md", "# A\n");
  struct Case {
    std::string path;
    std::string expected;  // cortex-relative, "<parent>" for the root's parent, or the error
  };
  const Case cases[] = {
      {"notes/a.md", "notes"},
      {"notes", ""},
      {"notes//a.md", "notes"},
      {"notes/", ""},
      {"", "<parent>"},
      {".trash/notes/a.md", ".trash/notes"},
      {"./notes", "error: ./notes is outside the cortex"},
      {"notes/./a.md", "error: notes/./a.md is outside the cortex"},
      {"../x", "error: ../x is outside the cortex"},
      {"notes/../../x", "error: notes/../../x is outside the cortex"},
      {"/etc", "error: /etc is outside the cortex"},
      {"notes/b.md", "error: notes/b.md doesn't exist"},
  };
  for (const Case& c : cases) {
    auto folder = reveal_folder(root(), c.path);
    std::string got;
    if (!folder)
      got = "error: " + folder.error();
    else if (*folder == root().parent_path())
      got = "<parent>";
    else
      got = std::filesystem::relative(*folder, root()).generic_string();
    if (got == ".") got = "";
    EXPECT_EQ(got, c.expected) << c.path;
  }
  // Links are followed: a link to nothing does not exist.
  std::filesystem::create_symlink(root() / "nowhere", root() / "notes/dangling");
  EXPECT_FALSE(reveal_folder(root(), "notes/dangling"));
  // The file-system root has no parent and opens itself.
  auto top = reveal_folder("/", "");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, "/");
}

}  // namespace
}  // namespace quorvane::app
