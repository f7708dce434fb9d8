// The public time-based-code functions on the TOTP context: generating a code for the logged-in
// user or, offline, for a registered user after the host unlocked the stored configuration; the
// host's unlock answers; the attempts counters; clearing and destroying the context.
//
// The TOTP context is used by the caller's thread and cleared or destroyed by the host from the
// loop thread. One process-wide lock guards the fields of every TOTP context; it is held only
// to copy fields in and out, never while the host or the record store is called. A context
// destroyed while a public call uses it is released when the last such call returns.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/totp.h"
#include "core/context/totp_context.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/user_records.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "base/crypto/storage_keys.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "base/pellar/secret_string.h"

namespace {

// Produces time-based codes from a stored, encrypted configuration and gives them to the host
// through pfnTotpGenerated. generate takes the first source that works: the configuration cached
// in the context, the secret of the live session, or a prompt to the host. A prompt puts the
// context into a wait state, in which cached_config holds the encrypted stored form. The answer
// functions open it through unlock_totp_config, which caches the protected plain form and sets the
// state to ready. What cached_config means therefore depends on the state, and the two must change
// together.
const char kIdvName[] = "IDVServerBiometric";
// Plain errors, like the TOTP_ERR values; word() makes the composed form of them.
enum { kErrNoCallback = 29, kErrDigestCheck = 112, kErrNotBase64 = 92 };
// The privacy scope of a configuration kept after an identity-verification login.
const int kIdvScope = CORE_SCOPE_DEVICE | CORE_SCOPE_USER | CORE_SCOPE_AGENT;

// Helpers hand plain errors upward, and the composed word is built where a result leaves for the
// caller or the host. Wrapping an error twice would lose the plain code.
int word(int api, int error) { return core_generate_error(CORE_ERR_LAYER_CORE, api, 0, error); }

// ---- the lock and the life of a context -----------------------------------------------------

std::mutex& totp_lock() {
  // A function-local static is built on first use, so the lock exists before anything can ask for
  // it, and since C++11 that happens once even with several threads.
  static std::mutex lock;
  return lock;
}
// Public calls running on a context, and the contexts destroyed while one was running.
std::map<totp_ctx_t*, int>& users() {
  // A count and not a flag, because calls may overlap on one context and only the last may let go
  // of it. Read and changed under totp_lock().
  static std::map<totp_ctx_t*, int> map;
  return map;
}
// These contexts are still allocated but have no owner any more; the last use_t on each one takes
// it out and releases it.
std::set<totp_ctx_t*>& doomed() {
  static std::set<totp_ctx_t*> set;
  return set;
}

void free_text(char** text, bool secret) {
  if (!*text) return;
  // Wiped while the memory is still owned. OPENSSL_cleanse is used because a plain memset right
  // before free may be optimized away.
  if (secret) OPENSSL_cleanse(*text, std::strlen(*text));
  std::free(*text);
  *text = nullptr;
}

// Caller holds the lock.
void drop_user_part(totp_ctx_t* t, bool with_primary) {
  // Application id, callbacks and state are not touched, so the same context can serve another
  // user afterwards.
  free_text(&t->cached_config, true);
  free_text(&t->user_name, false);
  if (with_primary) free_text(&t->primary_user_id, false);
}

// Called without the lock, once no public call is registered on the context. The strings must go
// before the struct is wiped, because wiping erases the pointers to them.
void release(totp_ctx_t* t) {
  drop_user_part(t, true);
  free_text(&t->app_uuid, false);
  OPENSSL_cleanse(t, sizeof(*t));
  std::free(t);
}

// Marks the context as used by a public call for the call's duration.
class use_t {
 public:
  // t must not be null, and the object has to be created before a public function reads any field
  // of the context.
  explicit use_t(totp_ctx_t* t) : t_(t) {
    std::lock_guard<std::mutex> guard(totp_lock());
    ++users()[t_];
  }
  ~use_t() {
    bool free_now = false;
    {
      std::lock_guard<std::mutex> guard(totp_lock());
      auto it = users().find(t_);
      // The count and the doomed entry are handled in one lock section. DestroyTOTPContext
      // therefore either sees this call running and leaves the release to it, or sees it finished
      // and releases the context itself.
      if (it != users().end() && --it->second <= 0) {
        users().erase(it);
        free_now = doomed().erase(t_) > 0;
      }
    }
    // The context may be gone after this, so a public function must not read it once its use_t has
    // ended.
    if (free_now) release(t_);
  }
  // A copy would lower the count twice for one increase and let the context go too early.
  use_t(const use_t&) = delete;
  use_t& operator=(const use_t&) = delete;

 private:
  totp_ctx_t* t_;
};

// What a public call reads of the context, copied under the lock.
struct view_t {
  core_callbacks_t cb = {};
  void* app = nullptr;
  std::string app_uuid, user, puid;
  bool has_app_uuid = false, has_user = false, has_puid = false, has_cached = false;
  // The encrypted stored form while an unlock answer is awaited, the protected plain form once the
  // state is ready.
  core_secret_string_t cached;  // cached_config
  int state = 0;
  int user_auth_type = 0;
  core_ctx_t* core = nullptr;

