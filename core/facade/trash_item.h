// TrashItem: one entry of the trash as the page lists it. A plain value; any thread.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace quorvane {

struct TrashItem {
  // The trash path: cortex-relative, beginning ".trash/".
  std::string path;
  // The path the entry had before it was deleted: `path` without ".trash/".
  std::string original;
  // When it was deleted: the file's modification time in whole seconds since the Unix epoch;
  // 0 when the time cannot be read or lies before the epoch.
  std::int64_t deleted = 0;

  friend bool operator==(const TrashItem&, const TrashItem&) = default;
};

// {"path", "original", "deleted"} in that order.
void to_json(nlohmann::ordered_json& j, const TrashItem& t);

}  // namespace quorvane
