// quorvane-app: the desktop program. Opens window `main` with the embedded page.
#include <cstdio>
#include <string>

#include "app/backend/app_assets.h"
#include "app/backend/desk/app.h"
#include "app/backend/desk/config.h"

int main(int argc, char** argv) {
  using namespace quorvane::desk;
  auto app = AppBuilder().build(app_assets());
  if (!app) {
    std::fprintf(stderr, "error while running %s: %s\n", std::string(kProductName).c_str(),
                 app.error().message().c_str());
    return 101;
  }
  (*app)->run({}, argc, argv);
}
