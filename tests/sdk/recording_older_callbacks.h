// A QORACallbacks that records every call (thread-safe; the core calls from its loop thread)
// with copies of the status records, and can run a hook inside any operation.
#pragma once

#include "sdk/qora_callbacks.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sdktest {

// One call: the operation's name and the fields of its record that the tests read.
struct OlderCall {
  std::string op;
  // Both pointers are copied from the record as plain addresses; nothing here owns or follows
  // them.
  void* runtime = nullptr;
  void* app_ctx = nullptr;
  int error = 0;
  int method = 0;
  // Stays at -1 for operations whose override copies no status, such as onTerminate and
  // onConfigReceived.
  int status_code = -1;
  // Can be empty beside a real status_code: onGetAllChallengeStatus, onLogOff and
  // onGetRegistredDeviceDetails copy the code alone.
  std::string status_message;
  // Copied only through with_lists, so false means something only for onInitializeCompleted,
  // onResumeRuntime and onCheckChallengeResponseStatus.
  bool session_flag = false;
  std::vector<QORAChallenge_s> challenges;
  std::vector<QORAService_s> services;
  std::vector<QORADeviceDetails> devices;
  std::string text;  // configuration text, log line
};

// Reduces each status record to an OlderCall and keeps it for the tests. An override starts with
// header, copies what its kind of record adds, and passes the result to add, which stores it,
// wakes waiters, runs the hook and supplies the return value 0. Readers take copies under the
// mutex that add uses. Nothing clears the history, so counts run from the object's creation.
class RecordingOlderCallbacks : public QORACallbacks {
 public:
  using Hook = std::function<void(const OlderCall&)>;

  int onInitializeCompleted(QORAStatusInit_s s) override {
    return add(with_lists(header("onInitializeCompleted", s), s));
  }
  int onTerminate(QORAStatusTerminate_s s) override { return add(header("onTerminate", s)); }
  int onPauseRuntime(QORAStatusPause_s s) override { return add(header("onPauseRuntime", s)); }
  int onResumeRuntime(QORAStatusResume_s s) override {
    OlderCall c = header("onResumeRuntime", s);
    c.status_code = s.status.statusCode;
    c.status_message = s.status.statusMessage;
    // with_lists takes its argument by value and returns it, so the status fields set above are
    // kept.
    return add(with_lists(c, s));
  }
  int onConfigReceived(QORAStatusGetConfig_s s) override {
    OlderCall c = header("onConfigReceived", s);
    c.text = s.config;
    return add(c);
  }
  int onCheckChallengeResponseStatus(QORAStatusCheckChallengesResponse_s s) override {
    OlderCall c = header("onCheckChallengeResponseStatus", s);
    c.status_code = s.status.statusCode;
    c.status_message = s.status.statusMessage;
    return add(with_lists(c, s));
  }
  int onGetAllChallengeStatus(QORAStatusGetAllChallenges_s s) override {
    OlderCall c = header("onGetAllChallengeStatus", s);
    c.status_code = s.status.statusCode;
    c.challenges = s.challenges;
    return add(c);
  }
  int onUpdateChallengeStatus(QORAStatusUpdateChallenges_s s) override {
    OlderCall c = header("onUpdateChallengeStatus", s);
    c.status_code = s.status.statusCode;
    c.status_message = s.status.statusMessage;
    c.challenges = s.challenges;
    return add(c);
  }
  int onLogOff(QORAStatusLogOff_s s) override {
    OlderCall c = header("onLogOff", s);
    c.status_code = s.status.statusCode;
    c.challenges = s.challenges;
    return add(c);
  }
  int onGetPostLoginChallenges(QORAStatusGetPostLoginChallenges_s s) override {
    OlderCall c = header("onGetPostLoginChallenges", s);
    c.status_code = s.status.statusCode;
    c.status_message = s.status.statusMessage;
    c.challenges = s.challenges;
    return add(c);
  }
  int onGetRegistredDeviceDetails(QORAStatusGetRegisteredDeviceDetails_s s) override {
    OlderCall c = header("onGetRegistredDeviceDetails", s);
    c.status_code = s.status.statusCode;
    c.devices = s.devices;
    return add(c);
  }
  int onUpdateDeviceDetails(QORAStatusUpdateDeviceDetails_s s) override {
    OlderCall c = header("onUpdateDeviceDetails", s);
    c.status_code = s.status.statusCode;
    c.status_message = s.status.statusMessage;
    return add(c);
  }
  void onSessionTimeout(void* app) override {
    // There is no record to pass to header here, only the context pointer, so runtime, error and
    // method keep their defaults.
    OlderCall c;
    c.op = "onSessionTimeout";
    c.app_ctx = app;
    add(c);
  }
  void onSdkLogPrintRequest(void*, QORALoggingLevel, std::string text) override {
    // Log lines bypass add: they run no hook, wake no waiter and do not appear in calls().
    std::lock_guard<std::mutex> g(mu_);
    log_.push_back(text);
  }
  std::string getApplicationSpecificValues(QORAApplicationValueType type) override {
    // Fixed answers that touch no shared state, so no lock is taken. Types other than name and
    // version get an empty string.
    return type == QORA_APP_NAME ? "QoraOlderTest" : type == QORA_APP_VERSION ? "1.0" : "";
  }

