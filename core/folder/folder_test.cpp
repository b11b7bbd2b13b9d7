/*
 * Checks how a path maps to a folder class and how folder words convert to and from text. The two
 * fall back differently: a path that matches no managed folder is classed as User, while an
 * unknown word parses to nullopt.
 */
#include "core/folder/folder.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Only what lies below a managed top-level folder, spelled exactly, takes its class.
TEST(Folder, OfClassifiesPaths) {
  struct Case {
    const char* path;
    Folder want;
  };
  // Paths are not normalised first: "./memory/a.md" stays User, yet "memory//a.md" is Memory by
  // its first segment. "memory/" names nothing below the folder, so it is User too.
  const Case cases[] = {
      {"memory/a.md", Folder::Memory},   {"memory/sub/a.md", Folder::Memory},
      {"memory", Folder::User},          {"memory/", Folder::User},
      {"Memory/a.md", Folder::User},     {"./memory/a.md", Folder::User},
      {"/memory/a.md", Folder::User},    {"memory//a.md", Folder::Memory},
      {"assets/pic.png", Folder::Assets}, {"user/a.md", Folder::User},
      {"notes/a.md", Folder::User},      {"", Folder::User},
      {"decisions/0001.md", Folder::Decisions}, {"facts/x/y.md", Folder::Facts},
      {"memory/./a.md", Folder::Memory}, {"../memory/a.md", Folder::User},
      {"\xff/a.md", Folder::User},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_of(c.path), c.want) << c.path;
}

TEST(Folder, ParseAcceptsOnlyTheExactLowerCaseWords) {
  EXPECT_EQ(folder_parse("user"), Folder::User);
  EXPECT_EQ(folder_parse("assets"), Folder::Assets);
  EXPECT_EQ(folder_parse("User"), std::nullopt);
  EXPECT_EQ(folder_parse(" memory"), std::nullopt);
  EXPECT_EQ(folder_parse("asset"), std::nullopt);
  EXPECT_EQ(folder_text(Folder::Decisions), "decisions");
}

}  // namespace
}  // namespace quorvane
