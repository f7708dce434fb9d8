/*
 * Watches a window's show and move events and its screen's free area, and runs fit() on each
 * change. fit() works out the free height, has neededWithin() shrink scroll areas, then sets the
 * height limits and corrects the position. Each run starts from the remembered original limits, so
 * repeated fits do not add up.
 */
#include "browser/screen_fit.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLayout>
#include <QScreen>
#include <QWidget>
#include <QWindow>

ScreenFit::ScreenFit(QWidget* window)
    : QObject(window), window_(window), ownMinimum_(window->minimumHeight()), ownMaximum_(window->maximumHeight()) {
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
  // Returning on an unchanged screen keeps repeated show events from connecting the geometry
  // signal twice.
  if (screen_ == handle->screen()) return;
  if (screen_) disconnect(screen_, nullptr, this, nullptr);
  screen_ = handle->screen();
  if (screen_) connect(screen_, &QScreen::availableGeometryChanged, this, &ScreenFit::fit);
}

int ScreenFit::neededWithin(int free) {
  QLayout* layout = window_->layout();
  if (!layout) return 0;
  // Own minimums come back first, so the deficit is measured afresh and areas grow again when
  // there is room.
  for (auto it = scrollMinimum_.cbegin(); it != scrollMinimum_.cend(); ++it) it.key()->setMinimumHeight(it.value());
  layout->activate();
  int deficit = layout->minimumSize().height() - free;
  if (deficit <= 0) return layout->minimumSize().height();
  for (QAbstractScrollArea* area : window_->findChildren<QAbstractScrollArea*>()) {
    if (deficit <= 0) break;
    if (!area->isVisibleTo(window_) || area->minimumHeight() <= 0) continue;
    if (!scrollMinimum_.contains(area)) {
      scrollMinimum_.insert(area, area->minimumHeight());
      // Drops the entry with its area; the loop above would otherwise use a deleted widget.
      connect(area, &QObject::destroyed, this, [this, area] { scrollMinimum_.remove(area); });
    }
    // With 700 needed and 600 free, an area with a minimum of 80 gives 80 and the next gives 20.
    // If the areas cannot cover it, the result stays above free.
    const int give = qMin(deficit, area->minimumHeight());
    area->setMinimumHeight(area->minimumHeight() - give);
    deficit -= give;
  }
  layout->activate();
  return layout->minimumSize().height();
}

void ScreenFit::fit() {
  QScreen* screen = window_->screen();
  if (!screen || !window_->isVisible()) return;
  const QRect area = screen->availableGeometry();
  // The frame is known once the window manager framed the window (0 before, and without one).
  const int free = area.height() - (window_->frameGeometry().height() - window_->height());
  const int needed = neededWithin(free);
  // An own minimum of 600 with 500 free becomes 500, or 550 if the layout needs 550.
  window_->setMinimumHeight(qMax(qMin(ownMinimum_, free), needed));
  window_->setMaximumHeight(qMax(qMin(ownMaximum_, free), needed));

  const QRect outer = window_->frameGeometry();
  QPoint place = outer.topLeft();
  // QRect's bottom is top + height - 1, hence the + 1. The top is checked afterwards, so a window
  // too tall for the area keeps its upper edge visible.
  if (outer.bottom() > area.bottom()) place.setY(area.bottom() - outer.height() + 1);
  if (place.y() < area.top()) place.setY(area.top());
  if (outer.right() > area.right()) place.setX(area.right() - outer.width() + 1);
  if (place.x() < area.left()) place.setX(area.left());
  if (place != outer.topLeft()) window_->move(place);
}
