// The caret of the page's text fields at rest: after the desktop's blink time-out without a key
// or a click, the caret stops blinking and stays shown, as in every GTK text field, so an open
// note that nobody touches costs no drawing.
//
// WebKit takes its caret's blink from GtkSettings but knows no time-out. Turning blinking off
// does not rest it either: a caret whose blinking is off is then checked on every frame. What
// does rest it is a blink so slow that the next one is days away, given while the caret shows.
// So at the time-out the settings go through two steps:
//   1. blinking off: at its next tick the caret is shown (and checked every frame);
//   2. blinking on, at the slowest blink: the next frame leaves it shown, with no tick due for
//      days; a caret the page moves meanwhile (a note changed on disk) starts shown and stays.
// The next key or click brings the person's own settings back before it reaches the page, and
// the caret it moves blinks again as theirs does. A person who turned blinking off keeps it off
// throughout. GTK's own fields in the program's dialogs rest likewise meanwhile.
#pragma once

#include <gtk/gtk.h>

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

  // Watches `window`'s keys and focus and `view`'s clicks and touches. (Input a WebDriver
  // session injects reaches the page without passing these signals.)
  void watch(GtkWidget* window, GtkWidget* view);

  // The slowest blink GTK and WebKit both take without overflowing, in milliseconds.
  static constexpr int kRestingBlinkMs = G_MAXINT / 4;

 private:
  enum class Stage { Counting, Shown, Rested };
  void restore();
  void count();
  void schedule(guint delay_ms);
  void step();

  GtkSettings* settings_;
  Stage stage_ = Stage::Counting;
  guint timer_ = 0;
};

}  // namespace quorvane::desk
