// ULID generation: 26-character upper-case Crockford base-32 identifiers whose first ten
// characters encode the creation time in milliseconds. The random part comes from the
// kernel's cryptographic source. Thread-safe.
#pragma once

#include <string>

namespace quorvane::util {

std::string new_ulid();

}  // namespace quorvane::util
