// The attachment commands and reveal_path on a real cortex: how a call carries its file, the
// raw replies, and what the opener is handed (a stand-in xdg-open on PATH records it).
#include "app/backend/commands/asset_commands.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/backend/commands/testing/bodies_fixture.h"

namespace quorvane::app {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

desk::CommandCall import_call(desk::Payload payload, Headers headers) {
  desk::CommandCall call;
  call.name = "import_asset";
  call.payload = std::move(payload);
  call.headers = std::move(headers);
  return call;
}

// The decoded name, or the refusal.
std::string name_of(const desk::CommandCall& call) {
  auto file = imported_file(call);
  return file ? file->name : "error: " + file.error();
}

// The file name comes from the first x-file-name header in any letter case, percent-decoded;
// a JSON body or a header that the page could not have written is refused.
TEST(ImportedFile, ReadsTheBytesAndTheHeader) {
  const desk::Bytes bytes = {1, 2, 3};
  struct Case {
    Headers headers;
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
    EXPECT_EQ(name_of(import_call(bytes, c.headers)), c.expected)
        << (c.headers.empty() ? "no header" : c.headers.back().second);
  }
  EXPECT_EQ(name_of(import_call(nlohmann::json{{"x", 1}}, {{"x-file-name", "a.png"}})),
            "error: expected the file's bytes");
  const desk::CommandCall call = import_call(bytes, {{"x-file-name", "a.png"}});
  auto file = imported_file(call);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->bytes, std::string_view("\x01\x02\x03"));
}

// reveal_path opens the folder that holds the path; the path is confined by its components
// alone, before anything on disk is looked at.
TEST(RevealFolder, ConfinesByComponents) {
  quorvane::testing::TempDir dir;
  const std::filesystem::path root = dir / "cortex";
  std::filesystem::create_directories(root / "notes");
  std::filesystem::create_directories(root / ".trash/notes");
  std::ofstream(root / "notes/a.md") << "# A\n";
  std::ofstream(root / ".trash/notes/a.md") << "# A\n";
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
    auto folder = reveal_folder(root, c.path);
    std::string got;
    if (!folder)
      got = "error: " + folder.error();
    else if (*folder == root.parent_path())
      got = "<parent>";
    else
      got = std::filesystem::relative(*folder, root).generic_string();
    if (got == ".") got = "";
    EXPECT_EQ(got, c.expected) << c.path;
  }
  // Links are followed: a link to nothing does not exist.
  std::filesystem::create_symlink(root / "nowhere", root / "notes/dangling");
  EXPECT_FALSE(reveal_folder(root, "notes/dangling"));
  // The file-system root has no parent and opens itself.
  auto top = reveal_folder("/", "");
  ASSERT_TRUE(top);
  EXPECT_EQ(*top, "/");
}

class AssetCommands : public testing::BodiesTest {
 protected:
  desk::Reply import(std::string_view name, std::string_view bytes) {
    return call_with("import_asset", desk::Bytes(bytes.begin(), bytes.end()),
                     {{"x-file-name", std::string(name)}});
  }
  static std::string text_of(const desk::Reply& reply) {
    return reply.kind == desk::Reply::Kind::Error ? "error: " + reply.error : reply.json.dump();
  }

