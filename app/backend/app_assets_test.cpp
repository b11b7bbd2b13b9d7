// The served page of quorvane-app, from the real build of the front end.
#include <regex>

#include <gtest/gtest.h>

#include "app/backend/app_assets.h"
#include "app/backend/desk/asset_server.h"
#include "app/backend/desk/config.h"
#include "app/backend/desk/testing/packed_assets.h"

namespace quorvane::desk {
namespace {

TEST(AppAssets, PackedBuildMatchesTheFrontEndOutput) {
  testing::expect_table_matches_folder(app_assets(), QUORVANE_WEB_DIST);
}

// "/" and "/index.html" are the entry document with the configured policy, 'self' and the
// digest of every script; routes of the page load it too.
TEST(AppAssets, EntryDocumentCarriesThePolicy) {
  AssetServer server(app_assets(), kContentSecurityPolicy);
  auto root = server.serve("/");
  auto index = server.serve("/index.html");
  ASSERT_TRUE(root && index);
  EXPECT_EQ(root->body, index->body);
  EXPECT_EQ(root->content_type, "text/html");
  std::string expected =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; "
      "font-src 'self' data:; script-src 'self'";
  ASSERT_FALSE(app_assets().script_digests.empty());
  for (auto digest : app_assets().script_digests) {
    expected += ' ';
    expected += digest;
  }
  ASSERT_TRUE(root->content_security_policy && index->content_security_policy);
  EXPECT_EQ(*root->content_security_policy, expected);
  EXPECT_EQ(*index->content_security_policy, expected);
  for (auto route : {"/settings", "/a/b/"}) {
    auto served = server.serve(route);
    ASSERT_TRUE(served) << route;
    EXPECT_EQ(served->body, index->body) << route;
    EXPECT_EQ(served->content_security_policy, index->content_security_policy) << route;
  }

  // Every script element of the entry document loads a file: no inline script.
  std::regex script_tag("<script\\b[^>]*>", std::regex::icase);
  int scripts = 0;
  for (std::sregex_iterator it(index->body.begin(), index->body.end(), script_tag), end; it != end;
       ++it) {
    ++scripts;
    EXPECT_NE(it->str().find("src="), std::string::npos) << it->str();
  }
  EXPECT_GE(scripts, 1);
}

// Types and policy of the other assets.
TEST(AppAssets, AssetsHaveTheirTypesAndNoPolicy) {
  AssetServer server(app_assets(), kContentSecurityPolicy);
  int css = 0, js = 0;
  for (const auto& entry : app_assets().entries) {
    std::string_view path = entry.path;
    auto served = server.serve(path);
    ASSERT_TRUE(served) << path;
    if (path.ends_with(".css")) {
      ++css;
      EXPECT_EQ(served->content_type, "text/css") << path;
      EXPECT_FALSE(served->content_security_policy) << path;
    } else if (path.ends_with(".js")) {
      ++js;
      EXPECT_EQ(served->content_type, "text/javascript") << path;
      EXPECT_FALSE(served->content_security_policy) << path;
    } else if (path.ends_with(".svg")) {
      EXPECT_EQ(served->content_type, "image/svg+xml") << path;
    } else if (path.ends_with(".woff2")) {
      EXPECT_EQ(served->content_type, "font/woff2") << path;
    }
  }
  EXPECT_GE(css, 1);
  EXPECT_GE(js, 1);
}

}  // namespace
}  // namespace quorvane::desk
