/*
 * Plays the host application for the core in tests, keeping its records in maps in memory. table()
 * builds the callback table from the switches set so far, and attach() puts it into a context
 * together with this object's address. The core hands that address back on its calls, the static
 * callbacks turn it into the object again, log the call and then work on the maps. One mutex
 * guards maps, switches and log; it is not recursive, so a callback must log through record_call
 * before it locks.
 */
#include "support/fake_host.h"

#include <cstdlib>
#include <cstring>

#include "base/crypto/storage_keys.h"
#include "core/context/core_context.h"

namespace {

FakeHost* self(void* host) { return static_cast<FakeHost*>(host); }

// The copy comes from malloc because it crosses a C interface: whoever receives it owns it and
// must release it with free. The extra byte holds the terminating zero.
char* heap_copy(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// The host adapter trims blanks and tabs at both ends of what it hands out.
std::string trimmed(const std::string& s) {
  // For " ab\t" first is 1 and last is 2, so two characters from position 1 are kept. Line breaks
  // are not in the set and stay.
  const size_t first = s.find_first_not_of(" \t");
  // Text made of blanks only has no first character to keep; without this return substr would
  // throw on npos.
  if (first == std::string::npos) return "";
  const size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

}  // namespace

// The challenge entries (fake_host_challenges.cpp).
void fake_host_fill_challenge_entries(core_callbacks_t& table, const std::set<std::string>& removed);
void fake_host_fill_lda_entries(core_callbacks_t& table, const std::set<std::string>& removed);
void fake_host_fill_sim_binding_entries(core_callbacks_t& table, const std::set<std::string>& removed);
void fake_host_fill_identity_entries(core_callbacks_t& table, const std::set<std::string>& removed);
void fake_host_fill_postlogin_entries(core_callbacks_t& table, const std::set<std::string>& removed);

FakeHost::FakeHost() = default;

core_callbacks_t FakeHost::table() const {
  // Zeroed first, so an entry that no switch turns on stays null and looks unsupported to the
  // core.
  core_callbacks_t t = {};
  t.pfnFetchData = &FakeHost::fetch_cb;
  t.pfnStoreData = &FakeHost::store_cb;
  t.pfnClearData = &FakeHost::clear_cb;
  t.pfnUpdateCoreContext = &FakeHost::update_cb;
  t.pfnClearTotpCtx = &FakeHost::clear_totp_cb;
  t.pfnGetWrapperSpecificValues = &FakeHost::wrapper_cb;
  // The lock is held to the end because the switches and the set of removed entries are read, the
  // latter by reference in the fill functions. Those must not call back into a locking method of
  // this object.
  std::lock_guard<std::mutex> g(mu_);
  if (old_location_) {
    t.pfnStoreCRData = &FakeHost::old_store_cb;
    t.pfnClearCRData = &FakeHost::old_clear_cb;
    t.pfnFetchCRData = &FakeHost::old_fetch_cb;
    t.pfnCheckIsCRDataAvailable = &FakeHost::old_check_cb;
  }
  if (challenge_entries_) fake_host_fill_challenge_entries(t, removed_entries_);
  if (lda_entries_) fake_host_fill_lda_entries(t, removed_entries_);
  if (sim_binding_entries_) fake_host_fill_sim_binding_entries(t, removed_entries_);
  if (identity_entries_) fake_host_fill_identity_entries(t, removed_entries_);
  if (postlogin_entries_) {
    fake_host_fill_postlogin_entries(t, removed_entries_);
    t.pfnStorePrivateKey = &FakeHost::key_store_cb;
    t.pfnFetchPrivateKey = &FakeHost::key_fetch_cb;
    t.pfnClearPrivateKey = &FakeHost::key_clear_cb;
  }
  return t;
}

void FakeHost::attach(core_ctx_t* ctx) {
  // Built before the context is locked, so the two locks are not nested here. The table is a
  // snapshot: a switch changed later has no effect on this context until attach() is called again.
  const core_callbacks_t t = table();
  core_ctx_lock_t guard(ctx);
  // This raw pointer is what the callbacks receive as host, so the FakeHost must outlive the
  // context's use of it.
  ctx->app_context = this;
  ctx->callbacks = t;
}

// When false, stores and fetches with storage flag 1 fail, even a fetch of a record that exists.
// Other flags are not affected.
void FakeHost::set_accept_secure(bool accept) {
  std::lock_guard<std::mutex> g(mu_);
  accept_secure_ = accept;
}

// Names add up over several calls. A refused store is still logged, so count("store") includes it.
void FakeHost::refuse_store_of(const std::string& name) {
  std::lock_guard<std::mutex> g(mu_);
  refused_names_.insert(name);
}

void FakeHost::set_refuse_all_stores(bool refuse) {
  std::lock_guard<std::mutex> g(mu_);
  refuse_all_ = refuse;
}

// An empty value has the same effect as none: wrapper_cb then leaves the output untouched.
void FakeHost::set_wrapper_value(int query, const std::string& value) {
  std::lock_guard<std::mutex> g(mu_);
  wrapper_[query] = value;
}

void FakeHost::set_old_location(bool supported) {
  std::lock_guard<std::mutex> g(mu_);
  old_location_ = supported;
}

// Writes the record directly, without a logged call, so a test can prepare old data and still
// count only what the core does.
void FakeHost::set_old_record(const std::string& user, const std::string& value) {
  std::lock_guard<std::mutex> g(mu_);
  old_store_[user] = value;
}

bool FakeHost::has(const std::string& name) const {
  std::lock_guard<std::mutex> g(mu_);
  return store_.count(name) != 0;
}

// Returns "" for a missing record as well as for an empty one; has() tells them apart. The value
// comes back as stored, without the trimming done by fetch_cb.
std::string FakeHost::value(const std::string& name) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = store_.find(name);
  return it == store_.end() ? "" : it->second.value;
}

// -1 stands for a missing record.
int FakeHost::storage_class(const std::string& name) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = store_.find(name);
  return it == store_.end() ? -1 : it->second.storage_class;
}

