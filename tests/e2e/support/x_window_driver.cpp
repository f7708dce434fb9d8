/*
 * Finds the windows of one process, sends them input and watches their pictures, with xdotool run
 * as a child process for lookups and input, and Qt's screen grab for the pictures. Nothing about
 * the windows is cached: calls on the main window look it up again through windows(), so an id of
 * 0 means that none is visible at that moment. Input goes through focus() first, then to the
 * pointer or the keys. The waits rest on Difference() between two grabs, with waitSettled() as the
 * loop behind settle(), settlePastBusyView() and clickToView().
 */
#include "tests/e2e/support/x_window_driver.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include "tests/e2e/support/x_close_request.h"

#include <algorithm>

namespace e2e {

// Blocks until xdotool ends or the time is up; *ok becomes true only for a normal exit with status
// 0 in time. After a kill, the second wait lets the process end before its output is read.
QString Xdotool(const QStringList& args, int timeoutMs, bool* ok) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  const bool done = p.waitForFinished(timeoutMs);
  if (!done) {
    p.kill();
    p.waitForFinished(2000);
  }
  if (ok) *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  return QString::fromUtf8(p.readAllStandardOutput());
}

QList<XWindow> XWindowDriver::windows() const {
  QList<XWindow> out;
  const QStringList ids = Xdotool({"search", "--onlyvisible", "--pid", QString::number(pid_)})
                              .split('\n', Qt::SkipEmptyParts);
  for (const QString& id : ids) {
    XWindow w;
    w.id = id.trimmed().toULong();
    // toULong gives 0 for anything that is not a number, and 0 stands for "no window" throughout.
    if (!w.id) continue;
    w.name = Xdotool({"getwindowname", id.trimmed()}).trimmed();
    // "Window N\n  Position: x,y (screen: 0)\n  Geometry: WxH"
    const QString geometry = Xdotool({"getwindowgeometry", id.trimmed()});
    const int at = geometry.indexOf(QLatin1String("Geometry:"));
    // A window can vanish between the search and this query. Its size then stays 0x0 and the size
    // test below drops it.
    if (at >= 0) {
      // The 9 skips "Geometry:" itself: "Geometry: 800x600" leaves "800x600", which splits into
      // 800 and 600.
      const QStringList wh = geometry.mid(at + 9).trimmed().split('x');
      if (wh.size() == 2) {
        w.width = wh[0].toInt();
        w.height = wh[1].trimmed().toInt();
      }
    }
    // Qt keeps 1x1 helper windows; a person sees only real ones.
    if (w.width > 1 && w.height > 1) out << w;
  }
  // Callers rely on this order by area: mainWindow() and screenshot() take the first window as the
  // largest, keyToBox() the last as the smallest.
  std::sort(out.begin(), out.end(),
            [](const XWindow& a, const XWindow& b) { return a.width * a.height > b.width * b.height; });
  return out;
}

XWindow XWindowDriver::mainWindow() const {
  const QList<XWindow> all = windows();
  for (const XWindow& w : all) {
    if (pinned_ && w.id == pinned_) return w;
  }
  return all.isEmpty() ? XWindow() : all.first();
}

XWindow XWindowDriver::windowTitled(const QString& text) const {
  for (const XWindow& w : windows()) {
    if (w.name.contains(text)) return w;
  }
  return XWindow();
}

namespace {

// Moves the pointer onto a point of a window, then runs the xdotool commands `then` there (none:
// it rests). "mousemove --sync" waits for the pointer to move: one already at the point (a second
// click on the same button) would wait for ever, so the pointer first leaves it.
bool MoveOnto(unsigned long id, int x, int y, const QStringList& then) {
  Xdotool({"mousemove", "--window", QString::number(id), QString::number(x + 1), QString::number(y + 1)});
  bool ok = false;
  // One xdotool run does both the move and `then`, so a click is sent only once the pointer has
  // arrived.
  Xdotool(QStringList{"mousemove", "--window", QString::number(id), "--sync", QString::number(x), QString::number(y)} +
              then,
          10000, &ok);
  return ok;
}

}  // namespace

