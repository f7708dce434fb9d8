// A message box that closes itself after a number of ticks: the start message of the
// application ("Initializing Application..."). One tick lasts the setting
// "app_start_box_tick_ms" (one second unless a test shortens it).
#pragma once

#include <QMessageBox>

class MacMessageBox : public QMessageBox {
 public:
  explicit MacMessageBox(QWidget* parent);

  int mnTimeout = 0;         // ticks after which the box closes itself
  bool mbAutoClose = false;  // whether it closes itself at all
  int mnCurrentTime = 0;     // ticks counted since the box was last shown

 protected:
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  int timerId_ = 0;
};
