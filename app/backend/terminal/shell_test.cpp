/*
 * Checks how a shell is picked from the setting, the two environment variables and a list of known
 * paths, and what is derived from the choice. The table drives choose_shell with its own list and
 * files in a temporary folder, so its rows don't depend on the shells installed. The later tests
 * go through shell_for with the real list and through terminal_shell with a stored setting.
 */
#include "app/backend/terminal/shell.h"

#include <gtest/gtest.h>

#include "app/backend/settings/testing/fixtures.h"
#include "app/backend/terminal/internal/shell_choice.h"
#include "app/backend/terminal/terminal_shell.h"

namespace quorvane::app::terminal {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Written out rather than taken from login_args(), so that a change to those arguments fails the
// tests.
const std::vector<std::string> kLogin = {"-i"};

// A login shell: started under "-" and its name, interactive.
Shell login(std::string program, std::string name) {
  // The name is passed separately from the program, so a row states the expected stem instead of
  // computing it.
  Shell s{std::move(program), kLogin, std::move(name)};
  s.login = true;
  return s;
}

// The shell chosen for each setting and environment. Explicit programs are never checked and
// match their name without case; found programs match exactly.
TEST(ShellFor, Table) {
  TempDir dir;
  // Empty files are enough, since the choice looks only at the file type and never runs the
  // program.
  for (const char* name : {"fish", "dash", "Bash", "zsh"}) write_file(dir / name, "");
  const std::string fish = (dir / "fish").string(), dash = (dir / "dash").string(),
                    big_bash = (dir / "Bash").string(), zsh = (dir / "zsh").string(),
                    missing = (dir / "missing").string();
  // The missing path comes first, so the rows that expect zsh also show that an absent known entry
  // is skipped.
  const std::vector<std::string> known = {missing, zsh};
  // In the three optionals {} means no value, while "" is a value that is present but empty; the
  // rows keep the two apart.
  struct Case {
    std::optional<std::string> setting, quorvane_shell, shell_env;
    std::vector<std::string> known;
    Shell want;
  } cases[] = {
      {"  /usr/bin/fish \t", {}, {}, known, login("/usr/bin/fish", "fish")},
      {"ZSH", {}, {}, known, login("ZSH", "ZSH")},
      {"/opt/bin/nu", {}, {}, known, {"/opt/bin/nu", {}, "nu"}},
      {"/usr/bin/zsh-5.9", {}, {}, known, {"/usr/bin/zsh-5.9", {}, "zsh-5"}},
      {"/", {}, {}, known, {"/", {}, ""}},
      {"  ", "/bin/dash", {}, known, login("/bin/dash", "dash")},
      {{}, "/bin/dash", fish, known, login("/bin/dash", "dash")},
      {{}, "", fish, known, {fish, {"--login"}, "fish"}},
      {{}, "  ", fish, known, {"  ", {}, "  "}},
      {{}, {}, dash, known, {dash, {"-l"}, "dash"}},
      {{}, {}, big_bash, known, {big_bash, {"-l"}, "Bash"}},
      {{}, {}, missing, known, login(zsh, "zsh")},
      {{}, {}, "", known, login(zsh, "zsh")},
      {{}, {}, {}, known, login(zsh, "zsh")},
      {{}, {}, missing, {missing}, {"/bin/sh", {}, "sh"}},
      {{}, {}, dir.path().string(), {}, {"/bin/sh", {}, "sh"}},  // a folder is no shell
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "setting=" << c.setting.value_or("<none>")
                                      << " QUORVANE_SHELL=" << c.quorvane_shell.value_or("<unset>")
                                      << " SHELL=" << c.shell_env.value_or("<unset>"));
    ScopedEnv env;
    env.set("QUORVANE_SHELL", c.quorvane_shell).set("SHELL", c.shell_env);
    // Equality is defaulted on Shell, so the login flag is compared along with program, arguments
    // and name.
    EXPECT_EQ(internal::choose_shell(c.setting, c.known), c.want);
  }
}

// Without a setting or variables the machine's own shells are tried; the JSON keys are fixed.
TEST(ShellFor, MachineFallbackAndJson) {
  ScopedEnv env;
  // QUORVANE_SHELL would win over the search, and a SHELL that exists would end it before the
  // known paths.
  env.set("QUORVANE_SHELL", std::nullopt).set("SHELL", "/nonexistent/shell");
  Shell s = shell_for(std::nullopt);
  // Without /bin/bash the outcome depends on the machine, so nothing is asserted about it.
  if (std::filesystem::is_regular_file("/bin/bash")) {
    EXPECT_EQ(s, login("/bin/bash", "bash"));
  }
  EXPECT_EQ(to_json(login("/bin/zsh", "zsh")).dump(),
            R"({"program":"/bin/zsh","args":["-i"],"name":"zsh"})");
  EXPECT_EQ(login_name("/usr/bin/dash"), "-dash");
  EXPECT_EQ(login_name("zsh"), "-zsh");
  // The stem is the single invalid byte 0xFF, which becomes U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(shell("/tmp/\xff.sh", {}).name, "\xEF\xBF\xBD");
}

// terminal_shell answers for the stored setting.
TEST(TerminalShell, UsesTheStoredSetting) {
  TempDir dir;
  auto keyring = std::make_shared<testing::FakeKeyring>();
  auto store = settings::Store::load(dir.path(), std::make_unique<testing::FakeSecrets>(keyring));
  // The blanks around the path show that a stored value is trimmed when the shell is chosen. An
  // explicit setting also outranks both variables, so this test needs no environment set up.
  ASSERT_TRUE(store->update([](settings::Settings& s) { s.shell = " /usr/bin/fish "; }));
  EXPECT_EQ(terminal_shell(*store), login("/usr/bin/fish", "fish"));
}

}  // namespace
}  // namespace quorvane::app::terminal
