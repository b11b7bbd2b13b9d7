// Which edge of an undecorated window a pointer position grabs for resizing. Pure.
#pragma once

#include <optional>

namespace quorvane::desk::internal {

enum class ResizeEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

// The edge under (x, y) in a window of width by height pixels, counting a band of `border`
// pixels along each side; corners win over sides. nullopt inside the band.
std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, int border);

}  // namespace quorvane::desk::internal
