// A challenge screen in the challenge host, filled in the main window's order: the host's mode
// and information text first, then the record (or the older path's challenge).
#pragma once

#include "ui/challenges/chlng_handler_frame.h"
#include "ui/challenges/custom_line_edit.h"

#include <QApplication>
#include <QLabel>
#include <QtTest>

#include <vector>

using Info = std::vector<QORAChallengeInfo_s>;

template <class Frame>
struct Hosted {
  ChlngHandlerFrame host;
  Frame frame;
  QORAAuthResponse_s record;
  QORAChallenge_s challenge;

  Hosted() {
    host.resize(720, 560);
    host.addChallengeFrame(&frame);
  }
  // The current path: a record of that challenge type.
  void fill(int type, Info info = {}, int attempts = 3, int opMode = 0) {
    record = QORAAuthResponse_s();
    record.challengeType = AppTypes::Challenge(type);
    record.opMode = opMode;
    record.attemptsLeft = attempts;
    record.challengeResponse.challengeInfo = std::move(info);
    host.SetMode(type);
    host.SetAdditionalInfo(&record);
    frame.SetQoraChallenge(nullptr, &record);
  }
  // The older path: a challenge of a challenge list.
  void fillOlder(QORAChallenge_s older) {
    challenge = std::move(older);
    frame.SetQoraChallenge(&challenge, nullptr);
  }
  void showActive() {
    host.show();
    QApplication::setActiveWindow(&host);
    QVERIFY(QTest::qWaitForWindowActive(&host));
  }
  template <class T>
  T* child(const char* name) {
    T* found = frame.template findChild<T*>(name);
    if (!found) qFatal("no child %s", name);
    return found;
  }
  CustomLineEdit* field(const char* name) { return child<CustomLineEdit>(name); }
  bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(&host); }
  QString header() { return host.findChild<QLabel*>("lblHeader")->text(); }
};

inline Info info(std::initializer_list<std::pair<const char*, const char*>> pairs) {
  Info out;
  for (const auto& p : pairs) out.push_back({p.first, p.second});
  return out;
}
