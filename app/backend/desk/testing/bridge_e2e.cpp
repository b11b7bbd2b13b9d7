// bridge_e2e: the command bridge end to end. The framework's application runs a small page
// of checks (testdata/bridge-dist) against a test command handler; outside actions (window
// moves, dialogs, a page of another origin) are made with the X tools and a loopback HTTP
// server. Runs inside scripts/gui-session.sh; prints one line per failed check and a closing
// "N passed, M failed" line, and exits 0 only when every check passed.
#include <arpa/inet.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/desk/app.h"
#include "app/backend/desk/internal/test_hooks.h"
#include "app/backend/desk/testing/bridge_assets.h"
#include "app/backend/desk/testing/gui.h"

using namespace quorvane::desk;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Set once in main, after the build succeeds and before run. The command handler and the time
// limit reach the web view through it; main keeps the owner.
App* g_app = nullptr;

// Holds nothing. Being in the host's state is the signal: it is registered as the last step of
// setup, so setup_state can tell whether a call was handled before setup ended.
struct SetupMarker {};

// dialog_test both opens the dialog with this title and searches for it. The search puts it into a
// regular expression, so it should hold no characters special there.
constexpr const char* kDialogTitle = "Pick a bridge test folder";

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // The process ends through _Exit, which doesn't flush stdio buffers, so each line has to be
  // flushed as it is printed.
  std::fflush(stdout);
}

// Runs one of the X tools; its standard output, empty when it fails.
std::string run(std::vector<std::string> argv) {
  return testing::run_tool(std::move(argv)).value_or("");
}

// GTK is not thread-safe, so commands call this in the handler itself and hand only the resulting
// window id to spawned work.
GtkWindow* main_window() {
  return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(test_web_view(*g_app))));
}

// The GDK window exists only once the widget is realized, so call this after the main window has
// been shown.
unsigned long main_xid() {
  return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(main_window())));
}

// The window's position on the screen, as xwininfo reports it.
json position(unsigned long xid) {
  auto geometry = testing::window_geometry(std::to_string(xid));
  // drag_window recognises a failed query by the array not having two elements.
  if (!geometry) return json::array();
  return json::array({geometry->x, geometry->y});
}

// The first visible window named exactly `title` other than `except`, waiting up to 5 s.
std::string find_window(const std::string& title, unsigned long except) {
  // Fifty rounds with a 100 ms sleep make up the 5 s; the time xdotool itself takes comes on top.
  for (int i = 0; i < 50; ++i) {
    std::string ids =
        run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    // xdotool prints one id per line. For "123\n456\n" with `except` 123, the first round cuts out
    // "123" and skips it, `start` moves to 4, and "456" is returned.
    std::size_t start = 0;
    while (start < ids.size()) {
      std::size_t end = ids.find('\n', start);
      // Without a final newline `end` is npos; substr then cuts at the end of the string, and the
      // break below stops the loop.
      std::string id = ids.substr(start, end - start);
      if (!id.empty() && id != std::to_string(except)) return id;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    std::this_thread::sleep_for(100ms);
  }
  return {};
}

// ---- State of the test handler ----
std::mutex g_mutex;
// Signals changes of both g_blocked and g_released. Waiters for either share it, so notifiers use
// notify_all: waking a single thread could wake one whose condition is still false.
std::condition_variable g_changed;
// Names of the calls in the order they reached the handler, repeats included.
std::vector<std::string> g_seen;  // guarded by g_mutex
// Counts the block commands that have started; it doesn't go down when they are released.
int g_blocked = 0;                // guarded by g_mutex
// Stays true once set, so a block command that comes after the release returns at once.
bool g_released = false;          // guarded by g_mutex
// Keeps a channel beyond the call that brought it, so that send_old can use it from a later call.
std::optional<Channel> g_held;    // guarded by g_mutex
// Counts echo calls whose body says they come from the foreign page. It stays 0 as long as the
// bridge refuses them before the handler.
std::atomic<int> g_foreign_echoes = 0;

// ---- The page of another origin ----
// Serves one page that posts to the app's command path with and without CORS, then reports
// to /done; `done` runs with what the page saw.
void serve_foreign_page(int listener, std::function<void(std::string)> done) {
  // A fetch that throws is caught and noted too, so the report to /done holds one entry per mode,
  // joined by ";". The report goes to the page's own server, which needs no CORS.
  const std::string page = R"(<!doctype html><html><body><script>
(async () => {
  const out = [];
  for (const mode of ["cors", "no-cors"]) {
    try {
      const r = await fetch("quorvane://localhost/__ipc/echo",
                            { method: "POST", mode, body: JSON.stringify({ from: "foreign" }) });
      out.push(mode + ":" + r.status + ":" + r.type);
    } catch (e) {
      out.push(mode + ":error:" + e);
    }
  }
  await fetch("/done", { method: "POST", body: out.join(";") });
})();
</script></body></html>)";
  // Takes one connection at a time. Each request other than the report, such as one for an icon,
  // gets the page as its answer, and the loop goes on until the report has come.
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    // TCP may deliver the request head in pieces, so read until the blank line that ends it. The
    // last read may already hold the start of the body.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    bool is_done = request.starts_with("POST /done");
    std::string body;
    if (is_done) {
      std::smatch m;
      std::size_t length = 0;
      if (std::regex_search(request, m, std::regex("[Cc]ontent-[Ll]ength:\\s*(\\d+)"))) {
        length = std::stoul(m[1]);
      }
      body = request.substr(request.find("\r\n\r\n") + 4);
      // Only the rest of the body is still to be read: with a length of 50 and 20 bytes that came
      // along with the head, this loop waits for the other 30.
      while (body.size() < length) {
        ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        body.append(buffer, static_cast<std::size_t>(n));
      }
    }
    std::string content = is_done ? "ok" : page;
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" +
                           content;
    (void)!write(client, response.data(), response.size());
    close(client);
    // The report ends the server: the listener is closed first, then `done` runs once, on this
    // thread.
    if (is_done) {
      close(listener);
      done(body);
      return;
    }
  }
}

