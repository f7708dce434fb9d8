// The program of an end-to-end test: it drives the program's windows on the same X display, and
// QtTest's limit of one test function (five minutes by default) becomes the test's own, since a
// journey or a table of rows takes longer than that on a loaded machine.
#pragma once

#include <QByteArray>
#include <QGuiApplication>
#include <QtTest>

#define E2E_TEST_MAIN(TestClass, functionTimeoutMs)                                    \
  int main(int argc, char** argv) {                                                    \
    qputenv("QT_QPA_PLATFORM", "xcb");                                                 \
    qputenv("QTEST_FUNCTION_TIMEOUT", QByteArray::number(qint64(functionTimeoutMs)));  \
    QGuiApplication app(argc, argv);                                                   \
    TestClass test;                                                                    \
    return QTest::qExec(&test, argc, argv);                                            \
  }

// A journey, or a table of journeys, in one test function.
#define E2E_JOURNEY_MAIN(TestClass) E2E_TEST_MAIN(TestClass, 900000)
