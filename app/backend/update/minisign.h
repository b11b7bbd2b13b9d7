// Minisign signatures over update packages, checked with libsodium.
//
// A public key is given as the base64 text of a minisign public-key file; a signature as the
// base64 text of a minisign signature file. Both forms of signature are accepted: "Ed" over
// the bytes themselves and "ED" over their BLAKE2b-512 digest. The key ids must match, the
// signature must verify, and the global signature over signature ‖ trusted comment must
// verify before the trusted comment is read. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/backend/error/app_error.h"

namespace quorvane::app::update {

// Checks `data` against `signature` with `public_key` and returns the trusted comment.
[[nodiscard]] AppResult<std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                     std::string_view signature,
                                                     std::string_view public_key);

// The version a trusted comment names in a tab-separated field "version:…", leading "v"s
// skipped; none when it names none.
std::optional<std::string> signed_version(std::string_view trusted_comment);

}  // namespace quorvane::app::update
