/*
 * Checks two pure window rules with tables of inputs and expected results: where the main frame
 * may navigate, and which edge a pointer position grabs. Each test walks its table and calls the
 * function under test once per row, with no display or shared state. A failing row prints its
 * input, and the remaining rows still run.
 */
#include "app/backend/desk/internal/navigation.h"

#include <gtest/gtest.h>

#include "app/backend/desk/internal/resize_edge.h"

namespace quorvane::desk::internal {
namespace {

// The main frame stays on the app origin; web and mail links leave through the system
// opener; every other address (a dropped file, data, another host or port) is refused.
TEST(Navigation, MainFrameStaysOnTheAppOrigin) {
  const std::pair<std::string_view, Navigation> cases[] = {
      {"quorvane://localhost/index.html", Navigation::Allow},
      {"quorvane://localhost/", Navigation::Allow},
      {"quorvane://localhost", Navigation::Allow},
      {"quorvane://localhost/settings?x=1#y", Navigation::Allow},
      {"QUORVANE://LOCALHOST/index.html", Navigation::Allow},
      {"about:blank", Navigation::Allow},
      {"blob:quorvane://localhost/5f3a", Navigation::Allow},
      {"http://127.0.0.1:8080/", Navigation::OpenExternally},
      {"https://example.com/a?b", Navigation::OpenExternally},
      {"HTTPS://example.com/", Navigation::OpenExternally},
      {"mailto:ana@example.com", Navigation::OpenExternally},
      {"quorvane://localhost.evil.com/", Navigation::Refuse},
      {"quorvane://localhost@evil.com/", Navigation::Refuse},
      {"quorvane://localhost:8080/", Navigation::Refuse},
      {"quorvane://other/index.html", Navigation::Refuse},
      {"file:///home/ana/notes/a.md", Navigation::Refuse},
      {"data:text/html,<script>1</script>", Navigation::Refuse},
      {"blob:https://example.com/5f3a", Navigation::Refuse},
      {"javascript:alert(1)", Navigation::Refuse},
      {"about:config", Navigation::Refuse},
      {"ftp://example.com/", Navigation::Refuse},
      {"", Navigation::Refuse},
      {"no-scheme", Navigation::Refuse},
  };
  for (auto [uri, expected] : cases) EXPECT_EQ(classify_navigation(uri), expected) << uri;
}

// A band of `border` pixels along each side grabs that side; corners win.
TEST(ResizeEdge, BandsAlongTheSides) {
  struct Case {
    double x, y;
    std::optional<ResizeEdge> edge;
  };
  // The rows straddle the limits of a 1280 by 820 window with a border of 5. The left band ends
  // before 5, so 4.9 is in and 5 is out; the right one starts at 1280 - 5 = 1275, the bottom one
  // at 815. Positions -1 and 1280 lie outside the window and grab nothing.
  const Case cases[] = {
      {0, 0, ResizeEdge::NorthWest},
      {4.9, 2, ResizeEdge::NorthWest},
      {640, 0, ResizeEdge::North},
      {1279, 0, ResizeEdge::NorthEast},
      {0, 400, ResizeEdge::West},
      {1275, 400, ResizeEdge::East},
      {0, 819, ResizeEdge::SouthWest},
      {640, 815, ResizeEdge::South},
      {1279, 819, ResizeEdge::SouthEast},
      {5, 5, std::nullopt},
      {640, 400, std::nullopt},
      {1274.9, 814.9, std::nullopt},
      {-1, 400, std::nullopt},
      {1280, 400, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resize_edge_at(c.x, c.y, 1280, 820, 5), c.edge) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace quorvane::desk::internal