// Loads a page from a loopback server in a second window and replies with what the page saw and
// how many of its calls were refused. The function returns once loading has begun; the reply is
// sent later, by way of the server thread.
void origin_test(Host& host, const CommandCall& call) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  // The port stays 0, so the kernel picks a free one at bind. getsockname then writes the chosen
  // port back into `address`, where the URL below takes it from.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    call.reply.error("couldn't start the loopback server");
    return;
  }
  // Taken before the page loads, so that only its own refusals count: 3 before and 5 after are
  // reported as 2.
  std::size_t refused_before = test_refused_calls(*g_app);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  // A related view shares the web context of the app's view, so the app's URL scheme is known to
  // the foreign page as well. In an unrelated context the requests could fail just because the
  // scheme is unknown.
  GtkWidget* view = webkit_web_view_new_with_related_view(test_web_view(*g_app));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  Responder reply = call.reply;
  // The socket already listens, so the kernel queues a connection made before this thread reaches
  // accept; the load below needn't wait for the thread.
  std::thread(serve_foreign_page, listener,
              [&host, reply, window, refused_before](std::string seen) {
                // Give a request still on its way a moment to arrive before counting; both requests
                // of the page (with and without CORS) must have reached the scheme and been
                // refused.
                std::this_thread::sleep_for(300ms);
                // The window is a GTK object and must not be destroyed on the server's thread, so
                // the clean-up and the reply are posted to the host.
                host.post([reply, window, refused_before, seen] {
                  gtk_widget_destroy(window);
                  reply.json({{"dispatched", g_foreign_echoes.load()},
                              {"refused", test_refused_calls(*g_app) - refused_before},
                              {"seen", seen}});
                });
              })
      .detach();
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
}