  // Records are kept under the primary user id, not under the name the host asked with, so puid
  // goes into r.user.
  core_store_ref_t ref() const {
    core_store_ref_t r;
    r.app_ctx = app;
    r.fetch = cb.pfnFetchData;
    r.store = cb.pfnStoreData;
    r.clear = cb.pfnClearData;
    r.app_uuid = app_uuid;
    r.has_app_uuid = has_app_uuid;
    r.user = puid;
    r.has_user = has_puid;
    return r;
  }
  // This and the next two return null for an absent value. The pointers lead into the view and are
  // valid only as long as it lives.
  const char* uuid() const { return has_app_uuid ? app_uuid.c_str() : nullptr; }
  const char* primary() const { return has_puid ? puid.c_str() : nullptr; }
  const char* user_name() const { return has_user ? user.c_str() : nullptr; }
};

// Texts are copied in full, since another thread may free the context's own strings once the lock
// is released. When a view is filled a second time, an absent value leaves the old text in place,
// so go by the has_ flags.
void take_view(totp_ctx_t* t, view_t* v) {
  std::lock_guard<std::mutex> guard(totp_lock());
  v->cb = t->callbacks;
  v->app = t->app_ctx;
  v->has_app_uuid = t->app_uuid != nullptr;
  if (t->app_uuid) v->app_uuid = t->app_uuid;
  v->has_user = t->user_name != nullptr;
  if (t->user_name) v->user = t->user_name;
  v->has_puid = t->primary_user_id != nullptr;
  if (t->primary_user_id) v->puid = t->primary_user_id;
  v->has_cached = t->cached_config != nullptr;
  if (t->cached_config) v->cached.value = t->cached_config;
  v->state = t->state;
  v->user_auth_type = t->user_auth_type;
  v->core = t->core_ctx;
}

// Takes the lock itself and must not be called with it held: std::mutex is not recursive. The same
// goes for set_cached, attach and take_view.
void set_state(totp_ctx_t* t, int state) {
  std::lock_guard<std::mutex> guard(totp_lock());
  t->state = state;
}

// Replaces cached_config (a copy of text, or nothing).
void set_cached(totp_ctx_t* t, const char* text) {
  // If the copy fails, the context ends up with no cached configuration, and a later unlock answer
  // is refused with TOTP_ERR_BAD_CONTEXT.
  char* copy = text ? core_strdup(text) : nullptr;
  std::lock_guard<std::mutex> guard(totp_lock());
  free_text(&t->cached_config, true);
  t->cached_config = copy;
}

// The core context is only referred to, not owned, and is null in offline use.
void attach(totp_ctx_t* t, core_ctx_t* ctx) {
  std::lock_guard<std::mutex> guard(totp_lock());
  t->core_ctx = ctx;
}

// ---- host calls (no lock held) ---------------------------------------------------------------

void raise_generated(const view_t& v, const char* code, int seconds_left, int error) {
  // Without this callback the code or error is dropped silently; the caller is not told.
  if (!v.cb.pfnTotpGenerated) return;
  core_ctx_assert_unlocked();
  v.cb.pfnTotpGenerated(v.app, v.user_name(), code, seconds_left, error);
}

// ---- unlocking ---------------------------------------------------------------------------------

// Decrypts the stored form with a plain secret (or, for the identity-verification login, as a
// data packet with the logged-in context's keys). Plain error.
int open_stored(core_ctx_t* core, const std::string& secret, bool idv, const std::string& stored, core_secret_string_t* out) {
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  int rc = 0;
  if (idv) {
    std::string spec, salt;
    bool logged_in = false;
    if (core) {
      core_ctx_lock_t guard(core);
      logged_in = core->core_state == CORE_CTX_STATE_SECONDARY;
      if (core->default_cipher_spec) spec = core->default_cipher_spec;
      if (core->default_cipher_salt) salt = core->default_cipher_salt;
    }
    // This form is opened with keys of the logged-in context, so a null context or any other state
    // counts as a wrong secret.
    if (!logged_in) return TOTP_ERR_WRONG_SECRET;
    size_t raw_len = 0;
    // The data packet was stored as base64 text and has to be turned back into bytes first.
    unsigned char* raw = base64_decode(&raw_len, stored.c_str(), static_cast<long>(stored.size()));
    if (!raw || raw_len == 0) {
      std::free(raw);
      return kErrNotBase64;
    }
    const int packed = coreDecryptDataPacket(core, kIdvScope, spec.c_str(), salt.c_str(), raw,
                                             static_cast<int32_t>(raw_len), &plain, &plain_len);
    std::free(raw);
    // coreDecryptDataPacket returns a composed word; it is reduced to the plain error that the
    // other branch returns as well.
    uint16_t error = 0;
    core_decode_error(packed, nullptr, nullptr, nullptr, &error);
    rc = error;
  } else {
    const std::string iv = core_iv_string();
    uint16_t operation = 0;
    rc = core_decrypt_digest(CORE_TOTP_CIPHER_SPEC, reinterpret_cast<const unsigned char*>(secret.data()),
                             static_cast<int32_t>(secret.size()), reinterpret_cast<const unsigned char*>(iv.data()),
                             static_cast<int32_t>(iv.size()), &operation,
                             reinterpret_cast<const unsigned char*>(stored.data()), static_cast<int32_t>(stored.size()),
                             &plain, &plain_len, 1, 1);
  }
  // Success with no output counts as a wrong secret, so an empty result is never taken for a
  // configuration.
  if (rc == 0 && (!plain || plain_len <= 0)) rc = TOTP_ERR_WRONG_SECRET;
  if (rc == 0) out->value.assign(reinterpret_cast<char*>(plain), static_cast<size_t>(plain_len));
  if (plain) {
    // Wiped whether or not the call succeeded, as a failed one may have left output behind. A
    // negative length is taken as 0.
    OPENSSL_cleanse(plain, static_cast<size_t>(plain_len > 0 ? plain_len : 0));
    std::free(plain);
  }
  // A wrong key shows up as a failed digest check. Mapping it to TOTP_ERR_WRONG_SECRET is what
  // makes the answer functions count an attempt; other errors pass unchanged and cost none.
  return rc == kErrDigestCheck ? TOTP_ERR_WRONG_SECRET : rc;
}

// The name contains application and primary user id, so one user's failures do not use up
// another's attempts.
std::string counter_name(const view_t& v, const char* tag) { return core_record_name(v.uuid(), v.primary(), tag); }

// Opens the stored form, produces the code, keeps the plain configuration protected and resets
// the attempts. Plain error.
int unlock_totp_config(totp_ctx_t* t, const view_t& v, const std::string& secret, bool idv, const std::string& stored) {
  core_secret_string_t plain;
  int rc = open_stored(v.core, secret, idv, stored, &plain);
  if (rc != 0) return rc;
  totp_config_t config;
  // Text that decrypts but is no configuration is treated like a wrong secret.
  if (parse_totp_config(plain.value.c_str(), &config) != 0) return TOTP_ERR_WRONG_SECRET;
  std::string code;
  int seconds_left = 0;
  // The code is computed before anything is kept, so a configuration that cannot produce one
  // leaves cache, counter and state as they were.
  rc = compute_totp(config, static_cast<int64_t>(std::time(nullptr)), &code, &seconds_left);
  if (rc != 0) return rc;
  char* kept = nullptr;
  rc = intern_encrypt_secret_data(plain.value.c_str(), &kept);
  if (rc != 0) return rc;
  // Replaces the encrypted form by the protected one. The ready state set below belongs to this
  // step, because generate reads the cache of a ready context as protected text.
  set_cached(t, kept);
  core_free_secret(&kept);
  ResetTOTPAttempts(v.cb.pfnFetchData, v.cb.pfnStoreData, v.app, v.uuid(), v.primary());
  set_state(t, TOTP_STATE_READY);
  raise_generated(v, code.c_str(), seconds_left, 0);
  // The callback is over and the local copy of the code is no longer needed, so it is wiped before
  // the string is freed.
  OPENSSL_cleanse(&code[0], code.size());
  return 0;
}

// The capability list contains the name (any letter case).
bool offered(char** names, int count, const char* name) {
  // Ends at count or at a null entry, whichever comes first; a null list offers nothing. For
  // example, fingerprint matches FingerPrint.
  for (int i = 0; names && i < count && names[i]; ++i) {
    if (strcasecmp(names[i], name) == 0) return true;
  }
  return false;
}

// Asks the host to unlock: the password or an authenticator, by the user's configured
// authenticator and what the device offers. Plain error.
int request_totp_unlock(totp_ctx_t* t, const std::string& stored, int error_word) {
  // A result of 0 means that the prompt went out, not that a code exists. error_word tells the
  // host why it is asked again and is 0 for a first prompt.
  view_t v;
  take_view(t, &v);
  const core_store_ref_t ref = v.ref();
  {
    core_secret_t type_text;
    const int rc = core_record_fetch_protected(
        ref, core_record_name(v.uuid(), v.primary(), STORAGE_TAG_USER_ACTIVATED_AUTH_TYPE), 0, &type_text);
    // An unreadable record falls back to no type. The result is stored in the context either way,
    // because read_device_secret later picks its record by it.
    v.user_auth_type = rc == 0 ? core_get_auth_type_enum(type_text.c_str()) : CORE_CHLNG_AUTH_NONE;
    std::lock_guard<std::mutex> guard(totp_lock());
    t->user_auth_type = v.user_auth_type;
  }
  int policy = 0;
  {
    core_secret_t text;
    if (core_record_fetch(ref, core_record_name(v.uuid(), STORAGE_TAG_LDA_POLICY), 0, &text)) {
      // Only the value 1 has an effect below; a missing record or any other number is passed to
      // the host as 0.
      policy = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
    }
  }
  core_log(CORE_LOG_DEBUG, "Checking LDA capabilities for totp");
  char** names = nullptr;
  int count = 0;
  if (v.cb.pfnCheckLdaCapabilities) {
    core_ctx_assert_unlocked();
    v.cb.pfnCheckLdaCapabilities(v.app, v.user_auth_type == CORE_CHLNG_AUTH_PASSWORDLESS ? gLDA_AUTH_Ex : gLDA_AUTH,
                                 &names, &count, static_cast<e_core_chlng_auth_type>(v.user_auth_type),
                                 static_cast<e_lda_policy_t>(policy == 1 ? 1 : 0));
  }
  // Releases the host's list on every return below, including the early error returns.
  struct names_holder_t {
    char** p;
    ~names_holder_t() { core_free_text_list(&p); }
  } hold{names};
  // Only the names the host handed back count, whatever count it claims.
  int kept = 0;
  while (names && kept < count && names[kept]) ++kept;

  core_log(CORE_LOG_DEBUG, "Generating key for totp configured auth");
  core_log(CORE_LOG_DEBUG, "Fetching totp configured auth");
  core_secret_t configured;
  if (core_record_fetch_protected(ref, core_record_name(v.uuid(), v.primary(), STORAGE_TAG_CONFIGURED_AUTH), 0,
                                  &configured) != 0) {
    return TOTP_ERR_NO_AUTHENTICATOR;
  }
  json_object* doc = json_tokener_parse(configured.c_str());
  json_object* auths = nullptr;
  if (!doc || !json_object_object_get_ex(doc, "auths", &auths) || !json_object_is_type(auths, json_type_array)) {
    // auths is borrowed from doc, so releasing doc is enough.
    if (doc) json_object_put(doc);
    return TOTP_ERR_NO_AUTHENTICATOR;
  }
  int kind = 0;
  // Takes the first known authenticator in the stored order. Entries that are not integers, or lie
  // outside the range and are not CORE_LDA_DEVICE, are skipped; kind stays 0 when none fits.
  for (size_t i = 0; i < json_object_array_length(auths) && kind == 0; ++i) {
    json_object* item = json_object_array_get_idx(auths, i);
    if (!json_object_is_type(item, json_type_int)) continue;
    const int value = json_object_get_int(item);
    if ((value >= CORE_LDA_FINGERPRINT && value <= CORE_LDA_PASSWORD) || value == CORE_LDA_DEVICE) kind = value;
  }
  json_object_put(doc);
  if (kind == 0 || kept == 0) return TOTP_ERR_NO_AUTHENTICATOR;
  // CORE_LDA_DEVICE does not name one method, so any of the three capabilities will do. Other
  // kinds must be offered under their own name.
  const bool usable = kind == CORE_LDA_DEVICE
                          ? offered(names, kept, "FingerPrint") || offered(names, kept, "FaceRecognition") ||
                                offered(names, kept, "DevicePasscode")
                          : offered(names, kept, get_authenticator_name_from_enum(kind));
  if (!usable) return TOTP_ERR_NO_AUTHENTICATOR;

  int attempts = 0;
  // An unreadable counter stops the request here, before the context is changed or the host is
  // asked.
  int rc = getAttemptsLeft(v.cb.pfnFetchData, v.app, counter_name(v, STORAGE_TAG_ATTEMPTS_LEFT).c_str(), &attempts);
  if (rc != 0) return rc;

  core_challenge_t* saved = nullptr;
  // A saved challenge is optional: if saved stays null, the prompt goes out without its details.
  core_get_saved_auth_chlng_ex(v.core, t, &saved);
  core_challenge_response_t* response = nullptr;
  core_generate_challenge_response_obj(nullptr, saved, nullptr, &response);
  // Keeps the encrypted form for the answer, which opens exactly this text with the secret it
  // brings.
  set_cached(t, stored.c_str());
  core_ctx_assert_unlocked();
  if (kind == CORE_LDA_PASSWORD) {
    // Set before the host is called, because the host may answer from inside the callback, and an
    // answer in any other state is refused with TOTP_ERR_STATE.
    set_state(t, TOTP_STATE_WAIT_PASSWORD);
    if (v.cb.pfnGetTotpPassword) {
      v.cb.pfnGetTotpPassword(v.app, v.user_name(), CORE_CHLNG_OP_VERIFY, attempts, response, error_word);
    } else {
      // The context stays in its wait state here; the next GenerateTOTP clears it and starts
      // afresh.
      rc = kErrNoCallback;
    }
  } else {
    set_state(t, TOTP_STATE_WAIT_AUTHENTICATOR);
    if (v.cb.pfnGetTotpLdaAuth) {
      v.cb.pfnGetTotpLdaAuth(v.app, v.user_name(), CORE_CHLNG_OP_VERIFY, static_cast<e_core_lda_type_t>(kind),
                             static_cast<e_lda_policy_t>(policy == 1 ? 1 : 0), attempts,
                             saved ? saved->chlng_info : nullptr, error_word);
    } else {
      rc = kErrNoCallback;
    }
  }
  // Both objects are freed after the callback, so the host must copy what it needs while it runs.
  core_free_challenge_response_obj(&response);
  core_free_single_challenge(&saved);
  return rc;
}

// A failed unlock answer: one attempt less and a new prompt, or, after the last, the user's
// code-generator records are deleted.
void count_failed_totp_attempt(totp_ctx_t* t, int api, int error) {
  view_t v;
  take_view(t, &v);
  const std::string name = counter_name(v, STORAGE_TAG_ATTEMPTS_LEFT);
  int attempts = 0;
  // attempts stays 0 when the counter cannot be read, so a missing counter leads to the deletion
  // below and not to endless tries.
  getAttemptsLeft(v.cb.pfnFetchData, v.app, name.c_str(), &attempts);
  // With 3 attempts, the first wrong answer stores 2 and asks again, the second stores 1 and asks
  // again, and the third finds 1 and goes on to the deletion.
  if (attempts > 1) {
    // Stored before the new prompt, because request_totp_unlock reads the number it shows from
    // this record.
    UpdateTOTPAttempts(v.cb.pfnStoreData, v.app, name.c_str(), attempts - 1);
    // v was taken while the context was waiting, so its cached text is still the encrypted form
    // that the next answer has to open.
    const int rc = request_totp_unlock(t, v.cached.value, core_generate_error(CORE_ERR_LAYER_CORE, api, 0, error));
    if (rc != 0) raise_generated(v, nullptr, 0, word(api, rc));
    return;
  }
  core_log(CORE_LOG_DEBUG, "TOTP unlock attempts exhausted, clearing the user's TOTP records");
  ClearLocalTotpStorage(v.app, v.uuid(), v.primary(), v.user_name(), v.cb);
  raise_generated(v, nullptr, 0, word(api, TOTP_ERR_EXHAUSTED));
}

// The checks every unlock answer makes; 0 or the error.
int check_answer_context(totp_ctx_t* t, core_ctx_t* ctx, int wanted_state, view_t* v) {
  take_view(t, v);
  // The state is tested first, so an answer nobody asked for is told apart from a context that
  // lacks its user data.
  if (v->state != wanted_state) return TOTP_ERR_STATE;
  if (!v->has_user || !v->has_puid || !v->has_app_uuid || !v->has_cached) return TOTP_ERR_BAD_CONTEXT;
  // The answer may bring another core context than the prompt did. It is stored in the context and
  // also in the view, which was filled before.
  attach(t, ctx);
  v->core = ctx;
  return 0;
}

// The logged-in session as GenerateTOTP reads it.
struct session_view_t {
  int state = 0;
  int enabled = 0;
  int registration = 0;
  int auth_type = 0;
  int authenticated_with = 0;
  std::string user_id, primary_user_id;
  bool has_user_id = false;
  // Further names of the logged-in user, which generate accepts besides the user id.
  std::set<std::string> login_ids;
  core_secret_string_t secret;  // encrypted_pass_response (protected)
  bool has_secret = false;
};

// Copies the session in one lock section, so generate can decide, and call the host, without
// holding the core lock. The secret is copied in its protected form and decrypted later.
void take_session(core_ctx_t* ctx, session_view_t* s) {
  core_ctx_lock_t guard(ctx);
  s->state = ctx->core_state;
  s->enabled = ctx->is_totp_enabled;
  s->registration = ctx->engine->totp_registration_state;
  s->auth_type = ctx->chlng_auth_type;
  s->authenticated_with = ctx->authenticated_with_type;
  if (ctx->user_id) {
    s->user_id = ctx->user_id;
    s->has_user_id = true;
  }
  if (ctx->primary_user_id) s->primary_user_id = ctx->primary_user_id;
  // login_ids is a list ended by a null entry and may itself be null.
  for (char** p = ctx->engine->login_ids; p && *p; ++p) s->login_ids.insert(*p);
  if (ctx->encrypted_pass_response) {
    s->secret.value = ctx->encrypted_pass_response;
    s->has_secret = true;
  }
}

// Returns a plain error; 0 means that either a code was raised or the host was asked to unlock.
// The steps settle the session, the user, the primary id and the authenticator name in this order,
// because the record names below are made of them.
int generate(core_ctx_t* ctx, totp_ctx_t* t, const char* user) {
  bool pending = false;
  {
    std::lock_guard<std::mutex> guard(totp_lock());
    if (!t->app_uuid) return TOTP_ERR_BAD_CONTEXT;
    // In a wait state the cache holds the encrypted form, which would be misread as protected text
    // further down. Such a context is cleared, and a late answer to its old prompt is refused.
    if (t->state == TOTP_STATE_READY) {
      t->core_ctx = ctx;
    } else {
      pending = true;
    }
  }
  // Called outside the block above because ClearTOTPContext takes the same lock.
  if (pending) ClearTOTPContext(ctx, t);

  std::string name;
  bool has_name = false;
  std::string session_puid;  // the logged-in user's primary user id
  core_secret_string_t unlock_secret;  // plain
  bool has_secret = false;
  if (ctx) {
    session_view_t s;
    take_session(ctx, &s);
    if (s.state != CORE_CTX_STATE_SECONDARY) return TOTP_ERR_NOT_LOGGED_IN;
    if (s.enabled != 1) return TOTP_ERR_DISABLED;
    if (s.registration == TOTP_REG_TIME_MISMATCH) return TOTP_ERR_TIME_MISMATCH;
    if (s.registration == TOTP_REG_FAILED) return TOTP_ERR_REGISTRATION_FAILED;
    // The user id matches in any letter case, a login id only exactly: for user id Anna the name
    // ANNA is accepted, but ANNA01 does not match the login id anna01.
    const bool same_user = (s.has_user_id && strcasecmp(user, s.user_id.c_str()) == 0) || s.login_ids.count(user) > 0;
    if (!same_user) {
      core_log(CORE_LOG_DEBUG, "Totp request received for - (%s):(%s)", user, s.has_user_id ? s.user_id.c_str() : "");
      return TOTP_ERR_OTHER_USER;
    }
    {
      std::lock_guard<std::mutex> guard(totp_lock());
      // Cached data of an earlier user must not answer for the one who is logged in now.
      if (t->user_name && (!s.has_user_id || strcasecmp(t->user_name, s.user_id.c_str()) != 0)) {
        drop_user_part(t, false);
      }
    }
    const char* n = totp_authenticator_name(s.auth_type, s.authenticated_with);
    if (n) {
      name = n;
      has_name = true;
    }
    // Tested after the user, so a request for somebody else gets TOTP_ERR_OTHER_USER even while a
    // registration is running.
    if (s.registration == TOTP_REG_IN_PROGRESS) return TOTP_ERR_IN_PROGRESS;
    session_puid = s.primary_user_id;
    if (s.has_secret) {
      char* plain = nullptr;
      int32_t len = 0;
      // A secret that cannot be decrypted is no error here: has_secret stays false, and the host
      // is asked if no cached configuration helps.
      if (intern_decrypt_secret_data(s.secret.value.c_str(), &plain, &len) == 0 && plain) {
        unlock_secret.value.assign(plain, static_cast<size_t>(len));
        has_secret = true;
      }
      core_free_secret(&plain);
    }
  }

  bool lookup = false;
  {
    std::lock_guard<std::mutex> guard(totp_lock());
    if (!t->user_name || strcasecmp(t->user_name, user) != 0) {
      // Cache and primary id belong to the previous name and go with it. The same name in other
      // letter case keeps both.
      drop_user_part(t, true);
      t->user_name = core_strdup(user);
      if (!t->user_name) return CORE_ERR_NO_MEMORY;
    }
    // The logged-in user is known by the session, whatever letter case the name was asked in.
    if (!t->primary_user_id && !session_puid.empty()) t->primary_user_id = core_strdup(session_puid.c_str());
    // Only noted here, because the lookup goes through the host's fetch callback and must run
    // without the lock.
    lookup = t->primary_user_id == nullptr;
  }
  view_t v;
  take_view(t, &v);
  if (lookup && v.cb.pfnFetchData) {
    char* puid = nullptr;
    if (GetPUIDForLIDEx(v.cb.pfnFetchData, v.app, v.uuid(), user, &puid) == 0 && puid) {
      std::lock_guard<std::mutex> guard(totp_lock());
      // Tested again because the lock was free during the lookup. puid moves into the context, or
      // is freed below if the field has been filled meanwhile.
      if (!t->primary_user_id) {
        t->primary_user_id = puid;
        puid = nullptr;
      }
    }
    std::free(puid);
    // The first view was taken before the lookup and does not contain the id yet.
    take_view(t, &v);
  }
  const core_store_ref_t ref = v.ref();

  // Without a session, or when the session gives no name, the stored record tells which
  // authenticator the user logged in with.
  if (!has_name) {
    core_secret_t with;
    if (v.has_puid && core_record_fetch(ref, core_record_name(v.uuid(), v.primary(), STORAGE_TAG_AUTHENTICATED_WITH),
                                        0, &with)) {
      name = with.value;
      has_name = true;
    }
    // No code secret exists after an identity-verification login that left no session.
    if (has_name && strcasecmp(name.c_str(), kIdvName) == 0) return TOTP_ERR_NOT_AVAILABLE;
  }

  if (v.has_cached) {
    char* plain = nullptr;
    // The cache is in protected form here, since a waiting context was cleared at the start. If it
    // cannot be decrypted, the code goes on to the stored record.
    if (intern_decrypt_secret_data(v.cached.value.c_str(), &plain, nullptr) == 0 && plain) {
      totp_config_t config;
      int rc = parse_totp_config(plain, &config);
      core_free_secret(&plain);
      std::string code;
      int seconds_left = 0;
      if (rc == 0) rc = compute_totp(config, static_cast<int64_t>(std::time(nullptr)), &code, &seconds_left);
      // A cache that decrypts but gives no code ends the request with one common error; the host
      // is not asked.
      if (rc != 0) return TOTP_ERR_BAD_CONFIG;
      set_state(t, TOTP_STATE_READY);
      raise_generated(v, code.c_str(), seconds_left, 0);
      OPENSSL_cleanse(&code[0], code.size());
      return 0;
    }
    core_free_secret(&plain);
  }

  core_log(CORE_LOG_DEBUG, "Generating key for totp config");
  core_log(CORE_LOG_DEBUG, "Fetching totp config");
  if (!v.has_puid || !v.has_app_uuid) return TOTP_ERR_NOT_REGISTERED;
  core_secret_t stored;
  bool found = core_record_fetch(ref, totp_config_record_name(v.uuid(), v.primary(), has_name ? name.c_str() : ""), 0,
                                 &stored);
  // The second try uses the record name without an authenticator. With name Password the first
  // lookup was for that name; with no name the first lookup was already the general one, so there
  // is no second.
  if (!found && has_name && !name.empty()) {
    found = core_record_fetch(ref, totp_config_record_name(v.uuid(), v.primary(), ""), 0, &stored);
  }
  if (!found) return TOTP_ERR_NOT_REGISTERED;
  // For this form open_stored takes its keys from the session and ignores the secret argument.
  if (has_name && strcasecmp(name.c_str(), kIdvName) == 0) return unlock_totp_config(t, v, kIdvName, true, stored.value);
  if (has_secret) return unlock_totp_config(t, v, unlock_secret.value, false, stored.value);
  return request_totp_unlock(t, stored.value, 0);
}

// Writes just the function name, its number and the two context pointers. Passwords and patterns
// are not passed in and so do not reach the log.
void log_entry(const char* name, int api, core_ctx_t* ctx, totp_ctx_t* totp) {
  core_log(CORE_LOG_REQRESP, "%s api(%d) invoked with following parameters - core context - %p, totp context - %p", name,
           api, static_cast<void*>(ctx), static_cast<void*>(totp));
}

// The secret record that an authenticator's success opens the configuration with.
int read_device_secret(const view_t& v, core_secret_string_t* out) {
  // user_auth_type was set by request_totp_unlock when the prompt went out, so the record matches
  // the authenticator that was asked for.
  const char* tag = v.user_auth_type == CORE_CHLNG_AUTH_PASSWORDLESS ? STORAGE_TAG_DEVICE_LDA : STORAGE_TAG_LDA_RANDOM;
  core_log(CORE_LOG_DEBUG, "Generating key for totp lda random");
  core_log(CORE_LOG_DEBUG, "Fetching totp lda random");
  core_secret_t token;
  const int rc = core_record_fetch_protected(v.ref(), core_record_name(v.uuid(), v.primary(), tag),
                                             STORAGE_CLASS_TOKENS, &token);
  // A missing record gets its own error. It is not TOTP_ERR_WRONG_SECRET, so it costs the user no
  // attempt.
  if (rc == CORE_RECORD_NOT_FOUND) return TOTP_ERR_NO_DEVICE_SECRET;
  if (rc != 0) return rc;
  out->value = token.value;
  return 0;
}

// The common part of the two authenticator answers.
int authenticator_answer(core_ctx_t* ctx, totp_ctx_t* totp, int api, int status, const char* pattern,
                         int rejected_error) {
  view_t v;
  int rc = check_answer_context(totp, ctx, TOTP_STATE_WAIT_AUTHENTICATOR, &v);
  if (rc != 0) return rc;
  // Status 0 is a success, 1 a refusal that costs an attempt, and any other value a host error
  // that is passed on without touching the counter.
  if (status == 0) {
    core_secret_string_t secret;
    // A pattern is itself the secret. A biometric answer brings none, so the stored device secret
    // opens the configuration instead.
    if (pattern) {
      secret.value = pattern;
    } else {
      rc = read_device_secret(v, &secret);
      if (rc != 0) return rc;
    }
    rc = unlock_totp_config(totp, v, secret.value, false, v.cached.value);
    // Only a wrong secret counts. By the time rc is returned the host has already been asked
    // again, or the records are gone.
    if (rc == TOTP_ERR_WRONG_SECRET) count_failed_totp_attempt(totp, api, rc);
    return rc;
  }
  if (status == 1) {
    count_failed_totp_attempt(totp, api, rejected_error);
    return rejected_error;
  }
  // A host error (a cancel, a lock-out) is the host's to show; the prompt stays open.
  raise_generated(v, nullptr, 0, status);
  return 0;
}

}  // namespace

