/*
 * Pins the exact wording of error messages, causes and debug forms, and checks that QV_TRY hands a
 * failure in a nested call back to the outer caller.
 */
#include "core/error/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Each kind shows its fixed message template.
TEST(Error, MessageTexts) {
  struct Case {
    Error error;
    std::string message;
  };
  // Io has no row here because its text comes from the operating system; the next test covers it.
  const Case cases[] = {
      {Error::sqlite("disk I/O error"), "index error: disk I/O error"},
      {Error::frontmatter("a.md", "bad"), "invalid frontmatter in a.md: bad"},
      {Error::not_found("x.md"), "note not found: x.md"},
      {Error::access_denied("no"), "access denied: no"},
      {Error::invalid_path("../x"), "invalid path: ../x"},
      {Error::invalid("bad"), "invalid input: bad"},
      {Error::embedding("boom"), "embedding failed: boom"},
      {Error::not_ready(), "embedding model is not ready yet"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
}

// Only Io and Sqlite carry a cause: the underlying error's own text.
TEST(Error, IoCarriesTheOperatingSystemTextAsCause) {
  Error e = Error::from_errno(ENOENT);
  EXPECT_EQ(e.kind(), ErrorKind::Io);
  EXPECT_EQ(e.message(), "io error: No such file or directory");
  EXPECT_EQ(e.cause(), "No such file or directory");
  EXPECT_EQ(e.code(), ENOENT);
  EXPECT_EQ(Error::sqlite("x").cause(), "x");
  EXPECT_FALSE(Error::not_found("a").cause().has_value());
  EXPECT_EQ(Error::not_ready().debug(), "NotReady");
  EXPECT_EQ(Error::not_found("a").debug(), "NotFound(\"a\")");
}

Result<int> half(int v) {
  if (v % 2) return std::unexpected(Error::invalid("odd"));
  return v / 2;
}
// For 8 the halves are 4 and then 2. For 6 the first call yields 3, and the second fails because 3
// is odd, so QV_TRY leaves this function with that error. On success the return wraps the
// unwrapped int in a Result again.
Result<int> quarter(int v) {
  int h = QV_TRY(half(v));
  return QV_TRY(half(h));
}

TEST(Error, TryPropagatesTheFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().message(), "invalid input: odd");
}

}  // namespace
}  // namespace quorvane
