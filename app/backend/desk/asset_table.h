// AssetTable: the front end compiled into the program. Every file of the built page is one
// Brotli stream inside a single blob; the table lists them by path. The build generates the
// tables (tools/pack_assets.mjs) and links the blob in; tests may build tables in memory.
// Plain read-only data; any thread may read it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::desk {

struct AssetEntry {
  // "/index.html", "/assets/index-Teu81Jwb.js": a leading "/", compared exactly.
  std::string_view path;
  // The compressed stream: `size` bytes at `offset` in the table's blob.
  std::uint32_t offset;
  std::uint32_t size;
};

struct AssetTable {
  // Sorted by path (byte order), unique.
  std::span<const AssetEntry> entries;
  std::span<const std::uint8_t> blob;
  // "'sha256-<standard Base64>'" of every script's decoded bytes, sorted by text.
  std::span<const std::string_view> script_digests;
};

}  // namespace quorvane::desk