// ---- shared names -------------------------------------------------------------------------------------

std::string totp_config_record_name(const char* app_uuid, const char* primary_user_id, const char* authenticator) {
  // Null and empty mean the same: the name is built without an authenticator part.
  if (authenticator && *authenticator) {
    return core_record_name(app_uuid, primary_user_id, STORAGE_TAG_TOTP_CONFIG, authenticator);
  }
  return core_record_name(app_uuid, primary_user_id, STORAGE_TAG_TOTP_CONFIG);
}

// Both manual types count as Password whatever authenticated_with says; it decides the name only
// for other types, and the result may then be null, which generate tests.
const char* totp_authenticator_name(int chlng_auth_type, int authenticated_with) {
  if (chlng_auth_type == CORE_CHLNG_AUTH_MANUAL_ONLY || chlng_auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) return "Password";
  return get_authenticator_name_from_enum(authenticated_with);
}

// ---- counters -------------------------------------------------------------------------------------------

int getAttemptsLeft(pfnFetchData_t fetch, void* app_ctx, const char* record_key, int* out_count) {
  // Set before any check, so that a failed read leaves 0; count_failed_totp_attempt relies on
  // that.
  if (out_count) *out_count = 0;
  if (!fetch || !record_key || !out_count) return TOTP_ERR_NO_COUNTER;
  core_store_ref_t ref;
  // User and application id are left unset because record_key is already the complete record name.
  ref.fetch = fetch;
  ref.app_ctx = app_ctx;
  core_secret_t text;
  if (core_record_fetch_protected(ref, record_key, 0, &text) != 0) return TOTP_ERR_NO_COUNTER;
  *out_count = static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
  return 0;
}

