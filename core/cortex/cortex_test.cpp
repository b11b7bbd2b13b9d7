#include "core/cortex/cortex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/cortex/internal/walk.h"
#include "core/cortex/internal/write_faults.h"

namespace fs = std::filesystem;

namespace quorvane {
namespace {

class CortexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cortex_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto c = Cortex::open(dir_ / "vault");
    ASSERT_TRUE(c) << c.error().message();
    cortex_.emplace(*c);
  }
  void TearDown() override {
    internal::test_fail_write_step(0);
    internal::test_force_rename_fallback(false);
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  const Cortex& cortex() const { return *cortex_; }
  fs::path root() const { return cortex_->root(); }

  void put(const std::string& rel, const std::string& bytes = "x") {
    fs::create_directories((root() / rel).parent_path());
    std::ofstream(root() / rel, std::ios::binary) << bytes;
  }

  std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  fs::path dir_;
  std::optional<Cortex> cortex_;
};

// The temporary name of an atomic write stays hidden, unique by its ULID and within the
// file system's 255-byte name limit, whatever the length of the note's name; its ULID gives
// its creation time back.
TEST(CortexTemporaryName, FitsTheNameLimit) {
  const std::string ulid = "01ARZ3NDEKTSV4RRFFQ69G5FAV";  // 1469922850259 ms
  struct Case {
    std::string name;
    std::size_t kept_bytes;
  };
  const Case cases[] = {
      {"a.md", 4},
      {std::string(223, 'x'), 223},
      {std::string(224, 'x'), 223},
      {std::string(255, 'x'), 223},
      // A cut never splits a character: "é" is two bytes.
      {std::string(222, 'x') + "\u00e9\u00e9", 222},
  };
  for (const Case& c : cases) {
    const std::string tmp = internal::temporary_name(c.name, ulid);
    EXPECT_LE(tmp.size(), 255u) << c.name.size();
    EXPECT_EQ(tmp, "." + c.name.substr(0, c.kept_bytes) + "." + ulid + ".tmp");
    EXPECT_EQ(internal::temporary_name_time_ms(tmp), 1469922850259);
  }
  for (const char* other : {"a.md", ".a.md", ".a.tmp", ".a.01ARZ3NDEKTSV4RRFFQ69G5FAV.md",
                                  ".a.81ARZ3NDEKTSV4RRFFQ69G5FAV.tmp", ".a-01ARZ3NDEKTSV4RRFFQ69G5FAV.tmp",
                                  ".a.01ARZ3NDEKTSV4RRFFQ69G5FAU!.tmp"}) {
    EXPECT_EQ(internal::temporary_name_time_ms(other), std::nullopt) << other;
  }
}

TEST_F(CortexTest, OpenCreatesTheFolderAndItsLayout) {
  auto c = Cortex::open(dir_ / "a" / "b" / ".." / "b");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->root(), fs::canonical(dir_ / "a" / "b"));
  for (const char* name : {"memory", "decisions", "facts", "assets", ".quorvane"})
    EXPECT_TRUE(fs::is_directory(c->root() / name)) << name;
  EXPECT_EQ(c->data_dir(), c->root() / ".quorvane");

  // Opening again accepts the existing folders.
  EXPECT_TRUE(Cortex::open(dir_ / "a" / "b"));

  std::ofstream(dir_ / "plain-file") << "x";
  auto bad = Cortex::open(dir_ / "plain-file");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Io);

  EXPECT_EQ(quorvane::canonical(dir_ / "missing").error().kind(), ErrorKind::Io);
}

