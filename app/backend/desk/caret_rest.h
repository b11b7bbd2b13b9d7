// The caret the page draws for itself at rest: after the desktop's blink time-out without a key
// or a click, WebKit's own caret under it stops blinking, so an open note that nobody touches
// costs no drawing.
//
// The editor draws its own caret (and rests it after a while, as GTK's text fields do) over an
// invisible WebKit caret; WebKit still blinks that one, and each blink draws a frame. WebKit
// takes the blink from GtkSettings but knows no time-out, and turning blinking off does not rest
// it either (a caret whose blinking is off is then looked at on every frame). What rests it is a
// blink so slow that the next one is days away: every frame drawn meanwhile leaves it as it is.
// That leaves WebKit's caret shown or hidden, whichever it was, so it is done only while the
// caret in use is one the page draws itself (WebKit's is transparent there); a native field's
// caret blinks on as the person's settings say. The next key or click brings the person's own
// settings back before it reaches the page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace quorvane::desk {

class CaretRest {
 public:
  // Follows `settings` (GTK's default settings in the program); starts counting at once.
  explicit CaretRest(GtkSettings* settings);
  ~CaretRest();
  CaretRest(const CaretRest&) = delete;
  CaretRest& operator=(const CaretRest&) = delete;

  // A key, a click or the window's focus: the person's settings are back at once (before the
  // event reaches the page) and the time-out counts again.
  void activity();

  // Watches `window`'s keys and focus and `view`'s clicks and touches, and asks `view`'s page
  // which caret is in use. (Input a WebDriver session injects reaches the page without passing
  // these signals.)
  void watch(GtkWidget* window, WebKitWebView* view);

  // The slowest blink GTK and WebKit both take without overflowing, in milliseconds.
  static constexpr int kRestingBlinkMs = G_MAXINT / 4;

 private:
  enum class Stage { Counting, Asking, Rested };
  void restore();
  void count();
  void ask();
  void answered(bool own_caret);
  static gboolean on_timeout(gpointer data);

  GtkSettings* settings_;
  WebKitWebView* view_ = nullptr;
  Stage stage_ = Stage::Counting;
  guint timer_ = 0;
  // Ends the question in flight when an input or the end comes first.
  GCancellable* asking_ = nullptr;
};

}  // namespace quorvane::desk
