// Support of the session life-cycle tests: the test gateway started with users of its own (whose
// split keys the fixtures hold), a host that records every status record with its payload and
// the notice, extension, token and termination entries, and a fixture that initialises a context
// against the gateway and prepares it as the last answer of a login leaves it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context/init_host.h"
#include "gateway/gateway_test_support.h"

namespace lifetest {

using std::chrono::milliseconds;

// ---- the gateway ------------------------------------------------------------------------------------

class LifeGateway {
 public:
  // scenario: a JSON object text or empty; users: comma-separated login ids of the fixtures.
  explicit LifeGateway(const std::string& scenario = "", const std::string& users = "alice,bob");
  ~LifeGateway();
  LifeGateway(const LifeGateway&) = delete;
  LifeGateway& operator=(const LifeGateway&) = delete;

  bool running() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  const std::string& fixtures() const { return fixtures_; }
  std::string agent_info() const;
  std::string user_split_key(const std::string& user) const;
  std::string ca_pem() const;

  gwt::Json command(const std::string& json_line);
  // The recorded requests of a path (an array object).
  gwt::Json requests(const std::string& path);
  int request_count(const std::string& path);
  bool wait_requests(const std::string& path, int count, int timeout_s = 20);
  bool reply(const std::string& rule);
  // Pushes a response spec to the push channels of the session kind; the number pushed.
  int push(const std::string& message, const std::string& kind = "user");
  bool wait_push_channels(int count, const std::string& kind = "user", int timeout_s = 20);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int control_fd_ = -1;
  std::mutex control_lock_;
  std::string control_pending_;
  uint16_t port_ = 0;
  std::string fixtures_;
};

// A request record's header value (case-insensitive), "" when absent; header names in order.
std::string header_of(json_object* request, const std::string& name);
bool has_header(json_object* request, const std::string& name);
std::vector<std::string> header_names(json_object* request);
std::string body_of(json_object* request);
std::string problems_of(json_object* request);
json_object* request_at(const gwt::Json& list, size_t index);

// ---- the host --------------------------------------------------------------------------------------

// One status record or host entry call, with copies of what it carried.
struct LifeEvent {
  std::string entry;  // "status", "notice", "extension", "jwt"
  int type = -1;
  int error = 0;
  bool had_context = false;
  bool locked = false;  // the core held a context lock while calling
  bool has_payload = false;
  int status_code = 0;
  std::string message;
  std::string chlng_text;
  int is_update = 0;
  int flags = 0;
  int number_b = 0;
  int number_c = 0;
  int is_ad_user = 0;
  std::string text[5];
  bool has_text[5] = {false, false, false, false, false};
  // notices and extensions
  int seconds = 0;
  int can_extend = -1;
  int session_type = -1;
  std::string user_name;
  bool has_status = false;  // a request status came with the call
  bool has_token = false;
};

class LifeHost : public inittest::InitHost {
 public:
  // The newer table with the notice, extension, JWT and device-token entries added.
  core_callbacks_t life_table();
  // The recorder to install as the context's status handler (in place of the challenge engine's
  // dispatcher, which the engine's own tests cover).
  static int status_recorder(core_status_t_ status);
  void set_device_token(const std::string& token);  // "" hands out nothing
  // Runs after each status record was recorded, on the core's thread, without any lock held.
  void set_status_hook(std::function<void(const LifeEvent&)> hook);
  // The older table: status, context-update, session-time-out and log entries of this host.
  core_callbacks_legacy_t life_older_table();

  std::vector<LifeEvent> life_events() const;
  std::vector<LifeEvent> of(const std::string& entry, int type = -1) const;
  bool wait_life(const std::string& entry, int type, size_t count, milliseconds timeout = milliseconds(20000)) const;
  int locked_life_calls() const;

 private:
  static LifeHost* from(void* host);
  static void notice_cb(void* host, const char* user, const char* message, int seconds, int can_extend,
                        core_general_info_t* info);
  static void extension_cb(void* host, const char* user, core_general_info_t* info, core_request_status_t* status,
                           int error);
  static void jwt_cb(void* host, const char* token, core_request_status_t* status, int error);
  static int device_token_cb(char** out, void* host);
  void add(LifeEvent event);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<LifeEvent> life_;
  std::string device_token_;
  std::function<void(const LifeEvent&)> status_hook_;
};

// ---- the fixture -----------------------------------------------------------------------------------------

struct LoginOptions {
  std::string user = "alice";
  int inactive_user_state = 4;  // normal login
  int authenticated_with = 4;   // password
  int chlng_auth_type = 0;
  int is_totp_enabled = 0;
  int reset_totp_config = 0;
  double totp_modified_ts = -1;
  int password_expired = 0;
  int access_server = 1;        // mutual TLS applies
  int mtls_key_size = 2048;
  std::string response_json = R"({"status_code":100,"message":"Success"})";
};

class LifeFixture : public ::testing::Test {
 protected:
  void TearDown() override;
  ~LifeFixture() override;

  // Starts the gateway (with the scenario) and initialises a context against it; false when
  // anything failed (the test then fails).
  bool start(const std::string& scenario = "", const std::string& users = "alice,bob");
  bool init_context();
  // The context as the last answer of a login leaves it (state 3, the user's key information in
  // the user session, sec_chnl_flag 1). Then create_user_session_request on the loop thread: its
  // result.
  void prepare_login(const LoginOptions& options);
  int send_user_session();
  // Both, then waits for the status record of type 6 (false on time-out).
  bool login(const LoginOptions& options = LoginOptions());
  // Ends the context (if any) on its loop thread and waits until every runtime is gone.
  void end_context();

  std::unique_ptr<LifeGateway> gw_;
  LifeHost host_;
  core_ctx_t* ctx_ = nullptr;
  totp_ctx_t* totp_ = nullptr;
};

// A settings override for one test (restored by core_settings_reset at the end).
struct SettingsScope {
  SettingsScope(std::initializer_list<std::pair<const char*, const char*>> entries);
  ~SettingsScope();
};

}  // namespace lifetest
