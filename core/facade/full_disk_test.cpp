// A cortex on a full file system: a small tmpfs that the test fills. Needs the right to mount
// (root); skipped with the reason otherwise.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/facade/quorvane.h"
#include "core/index/search_types.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

const Caller kUser;

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qv-full-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    mount_point_ = tmpl;
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=4m") != 0) {
      const std::string why = std::strerror(errno);
      fs::remove(mount_point_);
      mount_point_.clear();
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << why
                   << "); the full-disk behaviour needs the right to mount";
    }
    mounted_ = true;
  }
  void TearDown() override {
    facade_.reset();
    if (mounted_) (void)::umount2(mount_point_.c_str(), MNT_DETACH);  // The test's own mount.
    if (!mount_point_.empty()) {
      std::error_code ec;
      fs::remove_all(mount_point_, ec);
    }
  }

  fs::path cortex_dir() const { return mount_point_ / "cortex"; }

  // Fills the file system up to its last byte with one file outside the cortex.
  void fill() {
    std::FILE* f = std::fopen((mount_point_ / fmt::format("filler{}", ++fills_)).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    // What is left is less than a block.
    std::FILE* g = std::fopen((mount_point_ / fmt::format("bytes{}", fills_)).c_str(), "wb");
    if (g != nullptr) {
      while (std::fputc('f', g) != EOF && std::fflush(g) == 0) {
      }
      std::fclose(g);
    }
  }
  void free_space() {
    for (int i = 1; i <= fills_; ++i) {
      fs::remove(mount_point_ / fmt::format("filler{}", i));
      fs::remove(mount_point_ / fmt::format("bytes{}", i));
    }
  }

  // Every hidden temporary file of an atomic write in the cortex.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(cortex_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with('.') && name.ends_with(".tmp")) out.push_back(entry.path().string());
    }
    return out;
  }

  fs::path mount_point_;
  bool mounted_ = false;
  int fills_ = 0;
  std::shared_ptr<Quorvane> facade_;
};

// A save larger than the free space fails saying the disk is full and leaves no temporary
// file; the cortex still opens, reads and searches while the disk is full; once space is
// freed the next save succeeds.
TEST_F(FullDisk, SavesFailClearlyAndReadingGoesOn) {
  {
    auto opened = Quorvane::open(cortex_dir());
    ASSERT_TRUE(opened) << opened.error().message();
    facade_ = *opened;
  }
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(facade_->save_note(kUser, fmt::format("notes/n{}.md", i),
                                   fmt::format("# Note {}\n\nmarker{}x words\n", i, i)));
  }
  fill();

  auto big = facade_->save_note(kUser, "notes/big.md", std::string(3'900'000, 'b'));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), ErrorKind::Io);
  EXPECT_NE(big.error().message().find("the disk is full"), std::string::npos)
      << big.error().message();
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(cortex_dir() / "notes/big.md"));

  // Another program opening the cortex on a full disk, after a note changed behind its back,
  // with no journal or shared-memory file of the index left by the last program (so the index
  // cannot even make one).
  free_space();
  facade_.reset();
  {
    std::ofstream(cortex_dir() / "notes/n5.md") << "# Note 5\n\nmarker5x edited elsewhere\n";
  }
  ASSERT_FALSE(fs::exists(cortex_dir() / ".quorvane/index.sqlite-wal"));
  fs::remove(cortex_dir() / ".quorvane/index.sqlite-shm");
  fill();
  auto reopened = Quorvane::open(cortex_dir());
  ASSERT_TRUE(reopened) << reopened.error().message();
  facade_ = *reopened;
  auto note = facade_->get_note(kUser, "notes/n3.md");
  ASSERT_TRUE(note) << note.error().message();
  EXPECT_EQ(note->content, "# Note 3\n\nmarker3x words\n");
  index::SearchQuery query;
  query.text = "marker7x";
  auto hits = facade_->keyword_search(kUser, query);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_FALSE(hits->empty());
  EXPECT_EQ((*hits)[0].path, "notes/n7.md");
  auto small = facade_->save_note(kUser, "notes/small.md", "twenty bytes of text");
  if (!small) {
    EXPECT_NE(small.error().message().find("the disk is full"), std::string::npos)
        << small.error().message();
  }
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  free_space();
  auto after = facade_->save_note(kUser, "notes/small.md", "twenty bytes of text");
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_TRUE(facade_->find("notes/small.md"));
}

}  // namespace
}  // namespace quorvane