// When a layout folder (or the cortex itself) cannot be made because something else stands at
// its path, the error names that path and says what stands there, and nothing is changed.
TEST_F(CortexTest, OpenNamesWhatStandsInPlaceOfAFolder) {
  struct Case {
    const char* in_the_way;  // below the cortex; "" for the cortex itself
    const char* kind;        // "dangling", "to-file" or "file"
    const char* says;
  } cases[] = {
      {"memory", "dangling", "which points nowhere; create that folder or remove the link"},
      {"decisions", "dangling", "which points nowhere"},
      {"facts", "to-file", "which is not a folder"},
      {"assets", "file", "is a file, where a folder is needed"},
      {".quorvane", "dangling", "which points nowhere"},
      {"", "dangling", "which points nowhere"},
  };
  for (const Case& c : cases) {
    const fs::path top = dir_ / ("case-" + std::string(c.kind) + c.in_the_way);
    fs::create_directories(top);
    const fs::path cortex = top / "cortex";
    if (*c.in_the_way != '\0') fs::create_directories(cortex);
    const fs::path path = *c.in_the_way == '\0' ? cortex : cortex / c.in_the_way;
    const fs::path target = top / "target";
    if (std::string_view(c.kind) == "file") {
      std::ofstream(path) << "x";
    } else {
      if (std::string_view(c.kind) == "to-file") std::ofstream(target) << "x";
      fs::create_symlink(target, path);
    }
    auto opened = Cortex::open(cortex);
    ASSERT_FALSE(opened) << path;
    EXPECT_EQ(opened.error().kind(), ErrorKind::Io);
    const std::string message = opened.error().message();
    EXPECT_NE(message.find(path.native()), std::string::npos) << message;
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
    if (std::string_view(c.kind) != "file") {
      EXPECT_NE(message.find("is a link to " + target.native()), std::string::npos) << message;
    }
    EXPECT_EQ(fs::exists(target), std::string_view(c.kind) == "to-file") << "nothing was made";
  }
}

// A path that could leave the cortex or reach its data folder never reaches the file system,
// and the refusal quotes the path exactly as the caller wrote it.
TEST_F(CortexTest, ResolveRefusesEscapesAndTheDataFolder) {
  const std::string refused[] = {"",
                                 ".",
                                 "./",
                                 "/etc/passwd",
                                 "../x",
                                 "a/../b",
                                 "a/..",
                                 ".quorvane/index.sqlite",
                                 ".quorvane",
                                 "./.quorvane/x",
                                 std::string("..\0x/a.md", 9)};
  for (const std::string& rel : refused) {
    auto r = cortex().resolve(rel);
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidPath);
    EXPECT_EQ(r.error().message(), "invalid path: " + rel);
    EXPECT_FALSE(cortex().exists(rel)) << rel;
  }

  const struct {
    const char* rel;
    const char* want;
  } accepted[] = {{"memory/a.md", "memory/a.md"},  {"./memory/./a.md", "memory/a.md"},
                  {"memory//a.md", "memory/a.md"}, {".trash/a.md", ".trash/a.md"},
                  {".git/config", ".git/config"},  {"memory/.quorvane/x", "memory/.quorvane/x"}};
  for (const auto& c : accepted) {
    auto r = cortex().resolve(c.rel);
    ASSERT_TRUE(r) << c.rel;
    EXPECT_EQ(*r, root() / c.want) << c.rel;
  }
}

TEST_F(CortexTest, RelativeMapsPathsUnderTheRootOnly) {
  EXPECT_EQ(cortex().relative(root()), "");
  EXPECT_EQ(cortex().relative(root() / "a" / "b.md"), "a/b.md");
  EXPECT_EQ(cortex().relative(root().parent_path()), std::nullopt);
  // A sibling whose name merely starts with the root's name is outside.
  EXPECT_EQ(cortex().relative(fs::path(root().string() + "2") / "a.md"), std::nullopt);
  EXPECT_EQ(cortex().relative("/elsewhere/a.md"), std::nullopt);
}