// Bypasses the refusals and the log, so a record can be planted that store_cb would turn down.
void FakeHost::put(const std::string& name, const std::string& value, int storage_class) {
  std::lock_guard<std::mutex> g(mu_);
  store_[name] = Record{value, storage_class};
}

size_t FakeHost::record_count() const {
  std::lock_guard<std::mutex> g(mu_);
  return store_.size();
}

std::map<std::string, FakeHost::Record> FakeHost::records() const {
  std::lock_guard<std::mutex> g(mu_);
  return store_;
}

bool FakeHost::has_old_record(const std::string& user) const {
  std::lock_guard<std::mutex> g(mu_);
  return old_store_.count(user) != 0;
}

std::vector<FakeHost::Call> FakeHost::calls() const {
  std::lock_guard<std::mutex> g(mu_);
  return calls_;
}

// The comparison yields 0 or 1, so the sum is the number of logged calls with this entry name.
size_t FakeHost::count(const std::string& entry) const {
  std::lock_guard<std::mutex> g(mu_);
  size_t n = 0;
  for (const Call& c : calls_) n += c.entry == entry;
  return n;
}

// Empties the log only; the counter behind locked_calls() keeps its value.
void FakeHost::clear_calls() {
  std::lock_guard<std::mutex> g(mu_);
  calls_.clear();
}

int FakeHost::locked_calls() const {
  std::lock_guard<std::mutex> g(mu_);
  return locked_calls_;
}

core_status_t_ FakeHost::last_update() const {
  std::lock_guard<std::mutex> g(mu_);
  return last_update_;
}

std::string FakeHost::name_of(const char* p1, const char* p2, const char* p3, const char* p4) {
  char* name = nullptr;
  int len = 0;
  // The typed null closes the list of name parts. In a C variable argument list a bare 0 or NULL
  // need not be passed with the width of a pointer, hence the cast.
  Generate_Storage_Key(&name, &len, p1, p2, p3, p4, static_cast<const char*>(nullptr));
  std::string out = name ? name : "";
  // The name was allocated for the caller. It is copied into the string first and then released;
  // free accepts null if no name was made.
  std::free(name);
  return out;
}

// Notes the call and, separately, whether the context's lock was held when the host was entered,
// which tests read through locked_calls(). It takes the mutex itself, so a caller already holding
// it would deadlock.
void FakeHost::record_call(const std::string& entry, const std::string& name, int storage_class) {
  const bool locked = core_ctx_lock_depth() != 0;
  std::lock_guard<std::mutex> g(mu_);
  calls_.push_back(Call{entry, name, storage_class});
  if (locked) ++locked_calls_;
}

// Returns 0 with a trimmed copy in out_text, or 1 with out_text untouched. The flag is checked
// against the secure switch only, not against the class the record was stored with.
int FakeHost::fetch_cb(void* host, const char* key, char** out_text, int storage_flag) {
  FakeHost* h = self(host);
  h->record_call("fetch", key ? key : "", storage_flag);
  std::lock_guard<std::mutex> g(h->mu_);
  if (storage_flag == 1 && !h->accept_secure_) return 1;
  auto it = h->store_.find(key ? key : "");
  if (it == h->store_.end()) return 1;
  *out_text = heap_copy(trimmed(it->second.value));
  return 0;
}

