// The GTK and WebKitGTK application: window `main`, the `quorvane` scheme, navigation rules,
// the event loop's lifecycle and GtkHost.
//
// NOTES ON THE DESIGN
//  1. GTK and WebKit are touched on the main thread only. Other threads reach it through
//     post(), an idle source of the default main context, which never blocks the poster.
//  2. Page requests are answered only after the setup hook has returned: a request that
//     arrives while the hook runs a nested loop (a dialog) waits in `pending_requests`.
//  3. Every way out of the loop (the window closed, SIGINT, SIGTERM, a restart request)
//     goes through request_exit(), so the exit event is delivered once, after the loop.
//  4. The process ends with _Exit after the exit event: application state is never torn
//     down, and workers that still block in a task cannot hold the exit up.
//  5. Command calls: only the app origin's main frame may call (anything else gets 403 and
//     is never dispatched). Each call is answered once; its reply is posted to the main
//     thread, which first drains the outbox, so channel messages sent before a reply reach
//     the page before the call settles.
//  6. Channel messages and events go through one outbox under a mutex; one idle source
//     drains it into the page. A committed page load starts a new page generation, which
//     ends the old page's channels and listeners.
#include "app/backend/desk/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#include <cstdlib>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "app/backend/desk/asset_server.h"
#include "app/backend/desk/bridge_script.h"
#include "app/backend/desk/caret_rest.h"
#include "app/backend/desk/config.h"
#include "app/backend/desk/internal/framework_commands.h"
#include "app/backend/desk/internal/navigation.h"
#include "app/backend/desk/internal/outbox.h"
#include "app/backend/desk/internal/resize_edge.h"
#include "app/backend/desk/pool.h"
#include "app/backend/desk/restart.h"
#include "app/backend/desk/user_dirs.h"
#include "app/backend/desk/window_icon.h"

extern char** environ;

