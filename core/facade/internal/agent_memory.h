// Small pieces the agent-memory operations of the facade share (decisions.cpp, facts.cpp,
// memory_notes.cpp): the refusals they word alike, the blank test and the fresh values of a
// new note. Pure apart from the clock and the ULID generator; any thread.
#pragma once

#include <cerrno>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/error/error.h"
#include "core/facade/internal/paths.h"
#include "core/folder/folder.h"
#include "core/memory/layouts.h"
#include "core/util/time.h"
#include "core/util/ulid.h"
#include "core/util/unicode.h"

namespace quorvane::internal {

// Empty once Unicode white space is trimmed from both ends.
inline bool blank(std::string_view s) { return util::trim(s).empty(); }

// Invalid "{path} is not in {folder}/".
inline Error not_in(std::string_view path, Folder folder) {
  return Error::invalid(fmt::format("{} is not in {}/", path, folder_text(folder)));
}

// The fresh values of a new note: a ULID, and today's date and the time now read from one
// clock reading, so they cannot fall on two sides of midnight.
inline memory::Stamp new_stamp(const std::string& agent) {
  const std::time_t t = std::time(nullptr);
  return memory::Stamp{util::new_ulid(), util::utc_date(t), util::rfc3339_utc(t), agent};
}

}  // namespace quorvane::internal
