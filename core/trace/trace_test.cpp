/*
 * Runs trace_notes on small hand-made graphs and mostly compares whole step lists, which pins the
 * order, source, weight and stepping-stone flag of each step. The helpers build the graph and the
 * three shapes a step can take. The search runs from the new start towards a lit note, but the
 * expected steps read the other way, from the lit note outwards.
 */
#include "core/trace/trace.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace quorvane::trace {
namespace {

// Fills only the edges, the one part of the graph that trace_notes reads.
index::Graph graph_of(std::vector<std::pair<std::string, std::string>> edges) {
  index::Graph g;
  for (auto& [s, t] : edges) g.edges.push_back({s, t});
  return g;
}

TraceStep start(std::string to, double w) { return {std::nullopt, std::move(to), w, false}; }
TraceStep step(std::string from, std::string to, double w) {
  return {std::move(from), std::move(to), w, false};
}
// The strength is 0 because a stepping stone is not among the starts and has no weight.
TraceStep via(std::string from, std::string to) {
  return {std::move(from), std::move(to), 0, true};
}

TEST(TraceNotes, NoStartsGiveNoSteps) {
  EXPECT_TRUE(trace_notes({}, graph_of({{"A", "B"}})).empty());
}

TEST(TraceNotes, FirstStartLightsItsOwnTrail) {
  std::vector<TraceStart> starts{{"A", 0.9}};
  EXPECT_EQ(trace_notes(starts, {}), (std::vector{start("A", 0.9)}));
}

TEST(TraceNotes, NeighbourIsLitFromTheLitNote) {
  std::vector<TraceStart> starts{{"A", 1.0}, {"B", 0.5}};
  EXPECT_EQ(trace_notes(starts, graph_of({{"A", "B"}})),
            (std::vector{start("A", 1.0), step("A", "B", 0.5)}));
}

// Links count in both directions, so the edge directions must not change the trail.
TEST(TraceNotes, SteppingStoneBetweenTwoStarts) {
  std::vector<TraceStart> starts{{"A", 1.0}, {"B", 0.5}};
  const std::vector expected{start("A", 1.0), via("A", "X"), step("X", "B", 0.5)};
  EXPECT_EQ(trace_notes(starts, graph_of({{"A", "X"}, {"X", "B"}})), expected);
  EXPECT_EQ(trace_notes(starts, graph_of({{"X", "A"}, {"B", "X"}})), expected);
}

TEST(TraceNotes, ThreeLinksApartIsStillOneTrail) {
  std::vector<TraceStart> starts{{"A", 1.0}, {"B", 0.5}};
  // The search from B reaches m2 at distance 1 and m1 at 2; m1 is still expanded, which finds A at
  // the limit of 3.
  EXPECT_EQ(trace_notes(starts, graph_of({{"A", "m1"}, {"m1", "m2"}, {"m2", "B"}})),
            (std::vector{start("A", 1.0), via("A", "m1"), via("m1", "m2"), step("m2", "B", 0.5)}));
}

TEST(TraceNotes, FourLinksApartGiveTwoTrails) {
  std::vector<TraceStart> starts{{"A", 1.0}, {"B", 0.5}};
  // Here m1 lies at distance 3 from B and is not expanded, so A is never met and B opens its own
  // trail.
  auto g = graph_of({{"A", "m1"}, {"m1", "m2"}, {"m2", "m3"}, {"m3", "B"}});
  EXPECT_EQ(trace_notes(starts, g), (std::vector{start("A", 1.0), start("B", 0.5)}));
}

TEST(TraceNotes, StartOnAnotherTrailIsLitWithItsWeightAndSkippedLater) {
  std::vector<TraceStart> starts{{"A", 1.0}, {"B", 0.5}, {"C", 0.3}};
  // C is lit on the way to B, before its own turn, but as a start it carries its weight and is not
  // marked via.
  EXPECT_EQ(trace_notes(starts, graph_of({{"A", "C"}, {"C", "B"}})),
            (std::vector{start("A", 1.0), step("A", "C", 0.3), step("C", "B", 0.5)}));
}

TEST(TraceNotes, RepeatedStartKeepsItsLargestWeight) {
  std::vector<TraceStart> starts{{"A", 0.2}, {"A", 0.7}};
  // The first entry lights A, already with the larger weight; the second finds it lit and adds no
  // step.
  EXPECT_EQ(trace_notes(starts, {}), (std::vector{start("A", 0.7)}));

  // A weight that is not a number never beats a number, whichever comes first.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto order : {std::vector<TraceStart>{{"A", nan}, {"A", 0.3}},
                     std::vector<TraceStart>{{"A", 0.3}, {"A", nan}}}) {
    auto steps = trace_notes(order, {});
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].strength, 0.3);
  }
}

TEST(TraceNotes, StartWithoutEdgesStartsItsOwnTrail) {
  std::vector<TraceStart> starts{{"A", 1.0}, {"Z", 0.4}};
  EXPECT_EQ(trace_notes(starts, graph_of({{"A", "B"}})),
            (std::vector{start("A", 1.0), start("Z", 0.4)}));
}

// P and Q are both two links from S; S's neighbours are tried in byte order, so the trail
// runs through "a" to Q, although P was lit first.
TEST(TraceNotes, TieGoesToTheLitNoteMetFirst) {
  std::vector<TraceStart> starts{{"P", 1.0}, {"Q", 0.9}, {"S", 0.5}};
  // The edge to "b" is listed first, so without the sorting of neighbours the trail would run to
  // P.
  auto g = graph_of({{"S", "b"}, {"b", "P"}, {"S", "a"}, {"a", "Q"}});
  EXPECT_EQ(trace_notes(starts, g),
            (std::vector{start("P", 1.0), start("Q", 0.9), via("Q", "a"), step("a", "S", 0.5)}));
}

TEST(TraceNotes, JsonKeepsKeyOrderAndNullFrom) {
  nlohmann::ordered_json j = std::vector{start("A", 1.0), via("A", "X")};
  EXPECT_EQ(j.dump(), R"([{"from":null,"to":"A","strength":1.0,"via":false},)"
                      R"({"from":"A","to":"X","strength":0.0,"via":true}])");
}

}  // namespace
}  // namespace quorvane::trace
