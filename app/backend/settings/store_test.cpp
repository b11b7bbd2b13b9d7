#include "app/backend/settings/store.h"

#include <climits>
#include <thread>

#include <gtest/gtest.h>

#include "app/backend/settings/settings_json.h"
#include "app/backend/settings/testing/fixtures.h"

namespace quorvane::app::settings {
namespace {

using testing::FakeKeyring;
using testing::FakeSecrets;
using testing::file_mode;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<Store> load() {
    return Store::load(config_dir(), std::make_unique<FakeSecrets>(keyring_));
  }
  std::filesystem::path config_dir() const { return dir_ / "config"; }
  std::filesystem::path settings_path() const { return config_dir() / "settings.json"; }
  // The names in the config folder other than settings.json.
  std::vector<std::string> others() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(config_dir()))
      if (e.path().filename() != "settings.json") names.push_back(e.path().filename());
    return names;
  }

  TempDir dir_;
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
};

// No file and an empty keyring: defaults, no file until the first write, which makes the
// missing folders too.
TEST_F(StoreTest, FirstStartCreatesFolderAndFile) {
  CaptureStderr();
  auto store = load();
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(store->get(), Settings{});
  EXPECT_FALSE(std::filesystem::exists(config_dir()));
  ASSERT_TRUE(store->opened("/home/ada/Quorvane"));
  auto back = read_settings(read_file(settings_path()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cortex, "/home/ada/Quorvane");
  EXPECT_EQ(
      file_mode(settings_path()), 0666 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
}

// A key found in the file at load, against each state of the keyring.
TEST_F(StoreTest, MovingTheFileKey) {
  const std::string file_text = R"({"anthropic_api_key": "K", "user_name": "Ada"})";
  struct Case {
    std::string name;
    std::optional<std::string> keyring_holds;
    bool unreachable, refuses, file_unwritable;
    std::optional<std::string> want_keyring, want_memory;
    int want_sets;
    enum { Rewritten, RewrittenWithKey, Unchanged } want_file;
    std::string want_stderr;
  } cases[] = {
      {"empty keyring", std::nullopt, false, false, false, "K", "K", 1, Case::Rewritten, ""},
      {"other key", "Old", false, false, false, "K", "K", 1, Case::Rewritten, ""},
      {"same key", "K", false, false, false, "K", "K", 0, Case::Rewritten, ""},
      {"refused", "Old", false, true, false, "Old", "Old", 1, Case::Unchanged,
       "quorvane: couldn't move the API key to the keychain: Couldn't access platform storage: "
       "the keyring is locked\n"},
      {"file unwritable", std::nullopt, false, false, true, "K", "K", 1, Case::Unchanged,
       "quorvane: couldn't move the API key to the keychain: File too large\n"},
      {"unreachable", std::nullopt, true, false, false, std::nullopt, "K", 0,
       Case::RewrittenWithKey,
       "quorvane: no keychain, so the API key stays in settings.json: Platform failure: no "
       "session bus\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, file_text);
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->stored = c.keyring_holds;
    keyring->unreachable = c.unreachable;
    keyring->refuses = c.refuses;
    CaptureStderr();
    std::unique_ptr<Store> store;
    {
      std::optional<testing::FileSizeLimit> limit;
      // Room for the captured stderr line, not for the settings file.
      if (c.file_unwritable) limit.emplace(200);
      store = Store::load(dir.path(), std::make_unique<FakeSecrets>(keyring));
    }
    EXPECT_EQ(GetCapturedStderr(), c.want_stderr);
    EXPECT_EQ(keyring->stored, c.want_keyring);
    EXPECT_EQ(keyring->sets, c.want_sets);
    EXPECT_EQ(store->get().anthropic_api_key, c.want_memory);
    EXPECT_EQ(store->get().user_name, "Ada");
    const std::string now = read_file(path);
    switch (c.want_file) {
      case Case::Unchanged:
        EXPECT_EQ(now, file_text);
        break;
      case Case::Rewritten: {
        Settings want;
        want.user_name = "Ada";
        EXPECT_EQ(now, write_settings(want));  // twelve keys, no key line
        break;
      }
      case Case::RewrittenWithKey: {
        Settings want;
        want.user_name = "Ada";
        want.anthropic_api_key = "K";
        EXPECT_EQ(now, write_settings(want));
        EXPECT_EQ(file_mode(path), 0600u);
        break;
      }
    }
    // No temporary file is left behind by a failed write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
}

// An empty key in the file is moved like any other.
TEST_F(StoreTest, EmptyFileKeyIsMoved) {
  write_file(settings_path(), R"({"anthropic_api_key": ""})");
  auto store = load();
  EXPECT_EQ(keyring_->stored, "");
  EXPECT_EQ(store->get().anthropic_api_key, "");
  EXPECT_EQ(read_file(settings_path()).find("anthropic_api_key"), std::string::npos);
}

// Without a keyring, keys saved later go to the file, which only its owner may read.
TEST_F(StoreTest, NoKeyringKeepsLaterKeysInFile) {
  keyring_->unreachable = true;
  CaptureStderr();
  auto store = load();
  (void)GetCapturedStderr();
  EXPECT_FALSE(store->has_keyring());
  ASSERT_TRUE(store->update([](Settings& s) { s.anthropic_api_key = "sk-1"; }));
  EXPECT_NE(read_file(settings_path()).find("\"anthropic_api_key\": \"sk-1\""), std::string::npos);
  EXPECT_EQ(file_mode(settings_path()), 0600u);
  EXPECT_EQ(keyring_->sets, 0);
}

// The file keeps the mode its owner gave it when it holds no key.
TEST_F(StoreTest, RewriteKeepsTheFileMode) {
  write_file(settings_path(), "{}");
  std::filesystem::permissions(settings_path(), std::filesystem::perms(0640));
  auto store = load();
  ASSERT_TRUE(store->opened("/c"));
  EXPECT_EQ(file_mode(settings_path()), 0640u);
  EXPECT_TRUE(others().empty());
}

// Recent cortexes: newest first, one entry per path (a `\\?\` twin included), at most eight.
TEST_F(StoreTest, OpenedKeepsRecents) {
  auto store = load();
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(store->opened("/c" + std::to_string(i)));
  ASSERT_TRUE(store->opened("/c3"));
  EXPECT_EQ(store->get().recent_cortexes,
            (std::vector<std::string>{"/c3", "/c8", "/c7", "/c6", "/c5", "/c4", "/c2", "/c1"}));
  ASSERT_TRUE(store->opened("/c9"));
  EXPECT_EQ(store->get().recent_cortexes.size(), 8u);
  EXPECT_EQ(store->get().recent_cortexes.back(), "/c2");
  EXPECT_EQ(store->get().cortex, "/c9");

  ASSERT_TRUE(store->update([](Settings& s) { s.recent_cortexes = {"/a", "\\\\?\\/twin", "/b"}; }));
  ASSERT_TRUE(store->opened("/twin"));
  EXPECT_EQ(store->get().recent_cortexes, (std::vector<std::string>{"/twin", "/a", "/b"}));
  EXPECT_EQ(read_settings(read_file(settings_path()))->recent_cortexes,
            store->get().recent_cortexes);
}

// A list longer than eight is read whole; the next `opened` cuts it to eight.
TEST_F(StoreTest, LongListIsCutAtNextOpen) {
  Settings s;
  for (int i = 0; i < 12; ++i) s.recent_cortexes.push_back("/r" + std::to_string(i));
  write_file(settings_path(), write_settings(s));
  auto store = load();
  EXPECT_EQ(store->get().recent_cortexes.size(), 12u);
  ASSERT_TRUE(store->opened("/new"));
  EXPECT_EQ(store->get().recent_cortexes.size(), 8u);
}

// Forgetting drops every entry for the path, keeps `cortex`, and writes even when nothing
// matched.
TEST_F(StoreTest, ForgetCortex) {
  auto store = load();
  ASSERT_TRUE(store->opened("/a"));
  ASSERT_TRUE(store->opened("/b"));
  ASSERT_TRUE(store->forget_cortex("\\\\?\\/b"));
  EXPECT_EQ(store->get().recent_cortexes, std::vector<std::string>{"/a"});
  EXPECT_EQ(store->get().cortex, "/b");
  std::filesystem::remove(settings_path());
  ASSERT_TRUE(store->forget_cortex("/unknown"));
  EXPECT_TRUE(std::filesystem::exists(settings_path()));
  EXPECT_EQ(store->get().recent_cortexes, std::vector<std::string>{"/a"});
}

// Keyring writes happen only when the key changes; a refusal changes nothing at all.
TEST_F(StoreTest, KeyringWritesAndRefusals) {
  keyring_->stored = "old";
  auto store = load();
  ASSERT_TRUE(store->update([](Settings& s) { s.anthropic_api_key = "old"; }));
  EXPECT_EQ(keyring_->sets, 0);
  EXPECT_TRUE(std::filesystem::exists(settings_path()));

  keyring_->refuses = true;
  const std::string before = read_file(settings_path());
  auto refused = store->update([](Settings& s) {
    s.anthropic_api_key = "new";
    s.user_name = "Ada";
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outer(), "Couldn't access platform storage: the keyring is locked");
  EXPECT_EQ(store->get().anthropic_api_key, "old");
  EXPECT_EQ(store->get().user_name, std::nullopt);
  EXPECT_EQ(read_file(settings_path()), before);

  keyring_->refuses = false;
  ASSERT_TRUE(store->update([](Settings& s) { s.anthropic_api_key.reset(); }));
  EXPECT_EQ(keyring_->stored, std::nullopt);
  EXPECT_EQ(store->get().anthropic_api_key, std::nullopt);
}

// A failed file write is returned, yet the new settings are already in effect; the next
// write catches the file up.
TEST_F(StoreTest, FailedFileWriteKeepsNewSettings) {
  auto store = load();
  ASSERT_TRUE(store->opened("/c"));
  const std::string before = read_file(settings_path());
  {
    testing::FileSizeLimit limit(16);
    auto failed = store->update([](Settings& s) { s.shell = "zsh"; });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().outer(), "File too large");
  }
  EXPECT_EQ(store->get().shell, "zsh");
  EXPECT_EQ(read_file(settings_path()), before);
  EXPECT_TRUE(others().empty());
  ASSERT_TRUE(store->update([](Settings&) {}));
  EXPECT_EQ(read_settings(read_file(settings_path()))->shell, "zsh");
}

// A config folder that cannot be made fails the write with the system's text.
TEST_F(StoreTest, ConfigFolderUnderAFile) {
  write_file(dir_ / "plain", "x");
  auto store = Store::load(dir_ / "plain" / "config", std::make_unique<FakeSecrets>(keyring_));
  auto failed = store->opened("/c");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outer(), "Not a directory");
  EXPECT_EQ(store->get().cortex, "/c");
}

// A settings.json that could not be read survives the first write under a new name, with
// one line on standard error, and only the first write moves a file aside.
TEST_F(StoreTest, UnreadableFileIsKeptAside) {
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    std::string reported;  // the reader's error on standard error at load, if any
  } cases[] = {
      {"unparsable", [](const auto& p) { write_file(p, "{\"shell\": "); },
       "EOF while parsing a value at line 1 column 10"},
      {"not valid settings",
       [](const auto& p) { write_file(p, "{\n  \"answer_provider\": null\n}"); },
       "expected value at line 2 column 25"},
      {"not UTF-8", [](const auto& p) { write_file(p, "{\"shell\": \"\xff\"}"); }, ""},
      {"a folder", [](const auto& p) { std::filesystem::create_directories(p / "inner"); }, ""},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "settings.json";
    c.make(path);
    const bool folder = std::filesystem::is_directory(path);
    const std::string original = folder ? "" : read_file(path);
    CaptureStderr();
    auto store = Store::load(dir.path(), std::make_unique<FakeSecrets>(keyring_));
    const std::string load_err = GetCapturedStderr();
    EXPECT_EQ(load_err, c.reported.empty()
                            ? ""
                            : "quorvane: ignoring " + path.string() + ": " + c.reported + "\n");
    EXPECT_EQ(store->get(), Settings{});
    CaptureStderr();
    ASSERT_TRUE(store->opened("/c"));
    const std::string write_err = GetCapturedStderr();
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().starts_with("settings.json.invalid-")) kept.push_back(e);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(write_err,
              "quorvane: kept the unreadable settings file as " + kept[0].string() + "\n");
    // settings.json.invalid-YYYYMMDDTHHMMSSZ
    EXPECT_EQ(kept[0].filename().string().size(),
              std::string("settings.json.invalid-").size() + 16);
    if (!folder) {
      EXPECT_EQ(read_file(kept[0]), original);
    }
    EXPECT_EQ(read_settings(read_file(path))->cortex, "/c");
    // Only the first write moves a file aside.
    CaptureStderr();
    ASSERT_TRUE(store->opened("/d"));
    EXPECT_EQ(GetCapturedStderr(), "");
  }
}

// When the unreadable file cannot be moved aside, the write fails with that error and the file
// stays as it was. Here the new name is longer than the system allows for a path.
TEST_F(StoreTest, UnmovableUnreadableFileStays) {
  std::filesystem::path deep = dir_.path();
  while (deep.native().size() < PATH_MAX - 40) deep /= std::string(200, 'd');
  deep = deep.parent_path() / std::string(PATH_MAX - 2 - deep.parent_path().native().size() -
                                              std::string("/settings.json").size(),
                                          'd');
  ASSERT_LT((deep / "settings.json").native().size(), std::size_t{PATH_MAX});
  std::filesystem::create_directories(deep);
  write_file(deep / "settings.json", "not json");
  CaptureStderr();
  auto store = Store::load(deep, std::make_unique<FakeSecrets>(keyring_));
  auto failed = store->opened("/c");
  const std::string err = GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().outer(), "File name too long");
  EXPECT_EQ(err.find("kept the unreadable"), std::string::npos) << err;
  EXPECT_EQ(read_file(deep / "settings.json"), "not json");
  EXPECT_EQ(store->get().cortex, "/c");
  EXPECT_FALSE(store->opened("/d"));  // still refused: the file is never written over
  EXPECT_EQ(read_file(deep / "settings.json"), "not json");
}

