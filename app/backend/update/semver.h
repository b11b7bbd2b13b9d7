// Semantic versions: parsing "1.2.3-beta.1+build.5" and ordering by major, minor and patch,
// then pre-release precedence, then build metadata. Plain values; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/error/app_error.h"

namespace quorvane::app::update {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated identifiers; empty for a release
  std::vector<std::string> build;  // dot-separated identifiers; empty without metadata

  // A release is greater than its pre-releases; numeric identifiers compare as numbers and
  // below alphanumeric ones; a longer list wins when the shorter is its prefix. Build
  // metadata is compared last, the same way, none before any.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

  std::string to_string() const;
};

// Parses a version; fails with a text naming what is wrong ("unexpected character 'x' ...").
[[nodiscard]] AppResult<Version> parse_version(std::string_view text);

}  // namespace quorvane::app::update
