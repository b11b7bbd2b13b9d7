// Name tests shared by the cortex's listings and its folder tree. Internal to the module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::internal {

// A name that begins with "." when read as UTF-8. Names that are not UTF-8 are never hidden,
// so a listing does not silently lose files it cannot name.
bool is_hidden_name(std::string_view name);

// Whether the extension (after the last ".", which must not be the first byte) is exactly
// "md" in any ASCII letter case.
bool has_md_extension(std::string_view name);

// The hidden name of an atomic write's temporary file for the file name `name`:
// ".{name}.{ulid}.tmp", with name cut (on a character boundary) to what fits NAME_MAX.
std::string temporary_name(std::string_view name, std::string_view ulid);

// The creation time (milliseconds since the Unix epoch, from its ULID) of a name that
// temporary_name could have made; none for any other name.
std::optional<std::int64_t> temporary_name_time_ms(std::string_view name);

}  // namespace quorvane::internal