int UpdateTOTPAttempts(pfnStoreData_t store, void* app_ctx, const char* record_key, int count) {
  if (!store) return kErrNoCallback;
  if (!record_key) return CORE_ERR_INVALID_ARGUMENTS;
  std::string text = std::to_string(count);
  // At most three characters are kept: 999 is stored as it is, 1234 would become 123.
  if (text.size() > 3) text.resize(3);
  core_store_ref_t ref;
  ref.store = store;
  ref.app_ctx = app_ctx;
  return core_record_store_protected(ref, record_key, text.c_str(), 0);
}

void ResetTOTPAttempts(pfnFetchData_t fetch, pfnStoreData_t store, void* app_ctx, const char* app_uuid,
                       const char* primary_user_id) {
  if (!fetch || !store || !primary_user_id) return;
  int allowed = 0;
  const std::string default_name = core_record_name(app_uuid, primary_user_id, STORAGE_TAG_DEFAULT_ATTEMPTS_LEFT);
  // A missing, zero or negative default gives 3; a stored default of 5 gives 5.
  if (getAttemptsLeft(fetch, app_ctx, default_name.c_str(), &allowed) != 0 || allowed <= 0) allowed = 3;
  const std::string name = core_record_name(app_uuid, primary_user_id, STORAGE_TAG_ATTEMPTS_LEFT);
  UpdateTOTPAttempts(store, app_ctx, name.c_str(), allowed);
}

