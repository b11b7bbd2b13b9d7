#include "app/backend/error/app_error.h"

#include <gtest/gtest.h>

namespace quorvane::app {
namespace {

// The outermost message stands alone in `outer`; `whole` joins the chain with ": ".
TEST(AppError, OuterAndWhole) {
  AppError e = AppError("Permission denied").context("couldn't write settings.json");
  EXPECT_EQ(e.outer(), "couldn't write settings.json");
  EXPECT_EQ(e.whole(), "couldn't write settings.json: Permission denied");
  EXPECT_EQ(AppError("alone").whole(), "alone");
  // An empty message still takes its place in the chain.
  EXPECT_EQ(AppError("").context("outer").whole(), "outer: ");
}

// A core I/O error keeps the operating system's text as its cause.
TEST(AppError, FromCoreError) {
  auto io = AppError::from(quorvane::Error::io("No space left on device", 28));
  EXPECT_EQ(io.chain(), (std::vector<std::string>{"io error: No space left on device",
                                                  "No space left on device"}));
  auto nf = AppError::from(quorvane::Error::not_found("a.md"));
  EXPECT_EQ(nf.whole(), "note not found: a.md");
}

}  // namespace
}  // namespace quorvane::app
