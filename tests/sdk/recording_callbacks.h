// A QORACallbacksEx that records every call (thread-safe; the core calls from its loop thread)
// with copies of what it received, and can be told to throw from any operation.
#pragma once

#include "sdk/qora_callbacks.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace sdktest {

// Keeps a history of SDK callbacks that a test can read, wait on and react to. Most overrides of
// RecordingCallbacks start a Call with mk, fill in the arguments that mk does not take and hand it
// to rec, which appends it, wakes waiting threads and runs on_call. The readers return copies
// taken under the same mutex, so they can run while callbacks still arrive. Log lines and
// application values bypass this path: they have their own containers and leave no Call behind.
struct Call {
  std::string op;
  std::string user;
  // This and the next two numbers stay at -1 where the operation passes no such argument, so a
  // recorded 0 is a real 0.
  int op_mode = -1;
  int attempts = -1;
  int count = -1;
  QORAError_s error;
  QORAChallengeResponse_s response;
  QORARequestStatus_s status;
  // Filled from different arguments by operation: the users of getUser, the names of
  // activateUserOptions and credsAvailableForUpdate, or the challenge and response pair of
  // getSecretAnswer.
  std::vector<std::string> list;
  std::vector<std::vector<std::string>> groups;
  std::vector<QORAChallengeInfo_s> info;
  // What it holds depends on op, for instance the prompt of getActivationCode, the JSON of
  // onHandleCustomChallenge or the token of onNewJWTTokenReceived.
  std::string text;
  // Set by onSessionTimeout alone. The pointer is copied as it came, and the Call does not own
  // what it points to.
  void* app_ctx = nullptr;
  // The status records, by kind (only the one of the call is filled).
  QORAStatusTerminate_s terminate;
  QORAStatusGetConfig_s config;
  QORAStatusGetRegisteredDeviceDetails_s devices;
  QORAStatusUpdateDeviceDetails_s device_update;
  QORAStatusGetNotifications_s notifications;
  QORAStatusUpdateNotification notification_update;
  QORAStatusGetNotificationHistory_s history;
};

