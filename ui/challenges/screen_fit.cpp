/*
 * Keeps a window inside the free area of its screen by reacting to its show and move events. On
 * show, followScreen() ties the fit to the screen in use, so that a change of its free area runs
 * fit() again. A move made by fit() raises another move event, which ends once the position is
 * right.
 */
#include "ui/challenges/screen_fit.h"

#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

ScreenFit::ScreenFit(QWidget* window) : QObject(window), window_(window), own_(window->size()) {
  window_->installEventFilter(this);
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
      case QEvent::Show:
        followScreen();
        fit();
        break;
      case QEvent::Move:  // also where the window manager put the framed window
        fit();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void ScreenFit::followScreen() {
  QWindow* handle = window_->windowHandle();
  if (!handle) return;
  connect(handle, &QWindow::screenChanged, this, [this] { followScreen(); fit(); }, Qt::UniqueConnection);
  if (screen_ == handle->screen()) return;
  // Without this, changes on the screen the window has left would still run fit().
  if (screen_) disconnect(screen_, nullptr, this, nullptr);
  screen_ = handle->screen();
  if (screen_) connect(screen_, &QScreen::availableGeometryChanged, this, &ScreenFit::fit);
}

void ScreenFit::fit() {
  QScreen* screen = window_->screen();
  if (!screen || !window_->isVisible()) return;
  const QRect free = screen->availableGeometry();
  // The frame is known once the window manager framed the window (0 before, and without one).
  const int frame = window_->frameGeometry().height() - window_->height();
  const int needed = window_->layout() ? window_->layout()->minimumSize().height() : 0;
  // With an own height of 700, 600 free and a frame of 30, the window gets 570; a layout that
  // needs 590 overrides that.
  const int height = qMax(qMin(own_.height(), free.height() - frame), needed);
  if (window_->height() != height) window_->setFixedSize(own_.width(), height);

  const QRect outer = window_->frameGeometry();
  QPoint place = outer.topLeft();
  if (outer.bottom() > free.bottom()) place.setY(free.bottom() - outer.height() + 1);
  // Top and left are corrected last, so a window too large for the free area keeps its upper left
  // corner in view.
  if (place.y() < free.top()) place.setY(free.top());
  if (outer.right() > free.right()) place.setX(free.right() - outer.width() + 1);
  if (place.x() < free.left()) place.setX(free.left());
  if (place != outer.topLeft()) window_->move(place);
}