// ---- the public functions -------------------------------------------------------------------------------

int GenerateTOTP(core_ctx_t* ctx, totp_ctx_t* totp, const char* user_name) {
  log_entry("GenerateTOTP", CORE_API_GENERATE_TOTP, ctx, totp);
  if (!totp) return word(CORE_API_GENERATE_TOTP, TOTP_ERR_NO_CONTEXT);
  // Created after the null test and before the first access, so a destroy from another thread
  // during this call is put off until it returns.
  use_t use(totp);
  if (!user_name || !*user_name) return word(CORE_API_GENERATE_TOTP, TOTP_ERR_ARGS);
  return word(CORE_API_GENERATE_TOTP, generate(ctx, totp, user_name));
}

// A wrong password is returned as an error although a new prompt may already be out, so the caller
// should not ask again on its own account.
int SetTOTPPassword(core_ctx_t* ctx, totp_ctx_t* totp, const char* password) {
  log_entry("SetTOTPPassword", CORE_API_SET_TOTP_PASSWORD, ctx, totp);
  if (!totp) return word(CORE_API_SET_TOTP_PASSWORD, TOTP_ERR_NO_CONTEXT);
  use_t use(totp);
  int state = 0;
  {
    std::lock_guard<std::mutex> guard(totp_lock());
    state = totp->state;
  }
  // Tested before the argument, so a null password outside the wait state gives TOTP_ERR_STATE.
  // check_answer_context tests the state once more on its own view, as it may change in between.
  if (state != TOTP_STATE_WAIT_PASSWORD) return word(CORE_API_SET_TOTP_PASSWORD, TOTP_ERR_STATE);
  if (!password) return word(CORE_API_SET_TOTP_PASSWORD, TOTP_ERR_ARGS);
  view_t v;
  int rc = check_answer_context(totp, ctx, TOTP_STATE_WAIT_PASSWORD, &v);
  if (rc == 0) {
    rc = unlock_totp_config(totp, v, password, false, v.cached.value);
    if (rc == TOTP_ERR_WRONG_SECRET) count_failed_totp_attempt(totp, CORE_API_SET_TOTP_PASSWORD, rc);
  }
  return word(CORE_API_SET_TOTP_PASSWORD, rc);
}

