// A host for the initialisation and request-path tests: the fake host's record store plus the
// entries that initialisation and the application session call (status, initialisation failure
// and completion, session time-out, context update, log, fingerprint, platform, own process id),
// each recorded in the order the core called it. Every entry also counts calls made while the
// calling thread held a context lock (the core must never do that).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/context/totp_context.h"
#include "core/context/core_callbacks.h"
#include "core/context/core_context.h"
#include "support/fake_host.h"
#include "vunt/vunt.h"

namespace inittest {

using std::chrono::milliseconds;

// One call of a host entry.
struct HostEvent {
  std::string entry;         // "status", "init_failure", "initialized", "session_timeout", "update", "session_terminated"
  int status_type = -1;
  int error = 0;
  bool had_context = false;  // the record named a core context
  // Copies of a status payload (types 1, 5 and 11 to 16).
  bool has_payload = false;
  int payload_status = 0;
  std::string chlng_text;
  int further_value = 0;
  int flags = 0;
  int number_b = 0;
  int number_c = 0;
  std::string text_2;
  std::string text_5;
  std::string message;
  bool has_message = false;
};

class InitHost : public FakeHost {
 public:
  InitHost();
  ~InitHost();

  // The newer table: the fake host's store entries plus this host's.
  core_callbacks_t newer_table();
  // The older table (no store entries; its status entry receives every status record).
  core_callbacks_legacy_t older_table();
  void* app_ctx() { return static_cast<FakeHost*>(this); }

  // ---- behaviour
  void set_fingerprint(const std::string& json);  // "" hands out nothing
  void set_platform(const std::string& name);     // the platform name handed out ("MACOS")
  void set_own_pid(int pid);
  void set_log_enabled(bool on);

  // ---- what reached the host
  std::vector<HostEvent> events() const;
  int count_entry(const std::string& entry) const;
  // Waits until `entry` has been called count times; false on time-out.
  bool wait_entry(const std::string& entry, int count = 1, milliseconds timeout = milliseconds(20000)) const;
  std::vector<std::string> log_lines() const;
  // The entries that were called with a context lock held.
  std::vector<std::string> locked_entries() const;

 private:
  static int status_cb(core_status_t_ status);
  static void update_cb(core_status_t_ status);
  static void session_timeout_cb(core_status_t_ status);
  static void session_terminated_cb(void* host, core_request_status_t status, int error);
  static int init_failure_cb(void* host, int error);
  static int initialized_cb(void* host, core_challenge_response_t* response);
  static void log_cb(void* host, int level, const char* text);
  static int fingerprint_cb(char** out_text, void* host, int details_kind);
  static void platform_cb(void* host, char** out_text);
  static int own_pid_cb(void* host);
  static int destroy_totp_cb(void* host);

  static InitHost* from(void* host);
  void record(HostEvent event);
  void check_lock(const char* entry);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<HostEvent> events_;
  std::vector<std::string> log_lines_;
  std::string fingerprint_;
  std::string platform_ = "MACOS";
  int own_pid_ = 4242;
  bool log_enabled_ = true;
  int locked_ = 0;
  std::vector<std::string> locked_entries_;
};

// ---- helpers --------------------------------------------------------------------------------------

// Polls pred every 10 ms until it holds; false on time-out.
bool wait_until(const std::function<bool()>& pred, milliseconds timeout = milliseconds(20000));

// Runs fn on the runtime's loop thread and waits for it.
void run_on_loop(vunt_runtime_t* runtime, const std::function<void()>& fn);

// The end of a window in which nothing more may happen: sleeps for it, then waits until the
// context's loop has finished two rounds, so that whatever came due or arrived during the window
// has been handled (also by a loop that was held up meanwhile) before the test looks.
void quiet_period(core_ctx_t* ctx, milliseconds window);

// The context's runtime and state (under its lock).
vunt_runtime_t* runtime_of(core_ctx_t* ctx);
int state_of(core_ctx_t* ctx);
int pool_size_of(core_ctx_t* ctx, bool user_session = false);

// The timers of a runtime as (type, seconds) pairs, in registration order (loop thread inspection).
std::vector<std::pair<int, int>> timers_of(vunt_runtime_t* runtime);

// Agent information made the way a profile carries it: the JSON text encrypted with the mode-1
// key, its "agent_zavrid" member holding the split-key text encrypted with the mode-0 key.
std::string make_agent_info(const std::string& agent_json);
std::string encrypt_agent_layer(int mode, const std::string& plain);

// The agent information the test gateway's fixture generator wrote.
std::string fixture_agent_info(const std::string& fixtures_dir);
std::string fixture_file(const std::string& fixtures_dir, const std::string& relative);
std::string fixture_p12_password(const std::string& fixtures_dir);

// Decodes a packed error word.
struct Decoded {
  int layer, api, operation, error;
};
Decoded decode(int word);

}  // namespace inittest
