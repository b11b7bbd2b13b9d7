#include "app/backend/desk/caret_rest.h"

#include <algorithm>

namespace quorvane::desk {

namespace {

constexpr const char* kBlink = "gtk-cursor-blink";
constexpr const char* kBlinkTime = "gtk-cursor-blink-time";
constexpr const char* kBlinkTimeout = "gtk-cursor-blink-timeout";

// How long the page's process takes, at most, to see a change of the settings, on a busy machine.
constexpr guint kSettleMs = 500;

}  // namespace

CaretRest::CaretRest(GtkSettings* settings) : settings_(settings) {
  g_object_ref(settings_);
  activity();
}

CaretRest::~CaretRest() {
  if (timer_ != 0) g_source_remove(timer_);
  restore();
  g_object_unref(settings_);
}

void CaretRest::watch(GtkWidget* window, GtkWidget* view) {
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
  restore();
  count();
}

// The time-out from now.
void CaretRest::count() {
  gint timeout_s = 10;
  g_object_get(settings_, kBlinkTimeout, &timeout_s, nullptr);
  timer_ = g_timeout_add_seconds(
      static_cast<guint>(std::max(timeout_s, 1)),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CaretRest*>(data);
        self->timer_ = 0;
        self->step();
        return G_SOURCE_REMOVE;
      },
      this);
}

// The person's own values again, from the desktop or their settings file.
void CaretRest::restore() {
  if (stage_ == Stage::Counting) return;
  stage_ = Stage::Counting;
  gtk_settings_reset_property(settings_, kBlinkTime);
  gtk_settings_reset_property(settings_, kBlink);
}

void CaretRest::schedule(guint delay_ms) {
  timer_ = g_timeout_add(
      delay_ms,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<CaretRest*>(data);
        self->timer_ = 0;
        self->step();
        return G_SOURCE_REMOVE;
      },
      this);
}

void CaretRest::step() {
  switch (stage_) {
    case Stage::Counting: {
      gboolean blink = TRUE;
      gint blink_ms = 1200;
      g_object_get(settings_, kBlink, &blink, kBlinkTime, &blink_ms, nullptr);
      stage_ = Stage::Shown;
      if (blink) g_object_set(settings_, kBlink, FALSE, nullptr);
      // The caret's next tick comes within half a blink; a whole one leaves room to spare.
      schedule(static_cast<guint>(std::clamp(blink_ms, 100, 10'000)) + kSettleMs);
      return;
    }
    case Stage::Shown:
      // Held until the next input: every frame the page draws meanwhile looks at the caret,
      // and would set it blinking again at a shorter blink.
      stage_ = Stage::Rested;
      g_object_set(settings_, kBlink, TRUE, kBlinkTime, kRestingBlinkMs, nullptr);
      return;
    case Stage::Rested:
      return;
  }
}

}  // namespace quorvane::desk
