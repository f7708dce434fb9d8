// The main of the services tests: GoogleTest under a Qt application object, for the queued
// signals, the settings and the processes the services use.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
