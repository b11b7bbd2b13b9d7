#include "app/backend/desk/asset_server.h"

#include <brotli/encode.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "app/backend/desk/config.h"
#include "app/backend/desk/testing/packed_assets.h"
#include "app/backend/desk/testing/probe_assets.h"

namespace quorvane::desk {
namespace {

// An asset table built in memory; a file marked corrupt gets bytes that are no Brotli stream.
class MemoryTable {
 public:
  struct File {
    std::string path;
    std::string bytes;
    bool corrupt = false;
  };

  explicit MemoryTable(std::vector<File> files, std::vector<std::string> digests = {})
      : digests_(std::move(digests)) {
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.path < b.path; });
    for (const auto& f : files) {
      std::string stream = f.corrupt ? std::string("\x1b\xff\xff garbage", 11) : compress(f.bytes);
      paths_.push_back(f.path);
      offsets_.push_back(
          {static_cast<std::uint32_t>(blob_.size()), static_cast<std::uint32_t>(stream.size())});
      blob_.insert(blob_.end(), stream.begin(), stream.end());
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) {
      entries_.push_back({paths_[i], offsets_[i].first, offsets_[i].second});
    }
    for (const auto& d : digests_) digest_views_.push_back(d);
  }

  AssetTable table() const { return {entries_, blob_, digest_views_}; }

  static std::string compress(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
  }

 private:
  std::vector<std::string> paths_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> offsets_;
  std::vector<std::uint8_t> blob_;
  std::vector<AssetEntry> entries_;
  std::vector<std::string> digests_;
  std::vector<std::string_view> digest_views_;
};

const std::string kIndex = "<!doctype html><html><body><div id=root></div></body></html>";

MemoryTable site() {
  return MemoryTable(
      {
          {"/index.html", kIndex},
          {"/docs.html", "<!doctype html><p>docs</p>"},
          {"/guide/index.html", "<!doctype html><p>guide</p>"},
          {"/assets/app-1a2b3c4d.js", "export const x = 1;\n"},
          {"/assets/app-1a2b3c4d.css", "body{color:red}"},
          {"/assets/caf\xc3\xa9.txt", "accent"},
          {"/assets/broken-00000000.js", "", true},
      },
      {"'sha256-AAAA'", "'sha256-BBBB'"});
}

// Every route the page's own navigation can produce loads something: the asset itself, its
// ".html" or "/index.html" form, else the entry document.
TEST(AssetServer, ResolvesRequestPaths) {
  auto table = site();
  AssetServer server(table.table(), kContentSecurityPolicy);
  struct Case {
    std::string_view request, resolved;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/index.html"},
      {"/a/b/", "/index.html"},
      {"/docs", "/docs.html"},
      {"/docs/", "/docs.html"},
      {"/guide", "/guide/index.html"},
      {"/assets/app-1a2b3c4d.css", "/assets/app-1a2b3c4d.css"},
      {"/assets/app-1a2b3c4d.css/", "/assets/app-1a2b3c4d.css"},
      {"/assets/caf%C3%A9.txt", "/assets/caf\xc3\xa9.txt"},
      {"/assets/caf%c3%a9.txt", "/assets/caf\xc3\xa9.txt"},
      // A lone escape of invalid UTF-8 decodes to U+FFFD and so names nothing.
      {"/assets/caf%E9.txt", "/index.html"},
      // Lookups are exact: case matters.
      {"/Index.html", "/index.html"},
      {"/ASSETS/app-1a2b3c4d.css", "/index.html"},
  };
  for (const auto& c : cases) {
    auto served = server.serve(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.resolved) << c.request;
  }
  EXPECT_EQ(server.serve("/")->body, kIndex);
  EXPECT_EQ(server.serve("/")->body, server.serve("/index.html")->body);
}

