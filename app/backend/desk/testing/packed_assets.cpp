// Comparing a packed table with its folder.
#include "app/backend/desk/testing/packed_assets.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "app/backend/desk/asset_server.h"
#include "app/backend/desk/config.h"

namespace quorvane::desk::testing {

// Gives the quoted form a Content-Security-Policy uses for a script's hash.
std::string sha256_source(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &md_len, EVP_sha256(), nullptr);
  // EVP_EncodeBlock also writes a closing NUL, hence the + 1. For the 32 bytes of SHA-256 this is
  // 4 * 11 + 1 = 45; the resize then leaves 44.
  std::string b64(4 * ((md_len + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, md_len);
  b64.resize(static_cast<std::size_t>(n));
  return "'sha256-" + b64 + "'";
}

// Serves each file of the folder from the table and compares the bytes, then compares the full
// lists, so a table entry without a file is found too.
void expect_table_matches_folder(const AssetTable& table, const std::filesystem::path& dist) {
  std::vector<std::string> expected_paths;
  std::vector<std::string> expected_digests;
  AssetServer server(table, kContentSecurityPolicy);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string path = "/" + entry.path().lexically_relative(dist).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    expected_paths.push_back(path);
    if (path.ends_with(".js")) expected_digests.push_back(sha256_source(bytes));
    auto served = server.serve(path);
    // Ends this function on failure, as `served` is read below.
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->path, path);
    EXPECT_TRUE(served->body == bytes) << path;
  }
  // Directory order is unspecified, so the expected lists are sorted. The table's lists are taken
  // as they are and must already be in order.
  std::sort(expected_paths.begin(), expected_paths.end());
  std::sort(expected_digests.begin(), expected_digests.end());
  std::vector<std::string> paths;
  for (const auto& e : table.entries) paths.emplace_back(e.path);
  EXPECT_EQ(paths, expected_paths);
  std::vector<std::string> digests(table.script_digests.begin(), table.script_digests.end());
  EXPECT_EQ(digests, expected_digests);
  // 8 characters of "'sha256-", 44 of base64 and the closing quote make 53.
  for (const auto& d : digests) EXPECT_EQ(d.size(), 53u) << d;
}

}  // namespace quorvane::desk::testing
