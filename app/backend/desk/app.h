// App: the desktop framework's application over GTK 3 and WebKitGTK 4.1. An AppBuilder
// collects registered state, the setup hook, the command handler and the embedded assets;
// build() opens the display; App::run() runs the event loop on the calling (main) thread and
// never returns.
//
// Lifecycle:
//   1. run(): the loop starts. When it is ready, window `main` and its page are created, the
//      setup hook runs (a failure prints "Failed to setup app: error encountered during setup
//      hook: {msg}" and ends the program with status 1), page requests that arrived meanwhile
//      are served, and the run-event handler gets RunEvent::Ready.
//   2. Serving: page requests are answered from the assets on the main thread; command calls
//      (paths under "/__ipc/") go to the framework's own commands or the command handler
//      (bridge.md).
//   3. The loop ends when the last window closes, on SIGINT or SIGTERM (which close the
//      window in the same way), or on a restart request. The handler gets RunEvent::Exit
//      once; the process then ends with status 0, or starts itself again after a restart
//      request. Registered state is never torn down.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/desk/asset_table.h"
#include "app/backend/desk/command.h"
#include "app/backend/desk/host.h"

struct _WebKitWebView;

namespace quorvane::desk {

enum class RunEvent {
  // Window `main` and its page exist and the setup hook has succeeded.
  Ready,
  // The loop is about to end; delivered once.
  Exit,
};

// Whether a WebDriver service may take control of window `main`'s page. Off unless the program
// is started with the switch for it: while on, the local automation port WebKit opens for the
// driver can run any script in the page.
enum class Automation { Off, Allowed };

// Runs once on the main thread when the loop is ready; an error message ends the program.
using SetupHook = std::function<std::expected<void, std::string>(Host&)>;
using RunEventHandler = std::function<void(Host&, RunEvent)>;

class App;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  // Registers state before the application exists (see StateRegistry::manage).
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    (void)state_->manage(std::move(value));  // A second value of one type is not registered.
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& command_handler(CommandHandler handler);
  // Allowed: WebKit's automation requests (from WebKitWebDriver, which names its port in
  // WEBKIT_INSPECTOR_SESSION_SERVER) are answered with window `main`'s own web view, so the
  // driver works on the page compiled into the program, over the real bridge. Off (the
  // default): every automation request is refused.
  AppBuilder& automation(Automation mode);

  // Opens the display and makes the application that serves `assets` (which must outlive it).
  // Fails when the display cannot be opened. Call on the main thread.
  [[nodiscard]] Result<std::unique_ptr<App>> build(const AssetTable& assets) &&;

 private:
  std::unique_ptr<StateRegistry> state_;
  SetupHook setup_;
  CommandHandler command_handler_;
  Automation automation_ = Automation::Off;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Host& host();

  // Runs the event loop until the application exits (see the lifecycle above); never
  // returns. `argv` is what a restart runs again.
  [[noreturn]] void run(RunEventHandler handler, int argc, char** argv);

  struct Impl;

 private:
  friend class AppBuilder;
  friend ::_WebKitWebView* test_web_view(App& app);
  friend std::size_t test_refused_calls(App& app);
  explicit App(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::desk