// Passes no pattern, which makes authenticator_answer open the configuration with the stored
// device secret.
int SetTOTPBioLocalAuthStatus(core_ctx_t* ctx, totp_ctx_t* totp, int status) {
  log_entry("SetTOTPBioLocalAuthStatus", CORE_API_SET_TOTP_BIO_LOCAL_AUTH_STATUS, ctx, totp);
  if (!totp) return word(CORE_API_SET_TOTP_BIO_LOCAL_AUTH_STATUS, TOTP_ERR_NO_CONTEXT);
  use_t use(totp);
  return word(CORE_API_SET_TOTP_BIO_LOCAL_AUTH_STATUS,
              authenticator_answer(ctx, totp, CORE_API_SET_TOTP_BIO_LOCAL_AUTH_STATUS, status, nullptr,
                                   TOTP_ERR_LDA_REJECTED));
}

int SetTOTPPatternAuthStatus(core_ctx_t* ctx, totp_ctx_t* totp, int status, const char* pattern) {
  log_entry("SetTOTPPatternAuthStatus", CORE_API_SET_TOTP_PATTERN_AUTH_STATUS, ctx, totp);
  if (!totp) return word(CORE_API_SET_TOTP_PATTERN_AUTH_STATUS, TOTP_ERR_NO_CONTEXT);
  use_t use(totp);
  // A pattern is required only with a success; a refusal or a host error may come without one.
  if (status == 0 && !pattern) return word(CORE_API_SET_TOTP_PATTERN_AUTH_STATUS, TOTP_ERR_ARGS);
  return word(CORE_API_SET_TOTP_PATTERN_AUTH_STATUS,
              authenticator_answer(ctx, totp, CORE_API_SET_TOTP_PATTERN_AUTH_STATUS, status, status == 0 ? pattern : "",
                                   TOTP_ERR_PATTERN_REJECTED));
}

