// Review dates of facts and the calendar arithmetic behind them, plus today's UTC date as the
// index and its callers use it. Dates are texts "%Y-%m-%d" between 0000-01-01 and 9999-12-31.
// Pure functions apart from today(); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::note {
struct NoteMeta;
}

namespace quorvane::index {

struct Date {
  int year = 0;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31

  friend bool operator==(const Date&, const Date&) = default;
};

// Exactly the 10 bytes "Y-M-D" with a year of digits, a month and a day of one or two digits
// each, forming a real calendar date; none otherwise.
std::optional<Date> parse_date(std::string_view ten_bytes);
std::string format_date(const Date& date);

// The date plus an interval "<n><unit>": n an optional "+" and decimal digits up to
// 4294967295, unit "d" (days), "w" (weeks), "m" (calendar months) or "y" (12 months); white
// space around the whole and around n is ignored. Adding months keeps the day of the month,
// cut back to the last day of a shorter month. None for any other interval text and for a
// result past 9999-12-31.
std::optional<Date> add_interval(const Date& date, std::string_view interval);

// The next review date of a fact: the verified date (else the created date) plus review_every
// (else "180d"). Only the first 10 bytes of the base text are read, so a full time stamp
// works. None when the base is missing or unreadable, or the interval is unreadable.
std::optional<std::string> review_due(const std::optional<std::string>& verified,
                                      const std::optional<std::string>& created,
                                      const std::optional<std::string>& review_every);
std::optional<std::string> review_due(const note::NoteMeta& meta);

// Today's date in UTC, "%Y-%m-%d".
std::string today();

}  // namespace quorvane::index
