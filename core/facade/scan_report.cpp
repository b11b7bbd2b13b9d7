// The JSON form of ScanReport.
#include "core/facade/scan_report.h"

#include <nlohmann/json.hpp>

namespace quorvane {

void to_json(nlohmann::ordered_json& j, const ScanReport& r) {
  j = nlohmann::ordered_json::object();
  j["errors"] = r.errors;
  j["indexed"] = r.indexed;
  j["unchanged"] = r.unchanged;
  j["removed"] = r.removed;
}

}  // namespace quorvane
