// CommandFixture with what the tests of the cortex's command bodies need: files put into and
// read from the open cortex by cortex path, a rescan so the index learns of them, calls with
// headers, and replies read as JSON. Test code only; one test thread.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/backend/commands/testing/command_fixture.h"

namespace quorvane::app::testing {

class BodiesTest : public CommandFixture {
 protected:
  using Json = nlohmann::json;
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // Writes a file (and its folders) under the root; rescan() or the watcher indexes it.
  void put(std::string_view rel, std::string_view text) {
    const std::filesystem::path path = root() / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string get(std::string_view rel) const {
    std::ifstream in(root() / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(std::string_view rel) const { return std::filesystem::exists(root() / rel); }
  void rescan() { ASSERT_TRUE(state_->m()->rescan()); }

  // Dispatches a call with headers and returns its reply once answered.
  desk::Reply call_with(const std::string& name, desk::Payload payload, Headers headers) {
    const std::size_t before = host_->replies().size();
    commands::Dispatcher::dispatch(*host_,
                                   host_->call(name, std::move(payload), std::move(headers)));
    host_->wait_for_tasks();
    const auto replies = host_->replies();
    if (replies.size() != before + 1) {
      ADD_FAILURE() << name << " answered " << replies.size() - before << " times";
      return desk::Reply::of_error("<no reply>");
    }
    return replies.back().reply;
  }

  // The JSON reply of a call that must succeed; null after recording a failure otherwise.
  nlohmann::ordered_json ok(const std::string& name, Json args = Json::object()) {
    desk::Reply reply = call(name, std::move(args));
    EXPECT_EQ(reply.kind, desk::Reply::Kind::Json) << name << ": " << reply.error;
    return reply.json;
  }
};

}  // namespace quorvane::app::testing
