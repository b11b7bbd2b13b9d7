// Time stamps as the notes and the index store them: RFC 3339 in UTC with whole seconds and
// "Z" ("2024-05-01T10:00:00Z"), and UTC dates as "%Y-%m-%d". Thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace quorvane::util {

std::string rfc3339_utc(std::time_t t);
std::string rfc3339_now();
std::string utc_date(std::time_t t);
std::string utc_today();
// Nanoseconds since the Unix epoch, from the system clock.
std::int64_t now_ns();

}  // namespace quorvane::util
