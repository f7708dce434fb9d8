// A LoginWindow at the main window's boundary: it takes the challenges the SDK controller hands
// to the window (handleChallenge) and answers through the window's own request
// (SubmitAuthResponse), doing to the state store what the screens do on submit (the check-user
// screen's group, display name and "Remember Me"; the password screen's accepted password).
// A driver through the real screens answers the same UserAnswer by typing and clicking.
#pragma once

#include "appcore/app_literals.h"
#include "appcore/app_state_mgr.h"
#include "appcore/qora_controller.h"
#include "tests/app/support/login_driver.h"
#include "ui/challenges/app_widget.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>

class BoundaryWindow : public QObject, public LoginWindow {
 public:
  // controller() names the SDK controller of the moment (a new one follows a session expiry).
  BoundaryWindow(AppWidget* window, std::function<QoraController*()> controller)
      : window_(window), controller_(std::move(controller)) {}
  ~BoundaryWindow() override { delete pending_; }

  // Takes the window's place as the receiver of the current SDK controller's challenges.
  void attach() {
    QoraController* c = controller_();
    if (!c || c == attached_) return;
    QObject::disconnect(c, &QoraController::handleChallenge, window_, &AppWidget::handleChallenge);
    QObject::connect(c, &QoraController::handleChallenge, this, [this](QORAAuthResponse* r) {
      delete pending_;  // a newer challenge replaces one left unanswered
      pending_ = r;
    });
    attached_ = c;
  }

  const QORAAuthResponse_s* waitForChallenge(int timeoutMs) override {
    attach();
    QElapsedTimer timer;
    timer.start();
    while (!pending_ && timer.elapsed() < timeoutMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::usleep(500);
    }
    return pending_;
  }

  void answer(const UserAnswer& a) override {
    QORAAuthResponse_s* r = pending_;
    if (!r) return;
    pending_ = nullptr;
    switch (r->challengeType) {
      case AppTypes::CHLNG_CHECK_USER:
        r->answer = checkUser(*r, a);
        break;
      case AppTypes::CHLNG_PASSWORD:
        AppStateMgr::SetUpdatedPassword(a.text);
        r->answer = a.text;
        break;
      case AppTypes::CHLNG_SEC_QA:
        r->secretAnswer = a.secretAnswer.toStdString();
        break;
      case AppTypes::CHLNG_CUSTOM:
        r->challengeText = FilledCustomChallenge(r->challengeText, a.custom);
        break;
      default:
        r->answer = a.text;
        break;
    }
    ++answered_;
    emit window_->SubmitAuthResponse(r);
  }

  int answered() const { return answered_; }

 private:
  // The check-user screen's submit: the chosen label mapped to its group, the user id composed
  // with separator and group as the group's types ask, the letter cases applied, the result
  // stored, and "Remember Me".
  static QString checkUser(const QORAAuthResponse_s& r, const UserAnswer& a) {
    QJsonObject groups;
    for (const QORAChallengeInfo_s& info : r.challengeResponse.challengeInfo) {
      if (QString::fromStdString(info.key).trimmed().compare(AppLiterals::USER_GROUPS, Qt::CaseInsensitive) == 0) {
        groups = QJsonDocument::fromJson(QByteArray::fromStdString(info.value)).object();
      }
    }
    const QString separator = groups.value("separator").toString().trimmed();
    QString group = a.groupLabel;
    int submission = 1;
    int display = 1;
    for (const QJsonValue& g : groups.value("groups").toArray()) {
      const QJsonObject entry = g.toObject();
      const QString name = entry.value("grpname").toString().trimmed();
      const QString label = entry.value("grplabel").toString().trimmed();
      if ((label.isEmpty() ? name : label) != a.groupLabel) continue;
      group = name;
      submission = isFqdn(entry.value("userid")) ? 0 : 1;
      display = isFqdn(entry.value("user_id_display")) ? 0 : 1;
    }
    QString user = a.text.trimmed();
    if (AppStateMgr::getUserIDDisplayLetterCase() == LETTER_CASE_UPPER) user = user.toUpper();
    if (AppStateMgr::getUserIDDisplayLetterCase() == LETTER_CASE_LOWER) user = user.toLower();
    const QString shown = display == 0 ? user + separator + group : user;
    QString id = submission == 0 ? user + separator + group : user;
    if (AppStateMgr::GetUserIDResponseLetterCase() == LETTER_CASE_UPPER) id = id.toUpper();
    if (AppStateMgr::GetUserIDResponseLetterCase() == LETTER_CASE_LOWER) id = id.toLower();
    AppStateMgr::SetDisplayUserName(shown);
    AppStateMgr::SetSessionUserName(id);
    AppStateMgr::SetGroupDetails({group, separator, user, submission, display});
    if (a.rememberMe) AppStateMgr::UsernameToBeRemembered(true);
    return id;
  }

  static bool isFqdn(const QJsonValue& v) {
    return v.toString().trimmed().compare(QLatin1String("FQDN"), Qt::CaseInsensitive) == 0;
  }

  AppWidget* window_;
  std::function<QoraController*()> controller_;
  QPointer<QoraController> attached_;
  QORAAuthResponse_s* pending_ = nullptr;
  int answered_ = 0;
};
