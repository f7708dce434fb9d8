// Records every signal of an SDK controller, in the order the test's thread receives them (a
// signal emitted on another thread arrives queued, as it reaches the GUI thread in the program).
// It owns the records that travel by pointer and releases them when it goes. Also: a
// QCoreApplication for tests that have none, and a wait that processes events.
#pragma once

#include "tests/app/support/wait_for.h"
#include "appcore/qora_controller.h"
#include "appcore/qora_meta_types.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QThread>

#include <functional>
#include <string>
#include <vector>

namespace apptest {

inline QCoreApplication& EnsureCoreApp() {
  static int argc = 1;
  static char name[] = "app_core_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  RegisterQoraMetaTypes();
  return app ? *app : *QCoreApplication::instance();
}

// Processes events until the condition holds or the time is up; the condition's last value.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
  return ::WaitFor(condition, timeoutMs);
}

struct Emitted {
  std::string name;
  QStringList texts;                    // the signal's texts in order
  int number = 0;                       // its int (validity, milliseconds)
  QVector<QString> list;                // CredsForUpdate
  QORAError_s error;                    // its error, if it has one
  QORARequestStatus_s status;           // its request status, if it has one
  QORAChallengeResponse_s response;     // its challenge response, if it has one
  QORALoggingLevel level = QORA_LOG_NONE;
  QORAAuthResponse_s* auth = nullptr;   // owned by the recorder
  QoraCallBackStatus_s* record = nullptr;
  QoraNotfDetails_s* details = nullptr;
};

inline Emitted Named(const char* name) {
  Emitted e;
  e.name = name;
  return e;
}

class ControllerSignals : public QObject {
 public:
  explicit ControllerSignals(QoraController* c) {
    auto add = [this](Emitted e) { events.push_back(std::move(e)); };
    using Q = QoraController;
    connect(c, &Q::SDKInitialized, this, [add](QORAChallengeResponse r) { add(ev("SDKInitialized", r)); });
    connect(c, &Q::UserLoggedIn, this, [add](QORAChallengeResponse r) { add(ev("UserLoggedIn", r)); });
    connect(c, &Q::UserLoggedOffEx, this, [add](QORAChallengeResponse r, QORAError e) {
      Emitted x = ev("UserLoggedOffEx", r);
      x.error = e;
      add(x);
    });
    connect(c, &Q::InitializeFailed, this, [add](QORAError e) { add(err("InitializeFailed", e)); });
    connect(c, &Q::handleChallenge, this, [add](QORAAuthResponse* a) { add(auth("handleChallenge", a)); });
    connect(c, &Q::handleBlockedUser, this, [add](QORAAuthResponse* a) { add(auth("handleBlockedUser", a)); });
    connect(c, &Q::Terminated, this, [add](QoraStatus* s) { add(rec("Terminated", s)); });
    connect(c, &Q::UserLoggedOff, this, [add](QoraStatus* s) { add(rec("UserLoggedOff", s)); });
    connect(c, &Q::ConfigReceived, this, [add](QoraStatus* s) { add(rec("ConfigReceived", s)); });
    connect(c, &Q::UpdateResponse, this, [add](QString u, QString t, QORARequestStatus s, QORAError e) {
      Emitted x = err("UpdateResponse", e);
      x.texts << u << t;
      x.status = s;
      add(x);
    });
    connect(c, &Q::SessionTimedout, this, [add] { add(Named("SessionTimedout")); });
    connect(c, &Q::RegisteredDeviceDetailsRcvd, this, [add](QoraStatus* s) { add(rec("RegisteredDeviceDetailsRcvd", s)); });
    connect(c, &Q::DeviceDetailsUpdated, this, [add](QoraStatus* s) { add(rec("DeviceDetailsUpdated", s)); });
    connect(c, &Q::GetIwaCreds, this, [add](QString url) { add(txt("GetIwaCreds", {url})); });
    connect(c, &Q::PrintSdkLogs, this, [add](QORALoggingLevel l, QString line) {
      Emitted x = txt("PrintSdkLogs", {line});
      x.level = l;
      add(x);
    });
    connect(c, &Q::NotificationHistoryReceived, this,
            [add](QoraNotfDetails* d) { add(notf("NotificationHistoryReceived", d)); });
    connect(c, &Q::NotificationsReceived, this, [add](QoraNotfDetails* d) { add(notf("NotificationsReceived", d)); });
    connect(c, &Q::NotificationUpdated, this, [add](QoraNotfDetails* d) { add(notf("NotificationUpdated", d)); });
    connect(c, &Q::ShowAppWidget, this, [add] { add(Named("ShowAppWidget")); });
    connect(c, &Q::CredsForUpdate, this, [add](QString u, QVector<QString> l) {
      Emitted x = txt("CredsForUpdate", {u});
      x.list = l;
      add(x);
    });
    connect(c, &Q::ForgotLoginIdStatus, this, [add](QORARequestStatus s, QORAError e) {
      Emitted x = err("ForgotLoginIdStatus", e);
      x.status = s;
      add(x);
    });
    connect(c, &Q::LoginIdUpdateStatus, this, [add](QORARequestStatus s, QORAError e) {
      Emitted x = err("LoginIdUpdateStatus", e);
      x.status = s;
      add(x);
    });
    connect(c, &Q::FallbackToNewDeviceActivationFlowStatus, this,
            [add](QORAError e) { add(err("FallbackToNewDeviceActivationFlowStatus", e)); });
    connect(c, &Q::NotificationPollReceived, this,
            [add](QoraNotfDetails* d) { add(notf("NotificationPollReceived", d)); });
    connect(c, &Q::SessionTimeOutWithError, this, [add](QORARequestStatus s, QORAError e) {
      Emitted x = err("SessionTimeOutWithError", e);
      x.status = s;
      add(x);
    });
    connect(c, &Q::NewJWTTokenReceived, this, [add](QString json, QORARequestStatus s, QORAError e) {
      Emitted x = err("NewJWTTokenReceived", e);
      x.texts << json;
      x.status = s;
      add(x);
    });
    connect(c, &Q::showSysTrayMessage, this, [add](QString t, QString m, QString icon, int ms) {
      Emitted x = txt("showSysTrayMessage", {t, m, icon});
      x.number = ms;
      add(x);
    });
    connect(c, &Q::closeModalDialog, this, [add] { add(Named("closeModalDialog")); });
    connect(c, &Q::TOTPGenerated, this, [add](QString u, QString code, int secs, QORAError e) {
      Emitted x = err("TOTPGenerated", e);
      x.texts << u << code;
      x.number = secs;
      add(x);
    });
    connect(c, &Q::TotpRegistrationStatusReceived, this,
            [add](QORAError e) { add(err("TotpRegistrationStatusReceived", e)); });
    connect(c, &Q::OnSDKErrorReceived, this, [add](QORAError e, QString m) {
      Emitted x = err("OnSDKErrorReceived", e);
      x.texts << m;
      add(x);
    });
  }

