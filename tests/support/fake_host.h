// A fake host for the core's tests: an in-memory record store behind the fetch, store and clear
// entries (storage class 1 accepted or refused, as a real secure store would or would not), the
// older credential-record entries, the wrapper values, and a recorder of every call. Every entry
// also checks that the core did not hold a context lock while calling it.
//
// Use: FakeHost host; host.attach(ctx);  // the context's host context and callback table
// The host is thread-safe; its entries may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/context/core_callbacks.h"

class FakeHost {
 public:
  struct Record {
    std::string value;
    int storage_class = 0;
  };
  struct Call {
    std::string entry;   // "fetch", "store", "clear", "update", "clear_totp", "wrapper", "old_fetch", ...
    std::string name;    // record name (or other detail)
    int storage_class = -1;
  };

  // One call of a challenge entry (enable_challenge_entries), with what the core passed.
  struct ChallengeCall {
    std::string entry;        // "get_user", "get_password", "get_lda_auth", "custom_challenge", ...
    std::string user_id;      // the user id passed ("" when none)
    bool has_user = false;
    int op_mode = -1;
    int attempts_left = -1;
    int lda_type = -1;
    int count = -1;           // the secret-question count to answer
    int error = 0;            // the packed error shown with the challenge
    int status_code = -1;     // the result object's status code (-1 without an object)
    std::string session_id;   // the result object's session id
    std::string workflow;     // the result object's workflow name
    std::string text;         // prompt, proposed name, last logged-in user, custom challenge JSON
    bool has_text = false;
    std::vector<std::string> list;  // stored users, option names, or every prompt text in order
    std::vector<std::pair<std::string, std::string>> info;  // the object's (or given) information
    // The result entries (enable_sim_binding_entries, enable_identity_entries):
    std::string status_message;  // the result object's status message
    std::string text2;           // SMS text, "for_user_id", additional information
    bool has_text2 = false;
    int request_status = -1;     // the request status record's code (-1 without one)
    std::string request_message;
  };
  using ChallengeHook = std::function<void(const ChallengeCall&)>;

  FakeHost();

  // The newer callback table with this host's entries.
  core_callbacks_t table() const;
  // Makes this the context's host: app_context and the callback table (under the context's lock).
  void attach(core_ctx_t* ctx);

  // ---- behaviour
  void set_accept_secure(bool accept);   // storage class 1 accepted (true) or refused (default)
  void set_refuse_all_stores(bool refuse);
  void refuse_store_of(const std::string& name);  // stores of this record name fail
  void set_wrapper_value(int query, const std::string& value);  // "" answers nothing
  void set_old_location(bool supported);  // the older credential-record entries answer
  void set_old_record(const std::string& user, const std::string& value);

  // ---- challenge entries (additive: the table has none of them unless enabled)
  // Fills the challenge entries of table(): get_user, get_activation_code, get_password,
  // get_lda_auth, check_lda_capabilities, activate_user_options, authentication_options,
  // select_secret_qa, get_secret_answer, get_device_name, activate_new_device_options,
  // get_users_biometrics, email_code, sms_code, whatsapp_code, mobile_code, custom_challenge,
  // register_selfie, idv_doc_scan, idv_optin, idv_selfie, idv_confirm_selfie, idv_kyc,
  // idv_selfie_template, init_failure.
  void enable_challenge_entries(bool enable = true);
  // Fills the entries of local device authentication and time-based codes (additive, like the
  // challenge entries): lda_consent, device_auth_management (op_mode = the LDA operation,
  // status_code/text = the request status, -1 without one), totp_password, totp_lda_auth,
  // totp_generated (text = the code, has_text false for none; attempts_left = seconds left),
  // totp_registration.
  void enable_lda_entries(bool enable = true);
  // Fills the SIM-binding entries (also additive): sb_consent, sb_sim_info, sb_sim_details,
  // sb_registration (text: gateway numbers, text2: the SMS), sb_account (list: the accounts),
  // sms_code (as above) and siem_log (text: event id, text2: additional information).
  void enable_sim_binding_entries(bool enable = true);
  // Fills the identity-verification result entries: idv_usecase_response (op_mode: the use-case
  // mode, text: data), idv_usecase_response_ex (text2: "for_user_id"), idv_doc_selfie_response and
  // idv_kyc_response (text: the reply body), digital_identity_response (text: the reply body).
  void enable_identity_entries(bool enable = true);
  // Fills the post-login result entries (additive): update_creds (text: the credential),
  // login_id_status (text: the login id), forgot_login_id, idv_transaction_id (text: the
  // transaction id, list: use case, reason, for-user id, additional info, text2: the for-user id),
  // idv_transaction_record (text: the audit information), idv_bio_opt (op_mode), auth_and_sign
  // (text: the payload, attempts_left: its length, text2: the reason, count: the level, lda_type:
  // the authenticator); the request status in request_status/request_message.
  void enable_postlogin_entries(bool enable = true);
  // Leaves one of those entries empty in table().
  void remove_entry(const std::string& entry);
  // The names check_lda_capabilities answers with (default: "Password" alone).
  void set_lda_capabilities(const std::vector<std::string>& names);
  // Runs after each challenge call is recorded, on the calling thread, without the host's lock
  // (it may answer through a setter).
  void set_challenge_hook(ChallengeHook hook);
  std::vector<ChallengeCall> challenge_calls() const;
  // Waits until at least n challenge calls were recorded; false on time-out.
  bool wait_for_challenge_calls(size_t n, int timeout_ms = 5000) const;
  // The challenge calls of one entry, in order, and how many there were.
  std::vector<ChallengeCall> challenge_calls(const std::string& entry) const;
  size_t challenge_count(const std::string& entry) const;
  // Waits for the nth (1-based) challenge call of an entry and copies it to *out; false on time-out.
  bool wait_challenge_call(const std::string& entry, size_t nth, ChallengeCall* out, int timeout_ms = 5000) const;

