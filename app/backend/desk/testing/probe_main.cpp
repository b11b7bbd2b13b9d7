// desk-probe: the framework's application on the test page, driven by the GUI tests.
//
//   desk-probe page              prints the page's probe record (JSON) once it is done, then
//                                the text on the clipboard
//   desk-probe nav <url>         sets location to <url>, then prints where the page is
//   desk-probe open <url>        covers the page with a link that opens <url> in a new window,
//                                prints "armed", and after 4 s prints where the page is
//   desk-probe wait              stays open until closed or signalled
//   desk-probe slow-setup        a setup hook that turns the loop for 4 s, then stays open
//   desk-probe theme             prints whether the page prefers a dark scheme, then again
//                                after a change of the desktop's setting
//   desk-probe fail-setup <msg>  a setup hook that fails with <msg>
//   desk-probe restart           requests a restart once, then closes
//
// Every mode prints "ready" and "exit" lines for the run events.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/backend/desk/app.h"
#include "app/backend/desk/internal/test_hooks.h"
#include "app/backend/desk/testing/probe_assets.h"

using namespace quorvane::desk;

namespace {

App* g_app = nullptr;
int g_polls = 0;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void close_window() {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(test_web_view(*g_app)));
  gtk_window_close(GTK_WINDOW(top));
}

template <class F>
void evaluate(const std::string& script, F on_result) {
  auto* callback = new F(std::move(on_result));
  webkit_web_view_evaluate_javascript(
      test_web_view(*g_app), script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<F> fn(static_cast<F*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string text;
        if (value != nullptr) {
          char* s = jsc_value_to_string(value);
          text = s != nullptr ? s : "";
          g_free(s);
          g_object_unref(value);
        } else {
          text = std::string("error: ") + (error != nullptr ? error->message : "?");
          if (error != nullptr) g_error_free(error);
        }
        (*fn)(text);
      },
      callback);
}

// Polls the page every 100 ms until `condition` holds, then calls `then`.
void wait_for(std::string condition, std::function<void()> then) {
  auto* state =
      new std::pair<std::string, std::function<void()>>(std::move(condition), std::move(then));
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::pair<std::string, std::function<void()>>> state(
            static_cast<std::pair<std::string, std::function<void()>>*>(data));
        if (++g_polls > 200) {
          say("timeout");
          std::_Exit(3);
        }
        auto condition = state->first;
        auto then = state->second;
        evaluate("(" + condition + ") ? 'yes' : 'no'", [condition, then](const std::string& text) {
          if (text == "yes")
            then();
          else
            wait_for(condition, then);
        });
        return G_SOURCE_REMOVE;
      },
      state);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "wait";
  std::string arg = argc > 2 ? argv[2] : "";

  AppBuilder builder;
  if (mode == "slow-setup") {
    // Keeps the loop turning inside the hook, as a dialog would, while the page waits.
    builder.setup([](Host&) -> std::expected<void, std::string> {
      say("setup");
      bool done = false;
      g_timeout_add(
          4000,
          [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
          },
          &done);
      while (!done) g_main_context_iteration(nullptr, TRUE);
      return {};
    });
  }
  if (mode == "fail-setup") {
    builder.setup(
        [arg](Host&) -> std::expected<void, std::string> { return std::unexpected(arg); });
  }
  auto app = std::move(builder).build(testing::probe_assets());
  if (!app) {
    std::fprintf(stderr, "error while running probe: %s\n", app.error().message().c_str());
    return 101;
  }
  g_app = app->get();
  (*app)->run(
      [mode, arg](Host& host, RunEvent event) {
        if (event == RunEvent::Exit) {
          say("exit");
          return;
        }
        say("ready");
        if (mode == "page") {
          wait_for("window.__probe && window.__probe.done", [] {
            evaluate("JSON.stringify(window.__probe)", [](const std::string& text) {
              say(text);
              gchar* copied =
                  gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
              say(std::string("clipboard: ") + (copied != nullptr ? copied : ""));
              g_free(copied);
              close_window();
            });
          });
        }
        if (mode == "nav" || mode == "open") {
          wait_for(
              "location.href.startsWith('quorvane://localhost/') && document.readyState === "
              "'complete'",
              [mode, arg] {
                std::string url = nlohmann::json(arg).dump();
                // "open" covers the page with a link to a new window, for the test to click.
                evaluate(mode == "nav" ? "location.href = " + url + "; 'set'"
                                       : "const a = document.createElement('a'); a.href = " + url +
                                             "; a.target = '_blank'; a.textContent = 'out';"
                                             " a.style.cssText = 'position:fixed;inset:0';"
                                             " document.body.append(a); 'armed'",
                         [](const std::string& text) { say(text); });
                g_timeout_add(
                    mode == "nav" ? 1500 : 4000,
                    [](gpointer) -> gboolean {
                      evaluate("location.href", [](const std::string& where) {
                        say("at " + where);
                        close_window();
                      });
                      return G_SOURCE_REMOVE;
                    },
                    nullptr);
              });
        }
        if (mode == "theme") {
          const std::string dark = "matchMedia('(prefers-color-scheme: dark)').matches";
          wait_for("location.href.startsWith('quorvane://localhost/') && " + dark, [dark] {
            say("dark");
            wait_for("!" + dark, [] {
              say("light");
              close_window();
            });
          });
        }
        if (mode == "restart") {
          if (std::getenv("QUORVANE_PROBE_RESTARTED") == nullptr) {
            setenv("QUORVANE_PROBE_RESTARTED", "1", 1);
            host.request_restart();
          } else {
            say("restarted");
            close_window();
          }
        }
      },
      argc, argv);
}
