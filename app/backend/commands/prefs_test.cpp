// The page's per-cortex stores in a temporary cortex folder.
#include "app/backend/commands/prefs.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/backend/commands/internal/prefs_io.h"
#include "app/backend/commands/testing/bodies_fixture.h"
#include "core/util/testing/scratch.h"

namespace quorvane::app::prefs {
namespace {

using testing::TempDir;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string text_of(const AppResult<std::optional<nlohmann::json>>& loaded) {
  if (!loaded) return "error: " + loaded.error().whole();
  return *loaded ? (*loaded)->dump() : "null";
}

class Prefs : public ::testing::Test {
 protected:
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path store(std::string_view name) const {
    return root() / ".quorvane" / (std::string(name) + ".json");
  }
  TempDir dir_{"quorvane-prefs"};
};

// A fresh cortex has no store; a saved object comes back, written with sorted keys, two
// spaces of indent and no final line break.
TEST_F(Prefs, SaveWritesSortedIndentedJsonAndLoadReadsItBack) {
  EXPECT_EQ(text_of(load(root(), "notes")), "null");
  nlohmann::ordered_json sent;
  sent["b"] = 1;
  sent["a"] = 2;
  const nlohmann::json value = nlohmann::json::parse(sent.dump());
  ASSERT_TRUE(save(root(), "notes", value));
  EXPECT_EQ(read(store("notes")), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_FALSE(std::filesystem::exists(store("notes").string() + ".tmp"));
  EXPECT_EQ(text_of(load(root(), "notes")), R"({"a":2,"b":1})");

  // Nested objects are sorted too; empty containers stay on their line.
  const auto nested = nlohmann::json::parse(R"({"z":{"y":[],"x":{}},"é":"ü"})");
  ASSERT_TRUE(save(root(), "bookmarks", nested));
  EXPECT_EQ(read(store("bookmarks")),
            "{\n  \"z\": {\n    \"x\": {},\n    \"y\": []\n  },\n  \"é\": \"ü\"\n}");
}

TEST_F(Prefs, ValuesOtherThanObjectsAreStoredUnchanged) {
  for (const char* json : {R"([1,"two",null])", R"("just text")", "3.5", "null"}) {
    ASSERT_TRUE(save(root(), "bookmarks", nlohmann::json::parse(json))) << json;
    EXPECT_EQ(text_of(load(root(), "bookmarks")), json);
  }
}

TEST_F(Prefs, OnlyTheTwoStoresAreFiles) {
  for (const char* name : {"Notes", "notes ", "settings", "", "../notes"}) {
    const std::string expected = std::string(name) + " isn't a cortex settings file";
    auto path = file(root(), name);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().whole(), expected);
    EXPECT_EQ(text_of(load(root(), name)), "error: " + expected);
    auto saved = save(root(), name, nlohmann::json::object());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().whole(), expected);
  }
  EXPECT_FALSE(std::filesystem::exists(root() / ".quorvane"));
}

TEST_F(Prefs, ARemovedDataFolderIsCreatedAgain) {
  ASSERT_TRUE(save(root(), "notes", 1));
  std::filesystem::remove_all(root() / ".quorvane");
  ASSERT_TRUE(save(root(), "notes", 2));
  EXPECT_EQ(text_of(load(root(), "notes")), "2");
}

// A broken file is reported with the reader's reason and where, and the next save replaces it.
TEST_F(Prefs, BrokenFiles) {
  std::filesystem::create_directories(root() / ".quorvane");
  std::ofstream(store("notes")) << "{\"a\": 1,\n  oops}";
  const std::string broken = text_of(load(root(), "notes"));
  const std::string lead = "error: " + store("notes").string() + " isn't valid JSON: ";
  EXPECT_TRUE(broken.starts_with(lead)) << broken;
  EXPECT_NE(broken.find("at line 2, column 3"), std::string::npos) << broken;
  EXPECT_EQ(broken.find("[json.exception"), std::string::npos) << broken;
  ASSERT_TRUE(save(root(), "notes", nlohmann::json{{"a", 1}}));
  EXPECT_EQ(text_of(load(root(), "notes")), R"({"a":1})");

  std::ofstream(store("notes"), std::ios::binary) << "\"caf\xE9\"";
  EXPECT_EQ(text_of(load(root(), "notes")),
            "error: Couldn't read " + store("notes").string() + ": the file is not valid UTF-8");

  // A folder in the store's place cannot be read, nor replaced by the rename.
  std::filesystem::create_directories(store("bookmarks"));
  EXPECT_EQ(text_of(load(root(), "bookmarks")),
            "error: Couldn't read " + store("bookmarks").string() + ": Is a directory");
  auto saved = save(root(), "bookmarks", 1);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().whole(), "Is a directory");
}