namespace quorvane::desk {

namespace {

// Owns one reference of a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  ~GRef() { reset(); }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (p_ != nullptr) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

void print_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

GdkWindowEdge to_gdk(internal::ResizeEdge edge) {
  using internal::ResizeEdge;
  switch (edge) {
    case ResizeEdge::NorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::North:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::NorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::West:
      return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::East:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::SouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::South:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::SouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

const char* cursor_name(internal::ResizeEdge edge) {
  using internal::ResizeEdge;
  switch (edge) {
    case ResizeEdge::NorthWest:
      return "nw-resize";
    case ResizeEdge::North:
      return "n-resize";
    case ResizeEdge::NorthEast:
      return "ne-resize";
    case ResizeEdge::West:
      return "w-resize";
    case ResizeEdge::East:
      return "e-resize";
    case ResizeEdge::SouthWest:
      return "sw-resize";
    case ResizeEdge::South:
      return "s-resize";
    case ResizeEdge::SouthEast:
      return "se-resize";
  }
  return "default";
}

// Hands an outside address to the system opener; the child is reaped by a child watch.
void open_externally(const std::string& uri) {
  const char* argv[] = {"xdg-open", uri.c_str(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
  if (rc != 0) {
    print_line("quorvane: couldn't open " + uri + ": " + std::strerror(rc));
    return;
  }
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

std::string executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace

struct App::Impl final : Host {
  Impl(std::unique_ptr<StateRegistry> state, SetupHook setup, CommandHandler command,
       const AssetTable& assets, Automation automation)
      : state_(std::move(state)),
        setup_(std::move(setup)),
        command_(std::move(command)),
        automation_(automation),
        assets_(assets, kContentSecurityPolicy),
        env_(system_environment()),
        main_thread_(std::this_thread::get_id()),
        exe_path_(executable_path()) {}

  // ---- Host ----
  void post(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void spawn(std::function<void()> fn) override { pool_.submit(std::move(fn)); }

  void emit(std::string_view name, nlohmann::json payload) override {
    if (outbox_.emit(name, payload)) post([this] { drain(); });
  }

  bool send(ChannelId channel, std::uint64_t generation, Payload message) override {
    auto sent = outbox_.send(channel, generation, std::move(message));
    if (sent.schedule_drain) post([this] { drain(); });
    return sent.delivered;
  }

  std::uint64_t page_generation() const override { return outbox_.generation(); }

  std::optional<std::string> pick_folder(std::string_view title,
                                         const std::filesystem::path& start) override {
    if (std::this_thread::get_id() == main_thread_) {
      return run_folder_dialog(std::string(title), start);
    }
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    post([this, answer, title = std::string(title), start] {
      answer->set_value(run_folder_dialog(title, start));
    });
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;  // The loop ended before the dialog could be shown.
    }
  }

  Result<std::filesystem::path> app_data_dir() const override {
    return desk::app_data_dir(env_, kIdentifier);
  }
  Result<std::filesystem::path> app_config_dir() const override {
    return desk::app_config_dir(env_, kIdentifier);
  }
  std::string_view version() const override { return kVersion; }

  void request_restart() override {
    restart_requested_ = true;
    post([this] { request_exit(); });
  }

  StateRegistry& state() override { return *state_; }

  // ---- Lifecycle (main thread) ----
  [[noreturn]] void run(RunEventHandler handler, int argc, char** argv) {
    run_handler_ = std::move(handler);
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i]);
    loop_ = g_main_loop_new(nullptr, FALSE);

    auto on_signal = [](gpointer data) -> gboolean {
      static_cast<Impl*>(data)->request_exit();
      return G_SOURCE_CONTINUE;
    };
    g_unix_signal_add(SIGINT, on_signal, this);
    g_unix_signal_add(SIGTERM, on_signal, this);
    post([this] { on_ready(); });

    g_main_loop_run(loop_);

    if (run_handler_) run_handler_(*this, RunEvent::Exit);
    close_window();
    if (restart_requested_) restart();
    end_process(0);
  }

  void on_ready() {
    if (auto created = create_window(); !created) {
      print_line("Failed to setup app: " + created.error());
      end_process(1);
    }
    if (setup_) {
      auto outcome = setup_(*this);
      if (!outcome) {
        print_line("Failed to setup app: error encountered during setup hook: " + outcome.error());
        end_process(1);
      }
    }
    ready_ = true;
    auto waiting = std::move(pending_requests_);
    for (auto& request : waiting) serve(request.get());
    if (run_handler_) run_handler_(*this, RunEvent::Ready);
  }

  // Ends the loop once; closing the window, the signals and a restart all come here.
  void request_exit() {
    if (exiting_) return;
    exiting_ = true;
    g_main_loop_quit(loop_);
  }

  // Destroys the page's view and window so the web processes end and write what they keep
  // (local storage) before the program ends.
  void close_window() {
    if (window_ != nullptr) {
      GtkWidget* window = std::exchange(window_, nullptr);
      g_signal_handlers_disconnect_by_data(window, this);
      gtk_widget_destroy(window);
    }
    view_ = nullptr;
    caret_rest_.reset();
    context_.reset();
    content_.reset();
    manager_.reset();
    // Let the destruction's own messages out, for a bounded time: a source that is always
    // ready must not hold the exit up.
    gint64 deadline = g_get_monotonic_time() + 500 * G_TIME_SPAN_MILLISECOND;
    while (g_get_monotonic_time() < deadline && g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  [[noreturn]] void restart() {
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const char* appimage = std::getenv("APPIMAGE");
    const std::string program =
        restart_program(appimage ? std::optional<std::string>(appimage) : std::nullopt, exe_path_);
    if (!program.empty()) execv(program.c_str(), argv.data());
    print_line(std::string("quorvane: couldn't restart: ") + std::strerror(errno));
    end_process(1);
  }

  // ---- Window `main` ----
  std::expected<void, std::string> create_window() {
    const WindowConfig& config = kMainWindow;
    auto data_dir = app_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error().message());
    std::string web_data = (*data_dir / "webview").string();
    std::string web_cache = (*data_dir / "webview" / "cache").string();
    manager_ = GRef<WebKitWebsiteDataManager>(
        webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                        "base-cache-directory", web_cache.c_str(), nullptr));
    context_ =
        GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager_.get()));
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    std::string scheme(kScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(
        context_.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          static_cast<Impl*>(data)->on_request(request);
        },
        this, nullptr);

    content_ = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
    WebKitUserScript* bridge = webkit_user_script_new(
        std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), bridge);
    webkit_user_script_unref(bridge);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_html5_local_storage(settings, TRUE);
    // A view can only be handed to an automation session when it is made for one.
    const gboolean automated = automation_ == Automation::Allowed;
    if (automated) {
      webkit_web_context_set_automation_allowed(context_.get(), TRUE);
      g_signal_connect(context_.get(), "automation-started",
                       G_CALLBACK(&Impl::on_automation_started), this);
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings", settings,
        "user-content-manager", content_.get(), "is-controlled-by-automation", automated, nullptr));
    g_object_unref(settings);
    view_ = WEBKIT_WEB_VIEW(view);
    GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                       config.background.blue / 255.0, config.background.alpha / 255.0};
    webkit_web_view_set_background_color(view_, &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = window;
    gtk_window_set_title(GTK_WINDOW(window), std::string(config.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(window), config.decorations ? TRUE : FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    set_icon(GTK_WINDOW(window));
    paint_background(window, config.background);

    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       self->window_ = nullptr;
                       self->view_ = nullptr;
                       self->request_exit();
                     }),
                     this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         static_cast<Impl*>(data)->outbox_.new_page();
                       }
                     }),
                     this);
    g_signal_connect(window, "configure-event", G_CALLBACK(&Impl::on_configure), this);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     this);
    gtk_widget_add_events(
        view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(view, "button-press-event", G_CALLBACK(&Impl::on_button_press), this);
    g_signal_connect(view, "button-release-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                       if (event->button == GDK_BUTTON_PRIMARY) {
                         static_cast<Impl*>(data)->press_.reset();
                       }
                       return FALSE;
                     }),
                     this);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(&Impl::on_motion), this);
    gtk_widget_add_events(view, GDK_TOUCH_MASK);
    caret_rest_ = std::make_unique<CaretRest>(gtk_settings_get_default());
    caret_rest_->watch(window, view_);
    follow_desktop_theme();

    webkit_web_view_load_uri(view_, std::string(kEntryUrl).c_str());
    gtk_widget_show_all(window);
    return {};
  }

  // The driver's session drives the one window there is: its request for a browsing context
  // gets window `main`'s view, already showing the program's page.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       return static_cast<Impl*>(data)->view_;
                     }),
                     data);
  }

  static void set_icon(GtkWindow* window) {
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(kWindowIcon.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                                 kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  static void paint_background(GtkWidget* window, Rgba colour) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", colour.red,
                  colour.green, colour.blue, colour.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  // The light or dark preference of the desktop, read from the settings portal and followed
  // while the program runs. Without a portal, GTK's own setting stays as it is.
  void follow_desktop_theme() {
    g_dbus_proxy_new_for_bus(
        G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
        "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
          GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
          if (proxy == nullptr) return;
          g_signal_connect(
              proxy, "g-signal",
              G_CALLBACK(+[](GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
                if (std::strcmp(signal, "SettingChanged") != 0) return;
                const char* ns = nullptr;
                const char* key = nullptr;
                GVariant* value = nullptr;
                g_variant_get(params, "(&s&sv)", &ns, &key, &value);
                if (std::strcmp(ns, "org.freedesktop.appearance") == 0 &&
                    std::strcmp(key, "color-scheme") == 0) {
                  apply_color_scheme(value);
                }
                g_variant_unref(value);
              }),
              nullptr);
          g_dbus_proxy_call(
              proxy, "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
              [](GObject* source, GAsyncResult* res, gpointer) {
                GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), res, nullptr);
                if (reply == nullptr) return;
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                apply_color_scheme(value);
                g_variant_unref(value);
                g_variant_unref(reply);
              },
              nullptr);
          // The proxy lives as long as the program, to keep hearing changes.
        },
        nullptr);
  }

  static void apply_color_scheme(GVariant* value) {
    // The portal's "Read" wraps the value in one more variant than "SettingChanged" does.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
      GVariant* next = g_variant_get_variant(inner);
      g_variant_unref(inner);
      inner = next;
    }
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
      // 1 prefers dark, 2 prefers light, 0 states no preference (light, as GTK's default).
      gboolean dark = g_variant_get_uint32(inner) == 1;
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
    }
    g_variant_unref(inner);
  }

  std::optional<std::string> run_folder_dialog(const std::string& title,
                                               const std::filesystem::path& start) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    if (!start.empty()) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    }
    std::optional<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // A local folder comes as its path; one the dialog knows only as a URI, as that URI.
      char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (name == nullptr) name = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog));
      if (name != nullptr) {
        chosen = std::string(name);
        g_free(name);
      }
    }
    g_object_unref(dialog);
    return chosen;
  }

  // ---- alert and confirm of the page ----
  // The page's alert and confirm: a native message dialog over window `main`, answered
  // when it closes (true for OK).
  void show_dialog(const CommandCall& call) {
    const nlohmann::json* args = std::get_if<nlohmann::json>(&call.payload);
    std::string kind, text;
    if (args != nullptr && args->is_object()) {
      if (auto it = args->find("kind"); it != args->end() && it->is_string()) kind = *it;
      if (auto it = args->find("message"); it != args->end() && it->is_string()) text = *it;
    }
    bool confirm = kind == "confirm";
    GtkWidget* dialog = gtk_message_dialog_new(
        window_ != nullptr ? GTK_WINDOW(window_) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(kProductName).c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          static_cast<Responder*>(data)->json(response == GTK_RESPONSE_OK);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        new Responder(call.reply),
        [](gpointer data, GClosure*) { delete static_cast<Responder*>(data); }, G_CONNECT_DEFAULT);
    gtk_widget_show(dialog);
  }

  // The resize notification of the page: the event "window-resized" with the new size.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, Impl* self) {
    if (event->width != self->last_width_ || event->height != self->last_height_) {
      self->last_width_ = event->width;
      self->last_height_ = event->height;
      self->emit("window-resized", {{"width", event->width}, {"height", event->height}});
    }
    return FALSE;
  }

  // ---- Resizing the undecorated window from its edges ----
  std::optional<internal::ResizeEdge> edge_at(GtkWidget* widget, double x, double y) {
    if (window_ == nullptr) return std::nullopt;
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window == nullptr) return std::nullopt;
    auto state = gdk_window_get_state(gdk_window);
    if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
    return internal::resize_edge_at(x, y, gtk_widget_get_allocated_width(widget),
                                    gtk_widget_get_allocated_height(widget), kResizeBorderPx);
  }

  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, Impl* self) {
    if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    // A drag region of the page moves the window with this press (start_dragging).
    self->press_ = Press{event->button, event->x_root, event->y_root, event->time};
    auto edge = self->edge_at(widget, event->x, event->y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(GTK_WINDOW(self->window_), to_gdk(*edge),
                                 static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                 static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }

  static gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, Impl* self) {
    auto edge = self->edge_at(widget, event->x, event->y);
    GdkWindow* target = gtk_widget_get_window(widget);
    if (edge) {
      GdkCursor* cursor =
          gdk_cursor_new_from_name(gtk_widget_get_display(widget), cursor_name(*edge));
      gdk_window_set_cursor(target, cursor);
      if (cursor != nullptr) g_object_unref(cursor);
      self->edge_cursor_ = true;
      return TRUE;  // The page must not reset the cursor while it grabs an edge.
    }
    if (self->edge_cursor_) {
      gdk_window_set_cursor(target, nullptr);
      self->edge_cursor_ = false;
    }
    return FALSE;
  }

  // ---- Navigation ----
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, Impl*) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri != nullptr ? uri : "";
    auto verdict = internal::classify_navigation(target);
    if (verdict == internal::Navigation::Allow &&
        type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Window `main` is the only window: a new window of the app's own page is refused too.
    if (verdict == internal::Navigation::OpenExternally) open_externally(target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // ---- The `quorvane` scheme ----
  void on_request(WebKitURISchemeRequest* request) {
    if (!ready_) {
      pending_requests_.emplace_back(GRef<WebKitURISchemeRequest>(
          static_cast<WebKitURISchemeRequest*>(g_object_ref(request))));
      return;
    }
    serve(request);
  }

  static void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }

  void serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || internal::classify_navigation(uri) != internal::Navigation::Allow) {
      fail(request, G_IO_ERROR_NOT_FOUND, "not found");
      return;
    }
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path != nullptr ? raw_path : "/";
    if (path.starts_with(kIpcPrefix)) {
      serve_call(request, path.substr(kIpcPrefix.size()));
      return;
    }
    auto asset = assets_.serve(path);
    if (!asset) {
      fail(request, G_IO_ERROR_NOT_FOUND, "not found");
      return;
    }
    auto* body = new std::string(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        body);
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
    if (asset->content_security_policy) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  asset->content_security_policy->c_str());
      webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // Takes it.
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // ---- Command calls ----

  // Answers a call that never reaches a command: a JSON string with a 4xx status.
  static void refuse(WebKitURISchemeRequest* request, int status, const std::string& text) {
    finish(request, status, "application/json",
           nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }

  static void finish(WebKitURISchemeRequest* request, int status, const char* content_type,
                     std::string body) {
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
        owned);
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type);
    // The page reads the reply's kind from its Content-Type header, which WebKit shows to
    // fetch only when it is among the response's headers.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // Takes it.
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // Whether `request` comes from the app origin's page in window `main`: it was made by
  // window `main`'s view while that view shows the app origin, and it names no other origin.
  // WebKit sends no Origin header on a same-origin request of this scheme and always sends
  // one on a cross-origin request, so an Origin header must be the app origin; the Referer,
  // when sent, must be on the app origin too.
  bool from_app_page(WebKitURISchemeRequest* request) {
    if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(request) != view_) return false;
    const std::string app_prefix = std::string(kOrigin) + "/";
    const char* shown = webkit_web_view_get_uri(view_);
    if (shown == nullptr || !std::string_view(shown).starts_with(app_prefix)) return false;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return false;
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin != nullptr && std::string_view(origin) != kOrigin) return false;
    const char* referer = soup_message_headers_get_one(headers, "Referer");
    if (referer != nullptr && !std::string_view(referer).starts_with(app_prefix)) return false;
    return true;
  }

  static std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));  // Ours.
    if (stream.get() == nullptr) return body;
    // The body is held in memory by WebKit: reading it does not block.
    char chunk[64 * 1024];
    for (;;) {
      gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
      if (n <= 0) break;
      body.append(chunk, static_cast<std::size_t>(n));
    }
    return body;
  }

  void serve_call(WebKitURISchemeRequest* request, std::string_view encoded_name) {
    if (!from_app_page(request)) {
      ++refused_calls_;
      refuse(request, 403, "commands may be called only by the app's own page");
      return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
      refuse(request, 405, "commands are called with POST");
      return;
    }
    char* decoded = g_uri_unescape_string(std::string(encoded_name).c_str(), nullptr);
    if (decoded == nullptr || std::string_view(decoded).empty()) {
      g_free(decoded);
      refuse(request, 400, "the command name is not valid");
      return;
    }
    CommandCall call;
    call.name = decoded;
    g_free(decoded);

    std::string content_type;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      soup_message_headers_foreach(
          headers,
          [](const char* name, const char* value, gpointer data) {
            static_cast<CommandCall*>(data)->headers.emplace_back(name, value);
          },
          &call);
      if (const char* type = soup_message_headers_get_content_type(headers, nullptr)) {
        content_type = type;
      }
    }
    std::string body = read_body(request);
    if (content_type == "application/octet-stream") {
      call.payload = Bytes(body.begin(), body.end());
    } else if (body.empty()) {
      call.payload = nlohmann::json::object();
    } else {
      auto parsed = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
      if (parsed.is_discarded()) {
        refuse(request, 400, "the arguments of " + call.name + " are not valid JSON");
        return;
      }
      call.payload = std::move(parsed);
    }
    call.host = this;
    call.generation = outbox_.generation();
    // The request is released on the main thread, after its one answer.
    auto* held = static_cast<WebKitURISchemeRequest*>(g_object_ref(request));
    call.reply = Responder([this, held](Reply reply) {
      post([this, held, reply = std::move(reply)]() mutable {
        drain();  // Messages sent before the reply reach the page first.
        answer(held, std::move(reply));
        g_object_unref(held);
      });
    });
    dispatch(std::move(call));
  }

  static void answer(WebKitURISchemeRequest* request, Reply reply) {
    switch (reply.kind) {
      case Reply::Kind::Json:
        finish(request, 200, "application/json",
               reply.json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return;
      case Reply::Kind::Bytes:
        finish(request, 200, "application/octet-stream",
               std::string(reply.bytes.begin(), reply.bytes.end()));
        return;
      case Reply::Kind::Error:
        refuse(request, 400, reply.error);
        return;
    }
  }

  void dispatch(CommandCall call) {
    using internal::FrameworkCommand;
    if (call.name == kDialogCommand) {
      show_dialog(call);
      return;
    }
    FrameworkCommand kind = internal::classify_command(call.name);
    switch (kind) {
      case FrameworkCommand::NotFramework:
        if (!command_) {
          call.reply.error("Command " + call.name + " not found");
          return;
        }
        try {
          command_(*this, call);
        } catch (const std::exception& e) {
          call.reply.error(call.name + " failed: " + e.what());
        }
        return;
      case FrameworkCommand::NotAllowed:
        call.reply.error(call.name + " not allowed");
        return;
      case FrameworkCommand::Unsupported:
        call.reply.error(call.name + " isn't supported");
        return;
      default:
        call.reply.answer(run_framework_command(kind, call));
        return;
    }
  }

  Reply run_framework_command(internal::FrameworkCommand kind, const CommandCall& call) {
    using internal::FrameworkCommand;
    const nlohmann::json* args = std::get_if<nlohmann::json>(&call.payload);
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
      if (args == nullptr || !args->is_object()) return std::nullopt;
      auto it = args->find(key);
      if (it == args->end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    GtkWindow* window = window_ != nullptr ? GTK_WINDOW(window_) : nullptr;
    switch (kind) {
      case FrameworkCommand::AppVersion:
        return Reply::of_json(kVersion);
      case FrameworkCommand::AppName:
        return Reply::of_json(kProductName);
      case FrameworkCommand::AppIdentifier:
        return Reply::of_json(kIdentifier);
      case FrameworkCommand::EventListen: {
        auto event = text_arg("event");
        auto handler = args != nullptr && args->is_object() && args->contains("handler")
                           ? call.channel((*args)["handler"])
                           : std::nullopt;
        if (!event || !handler) return Reply::of_error("listen needs an event and a handler");
        if (!outbox_.listen(call.generation, *event, handler->id())) {
          return Reply::of_error("the page has gone");
        }
        return Reply::of_json(handler->id());
      }
      case FrameworkCommand::EventUnlisten: {
        auto event = text_arg("event");  // Also none when the arguments are not an object.
        if (!event) return Reply::of_error("unlisten needs an event and an event id");
        auto id = args->find("eventId");
        if (id == args->end() || !id->is_number_unsigned()) {
          return Reply::of_error("unlisten needs an event and an event id");
        }
        outbox_.unlisten(call.generation, *event, id->get<std::uint64_t>());
        return Reply::of_json(nullptr);
      }
      default:
        break;
    }
    if (window == nullptr) return Reply::of_error("the window is closed");
    switch (kind) {
      case FrameworkCommand::WindowMinimize:
        gtk_window_iconify(window);
        return Reply::of_json(nullptr);
      case FrameworkCommand::WindowToggleMaximize:
        if (gtk_window_is_maximized(window)) {
          gtk_window_unmaximize(window);
        } else {
          gtk_window_maximize(window);
        }
        return Reply::of_json(nullptr);
      case FrameworkCommand::WindowClose:
        gtk_window_close(window);
        return Reply::of_json(nullptr);
      case FrameworkCommand::WindowIsMaximized:
        return Reply::of_json(static_cast<bool>(gtk_window_is_maximized(window)));
      case FrameworkCommand::WindowStartDragging:
        if (!press_) return Reply::of_error("start_dragging needs the primary button held");
        gtk_window_begin_move_drag(window, static_cast<gint>(press_->button),
                                   static_cast<gint>(press_->x_root),
                                   static_cast<gint>(press_->y_root), press_->time);
        press_.reset();
        return Reply::of_json(nullptr);
      default:
        return Reply::of_error(call.name + " isn't supported");
    }
  }

  // Hands the queued channel messages and events to the page.
  void drain() {
    auto script = outbox_.take_script();
    if (!script || view_ == nullptr) return;
    // WebKit turns script results into values of a JavaScript context of this process, which
    // it drops again after a few idle seconds, tearing its VM down and building it anew. The
    // first delivery keeps that context for the program's lifetime instead.
    GAsyncReadyCallback keep_context = nullptr;
    if (!script_context_held_) {
      script_context_held_ = true;
      keep_context = [](GObject* view, GAsyncResult* result, gpointer data) {
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value == nullptr) {
          static_cast<Impl*>(data)->script_context_held_ = false;  // The next delivery tries.
          return;
        }
        static_cast<Impl*>(data)->script_context_ =
            GRef<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
        g_object_unref(value);
      };
    }
    webkit_web_view_evaluate_javascript(view_, script->data(), static_cast<gssize>(script->size()),
                                        nullptr, nullptr, nullptr, keep_context, this);
  }

  // Constant after construction.
  std::unique_ptr<StateRegistry> state_;
  SetupHook setup_;
  CommandHandler command_;
  Automation automation_;
  AssetServer assets_;
  Environment env_;
  std::thread::id main_thread_;
  std::string exe_path_;
  std::atomic<bool> restart_requested_ = false;

  // Main thread only.
  RunEventHandler run_handler_;
  std::vector<std::string> args_;
  GMainLoop* loop_ = nullptr;
  bool ready_ = false;
  bool exiting_ = false;
  bool edge_cursor_ = false;
  // Outlives the window's widgets, whose signals it hears.
  std::unique_ptr<CaretRest> caret_rest_;
  std::vector<GRef<WebKitURISchemeRequest>> pending_requests_;
  GRef<WebKitWebsiteDataManager> manager_;
  GRef<WebKitWebContext> context_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GRef<WebKitUserContentManager> content_;
  GRef<JSCContext> script_context_;
  bool script_context_held_ = false;
  struct Press {
    guint button;
    double x_root;
    double y_root;
    guint32 time;
  };
  // The primary-button press on the page that is still held.
  std::optional<Press> press_;
  int last_width_ = 0;
  int last_height_ = 0;
  std::size_t refused_calls_ = 0;

  // Any thread.
  internal::Outbox outbox_;

  // Declared last: its workers stop before anything they may use.
  Pool pool_;
};