bool XWindowDriver::clickIn(unsigned long id, int x, int y) {
  // The test for 0 has to come before focus(), which would take 0 as the main window while the
  // click still went to window 0.
  if (!id || !focus(id)) return false;
  return MoveOnto(id, x, y, {"click", "1"});
}

bool XWindowDriver::keyIn(unsigned long id, const QString& keys) {
  if (!id || !focus(id)) return false;
  bool ok = false;
  Xdotool({"key", "--delay", "20", keys}, 10000, &ok);
  return ok;
}

bool XWindowDriver::raise(unsigned long id) {
  bool ok = false;
  Xdotool({"windowraise", QString::number(id)}, 5000, &ok);
  return ok;
}

// True says that the request reached the X server, not that the window closed.
bool XWindowDriver::requestClose(unsigned long id) const { return XCloseRequest(nullptr, id); }

bool XWindowDriver::waitForWindow(int timeoutMs, XWindow* window) {
  QElapsedTimer timer;
  timer.start();
  // The time is checked between looks only, and each look runs several xdotool processes, so the
  // wait can last somewhat longer than timeoutMs.
  while (timer.elapsed() < timeoutMs) {
    const XWindow w = mainWindow();
    if (w.id) {
      if (window) *window = w;
      return true;
    }
    QThread::msleep(50);
  }
  return false;
}

bool XWindowDriver::focus(unsigned long id) const {
  if (!id) id = mainWindow().id;
  if (!id) return false;
  bool ok = false;
  Xdotool({"windowfocus", "--sync", QString::number(id)}, 5000, &ok);
  return ok;
}

bool XWindowDriver::keyToBox(const QString& keys) {
  const QList<XWindow> all = windows();
  // With a single window there is no box, and the keys would go to the main window instead.
  if (all.size() < 2 || !focus(all.last().id)) return false;
  bool ok = false;
  Xdotool({"key", "--delay", "20", keys}, 10000, &ok);
  return ok;
}

bool XWindowDriver::type(const QString& text) {
  if (!focus()) return false;
  bool ok = false;
  // "--" ends the options, so text that starts with a dash is typed and not parsed.
  Xdotool({"type", "--delay", "2", "--", text}, 20000, &ok);
  return ok;
}

bool XWindowDriver::key(const QString& keys) {
  if (!focus()) return false;
  bool ok = false;
  Xdotool({"key", "--delay", "20", keys}, 10000, &ok);
  return ok;
}

bool XWindowDriver::click(int x, int y) { return clickIn(mainWindow().id, x, y); }

bool XWindowDriver::hover(int x, int y) {
  const unsigned long id = mainWindow().id;
  return id && MoveOnto(id, x, y, {});
}

namespace {

QImage GrabWindow(unsigned long id) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen || !id) return QImage();
  return screen->grabWindow(static_cast<WId>(id)).toImage();
}

// The share of pixels that differ between two pictures (1 when their sizes differ).
double Difference(const QImage& a, const QImage& b) {
  // A missing picture or a resized window counts as a complete change.
  if (a.isNull() || b.isNull() || a.size() != b.size()) return 1.0;
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  qint64 differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) differing += p[col] != q[col];
  }
  return static_cast<double>(differing) / (static_cast<double>(x.width()) * x.height());
}

// A screen has changed when more than this share of its pixels did (a blinking caret does not
// count); it keeps still while less than kStill changes (a caret, never a busy spinner).
constexpr double kChanged = 0.003;
// In a window of 1000x800, 800,000 pixels, a change needs more than 2,400 differing pixels, and up
// to 320 still pass as stillness.
constexpr double kStill = 0.0004;

}  // namespace

QImage XWindowDriver::grab() const { return GrabWindow(mainWindow().id); }

