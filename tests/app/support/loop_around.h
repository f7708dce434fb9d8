// Runs the application's event loop around an action that may leave it, for the tests of how the
// program ends: the loop's result tells whether the action left it.
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

namespace looptest {

// Runs the event loop with the action as its first event until something leaves the loop (the
// code given to exit), or until `handled` holds with the loop still running (99). `handled` is
// asked by a timer; the loop is left with 99 only at the timer's next beat after it held, which
// comes in a later pass of the loop: a handler that left the loop in the pass where it came to
// hold has ended the loop by then, and its code stands. 98: neither within a bound far beyond
// the normal case (a minute).
inline int RunLoopAround(const std::function<void()>& action, const std::function<bool()>& handled) {
  QTimer::singleShot(0, action);
  QTimer look;
  bool held = false;
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (held) QCoreApplication::exit(99);
    held = held || handled();
  });
  look.start(10);
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(98); });
  bound.start(60000);
  return QApplication::exec();
}

}  // namespace looptest
