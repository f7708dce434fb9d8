// A fake SDK behind the SDK controller's interface. It records every call with its arguments
// as texts, answers each with a scripted result (success unless told otherwise), and fires
// callbacks on a thread of its own, as the SDK's runtime thread does. It can also play the end
// of the core: after the end callback has returned the SDK would delete its object, so any call
// that arrives later, or is still inside the fake at that moment, is counted as a violation.
// Installs itself for its lifetime.
#pragma once

#include "appcore/qora_sdk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One call as the fake kept it. The texts follow the order in which the override lists them, with
// numbers and enum values in decimal, so a test can compare a whole call as strings.
struct SdkCall {
  std::string name;
  std::vector<std::string> args;
};

// What initialize was given, copied out of the caller's records.
struct SdkInitArgs {
  // The fields that start at -1, false or null tell "not given" from a real value: sslEnabled
  // stays -1 when initialize got no certificate record, and callbacks stays null until initialize
  // has run.
  std::string host;
  int port = -1;
  std::string agentInfo, cipherSpec, cipherSalt;
  size_t optionCount = 0;
  bool hasProxy = false;
  QORAProxySettings_s proxy;
  bool hasSsl = false;
  int sslEnabled = -1;
  bool hasCertificate = false, hasCertificatePassword = false;
  std::string certificate, certificatePassword;
  int logLevel = -1;
  QORACallbacksEx* callbacks = nullptr;
  void* appContext = nullptr;
};

// Every override except destroyInstance ends up in record(), which logs the call, picks the
// scripted result and watches for calls after the end. Callbacks travel the other way, through
// post() to the worker thread in run(). The script hooks run with no lock held, so they may use
// the fake themselves. The public script fields are read without a lock, so set them before
// another thread can make calls.
class FakeQoraSdk : public QoraSdk {
 public:
  // Members are built in the order of their declaration, so the queue, its lock and stop_ exist
  // before worker_ starts to use them.
  FakeQoraSdk() : previous_(&QoraSdk::Get()), worker_([this] { run(); }) { QoraSdk::Set(this); }
  ~FakeQoraSdk() override {
    // The earlier SDK goes back in first, so that lookups from here on no longer reach an object
    // that is being taken down.
    QoraSdk::Set(previous_);
    {
      std::lock_guard<std::mutex> g(queueLock_);
      // Set under the queue's lock, so the worker cannot miss it between testing its condition and
      // going to sleep. Jobs still queued run before the join returns, so what they capture must
      // live until then.
      stop_ = true;
    }
    queueReady_.notify_all();
    worker_.join();
  }

  // ---- script
  static QORAError_s Failure(int id, int longCode, const std::string& text = "scripted failure") {
    // Both codes are set separately because they are read separately: getAllServices, for one,
    // looks only at longErrorCode.
    QORAError_s e;
    e.errorCode = static_cast<QORAErrorID>(id);
    e.longErrorCode = longCode;
    e.errorString = text;
    return e;
  }
  // The key is the method's name exactly as record() receives it, e.g. "logOff"; a name that
  // matches no method has no effect. The result answers each later call of that name until it is
  // replaced, and clearCalls() does not remove it.
  void setResult(const std::string& op, const QORAError_s& result) {
    std::lock_guard<std::mutex> g(lock_);
    results_[op] = result;
  }
  // Each call sleeps this long inside the fake (widens the windows of a race).
  void setCallDelay(std::chrono::microseconds delay) { delayUs_ = static_cast<int>(delay.count()); }

  std::string sdkVersion = "25.10.03-fake";
  // The spaces around the text are handed out as they are, so a caller that needs the bare
  // identifier has to trim it.
  std::string deviceId = " device-1 ";
  std::string sessionId = "ssn-1";
  std::string agentId = "agent-1";
  std::vector<std::string> totpUsers;
  std::vector<QORAService_s> services;       // what getAllServices lists (none: left unchanged)
  std::map<int, int> errorInfo;              // getErrorInfo: long code -> identifier (else the code)
  // It runs before the call is recorded: "terminate" is not yet in calls(), and a result set here
  // for "terminate" still applies to this very call.
  std::function<void()> onTerminateCall;     // runs inside terminate (on the caller's thread)
  std::function<void()> duringInitialize;    // runs inside initialize, once its arguments are kept
  // Runs inside setTOTPPassword on the caller's thread, with the callbacks initialize was given.
  std::function<void(QORACallbacksEx&)> duringTotpUnlock;