TEST_F(CortexTest, ReadReportsMissingNotesAndInvalidText) {
  auto missing = cortex().read("notes/./gone.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "note not found: notes/./gone.md");
  EXPECT_EQ(cortex().read_bytes("gone.png").error().kind(), ErrorKind::NotFound);

  put("bad.md", "ok \xff\xfe end");
  auto bad = cortex().read("bad.md");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
  EXPECT_EQ(cortex().read_bytes("bad.md").value(), "ok \xff\xfe end");

  EXPECT_EQ(cortex().read("memory").error().kind(), ErrorKind::Io);
  EXPECT_EQ(cortex().read("../x").error().kind(), ErrorKind::InvalidPath);
}

TEST_F(CortexTest, WriteBytesCreatesFoldersWritesVerbatimAndCleansUp) {
  const std::string bytes("a\r\nb\n\0c\xff", 8);
  ASSERT_TRUE(cortex().write_bytes("new/deep/note.md", bytes));
  EXPECT_EQ(cortex().read_bytes("new/deep/note.md").value(), bytes);
  ASSERT_TRUE(cortex().write_bytes("new/deep/note.md", "second"));
  EXPECT_EQ(cortex().read("new/deep/note.md").value(), "second");
  for (const auto& e : fs::directory_iterator(root() / "new" / "deep"))
    EXPECT_EQ(e.path().filename(), "note.md");

  EXPECT_EQ(cortex().write_bytes(".quorvane/x", "x").error().kind(), ErrorKind::InvalidPath);
  EXPECT_FALSE(fs::exists(root() / ".quorvane" / "x"));
}

// Replacing a private note must not widen who can read it.
TEST_F(CortexTest, WriteBytesKeepsPermissionBits) {
  put("private.md", "secret");
  fs::permissions(root() / "private.md", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(cortex().write_bytes("private.md", "still secret"));
  EXPECT_EQ(fs::status(root() / "private.md").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  mode_t mask = ::umask(022);
  ::umask(mask);
  ASSERT_TRUE(cortex().write_bytes("fresh.md", "x"));
  struct stat st;
  ASSERT_EQ(::stat((root() / "fresh.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Fail the 1st, 2nd, ... I/O step of the atomic write until it gets through; after every
// failure the note holds exactly its old bytes (or is still absent).
TEST_F(CortexTest, FailedWriteLeavesTheOldContentWhole) {
  const struct {
    const char* rel;
    std::optional<std::string> old;
  } cases[] = {{"memory/existing.md", "old content\n"}, {"fresh/new.md", std::nullopt}};
  for (const auto& c : cases) {
    if (c.old) put(c.rel, *c.old);
    const std::string fresh = "new content, longer than the old one\n";
    int failures = 0;
    for (int n = 1;; ++n) {
      ASSERT_LT(n, 100) << "the write never succeeded";
      internal::test_fail_write_step(n);
      auto r = cortex().write_bytes(c.rel, fresh);
      if (r) {
        EXPECT_TRUE(internal::test_write_fault_pending());
        internal::test_fail_write_step(0);
        EXPECT_EQ(cortex().read_bytes(c.rel).value(), fresh);
        break;
      }
      ++failures;
      EXPECT_EQ(r.error().kind(), ErrorKind::Io);
      // A failed write removes its temporary file.
      const fs::path folder = (root() / c.rel).parent_path();
      if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
          EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp"))
              << "step " << n << " left " << entry.path();
        }
      }
      if (c.old) {
        EXPECT_EQ(cortex().read_bytes(c.rel).value(), *c.old) << "step " << n;
      } else {
        EXPECT_FALSE(cortex().exists(c.rel)) << "step " << n;
      }
    }
    EXPECT_GE(failures, 6) << c.rel;
  }
}

// A compare-and-swap write replaces the note only while it holds the text the caller read;
// otherwise nothing changes and no temporary file stays behind.
TEST_F(CortexTest, ReplaceIfUnchangedComparesRightBeforeTheRename) {
  put("notes/a.md", "read\n");
  auto kept = cortex().replace_if_unchanged("notes/a.md", "something else\n", "new\n");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_FALSE(*kept);
  EXPECT_EQ(cortex().read("notes/a.md").value(), "read\n");

  auto replaced = cortex().replace_if_unchanged("notes/a.md", "read\n", "new\n");
  ASSERT_TRUE(replaced) << replaced.error().message();
  EXPECT_TRUE(*replaced);
  EXPECT_EQ(cortex().read("notes/a.md").value(), "new\n");

  auto gone = cortex().replace_if_unchanged("notes/missing.md", "read\n", "new\n");
  ASSERT_TRUE(gone) << gone.error().message();
  EXPECT_FALSE(*gone);
  EXPECT_FALSE(cortex().exists("notes/missing.md"));
  for (const auto& entry : fs::directory_iterator(root() / "notes")) {
    EXPECT_EQ(entry.path().filename(), "a.md");
  }
}

// A create never replaces: whatever already holds the name (a note, a folder, a dangling
// link) stays exactly as it was, with no temporary file left beside it. Both final steps are
// covered: renameat2 without replacing, and link where the file system refuses that flag.
TEST_F(CortexTest, CreateBytesNeverReplacesAnything) {
  for (const bool link_path : {false, true}) {
    SCOPED_TRACE(link_path ? "link" : "renameat2");
    internal::test_force_link_create(link_path);
    const std::string dir = link_path ? "l" : "r";
    ASSERT_TRUE(cortex().create_bytes(dir + "/deep/new.md", "fresh\n"));
    EXPECT_EQ(cortex().read(dir + "/deep/new.md").value(), "fresh\n");

    put(dir + "/taken.md", "old");
    fs::create_directories(root() / dir / "folder.md");
    fs::create_symlink(root() / "nowhere.md", root() / dir / "dangling.md");
    for (const char* name : {"taken.md", "folder.md", "dangling.md", "deep/new.md"}) {
      auto r = cortex().create_bytes(dir + "/" + name, "new");
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().kind(), ErrorKind::Io) << name;
      EXPECT_EQ(r.error().code(), EEXIST) << name;
    }
    EXPECT_EQ(cortex().read(dir + "/taken.md").value(), "old");
    EXPECT_EQ(cortex().read(dir + "/deep/new.md").value(), "fresh\n");
    EXPECT_TRUE(fs::is_directory(root() / dir / "folder.md"));
    EXPECT_FALSE(fs::exists(root() / "nowhere.md"));
    for (const auto& e : fs::recursive_directory_iterator(root() / dir))
      EXPECT_NE(e.path().filename().native().front(), '.') << e.path();
  }
  internal::test_force_link_create(false);
  EXPECT_EQ(cortex().create_bytes("../x.md", "x").error().kind(), ErrorKind::InvalidPath);
  // Only a taken target is EEXIST: a file standing where a folder should be is not, or
  // callers that move on to the next name would try forever.
  put("plain", "x");
  for (const char* rel : {"plain/new.md", "plain/deeper/new.md"}) {
    auto r = cortex().create_bytes(rel, "x");
    ASSERT_FALSE(r) << rel;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io) << rel;
    EXPECT_NE(r.error().code(), EEXIST) << rel;
  }
}

// Fail the 1st, 2nd, ... I/O step of a create until it gets through: after every failure
// the note is still absent, never empty or partial.
TEST_F(CortexTest, CreateBytesFailingAtAnyStepLeavesNoFile) {
  int failures = 0;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "the create never succeeded";
    internal::test_fail_write_step(n);
    auto r = cortex().create_bytes("memory/new.md", "content\n");
    if (r) {
      internal::test_fail_write_step(0);
      EXPECT_EQ(cortex().read("memory/new.md").value(), "content\n");
      break;
    }
    ++failures;
    EXPECT_EQ(r.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(cortex().exists("memory/new.md")) << "step " << n;
  }
  EXPECT_GE(failures, 5);
}

TEST_F(CortexTest, WriteIntoReadOnlyFolderFailsAndKeepsTheOldContent) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  put("locked/a.md", "old");
  fs::permissions(root() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto r = cortex().write_bytes("locked/a.md", "new");
  fs::permissions(root() / "locked", fs::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Io);
  EXPECT_EQ(cortex().read("locked/a.md").value(), "old");
}

TEST_F(CortexTest, ExistsAndStampNeverFail) {
  put("a.md", "12345");
  fs::create_symlink(root() / "nowhere.md", root() / "dangling.md");
  EXPECT_TRUE(cortex().exists("a.md"));
  EXPECT_TRUE(cortex().exists("memory"));
  EXPECT_FALSE(cortex().exists("dangling.md"));
  EXPECT_FALSE(cortex().exists("missing.md"));
  EXPECT_FALSE(cortex().exists("../a.md"));

  // Nanoseconds from st_mtim, exactly.
  const timespec times[2] = {{0, UTIME_OMIT}, {1714557600, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root() / "a.md").c_str(), times, 0), 0);
  EXPECT_EQ(cortex().stamp("a.md"), (FileStamp{1714557600'123456789LL, 5}));
  EXPECT_EQ(cortex().stamp("missing.md"), std::nullopt);
  EXPECT_EQ(cortex().stamp("dangling.md"), std::nullopt);
  EXPECT_EQ(cortex().stamp("/etc/passwd"), std::nullopt);
}

// A rename never replaces what is at its destination: a file, a dangling link, or a folder
// (even an empty one, which rename(2) alone would replace). Both ways are covered: renameat2
// without replacing, and the path for file systems that refuse that flag.
TEST_F(CortexTest, RenameNeverReplacesAndReportsAMissingSource) {
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "fallback" : "renameat2");
    internal::test_force_rename_fallback(fallback);
    fs::remove_all(root() / "t");
    put("t/a.md", "A");
    put("t/b.md", "B");
    fs::create_symlink(root() / "t" / "nowhere", root() / "t" / "dangling.md");
    fs::create_directories(root() / "t" / "dir" / "sub");
    put("t/dir/sub/in.md", "IN");
    fs::create_directories(root() / "t" / "empty");

    struct Case {
      const char* from;
      const char* to;
    };
    for (const Case& c : {Case{"t/a.md", "t/b.md"}, Case{"t/a.md", "t/dangling.md"},
                          Case{"t/a.md", "t/empty"}, Case{"t/dir", "t/empty"}}) {
      SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
      auto renamed = cortex().rename(c.from, c.to);
      ASSERT_FALSE(renamed);
      EXPECT_EQ(renamed.error().code(), EEXIST);
      EXPECT_EQ(renamed.error().message(), fmt::format("io error: {} already exists", c.to));
    }
    EXPECT_EQ(cortex().read("t/a.md").value(), "A");
    EXPECT_EQ(cortex().read("t/b.md").value(), "B");
    EXPECT_TRUE(fs::is_symlink(root() / "t" / "dangling.md"));
    EXPECT_TRUE(fs::is_empty(root() / "t" / "empty"));
    EXPECT_EQ(cortex().read("t/dir/sub/in.md").value(), "IN");

    // Free names: a file and a folder move, and the old names are gone.
    ASSERT_TRUE(cortex().rename("t/a.md", "t/deep/A.md"));
    EXPECT_EQ(cortex().read("t/deep/A.md").value(), "A");
    EXPECT_FALSE(cortex().exists("t/a.md"));
    ASSERT_TRUE(cortex().rename("t/dir", "t/moved"));
    EXPECT_EQ(cortex().read("t/moved/sub/in.md").value(), "IN");
    EXPECT_FALSE(cortex().exists("t/dir"));
    // Only the letter case changes: a different name here, so a plain move.
    ASSERT_TRUE(cortex().rename("t/b.md", "t/B.md"));
    EXPECT_EQ(cortex().read("t/B.md").value(), "B");

    auto missing = cortex().rename("./t/a.md", ".trash/x/y/a.md");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "note not found: ./t/a.md");
    // The target's folders are made before the rename finds out.
    EXPECT_TRUE(fs::is_directory(root() / ".trash" / "x" / "y"));

    EXPECT_EQ(cortex().rename("t/B.md", "../b.md").error().message(), "invalid path: ../b.md");
    EXPECT_TRUE(cortex().exists("t/B.md"));
  }
  internal::test_force_rename_fallback(false);
  // Nothing but the notes: no temporary or link name is left behind.
  EXPECT_EQ(sorted(cortex().files_under("t")),
            (std::vector<std::string>{"t/B.md", "t/deep/A.md", "t/moved/sub/in.md"}));
}

TEST_F(CortexTest, FilesUnderStartsAnywhereButSkipsHiddenEntriesBelow) {
  put(".trash/projects/a.md");
  put(".trash/projects/sub/pic.png");
  put(".trash/projects/x/.hidden.md");
  put(".trash/projects/.chats/c.json");
  fs::create_symlink(root() / "memory", root() / ".trash" / "projects" / "link");
  EXPECT_EQ(sorted(cortex().files_under(".trash/projects")),
            (std::vector<std::string>{".trash/projects/a.md", ".trash/projects/sub/pic.png"}));
  EXPECT_EQ(cortex().files_under(".trash/projects/a.md"),
            std::vector<std::string>{".trash/projects/a.md"});
  EXPECT_TRUE(cortex().files_under("../").empty());
  EXPECT_TRUE(cortex().files_under("missing").empty());
}

TEST_F(CortexTest, MarkdownFilesListsNotesOnly) {
  const struct {
    const char* rel;
    bool listed;
  } cases[] = {
      {"a.MD", true},         {"b.Md", true},          {"memory/deep/g.md", true},
      {"c.markdown", false},  {".hidden/d.md", false}, {"x/.e.md", false},
      {"assets/f.md", false}, {"h.txt", false},        {".quorvane/i.md", false},
      {"x/.md", false},       {"x/md", false},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    put(c.rel);
    if (c.listed) want.push_back(c.rel);
  }
  fs::create_symlink(root() / "a.MD", root() / "link.md");
  EXPECT_EQ(sorted(cortex().markdown_files()), sorted(want));
}

}  // namespace
}  // namespace quorvane
