/*
 * Implements a recording host for tests of the core: the callback tables point at static functions
 * that turn calls from the core into HostEvent entries or canned answers. A callback recovers its
 * host from the opaque pointer, notes whether the context lock is held, and only then touches
 * shared state, which a single mutex guards. Tests block on the recorded events or take copies of
 * them. The free functions at the end run work on the runtime's loop, read context fields under
 * the context lock, and prepare encrypted or stored fixture data.
 */
#include "core/context/init_host.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "core/context/status_payload.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "base/crypto/crypto_cipher.h"
#include "base/crypto/crypto_settings.h"
#include "base/errors/core_error.h"
#include "base/pellar/pellar.h"
#include "gateway/split_key.h"
#include "vunt/vunt_internal.h"

namespace inittest {

namespace {

char* heap_copy(const std::string& s) {
  // The extra byte carries the terminator. The buffer comes from malloc, so whoever ends up owning
  // it must release it with free, not delete.
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

}  // namespace

// ---- the host -------------------------------------------------------------------------------------

InitHost::InitHost() = default;
InitHost::~InitHost() = default;

// The cast goes through FakeHost because a void pointer may only be turned back into the type it
// was made from. The pointer handed to the core must therefore be a FakeHost pointer, and the
// object behind it must be an InitHost.
InitHost* InitHost::from(void* host) { return static_cast<InitHost*>(static_cast<FakeHost*>(host)); }

core_callbacks_t InitHost::newer_table() {
  core_callbacks_t t = table();
  t.pfnVuntStatusUpdate = &InitHost::status_cb;
  t.pfnUpdateCoreContext = &InitHost::update_cb;
  t.pfnSessionTimeout = &InitHost::session_timeout_cb;
  t.pfnSessionTerminated = &InitHost::session_terminated_cb;
  t.pfnInitFailure = &InitHost::init_failure_cb;
  t.pfnInitializeCompleted = &InitHost::initialized_cb;
  t.pfnPrintLogRequest = &InitHost::log_cb;
  t.pfnDeviceFPRequested = &InitHost::fingerprint_cb;
  t.pfnGetPlatform = &InitHost::platform_cb;
  t.pfnGetOwnPID = &InitHost::own_pid_cb;
  t.pfnDestroyTotpCtx = &InitHost::destroy_totp_cb;
  return t;
}

// Starts from a zeroed table, so an entry not assigned here stays null. Unlike newer_table, it
// hooks up no session-terminated, init-failure or initialize-completed callback, so those events
// are not recorded through this table.
core_callbacks_legacy_t InitHost::older_table() {
  core_callbacks_legacy_t t = {};
  t.pfnVuntStatusUpdate = &InitHost::status_cb;
  t.pfnUpdateCoreContext = &InitHost::update_cb;
  t.pfnSessionTimeout = &InitHost::session_timeout_cb;
  t.pfnPrintLogRequest = &InitHost::log_cb;
  t.pfnDeviceFPRequested = &InitHost::fingerprint_cb;
  t.pfnGetPlatform = &InitHost::platform_cb;
  t.pfnGetOwnPID = &InitHost::own_pid_cb;
  return t;
}

void InitHost::set_fingerprint(const std::string& json) {
  std::lock_guard<std::mutex> g(mu_);
  fingerprint_ = json;
}

void InitHost::set_own_pid(int pid) {
  std::lock_guard<std::mutex> g(mu_);
  own_pid_ = pid;
}

void InitHost::set_log_enabled(bool on) {
  std::lock_guard<std::mutex> g(mu_);
  log_enabled_ = on;
}

// Returns a copy, so a test can walk the list while callbacks on other threads keep appending.
std::vector<HostEvent> InitHost::events() const {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

int InitHost::count_entry(const std::string& entry) const {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  for (const auto& e : events_) n += e.entry == entry ? 1 : 0;
  return n;
}

// The count covers the whole list, not just events after the call. If two "status" events are
// already recorded, asking for 3 waits for one more, while asking for 2 returns true at once.
// False means the timeout passed first.
bool InitHost::wait_entry(const std::string& entry, int count, milliseconds timeout) const {
  std::unique_lock<std::mutex> g(mu_);
  return changed_.wait_for(g, timeout, [&] {
    int n = 0;
    for (const auto& e : events_) n += e.entry == entry ? 1 : 0;
    return n >= count;
  });
}

std::vector<std::string> InitHost::log_lines() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_lines_;
}

// Notes a callback that was entered with the context lock held; it fails nothing itself, so a test
// has to look at locked_entries(). It takes mu_, which is not recursive, so callers must not hold
// that mutex yet.
void InitHost::check_lock(const char* entry) {
  if (core_ctx_lock_depth() != 0) {
    std::lock_guard<std::mutex> g(mu_);
    ++locked_;
    locked_entries_.emplace_back(entry);
  }
}

std::vector<std::string> InitHost::locked_entries() const {
  std::lock_guard<std::mutex> g(mu_);
  return locked_entries_;
}

void InitHost::record(HostEvent event) {
  // Notified under the lock: a waiting test may let the host go as soon as it sees the event.
  std::lock_guard<std::mutex> g(mu_);
  events_.push_back(std::move(event));
  changed_.notify_all();
}

// Copies what it needs out of the status, so the event stays usable after the callback returns.
// The context is kept only as a present-or-absent flag, never as a pointer.
int InitHost::status_cb(core_status_t_ status) {
  InitHost* h = from(status.app_ctx);
  h->check_lock("status_cb");
  HostEvent e;
  e.entry = "status";
  e.status_type = status.status_type;
  e.error = static_cast<int>(status.error);
  e.had_context = status.core_ctx != nullptr;
  // The payload is untyped, so it is read as core_status_payload_t only for types 1, 5 and 11 to
  // 16. Type 12 with a payload is unpacked; type 10 leaves has_payload at its default even if the
  // pointer is set.
  if (status.payload && (status.status_type == 1 || status.status_type == 5 ||
                         (status.status_type >= 11 && status.status_type <= 16))) {
    const auto* p = static_cast<const core_status_payload_t*>(status.payload);
    e.has_payload = true;
    e.payload_status = p->status_code;
    // Uses the stated length rather than a terminator, unlike the text fields below, which are
    // read as C strings.
    if (p->chlng_text) e.chlng_text.assign(p->chlng_text, static_cast<size_t>(p->chlng_text_len));
    e.further_value = p->is_update_challenge;
    e.flags = p->flags;
    e.number_b = p->number_b;
    e.number_c = p->number_c;
    if (p->text_2) e.text_2 = p->text_2;
    if (p->text_5) e.text_5 = p->text_5;
    if (p->message) {
      e.message = p->message;
      // Lets a test tell an empty message from a null one, since both leave the string empty.
      e.has_message = true;
    }
  }
  h->record(e);
  return 0;
}

void InitHost::update_cb(core_status_t_ status) {
  InitHost* h = from(status.app_ctx);
  h->check_lock("update_cb");
  HostEvent e;
  e.entry = "update";
  e.had_context = status.core_ctx != nullptr;
  h->record(e);
}

void InitHost::session_timeout_cb(core_status_t_ status) {
  InitHost* h = from(status.app_ctx);
  h->check_lock("session_timeout_cb");
  HostEvent e;
  e.entry = "session_timeout";
  e.error = static_cast<int>(status.error);
  e.status_type = status.status_type;
  e.had_context = status.core_ctx != nullptr;
  h->record(e);
}

void InitHost::session_terminated_cb(void* host, core_request_status_t status, int error) {
  (void)status;
  InitHost* h = from(host);
  h->check_lock("session_terminated_cb");
  HostEvent e;
  e.entry = "session_terminated";
  e.error = error;
  h->record(e);
}

int InitHost::init_failure_cb(void* host, int error) {
  InitHost* h = from(host);
  h->check_lock("init_failure_cb");
  HostEvent e;
  e.entry = "init_failure";
  e.error = error;
  h->record(e);
  return 0;
}

int InitHost::initialized_cb(void* host, core_challenge_response_t* response) {
  (void)response;
  InitHost* h = from(host);
  h->check_lock("initialized_cb");
  HostEvent e;
  e.entry = "initialized";
  h->record(e);
  return 0;
}

// Log calls go to log_lines_ and not to the event list, so wait_entry cannot wait for them.
// Turning logging off stops only the storing of lines; the lock check still runs.
void InitHost::log_cb(void* host, int level, const char* text) {
  (void)level;
  InitHost* h = from(host);
  // With the lock held, the label includes the log text so the offending call can be found. The
  // temporary string lives until the end of this statement, and check_lock copies the label before
  // then.
  h->check_lock(core_ctx_lock_depth() != 0 && text ? (std::string("log: ") + text).c_str() : "log_cb");
  std::lock_guard<std::mutex> g(h->mu_);
  if (h->log_enabled_ && text) h->log_lines_.emplace_back(text);
}

int InitHost::fingerprint_cb(char** out_text, void* host, int details_kind) {
  (void)details_kind;
  InitHost* h = from(host);
  h->check_lock("fingerprint_cb");
  std::lock_guard<std::mutex> g(h->mu_);
  // With no fingerprint set, the output pointer is left untouched and the call still returns 0.
  // Otherwise each call hands out a fresh copy.
  if (!h->fingerprint_.empty()) *out_text = heap_copy(h->fingerprint_);
  return 0;
}

void InitHost::platform_cb(void* host, char** out_text) {
  InitHost* h = from(host);
  h->check_lock("platform_cb");
  std::lock_guard<std::mutex> g(h->mu_);
  *out_text = heap_copy(h->platform_);
}

void InitHost::set_platform(const std::string& name) {
  std::lock_guard<std::mutex> g(mu_);
  platform_ = name;
}

int InitHost::own_pid_cb(void* host) {
  InitHost* h = from(host);
  h->check_lock("own_pid_cb");
  std::lock_guard<std::mutex> g(h->mu_);
  return h->own_pid_;
}

// Leaves no event; only a call made under the context lock leaves a trace, in locked_entries().
int InitHost::destroy_totp_cb(void* host) {
  from(host)->check_lock("destroy_totp_cb");
  return 0;
}

// ---- helpers ------------------------------------------------------------------------------------

bool wait_until(const std::function<bool()>& pred, milliseconds timeout) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  // One last check catches a condition that became true during the final sleep, and ensures the
  // predicate runs once even with a zero timeout.
  return pred();
}

namespace {

// The job is a plain struct, so calloc and free are enough for it. fn and done point into the
// stack frame of run_on_loop, which stays alive because that function waits for the promise.
struct loop_job_t {
  vunt_core_request_t request;
  std::function<void()>* fn;
  std::promise<void>* done;
};

int run_loop_job(void* arg1, void*) {
  loop_job_t* job = static_cast<loop_job_t*>(arg1);
  (*job->fn)();
  // Must come after the function has run: once the promise is set, the waiting thread may return
  // and destroy both the function copy and the promise.
  job->done->set_value();
  return 0;
}

}  // namespace

// Blocks without a timeout until fn has run on the loop, so fn may capture the caller's locals by
// reference.
void run_on_loop(vunt_runtime_t* runtime, const std::function<void()>& fn) {
  std::function<void()> copy = fn;
  std::promise<void> done;
  loop_job_t* job = static_cast<loop_job_t*>(std::calloc(1, sizeof(loop_job_t)));
  job->request.function = run_loop_job;
  job->request.arg1 = job;
  job->fn = &copy;
  job->done = &done;
  // A refused request never runs, so the job is freed here and waiting would hang. The caller gets
  // no signal; timers_of, for instance, then returns an empty list.
  if (vunt_queue_core_request(runtime, &job->request) != 0) {
    std::free(job);
    return;
  }
  done.get_future().wait();
}

// ASSERT_NE leaves only this function, so after a failure the calling test carries on unless it
// checks for one.
void quiet_period(core_ctx_t* ctx, milliseconds window) {
  std::this_thread::sleep_for(window);
  vunt_runtime_t* runtime = runtime_of(ctx);
  ASSERT_NE(runtime, nullptr) << "the context has no runtime to wait for";
  // The first round handles what was ready when it began; the second what that round deferred.
  for (int round = 0; round < 2; ++round) run_on_loop(runtime, [] {});
}

// The guard is released on return, so quiet_period does not hold the context lock while it waits
// for the loop.
vunt_runtime_t* runtime_of(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->runtime;
}

int state_of(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->core_state;
}

int pool_size_of(core_ctx_t* ctx, bool user_session) {
  core_ctx_lock_t guard(ctx);
  core_session_t* s = user_session ? ctx->secondary_session : ctx->primary_session;
  // A missing session counts as 0, the same as an empty pool.
  return s ? core_pool_size(s->channel_pool) : 0;
}

std::vector<std::pair<int, int>> timers_of(vunt_runtime_t* runtime) {
  std::vector<std::pair<int, int>> out;
  // The list is walked on the loop rather than on the test's thread, so other work on the loop
  // cannot change it midway.
  run_on_loop(runtime, [&] {
    for (vunt_timer_t* t = runtime->timers; t; t = t->next) out.emplace_back(t->type, t->seconds);
  });
  return out;
}

// Encrypts the text with the key for the given mode and the core's IV string, then encodes the
// result as base64 so it can travel as text.
std::string encrypt_agent_layer(int mode, const std::string& plain) {
  unsigned char* key = nullptr;
  int32_t key_len = 0;
  get_salted_private_key(mode, nullptr, 0, &key, &key_len, nullptr);
  const std::string iv = core_iv_string();
  cipher_ctx_t* cipher = nullptr;
  cipher_init_ex("AES", key_len, 3, 0, 1, CIPHER_DIRECTION_ENCRYPT, key,
                 reinterpret_cast<const unsigned char*>(iv.data()), &cipher);
  // This function does not read the key again once the cipher is set up. OPENSSL_cleanse is used
  // because a plain memset just before free may be optimized away.
  OPENSSL_cleanse(key, static_cast<size_t>(key_len));
  std::free(key);
  unsigned char* out = nullptr;
  int32_t out_len = 0;
  cipher_encrypt(cipher, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int32_t>(plain.size()), &out,
                 &out_len);
  cipher_free(&cipher);
  size_t b64_len = 0;
  char* b64 = base64_encode(&b64_len, out, static_cast<size_t>(out_len));
  std::free(out);
  std::string text(b64, b64_len);
  std::free(b64);
  return text;
}

std::string make_agent_info(const std::string& agent_json) { return encrypt_agent_layer(1, agent_json); }

std::string fixture_file(const std::string& fixtures_dir, const std::string& relative) {
  // Binary mode keeps the bytes unchanged. A file that cannot be opened yields an empty string,
  // not an error.
  std::ifstream f(fixtures_dir + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

namespace {

// A missing file, section or key gives an empty string.
std::string manifest_text(const std::string& fixtures_dir, const char* section, const char* key) {
  json_object* doc = json_object_from_file((fixtures_dir + "/manifest.json").c_str());
  std::string out;
  json_object* part = nullptr;
  json_object* value = nullptr;
  if (doc && json_object_object_get_ex(doc, section, &part) && json_object_object_get_ex(part, key, &value)) {
    // The returned text belongs to the JSON value, so it is copied before the document is released
    // below. part and value are borrowed from the document and need no release of their own.
    out = json_object_get_string(value);
  }
  json_object_put(doc);
  return out;
}

}  // namespace

std::string fixture_agent_info(const std::string& fixtures_dir) {
  return manifest_text(fixtures_dir, "agent", "agent_info");
}

std::string fixture_p12_password(const std::string& fixtures_dir) {
  return manifest_text(fixtures_dir, "tls", "client_p12_password");
}

// Splits a packed error word into its four parts, so tests can compare layer, api, operation and
// error separately.
Decoded decode(int word) {
  uint16_t layer = 0, api = 0, operation = 0, error = 0;
  core_decode_error(word, &layer, &api, &operation, &error);
  return Decoded{layer, api, operation, error};
}

}  // namespace inittest
