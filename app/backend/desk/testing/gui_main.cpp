// The main of the GUI tests: runs the tests inside a private X session of their own
// (scripts/gui-session.sh), re-running this program there unless it already is inside one or
// only lists its tests.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && std::getenv("QUORVANE_IN_GUI_SESSION") == nullptr) {
    const char* source = std::getenv("QUORVANE_SOURCE_DIR");
    std::string session = std::string(source != nullptr ? source : ".") + "/scripts/gui-session.sh";
    setenv("QUORVANE_IN_GUI_SESSION", "1", 1);
    std::vector<char*> args{session.data()};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(session.c_str(), args.data());
    std::perror("cannot start the GUI session");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