  // A PATH whose only xdg-open appends its arguments, one line per start, to opened_.
  void install_opener() {
    std::filesystem::create_directories(bin_);
    const std::filesystem::path opener = bin_ / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << opened_.string()
                          << "'\n";
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    path_.emplace("PATH", bin_.string() + ":/usr/bin:/bin");
  }
  // The lines written by the stand-in opener once `count` starts are recorded.
  std::vector<std::string> opened(std::size_t count) {
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 100; ++attempt) {
      lines.clear();
      std::ifstream in(opened_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

  std::filesystem::path bin_ = dir_ / "bin";
  std::filesystem::path opened_ = dir_ / "opened.txt";
  std::optional<quorvane::testing::ScopedEnv> path_;
};

// A dropped file is stored under a slug of its name with a lower-case extension; the same
// bytes give the same path without writing, other bytes the next number.
TEST_F(AssetCommands, ImportNamesAndReusesFiles) {
  EXPECT_EQ(text_of(import("photo%20one.PNG", "bytes one")), R"("assets/photo-one.png")");
  const auto stamp = std::filesystem::last_write_time(root() / "assets/photo-one.png");
  EXPECT_EQ(text_of(import("photo%20one.PNG", "bytes one")), R"("assets/photo-one.png")");
  EXPECT_EQ(std::filesystem::last_write_time(root() / "assets/photo-one.png"), stamp);
  EXPECT_EQ(text_of(import("photo%20one.PNG", "bytes two")), R"("assets/photo-one-2.png")");
  EXPECT_EQ(get("assets/photo-one-2.png"), "bytes two");

  for (const char* name : {"notes.md", "NOTES.MD", "README"})
    EXPECT_EQ(text_of(import(name, "x")), std::string("error: invalid input: ") + name +
                                              " needs a file extension other than .md");
  EXPECT_EQ(text_of(import("\xE9t\xE9.png", "x")), "error: missing x-file-name header");
  EXPECT_EQ(text_of(call_with("import_asset", desk::Bytes{1}, {{"X-File-Name", "b.png"}})),
            R"("assets/b.png")");
  EXPECT_EQ(text_of(call_with("import_asset", nlohmann::json{{"x-file-name", "c.png"}},
                              {{"x-file-name", "c.png"}})),
            "error: expected the file's bytes");
  EXPECT_FALSE(exists("assets/c.png"));
}

// read_asset replies the file's bytes raw; notes and missing files are refused.
TEST_F(AssetCommands, ReadAssetRepliesRawBytes) {
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff", 10);
  put("assets/x.png", bytes);
  const desk::Reply reply = call("read_asset", Json{{"path", "assets/x.png"}});
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Bytes) << reply.error;
  EXPECT_EQ(reply.bytes, desk::Bytes(bytes.begin(), bytes.end()));
  EXPECT_EQ(error_of("read_asset", Json{{"path", "a.MD"}}), "invalid path: a.MD is a note");
  EXPECT_EQ(error_of("read_asset", Json{{"path", "assets/gone.png"}}),
            "note not found: assets/gone.png");
  EXPECT_TRUE(error_of("read_asset", Json{{"path", ".quorvane/index.sqlite"}})
                  .starts_with("invalid path: "));
}

// open_asset hands the opener the file's absolute path, once its checks pass.
TEST_F(AssetCommands, OpenAsset) {
  install_opener();
  put("assets/x.png", "png");
  EXPECT_EQ(error_of("open_asset", Json{{"path", "assets"}}), "note not found: assets");
  EXPECT_EQ(error_of("open_asset", Json{{"path", "a.md"}}), "invalid path: a.md is a note");
  EXPECT_EQ(ok("open_asset", {{"path", "assets/x.png"}}), nullptr);
  EXPECT_EQ(opened(1), (std::vector<std::string>{"1|" + (root() / "assets/x.png").string()}));
}

// reveal_path opens the folder holding the path; refused paths start nothing.
TEST_F(AssetCommands, RevealPath) {
  install_opener();
  put("notes/a.md", "# A\n");
  put(".trash/notes/a.md", "# A\n");
  for (const char* refused : {"./notes", "../x", "/etc"})
    EXPECT_EQ(error_of("reveal_path", Json{{"path", refused}}),
              std::string(refused) + " is outside the cortex");
  EXPECT_EQ(error_of("reveal_path", Json{{"path", "notes/b.md"}}), "notes/b.md doesn't exist");
  for (const char* path : {"notes/a.md", "notes", "", ".trash/notes/a.md"})
    EXPECT_EQ(ok("reveal_path", {{"path", path}}), nullptr) << path;
  // Each opener runs on its own, so their lines may come in any order.
  std::vector<std::string> lines = opened(4);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"1|" + root().parent_path().string(), "1|" + root().string(),
                                      "1|" + (root() / ".trash/notes").string(),
                                      "1|" + (root() / "notes").string()}));
}

// Without an opener on PATH, both commands reply the system's text once their checks pass.
TEST_F(AssetCommands, WithoutAnOpener) {
  std::filesystem::create_directories(bin_);
  quorvane::testing::ScopedEnv path("PATH", bin_.string());
  put("assets/x.png", "png");
  EXPECT_EQ(error_of("open_asset", Json{{"path", "assets/x.png"}}), "No such file or directory");
  EXPECT_EQ(error_of("reveal_path", Json{{"path", "assets"}}), "No such file or directory");
  EXPECT_EQ(error_of("reveal_path", Json{{"path", "../x"}}), "../x is outside the cortex");
}

}  // namespace
}  // namespace quorvane::app
