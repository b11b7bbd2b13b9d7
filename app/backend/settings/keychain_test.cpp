// Tests against a real Secret Service (RealKeyring.*, run inside a private session bus with an
// unlocked keyring daemon), without any session bus (NoKeychain.*), and with a service that
// never answers (HungKeyring.*). See run-keyring-tests.sh, which ctest uses to start them.
#include "app/backend/settings/keychain.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

#include <gtest/gtest.h>

#include "app/backend/settings/settings_commands.h"
#include "app/backend/settings/settings_json.h"
#include "app/backend/settings/store.h"
#include "app/backend/settings/testing/fixtures.h"

namespace quorvane::app::settings {
namespace {

using testing::file_mode;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// What secret-tool, the keyring's own command-line client, finds for the entry.
std::optional<std::string> secret_tool_lookup() {
  FILE* p = ::popen(
      "secret-tool lookup service com.quorvane.app username anthropic-api-key "
      "2>/dev/null",
      "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  std::array<char, 256> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  const int status = ::pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Keychain().set(std::nullopt)); }
  void TearDown() override { (void)Keychain().set(std::nullopt); }  // leave it empty
};

// get, set and delete on the real service; another entry name is another item.
TEST_F(RealKeyring, GetSetDelete) {
  Keychain keychain;
  auto empty = keychain.get();
  ASSERT_TRUE(empty) << empty.error().whole();
  EXPECT_EQ(*empty, std::nullopt);
  ASSERT_TRUE(keychain.set("sk-ant-1"));
  EXPECT_EQ(keychain.get().value(), "sk-ant-1");
  EXPECT_EQ(secret_tool_lookup(), "sk-ant-1");
  ASSERT_TRUE(keychain.set("sk-ant-2"));  // replaces, never adds a second item
  EXPECT_EQ(secret_tool_lookup(), "sk-ant-2");
  EXPECT_EQ(Keychain(std::string(desk::kIdentifier), "someone-else").get().value(), std::nullopt);
  ASSERT_TRUE(keychain.set(std::nullopt));
  EXPECT_EQ(keychain.get().value(), std::nullopt);
  ASSERT_TRUE(keychain.set(std::nullopt));  // deleting nothing succeeds
}

// An empty key is kept as an empty secret.
TEST_F(RealKeyring, EmptySecret) {
  Keychain keychain;
  ASSERT_TRUE(keychain.set(""));
  EXPECT_EQ(keychain.get().value(), "");
}

// A settings.json holding only a key: after load the key is in the keyring and the file holds
// the twelve other keys.
TEST_F(RealKeyring, LoadMovesTheFileKey) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"anthropic_api_key": "sk-from-file"})");
  CaptureStderr();
  auto store = Store::load(dir.path());
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_TRUE(store->has_keyring());
  EXPECT_EQ(secret_tool_lookup(), "sk-from-file");
  EXPECT_EQ(store->get().anthropic_api_key, "sk-from-file");
  EXPECT_EQ(read_file(dir / "settings.json"), write_settings(Settings{}));

  // A blank key deletes the entry.
  ASSERT_TRUE(save_anthropic_key(*store, "/n", "  "));
  EXPECT_EQ(secret_tool_lookup(), std::nullopt);
  EXPECT_EQ(store->get().anthropic_api_key, std::nullopt);
}

// With no session bus the keyring fails at once: the store keeps the key in the file, which
// only its owner may read.
TEST(NoKeychain, KeyStaysInTheFile) {
  TempDir dir;
  write_file(dir / "settings.json", R"({"anthropic_api_key": "sk-from-file"})");
  CaptureStderr();
  auto store = Store::load(dir.path());
  const std::string err = GetCapturedStderr();
  EXPECT_TRUE(
      err.starts_with("quorvane: no keychain, so the API key stays in settings.json: "
                      "Platform failure: "))
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_FALSE(store->has_keyring());
  EXPECT_EQ(store->get().anthropic_api_key, "sk-from-file");
  Settings want;
  want.anthropic_api_key = "sk-from-file";
  EXPECT_EQ(read_file(dir / "settings.json"), write_settings(want));
  EXPECT_EQ(file_mode(dir / "settings.json"), 0600u);
}

// A keyring service that never answers: the call gives up after its limit instead of waiting
// as long as the bus lets it, and load goes on without a keyring.
TEST(HungKeyring, LoadGivesUp) {
  TempDir dir;
  CaptureStderr();
  auto store = Store::load(dir.path());
  EXPECT_EQ(GetCapturedStderr(),
            "quorvane: no keychain, so the API key stays in settings.json: Platform failure: the "
            "keyring did not answer within 15 seconds\n");
  EXPECT_FALSE(store->has_keyring());
}

}  // namespace
}  // namespace quorvane::app::settings