// Every step of a save fails in turn: the store then holds its previous content in full, and
// the step that finally succeeds has synced the new text before the rename. The calls are
// recorded in order.
namespace faults {
int fail_at = 0;
std::vector<std::string> steps;
bool step(const char* name) {
  steps.emplace_back(name);
  if (static_cast<int>(steps.size()) == fail_at) {
    errno = EIO;
    return false;
  }
  return true;
}
}  // namespace faults

TEST_F(Prefs, EveryFailedStepKeepsThePreviousStore) {
  using internal::posix_save_calls;
  using internal::test_save_calls;
  ASSERT_TRUE(save(root(), "notes", nlohmann::json{{"old", true}}));
  const std::string old_text = read(store("notes"));
  test_save_calls() = {
      [](const char* p, int f, mode_t m) {
        return faults::step("open") ? posix_save_calls().open(p, f, m) : -1;
      },
      [](int fd, const void* d, std::size_t n) -> ssize_t {
        return faults::step("write") ? posix_save_calls().write(fd, d, n) : -1;
      },
      [](int fd) { return faults::step("fsync") ? posix_save_calls().fsync(fd) : -1; },
      [](int fd) {
        // A failed close still releases the descriptor.
        const int rc = posix_save_calls().close(fd);
        return faults::step("close") ? rc : -1;
      },
      [](const char* a, const char* b) {
        return faults::step("rename") ? posix_save_calls().rename(a, b) : -1;
      },
  };
  const nlohmann::json next = {{"new", std::string(100'000, 'n')}};
  bool saved = false;
  for (faults::fail_at = 1; !saved && faults::fail_at < 10; ++faults::fail_at) {
    faults::steps.clear();
    auto result = save(root(), "notes", next);
    saved = result.has_value();
    if (!saved) {
      EXPECT_EQ(result.error().whole(), "Input/output error");
      EXPECT_EQ(read(store("notes")), old_text) << "failing step " << faults::fail_at;
    }
  }
  test_save_calls() = posix_save_calls();
  ASSERT_TRUE(saved);
  EXPECT_EQ(faults::steps, (std::vector<std::string>{"open", "write", "fsync", "close", "rename"}));
  EXPECT_EQ(text_of(load(root(), "notes")), next.dump());
}

// Through the dispatcher: the stores of the open cortex, and errors replied as whole chains.
class PrefsCommands : public app::testing::BodiesTest {};

TEST_F(PrefsCommands, LoadAndSaveTheOpenCortexsStores) {
  EXPECT_EQ(ok("prefs_load", {{"name", "notes"}}), nullptr);
  EXPECT_EQ(ok("prefs_save", {{"name", "notes"}, {"value", {{"b", 1}, {"a", 2}}}}), nullptr);
  EXPECT_EQ(get(".quorvane/notes.json"), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(ok("prefs_load", {{"name", "notes"}}).dump(), R"({"a":2,"b":1})");
  EXPECT_EQ(ok("prefs_save", {{"name", "bookmarks"}, {"value", nullptr}}), nullptr);
  EXPECT_EQ(get(".quorvane/bookmarks.json"), "null");

  EXPECT_EQ(error_of("prefs_save", Json{{"name", "settings"}, {"value", 1}}),
            "settings isn't a cortex settings file");
  std::filesystem::remove(root() / ".quorvane/bookmarks.json");
  std::filesystem::create_directories(root() / ".quorvane/bookmarks.json");
  EXPECT_EQ(error_of("prefs_load", Json{{"name", "bookmarks"}}),
            "Couldn't read " + (root() / ".quorvane/bookmarks.json").string() + ": Is a directory");
}

}  // namespace
}  // namespace quorvane::app::prefs
