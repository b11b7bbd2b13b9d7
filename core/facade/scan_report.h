// ScanReport: the outcome of a rescan of the whole cortex. The callers that rescan (opening,
// the watcher, folder operations) discard it; it exists for diagnostics and tests. A plain
// value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvane {

struct ScanReport {
  // One entry per file that could not be read or indexed: its cortex-relative path, ": " and
  // the error's message. In file order.
  std::vector<std::string> errors;
  // Files whose note rows were written.
  std::uint64_t indexed = 0;
  // Files skipped by their stamp, plus files read whose content digest had not changed.
  std::uint64_t unchanged = 0;
  // Indexed notes whose file no longer exists.
  std::uint64_t removed = 0;

  friend bool operator==(const ScanReport&, const ScanReport&) = default;
};

// {"errors", "indexed", "unchanged", "removed"} in that order.
void to_json(nlohmann::ordered_json& j, const ScanReport& r);

}  // namespace quorvane
