// Name tests shared by the cortex's listings and its folder tree. Internal to the module.
#pragma once

#include <string_view>

namespace quorvane::internal {

// A name that begins with "." when read as UTF-8. Names that are not UTF-8 are never hidden,
// so a listing does not silently lose files it cannot name.
bool is_hidden_name(std::string_view name);

// Whether the extension (after the last ".", which must not be the first byte) is exactly
// "md" in any ASCII letter case.
bool has_md_extension(std::string_view name);

}  // namespace quorvane::internal
