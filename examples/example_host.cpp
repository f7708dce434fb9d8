/*
 * Carries out one login run against a gateway through the SDK and reports how it went. Host's
 * event callbacks pack their arguments into an Event and put it on a mutex-guarded queue; run_flow
 * takes the events off one at a time on its own thread, so every decision and every change to the
 * Result happens there. Challenges are answered from the values in Options. A smooth run goes from
 * initialize through the challenges to onUserLoggedIn, an optional logOff, terminate and
 * onTerminate. DestroyInstance must come before the Host goes out of scope, because the SDK holds
 * a pointer to it.
 */
#include "examples/example_host.h"

#include "sdk/host/host_values.h"
#include "sdk/qora_ex.h"
#include "vunt/vunt.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace example {

namespace {

// A print handler in the options replaces stdout altogether. Without one, each line is flushed, so
// it shows up at once even when stdout is a pipe or a file and would otherwise be buffered.
void say(const Options& options, const std::string& line) {
  if (options.print) {
    options.print(line);
  } else {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}

// The code alone decides: 0 reads "Success" whatever errorString holds, while code 7 with the text
// "refused" reads "refused (7)".
std::string describe(const QORAError_s& e) {
  return e.errorCode == 0 ? std::string("Success") : e.errorString + " (" + std::to_string(e.errorCode) + ")";
}

// The names must match the literals the callbacks post. Two of them, onHandleCustomChallenge and
// getUserBiometric, have no branch in answer(); being listed here makes the run end with a clear
// reason instead of waiting for its time to run out.
bool is_challenge(const std::string& name) {
  static const char* const kChallenges[] = {
      "getUser", "getActivationCode", "activateUserOptions", "getPassword", "getDeviceName",
      "activateNewDeviceOptions", "selectSecretQuestionAnswer", "getSecretAnswer", "onHandleCustomChallenge",
      "getUserBiometric", "getEmailAccessCode", "getSMSAccessCode",
  };
  for (const char* c : kChallenges) {
    if (name == c) return true;
  }
  return false;
}

// A status after which answering again cannot help: the same answers would only use up attempts
// (and count against the user at the gateway). `why` names it with the gateway's own text.
bool hopeless(const Host::Event& ev, std::string& why) {
  const QORARequestStatus_s& status = ev.response.status;
  if (status.statusCode == 103) {
    why = "the gateway refused the credentials";
  } else if (status.statusCode == 141) {
    why = "the user is blocked";
  } else {
    return false;
  }
  // With code 103 and no text from the gateway this gives "the gateway refused the credentials:
  // (no text) (103)".
  why += ": " + (status.statusMessage.empty() ? std::string("(no text)") : status.statusMessage) + " (" +
         std::to_string(status.statusCode) + ")";
  return true;
}

// How the profile is reached, as the first line says it.
std::string describe_profile(const Profile& p) {
  std::string line = "profile " + p.name + ": " + p.host + ":" + std::to_string(p.port);
  // The certificate is mentioned only under TLS, which matches run_flow: it passes the certificate
  // on only when ssl is set. Passwords for the certificate and the proxy stay out of the line.
  if (p.ssl) line += p.client_certificate.empty() ? " over TLS" : " over TLS with a client certificate";
  if (!p.proxy.host.empty()) {
    line += " through the proxy " + p.proxy.host + ":" + std::to_string(p.proxy.port);
    if (!p.proxy.user.empty()) line += " as " + p.proxy.user;
  }
  if (!p.trust_root.empty()) line += ", trusting " + p.trust_root;
  return line;
}

// An unknown question and a stored empty answer both come back as an empty string, and the callers
// treat both as having no answer.
std::string answer_for(const Answers& answers, const std::string& question) {
  auto it = answers.secret_answers.find(question);
  return it == answers.secret_answers.end() ? std::string() : it->second;
}

// The SDK call that answers one challenge. `why` tells what was missing when no call is made.
bool answer(QORAEx& sdk, const Answers& a, const Host::Event& ev, QORAError_s& result, std::string& what,
            std::string& why) {
  // Returning false means no SDK call was made and `why` is set; returning true means a call was
  // made and its outcome, good or bad, is in `result`.
  const std::string& n = ev.name;
  if (n == "getUser") {
    // The comma operator assigns `why` first and then yields false as the return value; the
    // branches below use the same form.
    if (a.user.empty()) return why = "no user id to answer with", false;
    what = "setUser(" + a.user + ")";
    result = sdk.setUser(a.user);
  } else if (n == "getActivationCode") {
    if (a.activation_code.empty()) return why = "no activation code to answer with", false;
    // `what` ends up in the printed lines and in the failure text, so it names the call but leaves
    // out codes, passwords and secret answers.
    what = "setActivationCode";
    result = sdk.setActivationCode(a.activation_code);
  } else if (n == "activateUserOptions" || n == "activateNewDeviceOptions") {
    // A configured choice wins even if it is not in the offered list; otherwise the first offered
    // option is taken. With nothing configured and the list {"a", "b"}, the choice is "a".
    std::string choice = a.activation_choice.empty() && !ev.list.empty() ? ev.list.front() : a.activation_choice;
    if (choice.empty()) return why = "no activation option offered or chosen", false;
    what = "activateUsing(" + choice + ")";
    result = sdk.activateUsing(choice);
  } else if (n == "getPassword") {
    // Modes 2 and 4 replace an existing password, so both the current and the new one are needed.
    // The mode is handed back to the SDK unchanged.
    if (ev.op_mode == 2 || ev.op_mode == 4) {
      if (a.password.empty() || a.new_password.empty()) return why = "no current and new password for the update", false;
      what = "updatePassword";
      result = sdk.updatePassword(a.password, a.new_password, ev.op_mode);
    } else {
      // In mode 1 a configured new password takes precedence; in the remaining modes, or without a
      // new password, the ordinary one is used.
      const std::string& pw = ev.op_mode == 1 && !a.new_password.empty() ? a.new_password : a.password;
      if (pw.empty()) return why = "no password to answer with", false;
      what = "setPassword";
      result = sdk.setPassword(pw, ev.op_mode);
    }
  } else if (n == "getDeviceName") {
    // The name proposed with the challenge, carried in ev.text, is the fallback when none is
    // configured.
    const std::string name = a.device_name.empty() ? ev.text : a.device_name;
    if (name.empty()) return why = "no device name", false;
    what = "setDeviceName(" + name + ")";
    result = sdk.setDeviceName(name);
  } else if (n == "selectSecretQuestionAnswer") {
    // At most one question is taken from each group, the first that has an answer. With count 2,
    // groups {A, B}, {C}, {D} and answers for B, C and D, this picks B and C and never looks at D.
    std::vector<QORAChlngResp_s> chosen;
    for (const auto& group : ev.groups) {
      for (const std::string& question : group) {
        const std::string reply = answer_for(a, question);
        if (reply.empty()) continue;
        chosen.push_back(QORAChlngResp_s{question, reply});
        // Leaves this group only, so that a second question from it cannot be chosen.
        break;
      }
      if (static_cast<int>(chosen.size()) >= ev.count) break;
    }
    // Groups without a known answer were skipped, so the total can fall short; a partial set is
    // not sent.
    if (static_cast<int>(chosen.size()) < ev.count) return why = "not enough secret answers", false;
    what = "setSecretQuestionAnswer(" + std::to_string(chosen.size()) + " answers)";
    result = sdk.setSecretQuestionAnswer(chosen, ev.op_mode);
  } else if (n == "getSecretAnswer") {
    const std::string reply = answer_for(a, ev.text);
    // ev.text is the question itself, put there by Host::getSecretAnswer.
    if (reply.empty()) return why = "no answer to \"" + ev.text + "\"", false;
    what = "setSecretQuestionAnswer";
    result = sdk.setSecretQuestionAnswer({QORAChlngResp_s{ev.text, reply}}, ev.op_mode);
  } else if (n == "getEmailAccessCode") {
    if (a.email_code.empty()) return why = "no e-mail access code", false;
    what = "setEmailAccessCode";
    result = sdk.setEmailAccessCode(a.email_code);
  } else if (n == "getSMSAccessCode") {
    if (a.sms_code.empty()) return why = "no SMS access code", false;
    what = "setSMSAccessCode";
    result = sdk.setSMSAccessCode(a.sms_code, 0);
  } else {
    return why = "this host does not answer " + n, false;
  }
  return true;
}

}  // namespace

// ---- the callbacks: recorded and handed to the flow's thread ---------------------------------------

void Host::post(Event event) {
  {
    // The lock covers only the push. It is released before the notify, so the woken thread does
    // not run straight into a mutex that is still held.
    std::lock_guard<std::mutex> g(mu_);
    queue_.push_back(std::move(event));
  }
  cv_.notify_all();
}

// The predicate guards against spurious wake-ups and against an event posted before the wait
// began. An event already queued is returned even when `until` has passed, so false means the time
// is over and the queue is empty. `event` is left untouched in that case.
bool Host::next(Event& event, std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> g(mu_);
  if (!cv_.wait_until(g, until, [&] { return !queue_.empty(); })) return false;
  event = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

// These callbacks fill Event by position, so a change to the order of its fields affects every one
// of them. Arguments without a field of their own go into a general one: getUser puts the last
// user into the text, getDeviceName the proposed name.
void Host::onInitializeError(QORAError_s e) { post(Event{"onInitializeError", "", 0, 0, "", {}, {}, {}, e, {}}); }
void Host::onInitialized(QORAChallengeResponse_s r) { post(Event{"onInitialized", "", 0, 0, "", {}, {}, {}, {}, r}); }
void Host::getUser(std::vector<std::string> users, std::string last, QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"getUser", "", 0, 0, last, users, {}, {}, e, r});
}
void Host::getActivationCode(std::string user, std::string prompt, int, QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"getActivationCode", user, 0, 0, prompt, {}, {}, {}, e, r});
}
// The option names go into the list, where answer() takes its default from. This callback brings
// neither response nor error, so both are left at their defaults.
void Host::activateUserOptions(std::string user, std::vector<std::string> names, std::vector<QORAChallengeInfo_s> d) {
  post(Event{"activateUserOptions", user, 0, 0, "", names, {}, d, {}, {}});
}
void Host::getPassword(std::string user, QORAChallengeOpMode mode, int, QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"getPassword", user, mode, 0, "", {}, {}, {}, e, r});
}
void Host::getDeviceName(std::string user, std::string proposed, QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"getDeviceName", user, 0, 0, proposed, {}, {}, {}, e, r});
}
void Host::activateNewDeviceOptions(std::string user, std::vector<std::string> names,
                                    std::vector<QORAChallengeInfo_s> d) {
  post(Event{"activateNewDeviceOptions", user, 0, 0, "", names, {}, d, {}, {}});
}
void Host::onUserLoggedIn(std::string user, QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"onUserLoggedIn", user, 0, 0, "", {}, {}, {}, e, r});
}
void Host::onUserLoggedOff(QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"onUserLoggedOff", "", 0, 0, "", {}, {}, {}, e, r});
}
void Host::selectSecretQuestionAnswer(std::string user, QORAChallengeOpMode mode,
                                      std::vector<std::vector<std::string>> groups, int count,
                                      QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"selectSecretQuestionAnswer", user, mode, count, "", {}, groups, {}, e, r});
}
void Host::getSecretAnswer(std::string user, QORAChallengeOpMode mode, int, QORAChlngResp_s question,
                           QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"getSecretAnswer", user, mode, 0, question.challenge, {}, {}, {}, e, r});
}
void Host::onHandleCustomChallenge(std::string user, std::string json, QORARequestStatus_s, QORAError_s e) {
  post(Event{"onHandleCustomChallenge", user, 0, 0, json, {}, {}, {}, e, {}});
}
void Host::getUserBiometric(std::string user, QORAChallengeOpMode mode, int, QORAChallengeResponse_s r,
                            QORAError_s e) {
  post(Event{"getUserBiometric", user, mode, 0, "", {}, {}, {}, e, r});
}
int Host::onTerminate(QORAStatusTerminate_s s) {
  // The terminate status is reduced to its error code, and GetErrorInfo supplies the full error
  // record that run_flow prints.
  QORAError_s e = QORAEx::GetErrorInfo(s.errorCode);
  post(Event{"onTerminate", "", 0, 0, "", {}, {}, {}, e, {}});
  return 0;
}
void Host::onSessionTimeout(void*) { post(Event{"onSessionTimeout", "", 0, 0, "", {}, {}, {}, {}, {}}); }
void Host::onSessionTerminated(QORARequestStatus_s s, QORAError_s e) {
  // The status code and message travel in the count and text fields; run_flow goes by the event's
  // name and error and reads neither of them.
  post(Event{"onSessionTerminated", "", 0, s.statusCode, s.statusMessage, {}, {}, {}, e, {}});
}
void Host::onSdkLogPrintRequest(void*, QORALoggingLevel, std::string text) {
  // Log text bypasses the queue: the handler runs directly on whichever thread the SDK calls from,
  // and without a handler the text is dropped.
  if (options_.sdk_log) options_.sdk_log(text);
}
// The SDK needs the value as the return value, so this is answered on the spot instead of going
// through the queue.
std::string Host::getApplicationSpecificValues(QORAApplicationValueType type) {
  switch (type) {
    case QORA_APP_DATA_DIR: {
      if (!options_.data_dir.empty()) return options_.data_dir;
      char cwd[4096];
      // getcwd returns null when it fails, for instance when the path does not fit the buffer; "."
      // then still refers to the current directory.
      return getcwd(cwd, sizeof(cwd)) ? std::string(cwd) : std::string(".");
    }
    case QORA_APP_NAME:
      return "QoraExampleHost";
    case QORA_APP_VERSION:
      return "0.1.0";
    case QORA_APP_PLATFORM:
      return qoraPlatformName();
    default:
      return std::string();
  }
}
void Host::getEmailAccessCode(std::string user, std::string prompt, int, QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"getEmailAccessCode", user, 0, 0, prompt, {}, {}, {}, e, r});
}
void Host::getSMSAccessCode(std::string user, std::string prompt, int, QORAChallengeResponse_s r, QORAError_s e) {
  post(Event{"getSMSAccessCode", user, 0, 0, prompt, {}, {}, {}, e, r});
}
// Not a challenge and without a branch in run_flow: the event is recorded and printed, and the run
// goes on.
void Host::credsAvailableForUpdate(std::string user, std::vector<std::string> names) {
  post(Event{"credsAvailableForUpdate", user, 0, 0, "", names, {}, {}, {}, {}});
}