// Works without a login, as it reads the list through the host's fetch callback. Once out is known
// to be valid it is set to null, so the later error return leaves no stray pointer. The result is
// 0 whatever the fetch puts into out.
int FetchRegisteredTOTPUsers(core_ctx_t* ctx, totp_ctx_t* totp, char*** out) {
  log_entry("FetchRegisteredTOTPUsers", CORE_API_FETCH_REGISTERED_TOTP_USERS, ctx, totp);
  if (!totp) return word(CORE_API_FETCH_REGISTERED_TOTP_USERS, TOTP_ERR_NO_CONTEXT);
  use_t use(totp);
  if (!out) return word(CORE_API_FETCH_REGISTERED_TOTP_USERS, TOTP_ERR_ARGS);
  *out = nullptr;
  view_t v;
  take_view(totp, &v);
  if (!v.has_app_uuid || !v.cb.pfnFetchData) return word(CORE_API_FETCH_REGISTERED_TOTP_USERS, TOTP_ERR_BAD_CONTEXT);
  attach(totp, ctx);
  FetchUserListFromLocalStorage(v.app, v.uuid(), STORAGE_TAG_TOTP_USER_LIST, v.cb.pfnFetchData, out);
  return 0;
}

// Leaves the context ready with an empty cache, so the next GenerateTOTP starts from the records,
// and an answer to a prompt still open is refused. Takes the lock, so it must not be called with
// it held.
void ClearTOTPContext(core_ctx_t* ctx, totp_ctx_t* totp) {
  if (!totp) return;
  std::lock_guard<std::mutex> guard(totp_lock());
  drop_user_part(totp, true);
  totp->core_ctx = ctx;
  totp->state = TOTP_STATE_READY;
}

// Sets the caller's pointer to null in any case, but frees the context only when no public call is
// running on it. Otherwise just the user's data is dropped at once, and the running call goes on
// with its own copies.
void DestroyTOTPContext(totp_ctx_t** holder) {
  if (!holder || !*holder) return;
  totp_ctx_t* totp = *holder;
  *holder = nullptr;
  {
    std::lock_guard<std::mutex> guard(totp_lock());
    if (users().count(totp) > 0) {
      // A public call is still working on it: the last one releases it.
      drop_user_part(totp, true);
      // Entered in the same lock section as the count test, so the last use_t is certain to find
      // it.
      doomed().insert(totp);
      return;
    }
  }
  release(totp);
}
