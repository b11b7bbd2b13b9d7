// Symbolic links inside a cortex (a cloned repository may carry any) never let an operation
// change or read files outside the cortex or inside its data folder; links that stay inside
// keep working.
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/facade/internal/temp_cortex.h"
#include "core/facade/quorvane.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Every file and folder below dir (links not followed), with the bytes of each file.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator lists a linked folder but does not go into it by default, so a link cannot pull
  // another tree into the snapshot or make the walk loop.
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    // Folders get this placeholder as their value, so creating or removing an empty folder also
    // changes the map.
    std::string bytes = "<other>";
    if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Keys are relative to dir and use forward slashes, so two snapshots of one tree can be
    // compared with ==.
    out[fs::relative(it->path(), dir).generic_string()] = bytes;
  }
  return out;
}

class Confinement : public internal::TempCortexTest {
 protected:
  void SetUp() override {
    // The base comes first because dir_ and root() are used right after it.
    internal::TempCortexTest::SetUp();
    outside_ = dir_ / "outside";
    fs::create_directories(outside_ / "mem");
    fs::create_directories(outside_ / "assets");
    std::ofstream(outside_ / "victim.md") << "# Victim\n";
    std::ofstream(outside_ / "secret.png") << "secret";
    fs::create_directory_symlink(outside_, root() / "ext");
    fs::create_directories(root() / "notes");
    // A relative target is resolved from the folder that holds the link: from notes/,
    // "../.quorvane" is the cortex's own data folder.
    fs::create_directory_symlink("../.quorvane", root() / "notes/q");
    // A link cannot be created where something already exists, so the real folder goes first.
    // remove() takes away only an empty folder, which memory/ and assets/ must still be here.
    fs::remove(root() / "memory");
    fs::create_directory_symlink(outside_ / "mem", root() / "memory");
    fs::remove(root() / "assets");
    fs::create_directory_symlink(outside_ / "assets", root() / "assets");
    put("notes/a.md", "# A\n");
    fs::create_directories(root() / "kept");
    // The one link that stays inside: shared/ leads to kept/, next to it.
    fs::create_directory_symlink("kept", root() / "shared");
    // Reopened last, so that the facade under test starts with all the links in place.
    reopen();
  }

  // The data folder without the index files, which change with every operation.
  std::map<std::string, std::string> data_folder() const {
    auto files = tree_of(root() / ".quorvane");
    // Matching by prefix also leaves out files SQLite keeps beside the database under a longer
    // name, such as index.sqlite-wal.
    std::erase_if(files, [](const auto& f) { return f.first.starts_with("index.sqlite"); });
    return files;
  }

  fs::path outside_;
};

TEST_F(Confinement, OperationsThroughLinksLeadingOutAreRefused) {
  // Both snapshots must be taken before the table below, because building the table already runs
  // the operations.
  const auto outside_before = tree_of(outside_);
  const auto data_before = data_folder();
  NewMemory memory;
  memory.content = "remember this";

  struct Case {
    std::string name;
    Result<void> result;
    // The path the message must name; when it is empty, only the kind and the ending of the
    // message are checked.
    std::string path;
  };
  // Drops the value of a successful result and keeps the error, so operations with different
  // result types fit the one field of Case.
  const auto done = [](auto r) -> Result<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  // The operations run here, one after another, while the array is filled; the loop below only
  // looks at their results. They share one cortex, so an operation that wrongly succeeded could
  // also disturb the ones after it.
  const Case cases[] = {
      {"save into a linked folder", q().save_note(kUser, "ext/planted.md", "x"),
       "ext/planted.md"},
      {"save into the data folder", q().save_note(kUser, "notes/q/planted.md", "x"),
       "notes/q/planted.md"},
      {"memory under a linked memory/", done(q().write_memory(kAgent, memory)), ""},
      {"move into a linked folder", done(q().move_path(kUser, "notes/a.md", "ext")), "ext"},
      {"move out of a linked folder", done(q().move_path(kUser, "ext/victim.md", "notes")),
       "ext/victim.md"},
      {"move into the data folder", done(q().move_path(kUser, "notes/a.md", "notes/q")),
       "notes/q"},
      {"delete through a link", done(q().delete_note(kUser, "ext/victim.md")), "ext/victim.md"},
      {"delete a linked folder", done(q().delete_folder(kUser, "ext")), "ext"},
      {"folder through a link", done(q().create_folder(kUser, "ext/new")), "ext/new"},
      {"import under a linked assets/", done(q().import_asset(kUser, "x.png", "png")), ""},
      {"read through a link", done(q().read_asset("ext/secret.png")), "ext/secret.png"},
      {"read from the data folder", done(q().read_asset("notes/q/index.sqlite")),
       "notes/q/index.sqlite"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    // The kind is checked as well as the text, so a plain "not found" cannot pass for a refusal.
    EXPECT_TRUE(c.result.error().is(ErrorKind::InvalidPath)) << c.name;
    EXPECT_TRUE(c.result.error().message().ends_with(" leads outside the cortex"))
        << c.name << ": " << c.result.error().message();
    if (!c.path.empty()) {
      EXPECT_EQ(c.result.error().message(),
                "invalid path: " + c.path + " leads outside the cortex")
          << c.name;
    }
  }
  // Refusal alone is not enough: an operation could fail after it had written something. The trees
  // and the note that two of the moves tried to take must be as they were.
  EXPECT_EQ(tree_of(outside_), outside_before);
  EXPECT_EQ(data_folder(), data_before);
  EXPECT_EQ(get("notes/a.md"), "# A\n");
}

TEST_F(Confinement, LinksInsideTheCortexKeepWorking) {
  // The note is saved by its linked path and then read by its real one, which shows that the write
  // went through the link and did not replace it.
  ASSERT_TRUE(q().save_note(kUser, "shared/ok.md", "# Ok\n[[A]]\n"));
  EXPECT_EQ(get("kept/ok.md"), "# Ok\n[[A]]\n");
  // The second argument is the folder to move into, so the note keeps its file name and ends up as
  // kept/a.md.
  auto moved = q().move_path(kUser, "notes/a.md", "shared");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_TRUE(exists("kept/a.md"));
  auto made = q().create_folder(kUser, "shared/sub");
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(fs::is_directory(root() / "kept/sub"));
}

}  // namespace
}  // namespace quorvane
