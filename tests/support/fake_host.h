// A fake host for the core's tests: an in-memory record store behind the fetch, store and clear
// entries (storage class 1 accepted or refused, as a real secure store would or would not), the
// older credential-record entries, the wrapper values, and a recorder of every call. Every entry
// also checks that the core did not hold a context lock while calling it.
//
// Use: FakeHost host; host.attach(ctx);  // the context's host context and callback table
// The host is thread-safe; its entries may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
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

  FakeHost();

  // The newer callback table with this host's entries.
  core_callbacks_t table() const;
  // Makes this the context's host: app_context and the callback table (under the context's lock).
  void attach(core_ctx_t* ctx);

  // ---- behaviour
  void set_accept_secure(bool accept);   // storage class 1 accepted (true) or refused (default)
  void set_refuse_all_stores(bool refuse);
  void set_wrapper_value(int query, const std::string& value);  // "" answers nothing
  void set_old_location(bool supported);  // the older credential-record entries answer
  void set_old_record(const std::string& user, const std::string& value);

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

  mutable std::mutex mu_;
  std::map<std::string, Record> store_;
  std::map<std::string, std::string> old_store_;
  std::map<int, std::string> wrapper_;
  std::vector<Call> calls_;
  bool accept_secure_ = false;
  bool refuse_all_ = false;
  bool old_location_ = false;
  int locked_calls_ = 0;
  core_status_t_ last_update_ = {};
};
