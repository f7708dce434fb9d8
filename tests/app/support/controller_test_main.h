// A QtTest main whose application object is the application controller (it is the program's
// QApplication, and a process has only one).
#pragma once

#include "app/app_controller.h"

#include <QtTest>

inline AppController* TheController() {
  return static_cast<AppController*>(QCoreApplication::instance());
}

#define QORA_CONTROLLER_TEST_MAIN(TestObject)  \
  int main(int argc, char** argv) {            \
    AppController app(argc, argv);             \
    app.setAttribute(Qt::AA_Use96Dpi, true);   \
    TestObject test;                           \
    QTEST_SET_MAIN_SOURCE_PATH                 \
    return QTest::qExec(&test, argc, argv);    \
  }