// The history only grows, as no method clears it, so counts and waits cover the whole life of the
// object.
class RecordingCallbacks : public QORACallbacksEx {
 public:
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  std::vector<std::string> ops() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const Call& c : calls_) out.push_back(c.op);
    return out;
  }
  int count(const std::string& op) const {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const Call& c : calls_) n += c.op == op ? 1 : 0;
    return n;
  }
  Call last(const std::string& op) const {
    std::lock_guard<std::mutex> g(mu_);
    // Searches from the newest call backwards: after getUser, getPassword, getUser it returns the
    // third call for "getUser".
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
      if (it->op == op) return *it;
    }
    // Without a match the caller gets a default Call, recognisable by its empty op.
    return Call{};
  }
  bool wait_for(const std::string& op, int n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock<std::mutex> g(mu_);
    // The predicate is tested with the mutex held, first on entry, so a call recorded before the
    // wait counts too. With one getPassword already recorded, n = 2 waits for one more. On timeout
    // the result is the predicate's final value, false if the count is still short.
    return changed_.wait_for(g, timeout, [&] {
      int k = 0;
      for (const Call& c : calls_) k += c.op == op ? 1 : 0;
      return k >= n;
    });
  }
  // Operations named here throw std::runtime_error (after being recorded).
  void throw_from(const std::string& op) {
    // The name must equal the string the override passes to mk, spelling included, as in
    // "onGetRegistredDeviceDetails". It stays in the set, so each later call of that operation
    // throws. onSdkLogPrintRequest and getApplicationSpecificValues do not consult the set.
    std::lock_guard<std::mutex> g(mu_);
    throwing_.insert(op);
  }
  void set_app_value(QORAApplicationValueType type, const std::string& value) {
    std::lock_guard<std::mutex> g(mu_);
    values_[type] = value;
  }
  std::vector<std::string> log_lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
  }
  // Runs after every recorded call, outside the lock (answers may go back into the SDK).
  std::function<void(const Call&)> on_call;

  // ---- the interface
  void onInitializeError(QORAError_s e) override { rec(mk("onInitializeError", e)); }
  void onInitialized(QORAChallengeResponse_s r) override {
    Call c = mk("onInitialized");
    c.response = r;
    rec(c);
  }
  void getUser(std::vector<std::string> users, std::string last, QORAChallengeResponse_s r, QORAError_s e) override {
    Call c = mk("getUser", e);
    c.list = users;
    c.text = last;
    c.response = r;
    rec(c);
  }
  void getActivationCode(std::string u, std::string prompt, int attempts, QORAChallengeResponse_s r,
                         QORAError_s e) override {
    Call c = mk("getActivationCode", e, u, attempts);
    c.text = prompt;
    c.response = r;
    rec(c);
  }
  void activateUserOptions(std::string u, std::vector<std::string> names, std::vector<QORAChallengeInfo_s> d) override {
    Call c = mk("activateUserOptions", QORAError_s{}, u);
    c.list = names;
    c.info = d;
    rec(c);
  }
  void getPassword(std::string u, QORAChallengeOpMode m, int attempts, QORAChallengeResponse_s r,
                   QORAError_s e) override {
    Call c = mk("getPassword", e, u, attempts);
    c.op_mode = m;
    c.response = r;
    rec(c);
  }
  void getDeviceName(std::string u, std::string name, QORAChallengeResponse_s r, QORAError_s e) override {
    Call c = mk("getDeviceName", e, u);
    c.text = name;
    c.response = r;
    rec(c);
  }
  void onUserLoggedIn(std::string u, QORAChallengeResponse_s r, QORAError_s e) override {
    Call c = mk("onUserLoggedIn", e, u);
    c.response = r;
    rec(c);
  }
  void onUserLoggedOff(QORAChallengeResponse_s r, QORAError_s e) override {
    Call c = mk("onUserLoggedOff", e);
    c.response = r;
    rec(c);
  }
  void credsAvailableForUpdate(std::string u, std::vector<std::string> names) override {
    Call c = mk("credsAvailableForUpdate", QORAError_s{}, u);
    c.list = names;
    rec(c);
  }
  void selectSecretQuestionAnswer(std::string u, QORAChallengeOpMode m, std::vector<std::vector<std::string>> groups,
                                  int n, QORAChallengeResponse_s r, QORAError_s e) override {
    Call c = mk("selectSecretQuestionAnswer", e, u);
    c.op_mode = m;
    c.groups = groups;
    c.count = n;
    c.response = r;
    rec(c);
  }
  void getSecretAnswer(std::string u, QORAChallengeOpMode m, int attempts, QORAChlngResp_s q, QORAChallengeResponse_s r,
                       QORAError_s e) override {
    Call c = mk("getSecretAnswer", e, u, attempts);
    c.op_mode = m;
    c.text = q.challenge;
    // Keeps both halves of the pair, while text repeats the challenge so that it can be read like
    // the prompts of other operations.
    c.list = {q.challenge, q.response};
    c.response = r;
    rec(c);
  }
  void onHandleCustomChallenge(std::string u, std::string json, QORARequestStatus_s s, QORAError_s e) override {
    Call c = mk("onHandleCustomChallenge", e, u);
    c.text = json;
    c.status = s;
    rec(c);
  }
  void getUserBiometric(std::string u, QORAChallengeOpMode m, int attempts, QORAChallengeResponse_s r,
                        QORAError_s e) override {
    Call c = mk("getUserBiometric", e, u, attempts);
    c.op_mode = m;
    c.response = r;
    rec(c);
  }
  int onTerminate(QORAStatusTerminate_s s) override {
    Call c = mk("onTerminate");
    c.terminate = s;
    rec(c);
    return 0;
  }
  int onConfigReceived(QORAStatusGetConfig_s s) override {
    Call c = mk("onConfigReceived");
    c.config = s;
    rec(c);
    return 0;
  }
  void UpdateCredentialResponse(std::string u, std::string type, QORARequestStatus_s s, QORAError_s e) override {
    Call c = mk("UpdateCredentialResponse", e, u);
    c.text = type;
    c.status = s;
    rec(c);
  }
  int onGetRegistredDeviceDetails(QORAStatusGetRegisteredDeviceDetails_s s) override {
    Call c = mk("onGetRegistredDeviceDetails");
    c.devices = s;
    rec(c);
    return 0;
  }
  int onUpdateDeviceDetails(QORAStatusUpdateDeviceDetails_s s) override {
    Call c = mk("onUpdateDeviceDetails");
    c.device_update = s;
    rec(c);
    return 0;
  }
  int onGetNotifications(QORAStatusGetNotifications_s s) override {
    Call c = mk("onGetNotifications");
    c.notifications = s;
    rec(c);
    return 0;
  }
  int onUpdateNotification(QORAStatusUpdateNotification s) override {
    Call c = mk("onUpdateNotification");
    c.notification_update = s;
    rec(c);
    return 0;
  }
  int onGetNotificationHistory(QORAStatusGetNotificationHistory_s s) override {
    Call c = mk("onGetNotificationHistory");
    c.history = s;
    rec(c);
    return 0;
  }
  void onSessionTimeout(void* app) override {
    Call c = mk("onSessionTimeout");
    c.app_ctx = app;
    rec(c);
  }
  void onSdkLogPrintRequest(void*, QORALoggingLevel, std::string text) override {
    // Goes to log_ without notifying changed_, so wait_for cannot be used to wait for a log line.
    std::lock_guard<std::mutex> g(mu_);
    log_.push_back(text);
  }
  void onSessionTerminated(QORARequestStatus_s s, QORAError_s e) override {
    Call c = mk("onSessionTerminated", e);
    c.status = s;
    rec(c);
  }
  std::string getApplicationSpecificValues(QORAApplicationValueType type) override {
    std::lock_guard<std::mutex> g(mu_);
    // A lookup with find leaves the map unchanged for a type that was not set; such a type is
    // answered with an empty string.
    auto it = values_.find(type);
    return it == values_.end() ? std::string() : it->second;
  }
  void getEmailAccessCode(std::string u, std::string prompt, int attempts, QORAChallengeResponse_s r,
                          QORAError_s e) override {
    Call c = mk("getEmailAccessCode", e, u, attempts);
    c.text = prompt;
    c.response = r;
    rec(c);
  }
  void getSMSAccessCode(std::string u, std::string prompt, int attempts, QORAChallengeResponse_s r,
                        QORAError_s e) override {
    Call c = mk("getSMSAccessCode", e, u, attempts);
    c.text = prompt;
    c.response = r;
    rec(c);
  }
  void onGetLoginID() override { rec(mk("onGetLoginID")); }
  void onLoginIdUpdateStatus(QORARequestStatus_s s, QORAError_s e) override {
    Call c = mk("onLoginIdUpdateStatus", e);
    c.status = s;
    rec(c);
  }
  void onForgotLoginIdStatus(QORARequestStatus_s s, QORAError_s e) override {
    Call c = mk("onForgotLoginIdStatus", e);
    c.status = s;
    rec(c);
  }
  void onNewJWTTokenReceived(std::string token, QORARequestStatus_s s, QORAError_s e) override {
    Call c = mk("onNewJWTTokenReceived", e);
    c.text = token;
    c.status = s;
    rec(c);
  }

 private:
  // Overrides call this before they store anything else. For an operation named in throw_from the
  // exception therefore leaves the override at this point, and the recorded Call holds just op,
  // error, user and attempts; response, status, text and the lists keep their defaults.
  Call mk(const std::string& op, const QORAError_s& e = QORAError_s{}, const std::string& user = "",
          int attempts = -1) {
    bool do_throw;
    {
      // The lock must end with this block, because rec takes the same non-recursive mutex and
      // would otherwise deadlock.
      std::lock_guard<std::mutex> g(mu_);
      do_throw = throwing_.count(op) != 0;
    }
    Call c;
    c.op = op;
    c.error = e;
    c.user = user;
    c.attempts = attempts;
    if (do_throw) {
      // Recording comes before the throw, so a test can still wait for and count a call that
      // failed. on_call runs for it as well.
      rec(c);
      throw std::runtime_error("override of " + op + " failed");
    }
    return c;
  }
  void rec(const Call& c) {
    {
      std::lock_guard<std::mutex> g(mu_);
      calls_.push_back(c);
    }
    // Waiters are woken before on_call runs, so a thread returning from wait_for must not assume
    // that on_call has finished for that call.
    changed_.notify_all();
    // Called without the mutex, so it may use the readers or cause further callbacks on this
    // thread. It gets the caller's Call rather than the element in calls_, which a nested
    // push_back could move. on_call itself is read unlocked, so assign it before callbacks can
    // arrive.
    if (on_call) on_call(c);
  }

  // Mutable, like the condition variable, so that the const readers can lock and wait. It guards
  // the four containers below, but not on_call.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::set<std::string> throwing_;
  // Keyed by int, to which QORAApplicationValueType converts; a second set_app_value for the same
  // type replaces the first value.
  std::map<int, std::string> values_;
  std::vector<std::string> log_;
};

}  // namespace sdktest
