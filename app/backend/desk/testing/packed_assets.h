// Checks a packed asset table against the folder it was packed from (test code).
#pragma once

#include <filesystem>
#include <string>

#include "app/backend/desk/asset_table.h"

namespace quorvane::desk::testing {

// "'sha256-<standard Base64>'" of the bytes.
std::string sha256_source(const std::string& bytes);

// Expects every file of `dist` to be served by its own path with its own bytes, the table to
// list exactly those paths in byte order, and the digest list to hold, sorted, the digest of
// every ".js" file.
void expect_table_matches_folder(const AssetTable& table, const std::filesystem::path& dist);

}  // namespace quorvane::desk::testing