  // ---- the store
  bool has(const std::string& name) const;
  std::string value(const std::string& name) const;   // "" when absent
  int storage_class(const std::string& name) const;   // -1 when absent
  void put(const std::string& name, const std::string& value, int storage_class = 0);
  size_t record_count() const;
  std::map<std::string, Record> records() const;
  bool has_old_record(const std::string& user) const;

  // ---- the recorder
  std::vector<Call> calls() const;
  size_t count(const std::string& entry) const;
  void clear_calls();
  // Calls that arrived while the calling thread held a context lock (must stay 0).
  int locked_calls() const;

  // The record name of the parts (as the core forms it).
  static std::string name_of(const char* p1, const char* p2 = nullptr, const char* p3 = nullptr,
                             const char* p4 = nullptr);

  // Last status record passed to the context-update entry.
  core_status_t_ last_update() const;

 private:
  static int fetch_cb(void* host, const char* key, char** out_text, int storage_flag);
  static int store_cb(void* host, const char* key, const char* value, int storage_flag);
  static int clear_cb(void* host, const char* key);
  static void update_cb(core_status_t_ status);
  static int clear_totp_cb(void* host);
  static int wrapper_cb(void* host, e_wrapper_type_info_t query, char** out_text);
  static int old_store_cb(core_ctx_t* core, void* host, const char* user_id, const char* app_id, const char* data);
  static int old_clear_cb(core_ctx_t* core, void* host, const char* user_id, const char* app_id);
  static int old_fetch_cb(core_ctx_t* core, void* host, const char* user_id, const char* app_id, char** out);
  static int old_check_cb(core_ctx_t* core, void* host, const char* user_id, const char* app_id);

  void record_call(const std::string& entry, const std::string& name, int storage_class);
  void record_challenge(ChallengeCall call);
  friend struct FakeHostChallengeEntries;
  friend struct FakeHostLdaEntries;
  friend struct FakeHostResultEntries;
  friend struct FakeHostPostLoginEntries;

  mutable std::mutex mu_;
  std::map<std::string, Record> store_;
  std::map<std::string, std::string> old_store_;
  std::map<int, std::string> wrapper_;
  std::vector<Call> calls_;
  bool accept_secure_ = false;
  bool refuse_all_ = false;
  std::set<std::string> refused_names_;
  bool old_location_ = false;
  int locked_calls_ = 0;
  core_status_t_ last_update_ = {};
  bool challenge_entries_ = false;
  bool lda_entries_ = false;
  bool sim_binding_entries_ = false;
  bool identity_entries_ = false;
  bool postlogin_entries_ = false;
  std::set<std::string> removed_entries_;
  std::vector<std::string> lda_capabilities_ = {"Password"};
  ChallengeHook challenge_hook_;
  std::vector<ChallengeCall> challenge_calls_;
  mutable std::condition_variable challenge_cv_;
};
