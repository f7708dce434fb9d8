// What the challenge-screen tests share: the application's resources and names, a fresh state
// store per case, shortened toast times, a driver that answers a modal dialog from inside its
// loop, and the screenshot folder.
#pragma once

#include "appcore/app_settings.h"
#include "appcore/app_state_mgr.h"
#include "appcore/resource.h"
#include "appcore/sdk_result_records.h"
#include "tests/support/screenshot_folder.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

Q_DECLARE_METATYPE(QORAAuthResponse*)
Q_DECLARE_METATYPE(std::vector<QORAChallengeInfo_s>)

namespace uitest {

// Registers the compiled resources and gives the store the names the dialogs show.
inline void InitApplication() {
  Resource::GetInstance();
  qRegisterMetaType<QORAAuthResponse*>();
  qRegisterMetaType<std::vector<QORAChallengeInfo_s>>();
  AppStateMgr::SetAppName(QStringLiteral("Trevana"));
  AppStateMgr::SetAppVersion(QStringLiteral("25.10.03"));
  AppStateMgr::SetSdkVersion(QStringLiteral("4.2.1"));
}

// A fresh store for one case (the reset keeps the application's names).
inline void ResetStore() {
  AppStateMgr::ResetAppState();
  AppStateMgr::SetAppState(APP_STATE_CHALLENGE);
  AppStateMgr::SetIsADUser(false);
  AppStateMgr::SetForgotPswdLinkVisible(true);
  AppStateMgr::SetVirtualKeyboard(true);
}

// Replaces settings for the test program's lifetime through the override file.
class SettingsOverride {
 public:
  explicit SettingsOverride(const QByteArray& json) {
    file_.open();
    file_.write(json);
    file_.flush();
    qputenv("CORE_SETTINGS_FILE", file_.fileName().toLocal8Bit());
    AppSettings::Reload();
  }
  ~SettingsOverride() {
    qunsetenv("CORE_SETTINGS_FILE");
    AppSettings::Reload();
  }

 private:
  QTemporaryFile file_;
};

// Runs act on the first modal dialog that opens (from inside its loop); act closes it (or, when
// a check in it failed, the driver does).
inline void WhenModalOpens(std::function<void(QWidget*)> act, int timeoutMs = 5000) {
  auto* poll = new QTimer;
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(poll, &QTimer::timeout, [poll, act, started, timeoutMs] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      poll->stop();
      poll->deleteLater();
      QPointer<QWidget> guard(modal);
      act(modal);
      // A failed check inside act must not leave the test waiting on the dialog.
      auto* dialog = qobject_cast<QDialog*>(guard.data());
      if (dialog && dialog->isVisible() && QTest::currentTestFailed()) dialog->reject();
    } else if (started->elapsed() > timeoutMs) {
      poll->stop();
      poll->deleteLater();
      QFAIL("no modal dialog opened");
    }
  });
  poll->start(10);
}

inline QString ScreenshotDir(const char* test) { return ScreenshotFolder(QLatin1String(test)); }

}  // namespace uitest
