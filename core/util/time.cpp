/*
 * Formats times as UTC text through one shared strftime helper, with the current-time forms
 * passing in std::time. The nanosecond clock can be set back, so its values needn't increase.
 */
#include "core/util/time.h"

#include <chrono>

namespace quorvane::util {

namespace {
std::string format_utc(std::time_t t, const char* fmt) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  // strftime returns 0 when the text doesn't fit, which gives an empty string.
  std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}
}  // namespace

std::string rfc3339_utc(std::time_t t) { return format_utc(t, "%Y-%m-%dT%H:%M:%SZ"); }
std::string rfc3339_now() { return rfc3339_utc(std::time(nullptr)); }
std::string utc_date(std::time_t t) { return format_utc(t, "%Y-%m-%d"); }
std::string utc_today() { return utc_date(std::time(nullptr)); }

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quorvane::util
