/*
 * Checks how the data and config folders are derived, first from made-up environments and last
 * from the real user database. A fake environment answers variable lookups from a map and the
 * database lookup from a fixed value, so those cases don't depend on the process's own variables.
 * The table test runs both folder functions on each case, and a second test covers the failure
 * when neither source gives a home folder.
 */
#include "app/backend/desk/user_dirs.h"

#include <map>

#include <gtest/gtest.h>

namespace quorvane::desk {
namespace {

// Both lambdas hold copies, so the environment stays valid after the arguments are gone.
Environment fake_env(std::map<std::string, std::string> vars, std::optional<std::string> db_home) {
  return Environment{
      .get = [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        if (it == vars.end()) return std::nullopt;
        return it->second;
      },
      .database_home = [db_home] { return db_home; },
  };
}

// XDG folders count only when absolute; otherwise the home folder's defaults, with the home
// folder from HOME or, when HOME is empty or unset, the user database.
TEST(UserDirs, FollowTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> db_home;
    std::string data, config;
  };
  // Cases with a filled HOME also carry "/db", so a result built from the wrong source would show.
  const Case cases[] = {
      {"xdg absolute",
       {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "/x/conf"}},
       "/db",
       "/x/data/com.quorvane.app",
       "/x/conf/com.quorvane.app"},
      {"xdg relative",
       {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", "x/data"}, {"XDG_CONFIG_HOME", "conf"}},
       "/db",
       "/home/ana/.local/share/com.quorvane.app",
       "/home/ana/.config/com.quorvane.app"},
      {"xdg empty",
       {{"HOME", "/home/ana"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       "/db",
       "/home/ana/.local/share/com.quorvane.app",
       "/home/ana/.config/com.quorvane.app"},
      {"home empty",
       {{"HOME", ""}},
       "/var/lib/ana",
       "/var/lib/ana/.local/share/com.quorvane.app",
       "/var/lib/ana/.config/com.quorvane.app"},
      {"home unset",
       {},
       "/var/lib/ana",
       "/var/lib/ana/.local/share/com.quorvane.app",
       "/var/lib/ana/.config/com.quorvane.app"},
      {"xdg absolute needs no home",
       {{"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "/x/conf"}},
       std::nullopt,
       "/x/data/com.quorvane.app",
       "/x/conf/com.quorvane.app"},
  };
  for (const auto& c : cases) {
    auto env = fake_env(c.vars, c.db_home);
    auto data = app_data_dir(env, "com.quorvane.app");
    auto config = app_config_dir(env, "com.quorvane.app");
    // Stops the test here, since the lines below dereference both results.
    ASSERT_TRUE(data && config) << c.name;
    EXPECT_EQ(data->string(), c.data) << c.name;
    EXPECT_EQ(config->string(), c.config) << c.name;
  }
}

TEST(UserDirs, NoHomeFolderIsAnError) {
  // A missing and an empty database entry both count as no home folder; the relative "rel" forces
  // the data folder to need one.
  for (auto db_home : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto env = fake_env({{"HOME", ""}, {"XDG_DATA_HOME", "rel"}}, db_home);
    auto data = app_data_dir(env, "com.quorvane.app");
    ASSERT_FALSE(data);
    EXPECT_EQ(data.error().message(), "io error: no home folder is known");
    EXPECT_FALSE(app_config_dir(env, "com.quorvane.app"));
  }
}

// The real user database answers for the current user.
TEST(UserDirs, SystemEnvironmentReadsTheUserDatabase) {
  // Only the database lookup is called, so the HOME of the test process plays no part.
  auto env = system_environment();
  auto home = env.database_home();
  ASSERT_TRUE(home);
  EXPECT_TRUE(std::filesystem::path(*home).is_absolute());
}

}  // namespace
}  // namespace quorvane::desk