// ---- AppBuilder ----

AppBuilder::AppBuilder() : state_(std::make_unique<StateRegistry>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

AppBuilder& AppBuilder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

AppBuilder& AppBuilder::automation(Automation mode) {
  automation_ = mode;
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(const AssetTable& assets) && {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string name = wayland && *wayland ? wayland : x11 && *x11 ? x11 : "";
    return std::unexpected(Error::invalid(
        "can't open the display \"" + name +
        "\"; start Quorvane in a desktop session, or on a virtual display with xvfb-run"));
  }
  if (automation_ == Automation::Off) {
    // WebKit opens its remote inspector's port when these name one; with automation off no
    // driver or inspector may attach, so the port is never opened and a driver's request fails
    // at once instead of waiting for a session that will not come.
    for (const char* name : {"WEBKIT_INSPECTOR_SESSION_SERVER", "WEBKIT_INSPECTOR_SERVER",
                             "WEBKIT_INSPECTOR_HTTP_SERVER"})
      ::unsetenv(name);
  }
  g_set_prgname("quorvane-app");
  g_set_application_name(std::string(kProductName).c_str());
  auto impl = std::make_unique<App::Impl>(std::move(state_), std::move(setup_),
                                          std::move(command_handler_), assets, automation_);
  return std::unique_ptr<App>(new App(std::move(impl)));
}

// ---- App ----

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

Host& App::host() { return *impl_; }

void App::run(RunEventHandler handler, int argc, char** argv) {
  impl_->run(std::move(handler), argc, argv);
}

::_WebKitWebView* test_web_view(App& app) { return app.impl_->view_; }

std::size_t test_refused_calls(App& app) { return app.impl_->refused_calls_; }

}  // namespace quorvane::desk
