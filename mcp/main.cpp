// quorvane-mcp: the memory server. For now it only reports its version; the MCP service comes
// with the memory-server work.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "-h" || a == "--help") {
      std::printf("Usage: quorvane-mcp [--version]\n");
      return 0;
    }
  }
  std::printf("quorvane-mcp %s\n", QUORVANE_VERSION);
  return 0;
}
