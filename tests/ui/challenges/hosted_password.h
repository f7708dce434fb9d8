// A password screen in the challenge host, filled in the main window's order: the host's mode
// and information text first, then the record.
#pragma once

#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/password_frame.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <vector>

struct HostedPassword {
  ChlngHandlerFrame host;
  PasswordFrame frame;
  QORAAuthResponse_s record;

  HostedPassword() {
    host.resize(635, 455);
    host.addChallengeFrame(&frame);
  }
  // mode: the host's mode, the challenge type unless given.
  void fill(int type, int opMode, std::vector<QORAChallengeInfo_s> info = {}, int attempts = 3, int mode = -1) {
    record = QORAAuthResponse_s();
    record.challengeType = AppTypes::Challenge(type);
    record.opMode = opMode;
    record.attemptsLeft = attempts;
    record.challengeResponse.challengeInfo = std::move(info);
    host.SetMode(mode < 0 ? type : mode);
    host.SetAdditionalInfo(&record);
    frame.SetQoraChallenge(nullptr, &record);
  }
  // Shown as the active window, so that focus and keys behave as on a desktop.
  void showActive() {
    host.show();
    QApplication::setActiveWindow(&host);
    QVERIFY(QTest::qWaitForWindowActive(&host));
  }
  template <class T>
  T* child(const char* name) {
    return frame.findChild<T*>(name);
  }
  bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(&host); }
  QLabel* headerLabel() { return host.findChild<QLabel*>("lblHeader"); }
  QString header() { return headerLabel()->text(); }
};
