// The user's side of a login through the application's window against the test gateway. A
// test reaches the window through a LoginWindow: the challenge the window shows, and the user's
// answer to it. GatewayUser knows what a fixture user of the gateway answers (users.json, the
// codes the gateway "sent"); LogIn answers challenge after challenge until the test's condition
// holds. A window driver may answer at the window's boundary (boundary_window.h) or through its
// real screens; the login script is the same.
#pragma once

#include "appcore/app_state_mgr.h"
#include "appcore/sdk_result_records.h"
#include "tests/app/support/test_gateway_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

// A challenge of the gateway's own (its JSON text), with every response of its pairs filled in.
inline std::string FilledCustomChallenge(const std::string& challengeJson, const QString& value) {
  QJsonObject challenge = QJsonDocument::fromJson(QByteArray::fromStdString(challengeJson)).object();
  QJsonArray pairs = challenge.value("chlng_resp").toArray();
  for (int i = 0; i < pairs.size(); ++i) {
    QJsonObject pair = pairs[i].toObject();
    pair.insert("response", value);
    pairs[i] = pair;
  }
  challenge.insert("chlng_resp", pairs);
  return QJsonDocument(challenge).toJson(QJsonDocument::Compact).toStdString();
}

// What the user decides on the screen of one challenge.
struct UserAnswer {
  QString text;          // what is typed: user id, password, code, device name, chosen option
  QString groupLabel;    // check-user: the group chosen in the list (empty: none)
  bool rememberMe = false;  // check-user: "Remember Me" ticked
  QString secretAnswer;  // secret question
  QString custom;        // a challenge of the gateway's own: the value of every response
};

class LoginWindow {
 public:
  virtual ~LoginWindow() = default;
  // Waits until the window shows a challenge; its record (the window's), or null when none came.
  virtual const QORAAuthResponse_s* waitForChallenge(int timeoutMs) = 0;
  // Answers the challenge shown, as the user does on its screen.
  virtual void answer(const UserAnswer& answer) = 0;
};

// A fixture user of the test gateway (started with that user among --users).
class GatewayUser {
 public:
  GatewayUser(TestGatewayProcess& gateway, const QString& name) : gw_(gateway), name_(name) {
    secrets_ = gw_.user(name);
  }

  QString name() const { return name_; }
  QString password() const { return secrets_.value("password").toString(); }
  bool known() const { return !secrets_.isEmpty(); }

  // How the user fills the check-user screen.
  QString groupLabel;
  bool rememberMe = false;

  UserAnswer answerFor(const QORAAuthResponse_s& challenge) {
    UserAnswer a;
    switch (challenge.challengeType) {
      case AppTypes::CHLNG_CHECK_USER:
        a.text = name_;
        a.groupLabel = groupLabel;
        a.rememberMe = rememberMe;
        break;
      case AppTypes::CHLNG_PASSWORD:
        a.text = password();
        break;
      case AppTypes::CHLNG_SEC_QA:
        a.secretAnswer = secretAnswer(QString::fromStdString(challenge.secretQuestion));
        break;
      case AppTypes::CHLNG_ACT_CODE:
        // The activation code first, then the one-time code.
        a.text = actcodes_++ == 0 ? code("activation_code") : code("otp");
        break;
      case AppTypes::CHLNG_EMAIL_ACCESS_CODE:
        a.text = code("emailotp");
        break;
      case AppTypes::CHLNG_SMS_ACCESS_CODE:
        a.text = code("smsotp");
        break;
      case AppTypes::CHLNG_DEV_NAME:
        a.text = QStringLiteral("Test desk");
        break;
      case AppTypes::CHLNG_USER_BIOMETRIC:
        a.text = secrets_.value("biometric").toString();
        break;
      case AppTypes::CHLNG_VERIFY_AUTH_OPTIONS:
        a.text = challenge.options.empty() ? QString() : QString::fromStdString(challenge.options.front());
        break;
      case AppTypes::CHLNG_CUSTOM:
        a.custom = QStringLiteral("42");
        break;
      default:
        break;
    }
    return a;
  }

 private:
  QString code(const QString& kind) {
    const QJsonObject answer = gw_.command(QJsonObject{{"cmd", "codes"}, {"user", name_}});
    const QJsonObject codes = answer.value("codes").toObject();
    if (kind == "activation_code") return answer.value("activation_code").toString(codes.value(kind).toString());
    const QJsonValue v = codes.value(kind);
    return v.isArray() ? v.toArray().last().toString() : v.toString();
  }

  QString secretAnswer(const QString& question) const {
    for (const QJsonValue& qa : secrets_.value("secqa").toArray()) {
      if (qa.toObject().value("question").toString() == question) return qa.toObject().value("answer").toString();
    }
    return QString();
  }

  TestGatewayProcess& gw_;
  QString name_;
  QJsonObject secrets_;
  int actcodes_ = 0;
};

// The session is up: logged in, or already moved on to the dashboard by the window's view switch.
inline bool LoggedInOrOnDashboard() {
  const int state = AppStateMgr::GetAppState();
  return state == APP_STATE_LOGGED_IN || state == APP_STATE_DASHBOARD;
}

// Answers each challenge the window shows, as the user, until done() holds (or no challenge
// comes in time). The kinds answered, in order.
inline std::vector<int> LogIn(LoginWindow& window, GatewayUser& user, const std::function<bool()>& done,
                              int timeoutMs = 60000) {
  std::vector<int> kinds;
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < timeoutMs) {
    const QORAAuthResponse_s* shown = window.waitForChallenge(200);
    if (!shown) continue;
    kinds.push_back(shown->challengeType);
    window.answer(user.answerFor(*shown));
  }
  return kinds;
}