// Prints the verdict and ends the process, so the page gets no reply to this command. A result
// without an "ok" field counts as failed.
[[noreturn]] void finish(const json& results) {
  int passed = 0, failed = 0;
  for (const auto& result : results) {
    if (result.value("ok", false)) {
      ++passed;
    } else {
      ++failed;
      say("FAILED " + result.value("name", std::string("?")) + ": " +
          result.value("detail", std::string()));
    }
  }
  // A page that stopped early must not pass. With 15 passed and 1 failed the sum is 16, so
  // `failed` becomes 2; the message takes that added failure off again and prints 16.
  if (passed + failed < 17) {
    ++failed;
    say("FAILED not every check ran (" + std::to_string(passed + failed - 1) + ")");
  }
  say(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
  // _Exit runs no destructors or exit handlers, so threads still waiting in a command can't hold
  // up the end.
  std::_Exit(failed == 0 ? 0 : 1);
}

void handle(Host& host, CommandCall call) {
  {
    // Recorded before the name is looked at, so unknown commands are listed too, and handler_saw
    // lists itself. The lock must end with this block: handler_saw and others take the same
    // non-recursive mutex again below.
    std::lock_guard lock(g_mutex);
    g_seen.push_back(call.name);
  }
  const json* args = std::get_if<json>(&call.payload);
  const json no_args = json::object();
  // json::value throws on anything but an object, so bytes, arrays and null are replaced by an
  // empty object and the commands fall back to their defaults. `no_args` has to live as long as
  // `args`.
  if (args == nullptr || !args->is_object()) args = &no_args;
  const std::string& name = call.name;
  Responder reply = call.reply;

  if (name == "setup_state") {
    // "missing" means that the bridge let a call through before setup had finished.
    reply.json(host.state().get<SetupMarker>() != nullptr ? "registered" : "missing");
  } else if (name == "echo") {
    if (args->value("from", "") == "foreign") ++g_foreign_echoes;
    reply.json(*args);
  } else if (name == "echo_bytes") {
    const Bytes* bytes = std::get_if<Bytes>(&call.payload);
    bool header = false;
    for (const auto& [key, value] : call.headers) {
      // The value is compared in its percent-encoded form and the key in lower case, so the header
      // has to arrive undecoded and with its name lower-cased.
      if (key == "x-file-name" && value == "photo%20one.PNG") header = true;
    }
    Bytes expected(256);
    // Every byte value once, in order. Treating the payload as text on the way would damage the
    // zero byte or those from 128 up.
    for (int i = 0; i < 256; ++i) expected[i] = static_cast<std::uint8_t>(i);
    if (bytes == nullptr || *bytes != expected || !header) {
      json headers = json::array();
      for (const auto& [key, value] : call.headers) headers.push_back(key + ": " + value);
      reply.error("bytes or header changed: " + headers.dump());
      return;
    }
    reply.bytes(*bytes);
  } else if (name == "handler_saw") {
    std::lock_guard lock(g_mutex);
    reply.json(g_seen);
  } else if (name == "stream") {
    auto channel = call.channel(args->value("events", json()));
    int count = args->value("count", 0);
    if (!channel) {
      reply.error("no channel");
      return;
    }
    // Sends 0 to count - 1, then three raw bytes, then the reply: a count of 3 gives 0, 1, 2, the
    // bytes and null. The closure owns a copy of the channel, as the local one ends with this
    // call.
    host.spawn([channel = *channel, count, reply] {
      for (int i = 0; i < count; ++i) channel.send(json(i));
      channel.send(Bytes{0, 1, 255});
      reply.json(nullptr);
    });
  } else if (name == "emit_changed") {
    host.spawn([&host, reply] {
      host.emit("cortex-changed", json::array({"notes/a.md"}));
      reply.json(nullptr);
    });
  } else if (name == "resize_window") {
    gtk_window_resize(main_window(), args->value("width", 900), args->value("height", 600));
    reply.json(nullptr);
  } else if (name == "drag_window") {
    // Read here because GTK may not be used from the spawned work, which needs just the number.
    unsigned long xid = main_xid();
    host.spawn([xid, reply] {
      json before = position(xid);
      if (before.size() != 2) {
        reply.error("no position");
        return;
      }
      // With the window at (100, 50) the button goes down at (400, 74) and comes up at (550, 174),
      // so a window that follows the pointer exactly ends 150 further right and 100 further down.
      int x = before[0].get<int>() + 300, y = before[1].get<int>() + 24;
      auto at = [](int v) { return std::to_string(v); };
      // One xdotool process plays the whole chain. The pauses leave time for the press and the
      // first short move to be handled before the pointer goes on to its final place.
      run({"/usr/bin/xdotool",
           "mousemove",
           at(x),
           at(y),
           "sleep",
           "0.3",
           "mousedown",
           "1",
           "sleep",
           "0.6",
           "mousemove",
           at(x + 40),
           at(y + 30),
           "sleep",
           "0.2",
           "mousemove",
           at(x + 150),
           at(y + 100),
           "sleep",
           "0.3",
           "mouseup",
           "1"});
      // Lets the window come to rest before its position is read again.
      std::this_thread::sleep_for(500ms);
      reply.json({{"before", before}, {"after", position(xid)}});
    });
  } else if (name == "block") {
    host.spawn([reply] {
      std::unique_lock lock(g_mutex);
      ++g_blocked;
      g_changed.notify_all();
      // The mutex is free while this waits, so other commands can go on. The predicate also covers
      // a release that came before the wait.
      g_changed.wait(lock, [] { return g_released; });
      reply.json("released");
    });
  } else if (name == "blocked_count") {
    int wanted = args->value("at_least", 0);
    host.spawn([reply, wanted] {
      std::unique_lock lock(g_mutex);
      // Replies as soon as enough block commands wait, or after 10 s with the number reached by
      // then, which may be smaller than the one asked for.
      g_changed.wait_for(lock, 10s, [&] { return g_blocked >= wanted; });
      reply.json(g_blocked);
    });
  } else if (name == "quick") {
    // Spawned just like block, so it can answer only if waiting commands don't use up what spawned
    // work runs on.
    host.spawn([reply] { reply.json("quick"); });
  } else if (name == "release") {
    std::lock_guard lock(g_mutex);
    g_released = true;
    g_changed.notify_all();
    reply.json(nullptr);
  } else if (name == "dialog_test") {
    host.spawn([&host, reply] {
      std::optional<std::string> choice;
      // pick_folder returns only when the dialog is closed, so it gets a thread of its own while
      // this one looks for the window and presses Escape. `choice` needs no lock, since it is read
      // after the join.
      std::thread picker([&] { choice = host.pick_folder(kDialogTitle, "/tmp"); });
      std::string id = find_window(kDialogTitle, 0);
      if (!id.empty()) {
        std::this_thread::sleep_for(300ms);
        run({"/usr/bin/xdotool", "windowactivate", "--sync", id, "key", "Escape"});
      }
      picker.join();  // Without the dialog found, the run ends by its time limit.
      reply.json({{"found", !id.empty()}, {"choice", choice ? json(*choice) : json(nullptr)}});
    });
  } else if (name == "answer_dialog") {
    unsigned long xid = main_xid();
    std::string key = args->value("key", "Return");
    host.spawn([reply, xid, key] {
      // The main window's id is left out of the search, so that a main window with the same title
      // is not taken for the dialog and sent the key.
      std::string id = find_window("Quorvane", xid);
      if (!id.empty()) run({"/usr/bin/xdotool", "windowactivate", "--sync", id, "key", key});
      reply.json(!id.empty());
    });
  } else if (name == "origin_test") {
    origin_test(host, call);
  } else if (name == "hold_channel") {
    std::lock_guard lock(g_mutex);
    g_held = call.channel(args->value("channel", json()));
    reply.json(g_held.has_value());
  } else if (name == "send_old") {
    std::optional<Channel> held;
    {
      // Copied under the lock and used outside it, so that the send doesn't hold up other
      // commands. The reply is what send returned, or a text when no channel was kept.
      std::lock_guard lock(g_mutex);
      held = g_held;
    }
    reply.json(held ? json(held->send(json("from the old page"))) : json("no channel held"));
  } else if (name == "finish") {
    finish(args->value("results", json::array()));
  } else {
    reply.error("Command " + name + " not found");
  }
}

}  // namespace

