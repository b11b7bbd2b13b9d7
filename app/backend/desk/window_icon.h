// The window icon: 32 by 32 pixels, RGBA, 8 bits per channel, rows top to bottom. Drawn at
// build time by tools/draw_icon.mjs. Constant data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvane::desk {

inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;
extern const std::array<std::uint8_t, kWindowIconBytes> kWindowIcon;

}  // namespace quorvane::desk
