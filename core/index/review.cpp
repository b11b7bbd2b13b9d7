// Review-date arithmetic on proleptic Gregorian dates, through day numbers since 1970-01-01.
#include "core/index/review.h"

#include <cstdint>

#include <fmt/format.h>

#include "core/note/meta.h"
#include "core/util/time.h"
#include "core/util/unicode.h"

namespace quorvane::index {

namespace {

constexpr int kMaxYear = 9999;
// Applies only when a note gives no interval at all; an interval that cannot be read yields no
// review date instead.
constexpr std::string_view kDefaultInterval = "180d";

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table unchecked. parse_date tests the range
// before calling, and add_interval derives the month from a remainder of 12.
unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a civil date, and back (the era-based algorithm, exact for the
// whole proleptic Gregorian calendar).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end: January and February
  // belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years as well, so the year within the 400-year era stays in 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the day number of 1970-01-01 counted from 0000-03-01.
  // For that date era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. Day 1460 is the leap day that ends the fourth
  // year: (1460 - 1) / 365 gives 3, where a plain division would already give 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February move back to the civil year that they open.
  return Date{static_cast<int>(y + (m <= 2)), m, d};
}

bool all_digits(std::string_view s) {
  // Refusing empty text is what rejects intervals such as "d" and "+d", and dates with an empty
  // part.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Checks neither digits nor overflow: callers pass only text that all_digits accepted, at most ten
// digits long, which fits easily.
std::uint64_t digits_value(std::string_view s) {
  std::uint64_t v = 0;
  for (char c : s) v = v * 10 + static_cast<unsigned>(c - '0');
  return v;
}

}  // namespace

std::optional<Date> parse_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  std::size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view year = text.substr(0, first);
  std::string_view month = text.substr(first + 1, second - first - 1);
  // A third dash ends up in this part and fails the digit check.
  std::string_view day = text.substr(second + 1);
  if (!all_digits(year) || !all_digits(month) || !all_digits(day)) return std::nullopt;
  if (month.size() > 2 || day.size() > 2) return std::nullopt;
  std::uint64_t y = digits_value(year);
  std::uint64_t m = digits_value(month);
  std::uint64_t d = digits_value(day);
  // The month has to be checked before days_in_month uses it as an index.
  if (y > kMaxYear || m < 1 || m > 12) return std::nullopt;
  if (d < 1 || d > days_in_month(static_cast<std::int64_t>(y), static_cast<unsigned>(m)))
    return std::nullopt;
  return Date{static_cast<int>(y), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

std::string format_date(const Date& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::optional<Date> add_interval(const Date& date, std::string_view interval) {
  std::string_view text = util::trim(interval);
  if (text.empty()) return std::nullopt;
  char unit = text.back();
  if (unit != 'd' && unit != 'w' && unit != 'm' && unit != 'y') return std::nullopt;
  // The second trim allows space between number and unit, as in " 3 w ".
  std::string_view number = util::trim(text.substr(0, text.size() - 1));
  // Only one sign is dropped; a second one, or a space after it, fails the digit check.
  if (number.starts_with('+')) number.remove_prefix(1);
  // Ten digits already exceed the largest accepted value's width once leading zeros are gone;
  // check the width before converting so a long number cannot overflow.
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  if (!all_digits(number) || number.size() > 10) return std::nullopt;
  std::uint64_t n = digits_value(number);
  if (n > 4294967295ULL) return std::nullopt;

  if (unit == 'd' || unit == 'w') {
    std::int64_t days = static_cast<std::int64_t>(n) * (unit == 'w' ? 7 : 1);
    std::int64_t result = days_from_civil(date.year, date.month, date.day) + days;
    // Compared as day numbers, so a result past the last supported date is refused before it is
    // converted back.
    if (result > days_from_civil(kMaxYear, 12, 31)) return std::nullopt;
    return civil_from_days(result);
  }
  std::int64_t months = static_cast<std::int64_t>(n) * (unit == 'y' ? 12 : 1);
  // Counts months from year 0, so carrying into later years is plain division. 2023-12-31 plus 2
  // months gives 2023 * 12 + 11 + 2 = 24289, which is year 2024, remainder 1, so February, and the
  // day is cut from 31 to 29.
  std::int64_t index = static_cast<std::int64_t>(date.year) * 12 + (date.month - 1) + months;
  std::int64_t year = index / 12;
  // Must come before the cast to int below: "4294967295y" gives a year that an int cannot hold.
  if (year > kMaxYear) return std::nullopt;
  auto month = static_cast<unsigned>(index % 12 + 1);
  unsigned day = std::min(date.day, days_in_month(year, month));
  return Date{static_cast<int>(year), month, day};
}

std::optional<std::string> review_due(const std::optional<std::string>& verified,
                                      const std::optional<std::string>& created,
                                      const std::optional<std::string>& review_every) {
  // The choice depends on presence alone, so a verified date that cannot be read gives no review
  // date even when the created date is good.
  const std::optional<std::string>& base = verified ? verified : created;
  if (!base || base->size() < 10) return std::nullopt;
  auto date = parse_date(std::string_view(*base).substr(0, 10));
  if (!date) return std::nullopt;
  auto due = add_interval(*date, review_every ? std::string_view(*review_every) : kDefaultInterval);
  if (!due) return std::nullopt;
  return format_date(*due);
}

std::optional<std::string> review_due(const note::NoteMeta& meta) {
  return review_due(meta.verified, meta.created, meta.review_every);
}

std::string today() { return util::utc_today(); }

}  // namespace quorvane::index