// A stream that does not decode is a missing asset, so its request falls back like any other
// missing path; with no entry document left, nothing is served.
TEST(AssetServer, CorruptStreamCountsAsMissing) {
  auto table = site();
  AssetServer server(table.table(), kContentSecurityPolicy);
  auto served = server.serve("/assets/broken-00000000.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->path, "/index.html");
  EXPECT_EQ(served->body, kIndex);

  std::string whole = MemoryTable::compress("console.log('whole')");
  MemoryTable damaged({
      {"/index.html", "", true},
      {"/assets/cut.js", "x"},
  });
  AssetServer damaged_server(damaged.table(), kContentSecurityPolicy);
  EXPECT_FALSE(damaged_server.serve("/"));
  EXPECT_FALSE(damaged_server.serve("/settings"));
  EXPECT_TRUE(damaged_server.serve("/assets/cut.js"));

  // A stream cut short, and one followed by stray bytes, are as corrupt as garbage.
  std::vector<std::uint8_t> blob(whole.begin(), whole.end());
  std::vector<std::uint8_t> padded = blob;
  padded.push_back(0x00);
  const AssetEntry cut[] = {{"/index.html", 0, static_cast<std::uint32_t>(blob.size() - 3)}};
  EXPECT_FALSE(AssetServer({cut, blob, {}}, kContentSecurityPolicy).serve("/"));
  const AssetEntry stray[] = {{"/index.html", 0, static_cast<std::uint32_t>(padded.size())}};
  EXPECT_FALSE(AssetServer({stray, padded, {}}, kContentSecurityPolicy).serve("/"));
  const AssetEntry outside[] = {{"/index.html", 4, static_cast<std::uint32_t>(blob.size())}};
  EXPECT_FALSE(AssetServer({outside, blob, {}}, kContentSecurityPolicy).serve("/"));
  const AssetEntry exact[] = {{"/index.html", 0, static_cast<std::uint32_t>(blob.size())}};
  EXPECT_EQ(AssetServer({exact, blob, {}}, kContentSecurityPolicy).serve("/")->body,
            "console.log('whole')");
}

// HTML replies, and only they, carry the policy with a script-src of 'self' and every digest.
TEST(AssetServer, PolicyGoesOnHtmlOnly) {
  auto table = site();
  AssetServer server(table.table(), kContentSecurityPolicy);
  const std::string expected =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; "
      "font-src 'self' data:; script-src 'self' 'sha256-AAAA' 'sha256-BBBB'";
  for (auto path : {"/", "/index.html", "/settings", "/docs", "/guide/"}) {
    auto served = server.serve(path);
    ASSERT_TRUE(served && served->content_security_policy) << path;
    EXPECT_EQ(*served->content_security_policy, expected) << path;
  }
  for (auto path : {"/assets/app-1a2b3c4d.css", "/assets/app-1a2b3c4d.js"}) {
    EXPECT_FALSE(server.serve(path)->content_security_policy) << path;
  }
}

// A configured script-src is extended rather than repeated, and 'self' is not added twice.
TEST(AssetServer, PolicyExtendsAConfiguredScriptSource) {
  auto table = site();
  struct Case {
    std::string_view base, expected;
  };
  const Case cases[] = {
      {"default-src 'self'; script-src 'wasm-unsafe-eval'",
       "default-src 'self'; script-src 'wasm-unsafe-eval' 'self' 'sha256-AAAA' 'sha256-BBBB'"},
      {"script-src 'self' ;img-src data:",
       "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'; img-src data:"},
      {"", "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AssetServer(table.table(), c.base).html_policy(), c.expected) << c.base;
  }
  MemoryTable no_scripts({{"/index.html", kIndex}});
  EXPECT_EQ(AssetServer(no_scripts.table(), "default-src 'self'").html_policy(),
            "default-src 'self'; script-src 'self'");
}

// The type comes from the bytes, else the extension; scripts and SVG always by extension.
TEST(AssetServer, ContentTypes) {
  struct Case {
    std::string_view path;
    std::string bytes;
    std::string_view type;
  };
  const Case cases[] = {
      {"/index.html", kIndex, "text/html"},
      {"/assets/a.js", "export default 1;", "text/javascript"},
      {"/assets/a.mjs", "#!/usr/bin/env node\n", "text/javascript"},
      {"/assets/a.css", "body{}", "text/css"},
      {"/assets/logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml"},
      {"/assets/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"/assets/f.woff2", std::string("wOF2\0\1\0\0", 8), "font/woff2"},
      {"/assets/f.woff", std::string("wOFF\0\1\0\0", 8), "font/woff"},
      {"/assets/f.ttf", std::string("\0\1\0\0\0\x10", 6), "font/ttf"},
      {"/assets/pic.bin", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
      {"/assets/doc.xml", "<?xml version=\"1.0\"?><a/>", "text/xml"},
      {"/assets/page.txt", "<!DOCTYPE html><p>", "text/html"},
      {"/assets/data.json", "{\"a\":1}", "application/json"},
      {"/assets/blob", "plain words", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_type_of(c.path, c.bytes), c.type) << c.path;
  }
}

// The build's packing of a folder: every file once, by its path, decoding to its bytes; the
// table sorted; one digest per script, computed on its decoded bytes, sorted.
TEST(AssetServer, PackedFixtureMatchesItsFolder) {
  testing::expect_table_matches_folder(testing::probe_assets(),
                                       std::filesystem::path(std::getenv("QUORVANE_SOURCE_DIR")) /
                                           "app/backend/desk/testdata/probe-dist");
}

}  // namespace
}  // namespace quorvane::desk
