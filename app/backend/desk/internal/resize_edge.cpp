// Edge hit-testing of the undecorated window.
#include "app/backend/desk/internal/resize_edge.h"

namespace quorvane::desk::internal {

std::optional<ResizeEdge> resize_edge_at(double x, double y, int width, int height, int border) {
  // The far limits are exclusive: x == width is already outside.
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) {
    return std::nullopt;
  }
  bool left = x < border;
  bool right = x >= width - border;
  bool top = y < border;
  bool bottom = y >= height - border;
  // Corners must be tested first, since a corner position also satisfies both side tests. In a
  // window narrower than two bands, left and right can both hold, and left wins.
  if (top && left) return ResizeEdge::NorthWest;
  if (top && right) return ResizeEdge::NorthEast;
  if (bottom && left) return ResizeEdge::SouthWest;
  if (bottom && right) return ResizeEdge::SouthEast;
  if (top) return ResizeEdge::North;
  if (bottom) return ResizeEdge::South;
  if (left) return ResizeEdge::West;
  if (right) return ResizeEdge::East;
  return std::nullopt;
}

}  // namespace quorvane::desk::internal