  // ---- what the tests read
  std::vector<OlderCall> calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  std::vector<std::string> ops() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::string> out;
    for (const OlderCall& c : calls_) out.push_back(c.op);
    return out;
  }
  int count(const std::string& op) const {
    std::lock_guard<std::mutex> g(mu_);
    int n = 0;
    for (const OlderCall& c : calls_) n += c.op == op ? 1 : 0;
    return n;
  }
  OlderCall last(const std::string& op) const {
    std::lock_guard<std::mutex> g(mu_);
    for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
      if (it->op == op) return *it;
    }
    // An empty op tells the caller that the operation was not recorded.
    return OlderCall{};
  }
  bool wait_for(const std::string& op, int n = 1, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> g(mu_);
    // Counts the whole history and checks it before sleeping, so a call that came earlier
    // satisfies the wait at once. If one onLogOff is recorded, n = 2 needs one more; a timeout
    // with the count still short returns false.
    return changed_.wait_for(g, timeout, [&] {
      int k = 0;
      for (const OlderCall& c : calls_) k += c.op == op ? 1 : 0;
      return k >= n;
    });
  }
  std::vector<std::string> log_lines() const {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
  }
  // Runs inside every operation after the call was recorded (on the caller's thread).
  void set_hook(Hook hook) {
    // add copies the hook under this same mutex, so it can be replaced while callbacks arrive. A
    // call that has already made its copy still runs the old hook. An empty Hook turns the feature
    // off.
    std::lock_guard<std::mutex> g(mu_);
    hook_ = std::move(hook);
  }

 private:
  // Works for any record type that has these four members; one that lacks a member fails to
  // compile.
  template <typename Record>
  static OlderCall header(const char* op, const Record& s) {
    OlderCall c;
    c.op = op;
    c.runtime = s.runtimeCtx;
    c.app_ctx = s.appContext;
    c.error = s.errorCode;
    c.method = s.methodID;
    return c;
  }
  // The session flag and the challenge and service lists of the records that carry them.
  template <typename Record>
  static OlderCall with_lists(OlderCall c, const Record& s) {
    c.session_flag = s.sessionFlag;
    c.challenges = s.challenges;
    c.services = s.services;
    return c;
  }
  int add(const OlderCall& c) {
    Hook hook;
    {
      std::lock_guard<std::mutex> g(mu_);
      calls_.push_back(c);
      // The copy lets the hook run after the mutex is released, so it may call the readers or
      // set_hook, or trigger another operation on this thread, without deadlock.
      hook = hook_;
    }
    changed_.notify_all();
    // The call is already stored and waiters are notified, so a test thread may go on while the
    // hook still runs. The operation returns only after the hook does.
    if (hook) hook(c);
    return 0;
  }

  // Mutable so that the const readers can lock it; it guards the calls, the log and the hook.
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<OlderCall> calls_;
  std::vector<std::string> log_;
  Hook hook_;
};

}  // namespace sdktest