  ~ControllerSignals() override { clear(); }

  // The names received so far, PrintSdkLogs left out unless asked for.
  std::vector<std::string> names(bool withLogs = false) const {
    std::vector<std::string> out;
    for (const Emitted& e : events) {
      if (withLogs || e.name != "PrintSdkLogs") out.push_back(e.name);
    }
    return out;
  }
  int count(const std::string& name) const {
    int n = 0;
    for (const Emitted& e : events) n += e.name == name;
    return n;
  }
  // The last event of that name (a default one when there is none).
  const Emitted& last(const std::string& name) const {
    static const Emitted none;
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == name) return *it;
    }
    return none;
  }
  bool waitFor(const std::string& name, int n = 1, int timeoutMs = 5000) {
    return WaitFor([&] { return count(name) >= n; }, timeoutMs);
  }
  // Forgets the events and releases their records. take() hands one answer record back to the
  // test (it will not be released here).
  void clear() {
    for (Emitted& e : events) {
      delete e.auth;
      ReleaseCallBackStatus(e.record);
      ReleaseNotfDetails(e.details);
    }
    events.clear();
  }
  QORAAuthResponse_s* take(const std::string& name) {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->name == name && it->auth) {
        QORAAuthResponse_s* a = it->auth;
        it->auth = nullptr;
        return a;
      }
    }
    return nullptr;
  }

  std::vector<Emitted> events;

 private:
  // An event of that name with one field set.
  template <typename T, typename V>
  static Emitted with(const char* name, T Emitted::*field, const V& value) {
    Emitted e = Named(name);
    e.*field = value;
    return e;
  }
  static Emitted ev(const char* n, const QORAChallengeResponse_s& r) { return with(n, &Emitted::response, r); }
  static Emitted err(const char* n, const QORAError_s& e) { return with(n, &Emitted::error, e); }
  static Emitted txt(const char* n, const QStringList& t) { return with(n, &Emitted::texts, t); }
  static Emitted auth(const char* n, QORAAuthResponse_s* a) { return with(n, &Emitted::auth, a); }
  static Emitted rec(const char* n, QoraCallBackStatus_s* s) { return with(n, &Emitted::record, s); }
  static Emitted notf(const char* n, QoraNotfDetails_s* d) { return with(n, &Emitted::details, d); }
};

}  // namespace apptest
