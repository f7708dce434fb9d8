// One login through the real program's window, typed as a user types it (xdotool), and the
// window's part of its time: from the Return that sends the login id to the first picture of the
// password screen, plus from the Return that sends the password to the first picture of the
// dashboard (what the driver spends typing in between is not the window's). Each phase keeps a
// timeline of what happened in it: the requests the gateway received and the program's own log
// lines, as offsets from its Return.
#pragma once

#include "tests/app/support/test_gateway_process.h"
#include "tests/e2e/support/client_under_test.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace bench {

class WindowLogin {
 public:
  // Made before the program starts: its session is the first one after this.
  WindowLogin(TestGatewayProcess& gw, e2e::ClientUnderTest& client);

  // Waits for the program's window and its login-id screen.
  bool waitLoginId();
  // One login; its window time in seconds (< 0: it failed).
  double logIn(const QString& user, const QString& password);

  // "login id" and "password" phases of the last login: one line each.
  QStringList timeline() const { return timeline_; }
  // Why the last step failed.
  QString failure() const { return failure_; }
  // The dashboard's picture as the login left it.
  QImage screen() const { return screen_; }

 private:
  struct Phase {
    qint64 returnAtMs = 0;  // wall clock (ms since the epoch) of the Return
    qint64 shownAtMs = 0;   // of the first picture of the next screen
    int since = 0;          // the gateway's first request index of the phase
  };
  int next();
  bool waitAnswered(const QString& path, int since);
  // Types the text and sends it with Return; the phase's clock runs from the Return to the first
  // picture of the next screen, which the gateway's answer to `path` brings.
  bool submit(const QString& text, const QString& path, Phase& phase, qint64* windowMs);
  QString describe(const char* name, const Phase& phase);
  bool fail(const QString& why);

  TestGatewayProcess& gw_;
  e2e::ClientUnderTest& client_;
  QImage screen_;
  int since_ = 0;
  QStringList timeline_;
  QString failure_;
};

}  // namespace bench
