#include "app/mac_message_box.h"

#include "appcore/app_settings.h"

#include <QTimerEvent>

MacMessageBox::MacMessageBox(QWidget* parent) : QMessageBox(parent) {}

void MacMessageBox::showEvent(QShowEvent* event) {
  // The base lays the box out for its text and buttons; without it the box keeps a stale size.
  QMessageBox::showEvent(event);
  mnCurrentTime = 0;
  // One timer at a time: showing the box again starts counting afresh.
  if (timerId_) killTimer(timerId_);
  timerId_ = 0;
  if (mbAutoClose) timerId_ = startTimer(int(AppSettings::Integer("app_start_box_tick_ms")), Qt::CoarseTimer);
}

void MacMessageBox::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timerId_) {
    QMessageBox::timerEvent(event);
    return;
  }
  ++mnCurrentTime;
  if (mnCurrentTime >= mnTimeout) {
    killTimer(timerId_);
    timerId_ = 0;
    done(0);
  }
}
