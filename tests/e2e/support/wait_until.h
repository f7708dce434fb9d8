// The one wait of the end-to-end tests: a condition polled until it holds or the time is up.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace e2e {

// A message box comes and goes within a second: the waits for one look more often.
constexpr int kBoxPollMs = 50;

// Polls the condition (every pollMs, the test's events handled) until it holds or the time is up.
template <class Condition>
bool WaitUntil(Condition condition, int timeoutMs, int pollMs = 200) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents();
    QThread::msleep(pollMs);
  }
  return true;
}

}  // namespace e2e
