// Drives another process's window from outside, as a person at the X display does: keystrokes
// and clicks through xdotool (real X input events, so the program cannot tell them from a
// user's), pictures of its top-level windows grabbed from the X server, and waits for the
// window to change and settle instead of sleeps. The program turns accessibility off for its
// own process, so the picture of the window is what the driver can see of it; pictures are
// used to know when a screen has settled, never to assert on pixels.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace e2e {

// A top-level window of the driven process.
struct XWindow {
  unsigned long id = 0;
  QString name;  // its title
  int width = 0;
  int height = 0;
};

class XWindowDriver {
 public:
  explicit XWindowDriver(pid_t pid) : pid_(pid) {}

  // The visible top-level windows of the process, largest first.
  QList<XWindow> windows() const;
  // Waits until the process shows a window; the main (largest) one.
  bool waitForWindow(int timeoutMs, XWindow* window = nullptr);
  // The main window (0 id when none is visible): the one pinned with pinMainWindow while it is
  // visible, else the largest.
  XWindow mainWindow() const;
  // Keeps treating this window as the main one when the program opens larger windows of its own
  // (the browser, the download list); 0 returns to the largest.
  void pinMainWindow(unsigned long id) { pinned_ = id; }
  // The first visible window of the process whose title contains the text (0 id when none).
  XWindow windowTitled(const QString& text) const;
  // A left click at a point of the given window (window coordinates).
  bool clickIn(unsigned long id, int x, int y);
  // Keys to the given window (the X input focus is put there first).
  bool keyIn(unsigned long id, const QString& keys);
  // Puts the window on top of the process's others (as a click on its title would).
  bool raise(unsigned long id);
  // The picture of the given window.
  QImage grabWindow(unsigned long id) const;
  // Asks the window to close as a window manager does (WM_DELETE_WINDOW); the program decides.
  bool requestClose(unsigned long id) const;

  // Keyboard input goes to the main window (the X input focus is put there first).
  bool type(const QString& text);
  // xdotool key names: "Return", "Tab", "shift+Tab", "Down", "ctrl+a", "BackSpace".
  bool key(const QString& keys);
  // Keys to the process's smallest window on top of the main one (a message box).
  bool keyToBox(const QString& keys);
  // A left click at a point of the main window (window coordinates).
  bool click(int x, int y);
  // The pointer comes to rest on a point of the main window, as a person's does before a click.
  bool hover(int x, int y);
  // A click that opens another view. The button's look under the pointer (a hover highlight, the
  // press) changes the picture at once, long before the view comes on a loaded machine; so the
  // pointer rests on the point first, that picture is the one before, and the view counts as
  // there once the window differs from it and keeps still for stillMs. False on time-out.
  bool clickToView(int x, int y, int timeoutMs, QImage* after = nullptr, int stillMs = 300);

  // The main window's picture (null when it has none).
  QImage grab() const;
  // Waits until the main window's picture differs from `before` and then keeps still for
  // `stillMs` (a caret blinks slower than that). The settled picture goes to *after; *settledAt
  // (optional) gets the time, on `clock`, of the first picture equal to it. False on time-out.
  bool waitSettled(const QImage& before, int timeoutMs, QImage* after, qint64* settledAt = nullptr,
                   const QElapsedTimer* clock = nullptr, int stillMs = 300) const;
  // Waits until the main window's picture differs from `before` (for a screen that never keeps
  // still, such as a countdown).
  bool waitChanged(const QImage& before, int timeoutMs) const;
  // Waits until the main window's picture keeps still for stillMs, whatever it was.
  QImage settle(int timeoutMs, int stillMs = 300) const;
  // Waits for the screen after a busy view: the busy sign changes too few pixels to count, so a
  // busy view that lasts (the start view while the session's answer is read on a loaded machine)
  // keeps still like the screen after it. The window keeps still for stillMs; then, should it
  // change within changeMs, it keeps still once more. The last picture.
  QImage settlePastBusyView(int timeoutMs, int changeMs, int stillMs) const;

  // Saves the main window's picture as dir/name.png (and any other window of the process, such as
  // a message box, as dir/name-N.png).
  bool screenshot(const QString& dir, const QString& name) const;

 private:
  bool focus(unsigned long id = 0) const;
  pid_t pid_;
  unsigned long pinned_ = 0;
};

// Runs xdotool with these arguments; its standard output (empty on failure).
QString Xdotool(const QStringList& args, int timeoutMs = 10000, bool* ok = nullptr);

}  // namespace e2e
