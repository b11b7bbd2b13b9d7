// quorvane-app: the desktop program.
#include "app/backend/app_assets.h"
#include "app/backend/run.h"

int main(int argc, char** argv) { quorvane::app::run(quorvane::desk::app_assets, argc, argv); }