// A name already taken gets a number, and nothing is replaced.
TEST_F(StoreTest, KeptAsideNameIsNumberedWhenTaken) {
  write_file(settings_path(), "not json");
  auto store = load();
  // Occupy this second's name and the next one's, so the name is taken whatever the clock.
  for (int ahead = 0; ahead < 2; ++ahead) {
    std::time_t t = std::time(nullptr) + ahead;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    write_file(config_dir() / (std::string("settings.json.invalid-") + stamp), "older");
  }
  CaptureStderr();
  ASSERT_TRUE(store->opened("/c"));
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(err.ends_with("-2\n")) << err;
  int older = 0;
  for (const auto& e : std::filesystem::directory_iterator(config_dir()))
    if (read_file(e.path()) == "older") ++older;
  EXPECT_EQ(older, 2);
}

// A symbolic link stays a link: the new file is written beside its target.
TEST_F(StoreTest, SymlinkStaysALink) {
  const auto real = dir_ / "dotfiles" / "quorvane-settings.json";
  write_file(real, "{}");
  std::filesystem::create_directories(config_dir());
  std::filesystem::create_symlink("../dotfiles/quorvane-settings.json", settings_path());
  auto store = load();
  ASSERT_TRUE(store->opened("/c"));
  EXPECT_TRUE(std::filesystem::is_symlink(settings_path()));
  EXPECT_EQ(read_settings(read_file(real))->cortex, "/c");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "dotfiles"), {}), 1);
}

// A root that is not UTF-8 would be recorded as another folder: it is refused, untouched.
TEST_F(StoreTest, NonUtf8RootIsRefused) {
  auto store = load();
  ASSERT_TRUE(store->opened("/c"));
  const std::string before = read_file(settings_path());
  auto refused = store->opened(std::filesystem::path("/home/ada/caf\xe9"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().outer(),
            "/home/ada/caf\xEF\xBF\xBD can't be remembered: its path isn't valid UTF-8");
  EXPECT_EQ(read_file(settings_path()), before);
  EXPECT_EQ(store->get().cortex, "/c");
}

// Updates from several threads run one after the other; none is lost.
TEST_F(StoreTest, ConcurrentUpdatesAreSerialised) {
  auto store = load();
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(
            store->update([&](Settings& s) { s.recent_cortexes.push_back(std::to_string(t)); }));
        (void)store->get();
      }
    });
  threads.clear();
  EXPECT_EQ(store->get().recent_cortexes.size(), 40u);
  EXPECT_EQ(read_settings(read_file(settings_path()))->recent_cortexes.size(), 40u);
}

}  // namespace
}  // namespace quorvane::app::settings
