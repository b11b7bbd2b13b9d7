// Test fixture: a real cortex in a temporary folder holding a dozen linked notes, opened
// without embeddings (full-text search only). Notes declare short ids ("plan", "trip", ...)
// so that expected events read plainly. For the ask engine's tests; one thread.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/facade/quorvane.h"
#include "core/util/testing/scratch.h"

namespace quorvane::ask::testing {

// The notes, linked as:  plan - budget, plan - trip, trip - packing, garden - plan,
// shed-* - plan (six shed notes, each mentioning "shed"), recipes alone.
inline constexpr std::pair<std::string_view, std::string_view> kNotes[] = {
    {"notes/Plan.md",
     "---\nid: plan\nstatus: needs-review\n---\n# Plan\n\nThe shed plan overview.\n\n## Goals\n\n"
     "Build the garden shed by spring.\nSee [[Budget]] and [[Trip]].\n"},
    {"notes/Budget.md", "---\nid: budget\nstatus: accepted\n---\n# Budget\n\n"
                        "Four hundred euros for the shed. [[Plan]]\n"},
    {"Trip.md", "---\nid: trip\ntags: [travel, coast]\n---\n# Trip\n\n## Day 1\n\n"
                "Drive to the coast with the caravan. [[Packing]]\n"},
    {"Packing.md", "---\nid: packing\n---\n# Packing\n\nTent, stove and maps. [[Trip]]\n"},
    {"Garden.md", "---\nid: garden\n---\n# Garden\n\nRoses along the path. [[Plan]]\n"},
    {"Recipes.md", "---\nid: recipes\n---\n# Recipes\n\nLentil soup with cumin.\n"},
    {"shed/Roof.md", "---\nid: roof\n---\n# Roof\n\nShed roof felt. [[Plan]]\n"},
    {"shed/Door.md", "---\nid: door\n---\n# Door\n\nShed door hinges. [[Plan]]\n"},
    {"shed/Floor.md", "---\nid: floor\n---\n# Floor\n\nShed floor boards. [[Plan]]\n"},
    {"shed/Paint.md", "---\nid: paint\n---\n# Paint\n\nShed paint green. [[Plan]]\n"},
    {"shed/Window.md", "---\nid: window\n---\n# Window\n\nShed window glass. [[Plan]]\n"},
    {"shed/Lock.md", "---\nid: lock\n---\n# Lock\n\nShed lock and key. [[Plan]]\n"},
};

class NotesCortex {
 public:
  NotesCortex() : embeddings_("QUORVANE_EMBEDDINGS", "off") {
    for (const auto& [path, text] : kNotes) put(path, text);
  }

  // Opens the facade (its first scan indexes what was put so far).
  Quorvane& open() {
    auto opened = Quorvane::open(dir_.path());
    EXPECT_TRUE(opened) << opened.error().message();
    facade_ = std::move(*opened);
    return *facade_;
  }

  Quorvane& q() { return *facade_; }

  void put(std::string_view rel, std::string_view text) const {
    const auto path = dir_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // The indexed summary of a note by id or path; a failed test when there is none.
  index::NoteSummary note(std::string_view key) {
    auto found = facade_->find(key);
    EXPECT_TRUE(found) << key;
    return found ? *found : index::NoteSummary{};
  }

 private:
  quorvane::testing::ScopedEnv embeddings_;
  quorvane::testing::TempDir dir_{"qv-ask"};
  std::shared_ptr<Quorvane> facade_;
};

}  // namespace quorvane::ask::testing
