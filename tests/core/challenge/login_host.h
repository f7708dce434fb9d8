// A host that plays the user through a login: the initialisation host's entries (status,
// initialisation, session time-out, log, fingerprint, store) plus the challenge entries, each
// answered through its credential setter from a script, and the entries that end a login
// (logged in, logged off, credential update, login-id prompt, updatable credentials, enrolment),
// recorded in the order the core called them. A test can take over single challenge calls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/context/init_host.h"

namespace logintest {

using std::chrono::milliseconds;

// What the user answers.
struct Script {
  std::string login_id;
  std::vector<std::string> passwords;  // one per password prompt of a login; the last repeats
  std::string new_password;            // the answer when a password is to be set
  std::string activation_code;
  std::string device_name = "Engine test laptop";
  std::map<std::string, std::string> answers;  // secret question -> answer
  std::string email_code;
  int logins = 1;  // how many login-id prompts are answered (a restart asks again)
  // The password update (prompts in mode 2 and 4): the current and the new password.
  std::string current_password;
  std::string updated_password;
  std::map<std::string, std::string> updated_answers;  // secret question -> answer of the update
};

// One call of an entry that ends (or continues) a login, or a setter's refusal.
struct Outcome {
  // "logged_in", "logged_off", "update_creds", "get_login_id", "setter", "creds_available",
  // "enrolment"
  std::string entry;
  std::string user;
  int status_code = -1;
  std::string message;
  std::string workflow;
  int error = 0;
  std::string detail;  // the setter's name for "setter", the credential for "update_creds", the
                       // names joined by "," for "creds_available"
};

class LoginHost : public inittest::InitHost {
 public:
  LoginHost();

  // The initialisation host's table with the challenge entries and the login entries.
  core_callbacks_t login_table();
  void set_script(const Script& script);
  // Called for every challenge call before the script answers it (on the calling thread, without
  // the host's lock). Returning true leaves the call to the hook: the script does not answer.
  using Intercept = std::function<bool(const FakeHost::ChallengeCall& call, core_ctx_t* ctx)>;
  void set_intercept(Intercept intercept);
  // The context the setters answer on (set it right after initialisation returns).
  void set_ctx(core_ctx_t* ctx) { ctx_.store(ctx); }
  core_ctx_t* ctx() const { return ctx_.load(); }

  std::vector<Outcome> outcomes() const;
  // The latest outcome of one entry (an empty one when there is none). Read this rather than the
  // last outcome: replies the login queued (the credentials list) may land right after it.
  Outcome last_outcome(const std::string& entry) const;
  int count_outcome(const std::string& entry) const;
  bool wait_outcome(const std::string& entry, int count = 1, milliseconds timeout = milliseconds(30000)) const;
  // The challenge entries called so far, in order ("get_user", "get_password", ...).
  std::vector<std::string> challenge_entries() const;
  // The setter answers given, in order ("SetUser", "SetPassword", ...).
  std::vector<std::string> setters() const;

 protected:
  // Answers one challenge call from the script (a derived host may route other entries first).
  void answer(const FakeHost::ChallengeCall& call);

 private:
  static int logged_in_cb(void* host, const char* user_id, core_challenge_response_t* response, int error);
  static int logged_off_cb(void* host, core_challenge_response_t* response, int error);
  static int update_creds_cb(void* host, const char* user_id, const char* cred_type, core_request_status_t* status,
                             int error);
  static void get_login_id_cb(void* host);
  static int creds_available_cb(void* host, const char* user_id, core_text_list_t names, int error);
  static int enrolment_cb(void* host, const char* user_id, core_request_status_t* status, int error);
  static LoginHost* self(void* host);

  void add(Outcome outcome);
  void setter_result(const char* name, int rc);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Outcome> outcomes_;
  std::vector<std::string> setters_;
  Script script_;
  Intercept intercept_;
  size_t password_prompts_ = 0;
  int login_prompts_ = 0;
  std::atomic<core_ctx_t*> ctx_{nullptr};
};

}  // namespace logintest
