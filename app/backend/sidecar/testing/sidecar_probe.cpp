// A small program for the placement tests: it runs the real start-up placement from wherever
// the test copied it, so the shipped program is whatever stands beside it.
//   sidecar_probe install BIN                  places, prints "installed: PATH" or "installed: none"
//   sidecar_probe connect BIN ROOT [--remove]  places, then runs the connect command and prints
//                                              "reply: TEXT" or "rejected: TEXT"
// The process ends once the repair thread that placement starts has finished.
#include <pthread.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/backend/sidecar/sidecar.h"

int main(int argc, char** argv) {
  namespace sidecar = quorvane::app::sidecar;
  if (argc < 3) return 2;
  const std::string_view mode = argv[1];
  sidecar::install(argv[2]);
  auto placed = sidecar::INSTALLED.get();
  std::printf("installed: %s\n", placed ? placed->c_str() : "none");
  if (mode == "connect" && argc >= 4) {
    const bool remove = argc >= 5 && std::string_view(argv[4]) == "--remove";
    auto reply = sidecar::connect_claude_code(argv[3], remove);
    std::printf("%s: %s\n", reply ? "reply" : "rejected", reply ? reply->c_str() : reply.error().c_str());
  }
  std::fflush(stdout);
  // Ending only the main thread lets the detached repair thread finish its work first.
  pthread_exit(nullptr);
}