  // ---- what happened
  std::vector<SdkCall> calls() {
    // Returns a copy, so a test can walk through it while other threads go on adding calls.
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const SdkCall& c : calls()) out.push_back(c.name);
    return out;
  }
  int count(const std::string& op) {
    int n = 0;
    for (const SdkCall& c : calls()) n += c.name == op;
    return n;
  }
  // Forgets only the list of calls; scripted results, the arguments of initialize and the
  // violation count stay.
  void clearCalls() {
    std::lock_guard<std::mutex> g(lock_);
    calls_.clear();
  }
  SdkInitArgs initArgs() {
    std::lock_guard<std::mutex> g(lock_);
    return init_;
  }
  int destroyCount() const { return destroyed_.load(); }
  int violations() const { return violations_.load(); }

  // ---- the runtime thread
  // Runs fn on the fake's thread with the callbacks initialize was given, and waits for it.
  void fire(const std::function<void(QORACallbacksEx&)>& fn) {
    // The callbacks are looked up now, on the calling thread; before any initialize there are
    // none, and the job does nothing but still completes. Do not call this from a callback on the
    // fake's own thread: it would wait for a job that can only run after the current one. An
    // exception in fn stays in the future and is not thrown here.
    QORACallbacksEx* cb = initArgs().callbacks;
    post([cb, fn] {
      if (cb) fn(*cb);
    }).wait();
  }
  // The same without waiting.
  std::future<void> fireAsync(const std::function<void(QORACallbacksEx&)>& fn) {
    // Use this form when the callback needs the calling thread to go on, which fire() would block.
    // The returned future may be dropped; its destructor does not wait for the job.
    QORACallbacksEx* cb = initArgs().callbacks;
    return post([cb, fn] {
      if (cb) fn(*cb);
    });
  }
  // Plays the end of the core on the fake's thread: the end callback, then the object's end.
  // Calls still inside the fake at that moment, and every later call, are violations.
  std::future<void> endCore(const std::function<void(QORACallbacksEx&)>& endCallback) {
    QORACallbacksEx* cb = initArgs().callbacks;
    return post([this, cb, endCallback] {
      // Runs before ended_ is set and without the lock, so calls made from within the end callback
      // are recorded as usual and are not violations.
      if (cb) endCallback(*cb);
      std::lock_guard<std::mutex> g(lock_);
      ended_ = true;
      // Done under the same lock as the entry in record(), so a call is counted once: here if it
      // was already inside, there if it came later. With two calls asleep in the fake at this
      // point the count rises by 2, and one more call afterwards makes it 3.
      if (inside_ > 0) violations_ += inside_;
    });
  }
  bool ended() {
    std::lock_guard<std::mutex> g(lock_);
    return ended_;
  }

  // ---- QoraSdk
  std::string getSdkVersion() override {
    record("getSdkVersion", {});
    return sdkVersion;
  }
  int getErrorInfo(int code) override {
    // Even the calls that return no error record go through record(), so that they too count as
    // violations after the end; its result is dropped here.
    record("getErrorInfo", {std::to_string(code)});
    auto it = errorInfo.find(code);
    return it == errorInfo.end() ? code : it->second;
  }
  // Counted apart: it does not appear in calls() and is not a violation after the end.
  void destroyInstance() override { ++destroyed_; }

  QORAError_s initialize(const std::string& host, uint16_t port, const std::string& agentInfo,
                         const std::string& cipherSpec, const std::string& cipherSalt,
                         const std::vector<std::string>& options, const QORAProxySettings_s* proxySettings,
                         const QORASSLCerts_s* sslCerts, QORALoggingLevel logLevel, QORACallbacksEx* callbacks,
                         void* appContext) override {
    {
      // Everything behind a pointer is copied while the caller's records are still valid, apart
      // from callbacks and appContext, which are kept as pointers. The callbacks object must
      // therefore outlive every later fire, fireAsync and endCore job.
      std::lock_guard<std::mutex> g(lock_);
      SdkInitArgs a;
      a.host = host;
      a.port = port;
      a.agentInfo = agentInfo;
      a.cipherSpec = cipherSpec;
      a.cipherSalt = cipherSalt;
      a.optionCount = options.size();
      a.hasProxy = proxySettings != nullptr;
      if (proxySettings) a.proxy = *proxySettings;
      a.hasSsl = sslCerts != nullptr;
      if (sslCerts) {
        a.sslEnabled = sslCerts->sslEnabled;
        a.hasCertificate = sslCerts->clientCertificate != nullptr;
        a.hasCertificatePassword = sslCerts->clientCertificatePassword != nullptr;
        if (a.hasCertificate) a.certificate = *sslCerts->clientCertificate;
        if (a.hasCertificatePassword) a.certificatePassword = *sslCerts->clientCertificatePassword;
      }
      a.logLevel = logLevel;
      a.callbacks = callbacks;
      a.appContext = appContext;
      init_ = a;
      // A new start opens a new core, so calls are allowed again after an earlier endCore(). The
      // violations counted so far are kept.
      ended_ = false;
    }
    // The lock is released and the callbacks are stored by now, so the hook can fire callbacks as
    // if they came during the start. The call is recorded only afterwards, so the hook can also
    // script the result of this initialize.
    if (duringInitialize) duringInitialize();
    return record("initialize", {host, std::to_string(port)});
  }
  QORAError_s terminate() override {
    if (onTerminateCall) onTerminateCall();
    return record("terminate", {});
  }
  QORAError_s logOff(const std::string& u) override { return record("logOff", {u}); }
  QORAError_s resetChallenge() override { return record("resetChallenge", {}); }
  QORAError_s setUser(const std::string& v) override { return record("setUser", {v}); }
  QORAError_s setActivationCode(const std::string& v) override { return record("setActivationCode", {v}); }
  QORAError_s setEmailAccessCode(const std::string& v) override { return record("setEmailAccessCode", {v}); }
  QORAError_s setSMSAccessCode(const std::string& v, QORAChallengeOpMode m) override {
    return record("setSMSAccessCode", {v, std::to_string(m)});
  }
  QORAError_s setDeviceName(const std::string& v) override { return record("setDeviceName", {v}); }
  QORAError_s activateDeviceUsingVerifyAuth(const std::string& v) override {
    return record("activateDeviceUsingVerifyAuth", {v});
  }
  QORAError_s setTOTPPassword(const std::string& v) override {
    // The time-based-code calls raise their callbacks on the caller's thread before they return.
    QORACallbacksEx* cb = initArgs().callbacks;
    // Skipped when there is no hook or initialize has not run; the call is recorded either way,
    // after the callbacks.
    if (duringTotpUnlock && cb) duringTotpUnlock(*cb);
    return record("setTOTPPassword", {v});
  }
  QORAError_s submitCustomChallengeResponse(const std::string& v) override {
    return record("submitCustomChallengeResponse", {v});
  }
  QORAError_s setPassword(const std::string& v, QORAChallengeOpMode m) override {
    return record("setPassword", {v, std::to_string(m)});
  }
  QORAError_s setUserBiometric(const std::string& v, QORAChallengeOpMode m) override {
    return record("setUserBiometric", {v, std::to_string(m)});
  }
  QORAError_s updatePassword(const std::string& c, const std::string& n, QORAChallengeOpMode m) override {
    return record("updatePassword", {c, n, std::to_string(m)});
  }
  QORAError_s setSecretQuestionAnswer(const std::vector<QORAChlngResp_s>& answers, QORAChallengeOpMode m) override {
    // The layout is the number of answers, then question and answer in pairs, then the mode. Two
    // answers give 1 + 4 + 1 = 6 texts, with the mode at index 5.
    std::vector<std::string> args{std::to_string(answers.size())};
    for (const auto& a : answers) {
      args.push_back(a.challenge);
      args.push_back(a.response);
    }
    args.push_back(std::to_string(m));
    return record("setSecretQuestionAnswer", args);
  }
  QORAError_s fallbackNewDeviceActivationFlow() override { return record("fallbackNewDeviceActivationFlow", {}); }
  QORAError_s forgotPassword() override { return record("forgotPassword", {}); }
  QORAError_s forgotPasswordByUserID(const std::string& u) override { return record("forgotPasswordByUserID", {u}); }
  QORAError_s resendActivationCode() override { return record("resendActivationCode", {}); }
  QORAError_s resetBlockedUserAccount() override { return record("resetBlockedUserAccount", {}); }
  QORAError_s initiateUpdateFlowForCredential(const std::string& c) override {
    return record("initiateUpdateFlowForCredential", {c});
  }
  QORAError_s addAlternateLoginId(const std::string& l) override { return record("addAlternateLoginId", {l}); }
  QORAError_s forgotLoginId(const std::string& value, const std::string& key) override {
    return record("forgotLoginId", {value, key});
  }
  QORAError_s requestNewJWTToken(const std::string& r) override { return record("requestNewJWTToken", {r}); }
  QORAError_s generateTOTP(const std::string& u) override { return record("generateTOTP", {u}); }
  QORAError_s fetchRegisteredTOTPUsers(std::vector<std::string>& users) override {
    // Filled in whatever the scripted result is, so a scripted failure still changes the caller's
    // list; the identifier getters below do the same.
    users = totpUsers;
    return record("fetchRegisteredTOTPUsers", {});
  }
  QORAError_s setIWACredentials(const std::string& url, const QORAIWACreds_s& c) override {
    return record("setIWACredentials", {url, c.userName, c.password, std::to_string(c.iwaStatus)});
  }
  QORAError_s getAllChallenges(const std::string& u) override { return record("getAllChallenges", {u}); }
  QORAError_s getConfig(const std::string& n) override { return record("getConfig", {n}); }
  QORAError_s getRegisteredDeviceDetails(const std::string& u) override {
    return record("getRegisteredDeviceDetails", {u});
  }
  QORAError_s updateDeviceDetails(const std::string& u, const std::vector<QORADeviceDetails>& d) override {
    // The layout is the user, the number of devices, then one name per device; the other device
    // fields are not kept.
    std::vector<std::string> args{u, std::to_string(d.size())};
    for (const auto& dev : d) args.push_back(dev.devName);
    return record("updateDeviceDetails", args);
  }
  QORAError_s getNotifications(int n, int s, const std::string& e, const std::string& a,
                               const std::string& b) override {
    return record("getNotifications", {std::to_string(n), std::to_string(s), e, a, b});
  }
  QORAError_s getNotificationsEx(int n, int s, const std::string& e, const std::string& a,
                                 const std::string& b) override {
    return record("getNotificationsEx", {std::to_string(n), std::to_string(s), e, a, b});
  }
  QORAError_s updateNotification(const std::string& id, const std::string& action) override {
    return record("updateNotification", {id, action});
  }
  QORAError_s getNotificationHistory(int n, const std::string& e, int s, const std::string& a, const std::string& b,
                                     const std::string& status, const std::string& action, const std::string& k,
                                     const std::string& d) override {
    return record("getNotificationHistory", {std::to_string(n), e, std::to_string(s), a, b, status, action, k, d});
  }
  QORAError_s getAllServices(std::vector<QORAService_s>** out) override {
    const QORAError_s r = record("getAllServices", {});
    // The vector is allocated anew for each call and the fake keeps no pointer to it, so releasing
    // it falls to the receiver. On failure, or with no services scripted, *out is not touched.
    if (r.longErrorCode == 0 && !services.empty()) *out = new std::vector<QORAService_s>(services);
    return r;
  }
  QORAError_s getServiceByServiceName(const std::string& n, QORAService_s& s) override {
    // Only the name and the local port are written; the other fields keep what the caller had in
    // them.
    s.serviceName = n;
    s.localPort = 8443;
    return record("getServiceByServiceName", {n});
  }
  QORAError_s serviceAccessStart(const QORAService_s& s) override {
    return record("serviceAccessStart", {s.serviceName, s.targetHost, std::to_string(s.targetPort)});
  }
  QORAError_s serviceAccessStop(const QORAService_s& s) override {
    return record("serviceAccessStop", {s.serviceName, s.targetHost, std::to_string(s.targetPort)});
  }
  QORAError_s getDeviceID(std::string& id) override {
    id = deviceId;
    return record("getDeviceID", {});
  }
  QORAError_s getSessionID(std::string& id) override {
    id = sessionId;
    return record("getSessionID", {});
  }
  QORAError_s getAgentID(std::string& id) override {
    id = agentId;
    return record("getAgentID", {});
  }

 private:
  // The common path of the recorded calls: log and look up under the lock, wait without it, then
  // leave under it again. The result is copied on entry, so a setResult() during the delay affects
  // only later calls. With no entry in results_ a default-constructed error record is returned,
  // which stands for success.
  QORAError_s record(const char* name, std::vector<std::string> args) {
    QORAError_s result;
    {
      std::lock_guard<std::mutex> g(lock_);
      calls_.push_back({name, std::move(args)});
      if (ended_) ++violations_;
      ++inside_;
      auto it = results_.find(name);
      if (it != results_.end()) result = it->second;
    }
    // Sleeping with the lock held would keep out other calls and endCore(), and no overlap could
    // ever be seen; inside_ marks the call as present meanwhile.
    if (delayUs_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(delayUs_));
    std::lock_guard<std::mutex> g(lock_);
    --inside_;
    return result;
  }

  std::future<void> post(std::function<void()> fn) {
    // A packaged_task can only be moved, while std::function needs something it can copy, hence
    // the shared pointer. The task also catches an exception from fn into the future, so it does
    // not end the worker thread.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    std::future<void> done = task->get_future();
    {
      std::lock_guard<std::mutex> g(queueLock_);
      queue_.push_back([task] { (*task)(); });
    }
    queueReady_.notify_all();
    return done;
  }

  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> g(queueLock_);
        // The condition is tested before sleeping and after each wake-up, so a job posted before
        // the worker got here is not missed.
        queueReady_.wait(g, [this] { return stop_ || !queue_.empty(); });
        // stop_ alone does not end the loop: with two jobs left at shutdown both run, and the
        // thread returns only once the queue is empty.
        if (queue_.empty()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Run outside the lock, so a job can post further jobs. Jobs run one at a time in the order
      // they were posted.
      job();
    }
  }

  // Not owned. Fakes that overlap must go in the reverse order of their creation, or an SDK that
  // is already gone would be installed again.
  QoraSdk* previous_;
  // Guards the calls, the results, the arguments of initialize, ended_ and inside_. It is not
  // recursive, so hooks and callbacks must run without it.
  std::mutex lock_;
  std::vector<SdkCall> calls_;
  std::map<std::string, QORAError_s> results_;
  SdkInitArgs init_;
  bool ended_ = false;
  int inside_ = 0;
  // Atomic because the getters and the delay check read these without taking lock_.
  std::atomic<int> violations_{0};
  std::atomic<int> destroyed_{0};
  std::atomic<int> delayUs_{0};

  // Guards queue_ and stop_ only, and is not held together with lock_, so the two cannot block
  // each other.
  std::mutex queueLock_;
  std::condition_variable queueReady_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  // Keep this the last member: the thread uses the ones above as soon as it starts.
  std::thread worker_;
};
