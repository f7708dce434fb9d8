// A small host program's side of the SDK: it implements QORACallbacksEx, starts QORAEx with a
// connection profile, answers every challenge the gateway asks from its answers, then logs off
// and ends the SDK.
//
// The callbacks arrive on the SDK's network thread; the host only records them and hands each
// answer to its own thread (the flow's loop), the way an application hands events to its worker
// thread, so no SDK call is made from inside a callback.
#pragma once

#include "examples/example_profile.h"
#include "sdk/qora_callbacks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace example {

struct Options {
  Profile profile;
  Answers answers;
  std::string data_dir;       // where the SDK keeps its store; the current directory when empty
  int log_level = 0;          // QORALoggingLevel
  int timeout_s = 30;         // the whole run, from initialize to the end of the SDK; once it is
                              // over, the SDK is ended and given a few seconds more to say so
  bool log_off = true;        // log off once logged in
  // Every line the flow reports (events, answers, results); standard output when empty.
  std::function<void(const std::string&)> print;
  // Every SDK log line (nothing when empty).
  std::function<void(const std::string&)> sdk_log;
};

// How far the flow got.
struct Result {
  bool ok = false;               // logged in, logged off (when asked) and terminated
  bool initialize_started = false;
  bool initialized = false;
  int challenges = 0;            // challenges that reached the host
  int answers_accepted = 0;      // answers the SDK took
  bool logged_in = false;
  std::string session_id;          // the user session's id while logged in
  bool logged_off = false;
  bool terminated = false;
  bool core_left_running = false;  // the SDK could not be ended (its context still lives)
  void* core_context = nullptr;    // that context (the core's), for a caller that ends it itself
  std::string failure;             // why it stopped, when not ok
  std::vector<std::string> events; // the callbacks received, in order ("getUser", ...)
};

// Runs the whole flow against the profile's gateway. The QORAEx instance is destroyed at the end
// unless the SDK could not be ended (core_left_running): the caller then decides.
Result run_flow(const Options& options);

// The host's implementation of the callback interface (public for tests).
class Host : public QORACallbacksEx {
 public:
  struct Event {
    std::string name;
    std::string user;
    int op_mode = 0;
    int count = 0;
    std::string text;
    std::vector<std::string> list;
    std::vector<std::vector<std::string>> groups;
    std::vector<QORAChallengeInfo_s> info;
    QORAError_s error;
    QORAChallengeResponse_s response;
  };

  explicit Host(const Options& options) : options_(options) {}

  // The next event, or false when none came before `until`.
  bool next(Event& event, std::chrono::steady_clock::time_point until);

  void onInitializeError(QORAError_s e) override;
  void onInitialized(QORAChallengeResponse_s r) override;
  void getUser(std::vector<std::string> users, std::string last, QORAChallengeResponse_s r, QORAError_s e) override;
  void getActivationCode(std::string user, std::string prompt, int attempts, QORAChallengeResponse_s r,
                         QORAError_s e) override;
  void activateUserOptions(std::string user, std::vector<std::string> names,
                           std::vector<QORAChallengeInfo_s> details) override;
  void getPassword(std::string user, QORAChallengeOpMode mode, int attempts, QORAChallengeResponse_s r,
                   QORAError_s e) override;
  void getDeviceName(std::string user, std::string proposed, QORAChallengeResponse_s r, QORAError_s e) override;
  void activateNewDeviceOptions(std::string user, std::vector<std::string> names,
                                std::vector<QORAChallengeInfo_s> details) override;
  void onUserLoggedIn(std::string user, QORAChallengeResponse_s r, QORAError_s e) override;
  void onUserLoggedOff(QORAChallengeResponse_s r, QORAError_s e) override;
  void selectSecretQuestionAnswer(std::string user, QORAChallengeOpMode mode,
                                  std::vector<std::vector<std::string>> groups, int count, QORAChallengeResponse_s r,
                                  QORAError_s e) override;
  void getSecretAnswer(std::string user, QORAChallengeOpMode mode, int attempts, QORAChlngResp_s question,
                       QORAChallengeResponse_s r, QORAError_s e) override;
  void onHandleCustomChallenge(std::string user, std::string json, QORARequestStatus_s s, QORAError_s e) override;
  void getUserBiometric(std::string user, QORAChallengeOpMode mode, int attempts, QORAChallengeResponse_s r,
                        QORAError_s e) override;
  int onTerminate(QORAStatusTerminate_s s) override;
  void onSessionTimeout(void* app) override;
  void onSessionTerminated(QORARequestStatus_s s, QORAError_s e) override;
  void onSdkLogPrintRequest(void* app, QORALoggingLevel level, std::string text) override;
  std::string getApplicationSpecificValues(QORAApplicationValueType type) override;
  void getEmailAccessCode(std::string user, std::string prompt, int attempts, QORAChallengeResponse_s r,
                          QORAError_s e) override;
  void getSMSAccessCode(std::string user, std::string prompt, int attempts, QORAChallengeResponse_s r,
                        QORAError_s e) override;
  void credsAvailableForUpdate(std::string user, std::vector<std::string> names) override;

 private:
  void post(Event event);

  const Options& options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
};

}  // namespace example
