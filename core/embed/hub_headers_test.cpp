/*
 * Feeds scripted header lines to HubHeaders and checks the digest and commit it settles on, then
 * checks Sha256 against a published value.
 */
#include "core/embed/hub_headers.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::embed {
namespace {

// Adds the line ending that an HTTP client leaves on each header, so trimming is exercised as
// well.
HubHeaders read(const std::vector<std::string>& lines) {
  HubHeaders h;
  for (const auto& line : lines) h.header_line(line + "\r\n");
  return h;
}

const std::string kSha(64, 'a');

// The announced digest: the first X-Linked-Etag of any response, else the ETag of the hub's own
// (first) response, and only when it is a SHA-256.
TEST(HubHeaders, AnnouncedDigest) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> sha256;
  };
  // The rows without a digest cover an ETag seen only after a redirect, a 40-digit tag, upper-case
  // digits and no tag at all.
  const Case cases[] = {
      {{"HTTP/1.1 302 Found", "X-Linked-Etag: \"" + kSha + "\"", "", "HTTP/1.1 200 OK",
        "ETag: \"" + std::string(64, 'b') + "\""},
       kSha},
      {{"HTTP/1.1 200 OK", "etag: W/\"" + kSha + "\""}, kSha},
      {{"HTTP/1.1 302 Found", "", "HTTP/1.1 200 OK", "ETag: \"" + kSha + "\""}, std::nullopt},
      {{"HTTP/1.1 200 OK", "ETag: \"0123456789abcdef0123456789abcdef01234567\""}, std::nullopt},
      {{"HTTP/1.1 200 OK", "ETag: \"" + std::string(64, 'A') + "\""}, std::nullopt},
      {{"HTTP/1.1 200 OK", "Content-Length: 5"}, std::nullopt},
  };
  // The failure message prints lines[1], so a case needs at least two lines.
  for (const Case& c : cases) EXPECT_EQ(read(c.lines).sha256(), c.sha256) << c.lines[1];
  EXPECT_EQ(read({"HTTP/2 200", "x-repo-commit: abc", "X-Repo-Commit: def"}).commit(), "abc");
}

TEST(Sha256, KnownDigest) {
  auto sha = Sha256::create();
  ASSERT_TRUE(sha.has_value());
  // Feeding "abc" in two pieces must give the digest of the whole, however the data is split.
  sha->update(std::string_view("ab"));
  sha->update(std::string_view("c"));
  EXPECT_EQ(sha->hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quorvane::embed
