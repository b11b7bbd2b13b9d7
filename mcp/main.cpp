// quorvane-mcp: the memory server program. Everything lives in mcp/entry.cpp.
#include <string>
#include <vector>

#include "mcp/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quorvane::mcp::run(args);
}
