#include "mcp/entry.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "core/util/testing/scratch.h"

namespace quorvane::mcp {
namespace {

using quorvane::testing::ScopedEnv;

TEST(ErrorReport, CausesAreIndentedOrNumbered) {
  EXPECT_EQ(error_report({"no home directory", {}}), "Error: no home directory\n");
  EXPECT_EQ(error_report({"opening cortex x", {"invalid path: x"}}),
            "Error: opening cortex x\n\nCaused by:\n    invalid path: x\n");
  EXPECT_EQ(error_report({"opening cortex x", {"io error: Not a directory", "Not a\ndirectory"}}),
            "Error: opening cortex x\n\nCaused by:\n    0: io error: Not a directory\n"
            "    1: Not a\n       directory\n");
}

TEST(ErrorReport, CoreErrorsCarryTheirCause) {
  Failure f = Failure::wrap("opening cortex c", Error::from_errno(ENOTDIR));
  EXPECT_EQ(f.causes, (std::vector<std::string>{"io error: Not a directory", "Not a directory"}));
  EXPECT_EQ(Failure::wrap("m", Error::invalid("bad")).causes,
            std::vector<std::string>{"invalid input: bad"});
}

// The serve options are read left to right; the last --cortex and --agent win.
TEST(ParseServerArgs, Grammar) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv cortex("QUORVANE_CORTEX", std::nullopt);
  struct Case {
    std::vector<std::string> args;
    const char* cortex;  // nullptr: usage requested
    const char* agent;
    const char* error;
  } cases[] = {
      {{"--cortex", "a", "--cortex", "b"}, "b", "agent", ""},
      {{"--cortex", "c", "--agent", "x", "--agent", "y"}, "c", "y", ""},
      {{"--cortex", "--agent"}, "--agent", "agent", ""},
      {{"--cortex", "c", "--agent", ""}, "c", "", ""},
      {{"--cortex", "x", "-h"}, nullptr, "", ""},
      {{"--help", "junk"}, nullptr, "", ""},
      {{"foo", "-h"}, "", "", "unknown argument foo"},
      {{"--cortex", "x", "--version"}, "", "", "unknown argument --version"},
      {{"Hook"}, "", "", "unknown argument Hook"},
      {{"--cortex", "x", "a\xff" "b"}, "", "", "unknown argument a\xEF\xBF\xBD" "b"},
      {{"--cortex"}, "", "", "--cortex needs a path"},
      {{"--cortex", "x", "--agent"}, "", "", "--agent needs a name"},
      {{}, "", "", "pass --cortex <path> or set QUORVANE_CORTEX"},
      {{"--cortex", "~/notes"}, "/home/u/notes", "agent", ""},
      {{"--cortex", "~"}, "/home/u", "agent", ""},
      {{"--cortex", "~u/notes"}, "~u/notes", "agent", ""},
      {{"--cortex", "notes/~"}, "notes/~", "agent", ""},
      {{"--cortex", "c\xff"}, "c\xff", "agent", ""},
  };
  for (const Case& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    auto parsed = parse_server_args(c.args);
    if (*c.error) {
      ASSERT_FALSE(parsed) << label;
      EXPECT_EQ(parsed.error().message, c.error) << label;
      continue;
    }
    ASSERT_TRUE(parsed) << label << ": " << parsed.error().message;
    if (!c.cortex) {
      EXPECT_FALSE(*parsed) << label;
      continue;
    }
    ASSERT_TRUE(*parsed) << label;
    EXPECT_EQ((*parsed)->cortex.native(), c.cortex) << label;
    EXPECT_EQ((*parsed)->agent, c.agent) << label;
  }
}

TEST(ParseServerArgs, EnvironmentCortexGoesThroughHomeExpansion) {
  ScopedEnv home("HOME", "/home/u");
  ScopedEnv cortex("QUORVANE_CORTEX", "~/env");
  auto parsed = parse_server_args(std::vector<std::string>{});
  ASSERT_TRUE(parsed && *parsed);
  EXPECT_EQ((*parsed)->cortex, "/home/u/env");
  auto replaced = parse_server_args(std::vector<std::string>{"--cortex", "other"});
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ((*replaced)->cortex, "other");
}

}  // namespace
}  // namespace quorvane::mcp
