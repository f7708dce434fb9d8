// Waiting for a condition instead of sleeping: the GUI thread's events go on meanwhile.
#pragma once

#include "support/wait_scale.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

// Processes events until the condition holds (false when it did not within the time; the bound
// grows in a sanitizer build, see support/wait_scale.h).
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > ScaledWaitMs(timeoutMs)) return condition();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::usleep(200);
  }
  return true;
}
