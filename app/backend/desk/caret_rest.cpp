#include "app/backend/desk/caret_rest.h"

#include <algorithm>

namespace quorvane::desk {

namespace {

constexpr const char* kBlink = "gtk-cursor-blink";
constexpr const char* kBlinkTime = "gtk-cursor-blink-time";
constexpr const char* kBlinkTimeout = "gtk-cursor-blink-timeout";

// Whether the caret in use is one the page draws itself: an editable element whose own caret
// is transparent. Runs in a world of its own, apart from the page's scripts.
constexpr const char* kOwnCaretScript = R"js(
(() => {
  const node = document.getSelection()?.focusNode;
  const element = node?.nodeType === Node.ELEMENT_NODE ? node : node?.parentElement;
  return element != null && element.isContentEditable && document.activeElement?.contains(element) === true &&
    getComputedStyle(element).caretColor === "rgba(0, 0, 0, 0)";
})()
)js";
constexpr const char* kWorld = "quorvane-caret-rest";

}  // namespace

CaretRest::CaretRest(GtkSettings* settings) : settings_(settings) {
  g_object_ref(settings_);
  activity();
}

CaretRest::~CaretRest() {
  if (timer_ != 0) g_source_remove(timer_);
  if (asking_ != nullptr) {
    g_cancellable_cancel(asking_);
    g_object_unref(asking_);
  }
  restore();
  g_object_unref(settings_);
}

void CaretRest::watch(GtkWidget* window, WebKitWebView* view) {
  view_ = view;
  auto on_event = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
    static_cast<CaretRest*>(data)->activity();
    return FALSE;  // The event goes on to the page as it would.
  };
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_event), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_event), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_event), this);
  g_signal_connect(view, "touch-event", G_CALLBACK(on_event), this);
}

void CaretRest::activity() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  if (asking_ != nullptr) {
    g_cancellable_cancel(asking_);
    g_object_unref(asking_);
    asking_ = nullptr;
  }
  restore();
  count();
}

// The time-out from now.
void CaretRest::count() {
  stage_ = Stage::Counting;
  gint timeout_s = 10;
  g_object_get(settings_, kBlinkTimeout, &timeout_s, nullptr);
  timer_ = g_timeout_add_seconds(static_cast<guint>(std::max(timeout_s, 1)), &CaretRest::on_timeout,
                                 this);
}

gboolean CaretRest::on_timeout(gpointer data) {
  auto* self = static_cast<CaretRest*>(data);
  self->timer_ = 0;
  self->ask();
  return G_SOURCE_REMOVE;
}

// The person's own values again, from the desktop or their settings file.
void CaretRest::restore() {
  if (stage_ != Stage::Rested) return;
  stage_ = Stage::Counting;
  gtk_settings_reset_property(settings_, kBlinkTime);
  gtk_settings_reset_property(settings_, kBlink);
}

void CaretRest::ask() {
  if (view_ == nullptr) return count();
  stage_ = Stage::Asking;
  asking_ = g_cancellable_new();
  webkit_web_view_evaluate_javascript(
      view_, kOwnCaretScript, -1, kWorld, nullptr, asking_,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        // Cancelled: an input came first, or the rest ended with the window; `data` may be gone.
        const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        const bool own_caret = value != nullptr && jsc_value_to_boolean(value);
        if (value != nullptr) g_object_unref(value);
        if (error != nullptr) g_error_free(error);
        if (!cancelled) static_cast<CaretRest*>(data)->answered(own_caret);
      },
      this);
}

void CaretRest::answered(bool own_caret) {
  g_clear_object(&asking_);
  if (!own_caret) {
    // A native field's caret, or none: asked again after another time-out.
    count();
    return;
  }
  // Held until the next input: every frame the page draws meanwhile looks at the caret, and
  // would set it blinking again at a shorter blink.
  stage_ = Stage::Rested;
  g_object_set(settings_, kBlink, TRUE, kBlinkTime, kRestingBlinkMs, nullptr);
}

}  // namespace quorvane::desk