bool XWindowDriver::clickToView(int x, int y, int timeoutMs, QImage* after, int stillMs) {
  QElapsedTimer timer;
  timer.start();
  if (!hover(x, y)) return false;
  // Taken with the pointer already resting on the button, so the hover highlight is part of the
  // picture before. This wait counts against timeoutMs too.
  const QImage before = settle(3000, stillMs);
  if (!click(x, y)) return false;
  QImage shown;
  // A press caught in a picture settles back to the picture before: that is no view yet.
  while (timer.elapsed() < timeoutMs) {
    // Each round gets only the time that remains, so repeated press pictures cannot extend the
    // whole wait.
    if (!waitSettled(before, static_cast<int>(timeoutMs - timer.elapsed()), &shown, nullptr, nullptr, stillMs)) break;
    if (Difference(shown, before) > kChanged) {
      if (after) *after = shown;
      return true;
    }
  }
  if (after) *after = shown.isNull() ? grab() : shown;
  return false;
}

QImage XWindowDriver::grabWindow(unsigned long id) const { return GrabWindow(id); }

bool XWindowDriver::waitSettled(const QImage& before, int timeoutMs, QImage* after, qint64* settledAt,
                                const QElapsedTimer* clock, int stillMs) const {
  QElapsedTimer timer;
  timer.start();
  // Looked up once: the wait stays with this window even if a larger one opens, and no xdotool run
  // slows the polling.
  const unsigned long id = mainWindow().id;
  QImage last;
  qint64 lastChangeAt = -1;       // on timer
  qint64 lastChangeClock = -1;    // on the caller's clock
  bool changed = false;
  while (timer.elapsed() < timeoutMs) {
    // Both clocks are read before the grab, so the time reported is never later than the picture
    // it belongs to.
    const qint64 now = timer.elapsed();
    const qint64 nowClock = clock ? clock->elapsed() : now;
    const QImage image = GrabWindow(id);
    if (!image.isNull()) {
      if (!changed && Difference(image, before) > kChanged) changed = true;
      if (changed) {
        // `last` is null at first, which differs from any picture and so starts the still period.
        // Later grabs are compared with the last kept picture, not the previous grab, so slow
        // changes add up until they count. With stillMs 300 and a last change at 400 ms, the wait
        // ends at about 700 and reports 400.
        if (Difference(image, last) > kStill) {
          last = image;
          lastChangeAt = now;
          lastChangeClock = nowClock;
        } else if (now - lastChangeAt >= stillMs) {
          if (after) *after = last;
          if (settledAt) *settledAt = lastChangeClock;
          return true;
        }
      }
    }
    QThread::msleep(15);
  }
  // On time-out the caller still gets a picture, such as for a failure message.
  if (after) *after = last.isNull() ? grab() : last;
  return false;
}

bool XWindowDriver::waitChanged(const QImage& before, int timeoutMs) const {
  QElapsedTimer timer;
  timer.start();
  const unsigned long id = mainWindow().id;
  while (timer.elapsed() < timeoutMs) {
    if (Difference(GrabWindow(id), before) > kChanged) return true;
    QThread::msleep(15);
  }
  return false;
}

QImage XWindowDriver::settle(int timeoutMs, int stillMs) const {
  QImage out;
  // A null "before" differs from any picture, so this only waits for stillness.
  waitSettled(QImage(), timeoutMs, &out, nullptr, nullptr, stillMs);
  return out;
}

QImage XWindowDriver::settlePastBusyView(int timeoutMs, int changeMs, int stillMs) const {
  const QImage first = settle(timeoutMs, stillMs);
  QImage next;
  // The change and the stillness after it must both fit into changeMs; otherwise the first picture
  // is returned.
  return waitSettled(first, changeMs, &next, nullptr, nullptr, stillMs) ? next : first;
}

bool XWindowDriver::screenshot(const QString& dir, const QString& name) const {
  QDir().mkpath(dir);
  const QList<XWindow> all = windows();
  if (all.isEmpty()) return false;
  // Only this picture decides the result; those of the other windows are saved as extras, numbered
  // from 1 in order of size.
  bool ok = GrabWindow(all.first().id).save(dir + "/" + name + ".png");
  for (int i = 1; i < all.size(); ++i) {
    GrabWindow(all[i].id).save(dir + "/" + name + "-" + QString::number(i) + ".png");
  }
  return ok;
}

}  // namespace e2e
