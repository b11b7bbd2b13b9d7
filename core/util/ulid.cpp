#include "core/util/ulid.h"

#include <sys/random.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace quorvane::util {

std::string new_ulid() {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  const auto ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count());
  std::array<unsigned char, 10> rnd{};
  std::size_t got = 0;
  while (got < rnd.size()) {
    ssize_t n = getrandom(rnd.data() + got, rnd.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without a random source names could collide; the kernel always has one on Linux 3.17+.
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out(26, '0');
  // 48 bits of time in the first 10 characters (the top two bits of the first are zero).
  std::uint64_t t = ms & 0xFFFFFFFFFFFFULL;
  for (int i = 9; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kAlphabet[t & 31];
    t >>= 5;
  }
  // 80 random bits in the last 16 characters.
  // Take the 80 bits five at a time, most significant first.
  for (int k = 0; k < 16; ++k) {
    unsigned v = 0;
    for (int b = 0; b < 5; ++b) {
      int bit = k * 5 + b;
      v = (v << 1) | ((rnd[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1u);
    }
    out[static_cast<std::size_t>(10 + k)] = kAlphabet[v];
  }
  return out;
}

}  // namespace quorvane::util