// ---- the flow ---------------------------------------------------------------------------------------

Result run_flow(const Options& options) {
  using Clock = std::chrono::steady_clock;
  // Ending the SDK takes a round trip to the gateway: this much more is given to it once the run
  // is over its time.
  constexpr std::chrono::seconds kEndGrace(5);

  Result result;
  Host host(options);
  QORAEx* sdk = QORAEx::GetInstance();
  bool instance_gone = false;  // the SDK ended the instance itself (terminate, time-out, termination)
  const Profile& profile = options.profile;

  // `ssl` holds pointers to strings inside options.profile, not copies, so the options must stay
  // alive and unchanged while the SDK may read them.
  QORASSLCerts_s ssl;
  if (profile.ssl) {
    // Without a certificate the connection uses TLS all the same, without a client certificate.
    if (!profile.client_certificate.empty()) {
      ssl.clientCertificate = &profile.client_certificate;
      ssl.clientCertificatePassword = &profile.client_certificate_password;
    }
    ssl.sslEnabled = 1;
  }
  QORAProxySettings_s proxy;
  if (!profile.proxy.host.empty()) {
    proxy.proxyHost = profile.proxy.host;
    proxy.proxyPort = profile.proxy.port;
    proxy.proxyUsername = profile.proxy.user;
    proxy.proxyPassword = profile.proxy.password;
    proxy.exceptionList = profile.proxy.bypass;
  }
  // The SDK verifies the gateway against the platform's trust store (OpenSSL's default paths)
  // unless a client certificate brings its own authorities: the profile's trust root joins that
  // store for this process.
  if (!profile.trust_root.empty()) setenv("SSL_CERT_FILE", profile.trust_root.c_str(), 1);
  say(options, describe_profile(profile));
  // Fixed before initialize is called, so the time spent there counts towards the run's timeout.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(options.timeout_s);
  Clock::time_point limit = deadline;  // the wait for events ends here
  // A null pointer stands for no proxy or no TLS; the structs are passed only when the profile
  // asks for them. `host` serves as the receiver of the callbacks.
  QORAError_s started = sdk->initialize(profile.host, profile.port, profile.agent_info, "", "", {},
                                        profile.proxy.host.empty() ? nullptr : &proxy, profile.ssl ? &ssl : nullptr,
                                        static_cast<QORALoggingLevel>(options.log_level), &host, &host);
  say(options, "initialize: " + describe(started));
  result.initialize_started = started.errorCode == 0;
  if (!result.initialize_started) result.failure = "initialize refused: " + describe(started);

  // When initialize is refused no events are waited for: the loop is skipped and control goes
  // straight to the clean-up.
  bool finished = !result.initialize_started;
  bool ending = false;  // terminate has been asked for
  // Several branches may call this, so the guard makes sure terminate is requested at most once,
  // and not at all once the SDK has ended the instance. The loop keeps running afterwards to
  // receive onTerminate.
  auto end_sdk = [&] {
    if (ending || instance_gone) return;
    ending = true;
    // max() only ever extends the wait. With a 60 s timeout, ending at second 58 moves the limit
    // to 63, while ending at second 10 leaves it at 60.
    limit = std::max(limit, Clock::now() + kEndGrace);
    QORAError_s e = sdk->terminate();
    say(options, "terminate: " + describe(e));
    if (e.errorCode != 0) finished = true;  // nothing more will come
  };

  while (!finished) {
    Host::Event ev;
    if (!host.next(ev, limit)) {
      // The whole run is bounded: a gateway that keeps answering with errors, or a connection
      // that keeps being refused, must not keep the program running.
      if (ending) {
        say(options, "the SDK did not end within " + std::to_string(kEndGrace.count()) + " s");
        break;
      }
      const std::string last = result.events.empty() ? "initialize" : result.events.back();
      if (result.failure.empty()) {
        result.failure = "the run took longer than " + std::to_string(options.timeout_s) + " s (the last event: " +
                         last + ")";
      }
      say(options, result.failure);
      // The limit has passed at this point, so end_sdk moves it to five seconds from now and the
      // next pass waits for onTerminate.
      end_sdk();
      continue;
    }
    // Recorded before any branch can skip it, so the list holds each event taken off the queue, in
    // order, including those that arrive while ending.
    result.events.push_back(ev.name);
    say(options, "event " + ev.name + (ev.user.empty() ? "" : " (" + ev.user + ")") +
                     (ev.error.errorCode != 0 ? ": " + describe(ev.error) : ""));
    std::string why;
    // This has to come before the challenge branch: a refused password can arrive as another
    // getPassword, which would otherwise be answered with the same password again.
    if (!ending && hopeless(ev, why)) {
      if (result.failure.empty()) result.failure = why;
      say(options, why);
      end_sdk();
      continue;
    }
    if (is_challenge(ev.name)) {
      ++result.challenges;
      // A challenge that arrives after terminate was requested is counted but not answered.
      if (ending) continue;
      QORAError_s answered;
      std::string what;
      if (!answer(*sdk, options.answers, ev, answered, what, why)) {
        result.failure = "cannot answer " + ev.name + ": " + why;
        say(options, result.failure);
        end_sdk();
        continue;
      }
      say(options, "answer " + what + ": " + describe(answered));
      if (answered.errorCode != 0) {
        result.failure = "the SDK refused " + what + ": " + describe(answered);
        end_sdk();
        continue;
      }
      // Counts calls the SDK took with error code 0. What the gateway makes of the answer shows
      // only in a later event.
      ++result.answers_accepted;
    } else if (ev.name == "onInitialized") {
      result.initialized = true;
    } else if (ev.name == "onInitializeError") {
      // The core has ended its context before telling.
      result.failure = "initialisation failed: " + describe(ev.error);
      finished = true;
    } else if (ev.name == "onUserLoggedIn") {
      if (ev.error.errorCode != 0) {
        result.failure = "login failed: " + describe(ev.error);
        end_sdk();
        continue;
      }
      result.logged_in = true;
      // A session id that cannot be read is only printed as an error; it does not make the run
      // fail.
      QORAError_s got = sdk->getSessionID(result.session_id);
      say(options, "user session: " + (got.errorCode == 0 ? result.session_id : describe(got)));
      if (options.log_off) {
        // The user named by the event is preferred, with the configured one as fallback. After an
        // accepted logOff nothing more is done here, since terminate has to wait for
        // onUserLoggedOff; after a refused one the run ends directly.
        QORAError_s e = sdk->logOff(ev.user.empty() ? options.answers.user : ev.user);
        say(options, "logOff: " + describe(e));
        if (e.errorCode != 0) {
          result.failure = "log-off refused: " + describe(e);
          end_sdk();
        }
      } else {
        end_sdk();
      }
    } else if (ev.name == "onUserLoggedOff") {
      result.logged_off = ev.error.errorCode == 0;
      if (!result.logged_off) result.failure = "log-off failed: " + describe(ev.error);
      // Terminate follows whether or not the log-off succeeded.
      end_sdk();
    } else if (ev.name == "onTerminate") {
      // Only this event sets `terminated`, which an ok result requires. instance_gone keeps the
      // code below from asking an ended instance for its core context.
      result.terminated = true;
      instance_gone = true;
      finished = true;
    } else if (ev.name == "onSessionTimeout" || ev.name == "onSessionTerminated") {
      // An earlier failure is kept, because it is the likelier cause of the session ending.
      if (result.failure.empty()) result.failure = "the session ended: " + ev.name;
      instance_gone = true;
      finished = true;
    }
  }

  // Must be read before DestroyInstance, after which `sdk` is no longer used. A context that is
  // still set means the core did not end.
  if (!instance_gone) {
    result.core_context = sdk->currentCoreContext();
    result.core_left_running = result.core_context != nullptr;
  }
  // The host object ends with this function. DestroyInstance detaches it from the SDK (nothing the
  // core still does, a log line or a late callback, reaches it) and returns once the SDK's thread
  // has left its callbacks, also when the SDK ended the instance itself after onTerminate.
  QORAEx::DestroyInstance();
  if (!result.core_left_running) {
    // The SDK's network thread ends by itself once the core has gone; a program that leaves
    // right away would pull its process-wide state (crypto, the runtime's) away under it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 10 ms and leaves as soon as no runtime is alive; when the time runs out the
    // function returns all the same.
    while (vunt_live_runtime_count() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The log-off counts only if it was asked for: with log_off false, a login and onTerminate
  // without a recorded failure are enough.
  result.ok = result.failure.empty() && result.logged_in && (result.logged_off || !options.log_off) &&
              result.terminated;
  // The reason is added only to a failed run that has one; a run that ended without a login and
  // without a recorded failure prints just "result: failed".
  say(options, std::string("result: ") + (result.ok ? "ok" : "failed") +
                   (result.ok || result.failure.empty() ? "" : ": " + result.failure) +
                   (result.core_left_running ? " (the SDK's core could not be ended)" : ""));
  return result;
}

}  // namespace example
