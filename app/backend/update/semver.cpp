// Semantic versions.
#include "app/backend/update/semver.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace quorvane::app::update {
namespace {

// Turns version text into a Version, prints it back and puts two versions in order. parse_version
// cuts the text from its right end, build metadata first, then the pre-release, then the three
// numbers, and each piece is validated before it is stored. Ordering works on the stored values:
// the number fields decide first, then compare_list walks the identifier lists and leaves each
// pair to compare_identifier.
bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Digit strings are compared by length and then by text, without conversion, so a long identifier
// cannot overflow: "9" is below "10" because it is shorter.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) {
    // Leading zeros are refused in pre-releases but allowed in build metadata.
    auto ta = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    // In both strings, an identifier of zeros only has no other digit, so min turns npos into the
    // size and the stripped text is empty, the smallest number.
    auto tb = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    if (auto c = ta.compare(tb); c != 0) return c <=> 0;
    // Equal numbers written differently stay distinct: "007" ranks above "7".
    return a.size() <=> b.size();
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_list(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

AppResult<std::uint64_t> parse_number(std::string_view part, std::string_view what,
                                      std::string_view text) {
  if (!is_numeric(part))
    return std::unexpected(
        AppError(fmt::format("invalid {} version number in \"{}\"", what, text)));
  if (part.size() > 1 && part[0] == '0')
    return std::unexpected(
        AppError(fmt::format("invalid leading zero in {} version number in \"{}\"", what, text)));
  std::uint64_t value = 0;
  // The part is known to be digits only, so overflow is the one failure left: 18446744073709551615
  // fits, one more is refused.
  auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc())
    return std::unexpected(
        AppError(fmt::format("{} version number is too large in \"{}\"", what, text)));
  return value;
}

AppResult<std::vector<std::string>> parse_identifiers(std::string_view part, bool pre,
                                                      std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    auto dot = part.find('.');
    // Without a further dot, substr takes all that is left. A trailing dot, as in "beta.", leaves
    // an empty identifier for the next round, which is refused.
    std::string_view id = part.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
      return std::unexpected(AppError(fmt::format("invalid {} identifier in \"{}\"",
                                                  pre ? "pre-release" : "build metadata", text)));
    if (pre && is_numeric(id) && id.size() > 1 && id[0] == '0')
      return std::unexpected(
          AppError(fmt::format("invalid leading zero in pre-release identifier in \"{}\"", text)));
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    part.remove_prefix(dot + 1);
  }
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // When just one side has a pre-release, compare_list would rank the empty list lowest, so this
  // case is decided first: 1.0.0 is above 1.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_list(a.pre, b.pre); c != 0) return c;
  return compare_list(a.build, b.build);
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + fmt::format("{}", fmt::join(pre, "."));
  if (!build.empty()) out += "+" + fmt::format("{}", fmt::join(build, "."));
  return out;
}

AppResult<Version> parse_version(std::string_view text) {
  if (text.empty()) return std::unexpected(AppError("empty string, expected a semver version"));
  std::string_view rest = text;
  Version v;
  // Build metadata has to come off first because it may contain '-': in "1.2.3+a-b", searching for
  // the dash first would find a pre-release that is not there.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = QV_TRY(parse_identifiers(rest.substr(plus + 1), false, text));
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = QV_TRY(parse_identifiers(rest.substr(dash + 1), true, text));
    rest = rest.substr(0, dash);
  }
  auto first = rest.find('.');
  auto second = first == std::string_view::npos ? first : rest.find('.', first + 1);
  if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos)
    return std::unexpected(AppError(
        fmt::format("expected a version of the form major.minor.patch, found \"{}\"", text)));
  v.major = QV_TRY(parse_number(rest.substr(0, first), "major", text));
  v.minor = QV_TRY(parse_number(rest.substr(first + 1, second - first - 1), "minor", text));
  v.patch = QV_TRY(parse_number(rest.substr(second + 1), "patch", text));
  return v;
}

}  // namespace quorvane::app::update
