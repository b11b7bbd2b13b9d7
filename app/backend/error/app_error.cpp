// The chained error's constructors and its two display forms.
#include "app/backend/error/app_error.h"

namespace quorvane::app {

// Builds and renders a list of messages that runs from outermost to innermost: wrapping inserts at
// the front, so "a" wrapped in "b" renders as "b: a", and a core cause equal to its own message is
// dropped rather than shown twice.
AppError AppError::from(const quorvane::Error& error) {
  AppError result(error.message());
  if (auto cause = error.cause(); cause && *cause != result.outer())
    result.chain_.push_back(std::move(*cause));
  return result;
}

AppError AppError::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

AppError AppError::context(std::string message) const& {
  AppError copy = *this;
  return std::move(copy).context(std::move(message));
}

std::string AppError::whole() const {
  std::string out = chain_.front();
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace quorvane::app