int main(int argc, char** argv) {
  AppBuilder builder;
  // Setup first, then the handler: the marker registered at the end of setup is what the
  // setup_state command looks for.
  builder
      .setup([](Host& host) -> std::expected<void, std::string> {
        // A slow setup that keeps the loop turning, as a dialog would: calls of the page
        // that arrive meanwhile must wait for it.
        auto end = std::chrono::steady_clock::now() + 1s;
        while (std::chrono::steady_clock::now() < end) {
          // FALSE makes this return at once when nothing is pending, so the loop ends close to its
          // 1 s limit. Without these turns no call of the page could arrive during setup, and
          // there would be nothing to hold back.
          g_main_context_iteration(nullptr, FALSE);
          std::this_thread::sleep_for(10ms);
        }
        host.state().manage(std::make_shared<SetupMarker>());
        return {};
      })
      .command_handler(handle);
  auto built = std::move(builder).build(testing::bridge_assets());
  if (!built) {
    say("bridge_e2e: " + built.error().message());
    // Has the same form as the closing line of `finish`, so the output can be read alike when the
    // application could not be built.
    say("0 passed, 1 failed");
    return 1;
  }
  g_app = built->get();
  // The time limit of the whole run. It acts only if the finish command has not ended the process
  // within 200 s.
  g_timeout_add_seconds(
      200,
      [](gpointer) -> gboolean {
        // Fetches the page's log to show how far the checks got. The script runs asynchronously,
        // so the exit has to wait for the callback.
        webkit_web_view_evaluate_javascript(
            test_web_view(*g_app), "document.getElementById('log').textContent", -1, nullptr,
            nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer) {
              JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view),
                                                                           result, nullptr);
              // Null when the script failed; the failure is still reported and the process still
              // ends.
              if (value != nullptr) {
                char* text = jsc_value_to_string(value);
                say(text != nullptr ? text : "");
                g_free(text);
              }
              say("FAILED the checks did not finish in time");
              say("0 passed, 1 failed");
              std::_Exit(1);
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  (*built)->run({}, argc, argv);
}