int FakeHost::store_cb(void* host, const char* key, const char* value, int storage_flag) {
  FakeHost* h = self(host);
  h->record_call("store", key ? key : "", storage_flag);
  std::lock_guard<std::mutex> g(h->mu_);
  // Refusals come after the logging and before the write, so an earlier record under the same name
  // survives a refused store.
  if (h->refuse_all_ || (storage_flag == 1 && !h->accept_secure_)) return 1;
  if (key && h->refused_names_.count(key)) return 1;
  h->store_[key] = Record{value ? value : "", storage_flag};
  return 0;
}

// Clearing a name that does not exist also reports success. The -1 in the log means that this call
// has no storage class.
int FakeHost::clear_cb(void* host, const char* key) {
  FakeHost* h = self(host);
  h->record_call("clear", key ? key : "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  h->store_.erase(key ? key : "");
  return 0;
}

void FakeHost::update_cb(core_status_t_ status) {
  // This callback gets no host argument, so the object is taken from the status. A status without
  // one is dropped and not logged.
  FakeHost* h = self(status.app_ctx);
  if (!h) return;
  h->record_call("update", "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  h->last_update_ = status;
}

int FakeHost::clear_totp_cb(void* host) {
  self(host)->record_call("clear_totp", "", -1);
  return 0;
}

// The query number is logged as decimal text in the name field. The call returns 0 even when no
// value is set, so the caller must look at out_text, which is written only for a non-empty value.
int FakeHost::wrapper_cb(void* host, e_wrapper_type_info_t query, char** out_text) {
  FakeHost* h = self(host);
  h->record_call("wrapper", std::to_string(static_cast<int>(query)), -1);
  std::lock_guard<std::mutex> g(h->mu_);
  auto it = h->wrapper_.find(static_cast<int>(query));
  if (it != h->wrapper_.end() && !it->second.empty()) *out_text = heap_copy(it->second);
  return 0;
}

// Records of the old location are kept by user id alone; the unnamed fourth argument is ignored,
// so two calls that differ only there share one record.
int FakeHost::old_store_cb(core_ctx_t*, void* host, const char* user_id, const char*, const char* data) {
  FakeHost* h = self(host);
  h->record_call("old_store", user_id ? user_id : "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  h->old_store_[user_id ? user_id : ""] = data ? data : "";
  return 0;
}

int FakeHost::key_store_cb(core_ctx_t*, void* host, const char* user_id, const char*, const char* blob) {
  FakeHost* h = self(host);
  h->record_call("key_store", user_id ? user_id : "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  h->signing_blobs_[user_id ? user_id : ""] = blob ? blob : "";
  return 0;
}

// A missing blob is reported as success with a null output, unlike old_fetch_cb, which returns 1
// and leaves the output alone.
int FakeHost::key_fetch_cb(core_ctx_t*, void* host, const char* user_id, const char*, char** out) {
  FakeHost* h = self(host);
  h->record_call("key_fetch", user_id ? user_id : "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  auto it = h->signing_blobs_.find(user_id ? user_id : "");
  *out = it == h->signing_blobs_.end() ? nullptr : strdup(it->second.c_str());
  return 0;
}

int FakeHost::key_clear_cb(core_ctx_t*, void* host, const char* user_id, const char*) {
  FakeHost* h = self(host);
  h->record_call("key_clear", user_id ? user_id : "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  h->signing_blobs_.erase(user_id ? user_id : "");
  return 0;
}

std::string FakeHost::signing_blob(const std::string& user) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = signing_blobs_.find(user);
  return it == signing_blobs_.end() ? "" : it->second;
}

// Plants a blob without a logged call, as put() does for ordinary records.
void FakeHost::set_signing_blob(const std::string& user, const std::string& blob) {
  std::lock_guard<std::mutex> g(mu_);
  signing_blobs_[user] = blob;
}

int FakeHost::old_clear_cb(core_ctx_t*, void* host, const char* user_id, const char*) {
  FakeHost* h = self(host);
  h->record_call("old_clear", user_id ? user_id : "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  h->old_store_.erase(user_id ? user_id : "");
  return 0;
}

// Hands out the text exactly as stored; the trimming of fetch_cb does not apply to the old
// location.
int FakeHost::old_fetch_cb(core_ctx_t*, void* host, const char* user_id, const char*, char** out) {
  FakeHost* h = self(host);
  h->record_call("old_fetch", user_id ? user_id : "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  auto it = h->old_store_.find(user_id ? user_id : "");
  if (it == h->old_store_.end()) return 1;
  *out = heap_copy(it->second);
  return 0;
}

int FakeHost::old_check_cb(core_ctx_t*, void* host, const char* user_id, const char*) {
  FakeHost* h = self(host);
  h->record_call("old_check", user_id ? user_id : "", -1);
  std::lock_guard<std::mutex> g(h->mu_);
  // 0 means that a record is there and 1 that there is none, the reverse of a truth value.
  return h->old_store_.count(user_id ? user_id : "") ? 0 : 1;
}
