// The SIM-binding token, the SMS that carries it, and the two records kept for it through the
// host's store: a binding marker per user and the token per SIM.
//
// Both records are stored with the secure flag, their values sealed as data packets under the
// device and agent keys (scope 10) and Base64-encoded. The token's record is named after the SIM
// (type, carrier, slot in the platform's template), so a device with two SIMs is looked up under
// both names.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>
#include <vector>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/sim_binding_internal.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "base/crypto/storage_keys.h"
#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"

namespace {

// The same scope goes into sealing and opening, so changing it would leave records already in the
// store impossible to open.
constexpr int kRecordScope = CORE_SCOPE_DEVICE | CORE_SCOPE_AGENT;
constexpr int kSecureFlag = 1;
constexpr const char* kTokenCipher = "AES/256/CFB/NoPadding";
// Used when the engine holds no payload template of its own. With agent "app", device "d1", user
// "u1" and epoch 1700000000 it becomes "app:d1:u1:1700000000".
constexpr const char* kFixedPayloadTemplate = "__AGENTNAME__:__DEVICEUUID__:__USERUUID__:__EPOCH__";

// The values reach the functions below as a plain int, and the setters pass a literal 0 to fetch.
// The order matters too: intern_manage_simbinding_token treats everything from kActionStore
// upwards separately, so a new action needs care with its number.
enum { kActionFetch = 0, kActionClear = 1, kActionStore = 2 };

// Returns a changed copy. An empty pattern would match at every position, so the text is then
// returned as it came.
std::string replace_all(std::string text, const std::string& pattern, const std::string& value) {
  if (pattern.empty()) return text;
  size_t at = 0;
  while ((at = text.find(pattern, at)) != std::string::npos) {
    text.replace(at, pattern.size(), value);
    // The search resumes behind the inserted value. Replacing "a" with "aa" in "ba" gives "baa"
    // and ends; searching again from the same position would find the new "a" forever.
    at += value.size();
  }
  return text;
}

// OPENSSL_cleanse is used because a plain memset on a buffer that is about to die may be optimised
// away. The string keeps its length; only its bytes are overwritten.
void wipe(std::string* s) {
  if (!s->empty()) OPENSSL_cleanse(&(*s)[0], s->size());
}

// The user of a record name: the primary user id, else the one the login id maps to.
bool record_user(core_ctx_t* ctx, const char* login_id, std::string* out) {
  {
    // The id is copied while the lock is held, so no pointer into the context outlives this block.
    // The lock is released before the login id is looked up.
    core_ctx_lock_t guard(ctx);
    if (ctx->primary_user_id) {
      *out = ctx->primary_user_id;
      return true;
    }
  }
  // A null login id is only a failure when the context has no primary user. *out is left unchanged
  // on each failing return.
  if (!login_id) return false;
  char* primary = nullptr;
  if (GetPUIDForLID(ctx, login_id, &primary) != 0 || !primary) {
    std::free(primary);
    return false;
  }
  *out = primary;
  std::free(primary);
  return true;
}

// The binding marker's name; empty when none can be formed.
std::string marker_name(core_ctx_t* ctx, const char* login_id) {
  // The user is settled before the lock is taken below, because record_user locks the context
  // itself.
  std::string user;
  if (!record_user(ctx, login_id, &user)) return "";
  std::string app_uuid;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->app_uuid) return "";
    app_uuid = ctx->app_uuid;
  }
  // The name holds the app and the user but nothing of the SIM, so one marker covers a user
  // whichever SIM was bound.
  return core_record_name(app_uuid.c_str(), STORAGE_TAG_SIM_BINDING_TOKEN_EXISTS, user.c_str());
}

// Seals a value for the store: data packet of the record scope, Base64. 0, 93 or the packet's word.
int seal_value(core_ctx_t* ctx, const std::string& value, std::string* out) {
  unsigned char* packet = nullptr;
  int32_t packet_len = 0;
  // The scope is the only key choice made here; both optional pointers stay null, exactly as in
  // open_value. The two calls have to be changed together.
  const int rc = coreEncryptDataPacket(ctx, kRecordScope, nullptr, nullptr,
                                       reinterpret_cast<const unsigned char*>(value.data()),
                                       static_cast<int32_t>(value.size()), &packet, &packet_len);
  if (rc != 0) return rc;
  char* text = base64_encode(nullptr, packet, static_cast<size_t>(packet_len));
  std::free(packet);
  // The packet is already freed at this point, so this return leaks nothing, and *out is still
  // untouched.
  if (!text) return CORE_SB_ERR_BASE64_ENCODE;
  *out = text;
  std::free(text);
  return 0;
}

// Opens a stored value. 0, 92 or the packet's word.
int open_value(core_ctx_t* ctx, const core_secret_t& stored, std::string* out) {
  size_t packet_len = 0;
  unsigned char* packet = base64_decode(&packet_len, stored.c_str(), static_cast<long>(stored.value.size()));
  // A decode that yields no bytes is treated like one that fails, so an empty stored value never
  // reaches the decryption.
  if (!packet || packet_len == 0) {
    std::free(packet);
    return CORE_SB_ERR_BASE64_DECODE;
  }
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  const int rc =
      coreDecryptDataPacket(ctx, kRecordScope, nullptr, nullptr, packet, static_cast<int32_t>(packet_len), &plain,
                            &plain_len);
  std::free(packet);
  if (rc != 0) return rc;
  out->assign(reinterpret_cast<const char*>(plain), static_cast<size_t>(plain_len));
  // The clear bytes are overwritten before the buffer goes back to the heap. The copy in *out is
  // now the caller's to wipe when it is secret, as the fetch of the token does.
  OPENSSL_cleanse(plain, static_cast<size_t>(plain_len));
  std::free(plain);
  return 0;
}

// A private copy of one SIM's texts, with absent parts as empty strings. It lets the functions
// below take what they need under the lock and then work without it.
struct sim_t {
  std::string slot, sim_type, carrier;
};

}  // namespace

// ---- record names ------------------------------------------------------------------------------------------

int intern_generate_simbinding_key_ex(core_ctx_t* ctx, const char* login_id, const char* slot, const char* sim_type,
                                      const char* carrier, char** out) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  if (!out) return CORE_SB_ERR_ARGS;
  *out = nullptr;
  std::string user;
  // Looked up first because record_user takes the context lock itself. The result is only judged
  // after the locked block, where a missing user is reported ahead of a missing template.
  const bool has_user = record_user(ctx, login_id, &user);
  std::string sim_template, app_uuid;
  bool has_template = false;
  {
    core_ctx_lock_t guard(ctx);
    const char* platform = ctx->platform;
    const char* chosen = nullptr;
    // The platform is compared without regard to case. A platform other than these two, or one
    // whose template is unset, leaves chosen null and ends in CORE_SB_ERR_NO_TEMPLATE.
    if (platform && strcasecmp(platform, "iOS") == 0) chosen = ctx->engine->sb_ios_sim_details;
    if (platform && strcasecmp(platform, "android") == 0) chosen = ctx->engine->sb_android_sim_details;
    if (chosen) {
      sim_template = chosen;
      has_template = true;
    }
    if (ctx->app_uuid) app_uuid = ctx->app_uuid;
  }
  if (!has_user) return CORE_SB_ERR_NO_USER;
  if (!has_template) return CORE_SB_ERR_NO_TEMPLATE;
  // An absent part is replaced by nothing rather than left as a placeholder. The template
  // "__SIMTYPE__-__CARRIER__-__SIMSLOT__" with "esim", "acme" and "1" gives "esim-acme-1"; without
  // a carrier it gives "esim--1".
  std::string details = replace_all(sim_template, "__SIMTYPE__", sim_type ? sim_type : "");
  details = replace_all(details, "__CARRIER__", carrier ? carrier : "");
  details = replace_all(details, "__SIMSLOT__", slot ? slot : "");
  {
    // Forming a name therefore also changes the context: sb_sim_details holds the details of the
    // last SIM a name was formed for. After a successful fetch that is the SIM whose record
    // opened, since the loop stops there.
    core_ctx_lock_t guard(ctx);
    if (!core_replace_text(&ctx->engine->sb_sim_details, details.c_str())) return CORE_SB_ERR_NO_MEMORY;
  }
  // Details that expand to nothing give a name without a SIM part, so all SIMs of that user then
  // share one record. Any change to the parts or their order makes tokens stored earlier
  // unreachable.
  const std::string name =
      details.empty()
          ? core_record_name(STORAGE_TAG_SIM_BINDING_TOKEN, app_uuid.c_str(), ":", user.c_str())
          : core_record_name(details.c_str(), STORAGE_TAG_SIM_BINDING_TOKEN_INFIX, app_uuid.c_str(), ":", user.c_str());
  if (name.empty()) return CORE_SB_ERR_NO_USER;
  *out = core_strdup(name.c_str());
  // The caller owns the copy and releases it with free.
  return *out ? 0 : CORE_SB_ERR_NO_MEMORY;
}

int intern_generate_simbinding_key(core_ctx_t* ctx, const char* login_id, char** out) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  // Names the record of the SIM chosen in the flow, from the engine's fields. Unset fields go on
  // as empty strings, which the template treats just like null.
  sim_t sim;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->engine->sb_sim_slot) sim.slot = ctx->engine->sb_sim_slot;
    if (ctx->engine->sb_sim_type) sim.sim_type = ctx->engine->sb_sim_type;
    if (ctx->engine->sb_carrier) sim.carrier = ctx->engine->sb_carrier;
  }
  return intern_generate_simbinding_key_ex(ctx, login_id, sim.slot.c_str(), sim.sim_type.c_str(), sim.carrier.c_str(),
                                           out);
}

// ---- the binding marker ---------------------------------------------------------------------------------

int intern_check_if_simbinding_exists(core_ctx_t* ctx, int operation, const char* login_id, int* out) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  const std::string name = marker_name(ctx, login_id);
  // Without a name there is no record to act on, and that counts as success. *out has not been
  // written yet, so a caller that fetches must set it beforehand.
  if (name.empty()) return 0;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  switch (operation) {
    case kActionFetch: {
      if (!out) return CORE_SB_ERR_ARGS;
      *out = 0;
      core_secret_t stored;
      // A missing marker is the normal answer "not bound": 0 is returned with *out at 0.
      if (!core_record_fetch(ref, name, kSecureFlag, &stored)) return 0;
      std::string plain;
      // Finding the record is not enough; it must also open under the current keys. Its text is
      // not compared with anything.
      const int rc = open_value(ctx, stored, &plain);
      if (rc != 0) return rc;
      *out = 1;
      return 0;
    }
    case kActionClear:
      core_record_clear(ref, name);
      return 0;
    case kActionStore: {
      // A host without a store is no error: nothing is kept and the flow goes on.
      if (!ref.store) return 0;
      std::string sealed;
      const int rc = seal_value(ctx, "1", &sealed);
      if (rc != 0) return rc;
      return core_record_store(ref, name, sealed.c_str(), kSecureFlag);
    }
    default:
      return 0;
  }
}

// ---- the token record -----------------------------------------------------------------------------------

int intern_manage_simbinding_token(core_ctx_t* ctx, int operation, const char* login_id, char** place) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  // Storing uses the SIM chosen in the flow, while fetching and clearing further down walk the
  // device's whole SIM list. A token is found again only if the listed SIM's texts give the same
  // name as the chosen one's.
  if (operation >= kActionStore) {
    char* name = nullptr;
    int rc = intern_generate_simbinding_key(ctx, login_id, &name);
    // An action above kActionStore stops here. Its only lasting effect is the details that forming
    // the name left in sb_sim_details.
    if (rc != 0 || operation > kActionStore) {
      std::free(name);
      return rc;
    }
    std::string token;
    {
      core_ctx_lock_t guard(ctx);
      if (ctx->engine->sim_binding_token) token = ctx->engine->sim_binding_token;
    }
    std::string sealed;
    // An empty token is refused rather than stored, because a record that opens to nothing would
    // later be fetched as a token.
    rc = token.empty() ? CORE_SB_ERR_ARGS : seal_value(ctx, token, &sealed);
    // Wiped before the result is looked at, so the clear copy is gone on failure as well.
    wipe(&token);
    if (rc == 0) rc = core_record_store(ref, name, sealed.c_str(), kSecureFlag);
    std::free(name);
    // The marker is written only after the token record, so a failed store adds no marker that has
    // no token behind it.
    if (rc == 0) {
      // The marker tells the next login that this user's SIM is bound.
      rc = intern_check_if_simbinding_exists(ctx, kActionStore, login_id, nullptr);
    } else {
      core_log(CORE_LOG_DEBUG, "Failed to store SB token");
    }
    return rc;
  }
  // Only a fetch writes through place; clearing may pass null.
  if (operation == kActionFetch && !place) return CORE_SB_ERR_ARGS;
  std::vector<sim_t> sims;
  {
    // The list is copied because the host can replace it from another thread through
    // SetSIMDetailsForSimbinding, and because the store and the decryption should not run under
    // the lock.
    core_ctx_lock_t guard(ctx);
    for (core_sim_entry_t** p = ctx->engine->sb_sim_list; p && *p; ++p) {
      sim_t sim;
      if ((*p)->slot) sim.slot = (*p)->slot;
      if ((*p)->sim_type) sim.sim_type = (*p)->sim_type;
      if ((*p)->carrier) sim.carrier = (*p)->carrier;
      sims.push_back(sim);
    }
  }
  int result = 0;
  // Each SIM overwrites result, so 0 does not mean that a token was found: if the first SIM's
  // record fails to open and the second has none, the call returns 0 with *place unwritten.
  // Callers set *place to null first and test it afterwards. With an empty list nothing is done
  // and 0 is returned.
  for (const sim_t& sim : sims) {
    char* name = nullptr;
    result = intern_generate_simbinding_key_ex(ctx, login_id, sim.slot.c_str(), sim.sim_type.c_str(),
                                               sim.carrier.c_str(), &name);
    if (result != 0) continue;
    const std::string record_name = name;
    std::free(name);
    // Clearing goes on through the whole list and leaves the user's marker alone; that one is
    // cleared through intern_check_if_simbinding_exists.
    if (operation == kActionClear) {
      core_record_clear(ref, record_name);
      continue;
    }
    core_secret_t stored;
    if (!core_record_fetch(ref, record_name, kSecureFlag, &stored)) continue;
    std::string token;
    result = open_value(ctx, stored, &token);
    // The first record that opens wins, so the order of the SIM list decides when several SIMs
    // have one. A record that fails to open does not end the search.
    if (result == 0) {
      *place = core_strdup(token.c_str());
      wipe(&token);
      if (!*place) return CORE_SB_ERR_NO_MEMORY;
      break;
    }
  }
  return result;
}

int intern_check_simbinding_for_user(core_ctx_t* ctx, const char* login_id, int* bound) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  if (!bound) return CORE_SB_ERR_ARGS;
  *bound = 0;
  if (!login_id) return 0;
  char* token = nullptr;
  const int rc = intern_manage_simbinding_token(ctx, kActionFetch, login_id, &token);
  // The token itself decides, not rc. Its ownership passes to the engine, after the token held so
  // far has been released, so it must not be freed here.
  if (token) {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->engine->sim_binding_token);
    ctx->engine->sim_binding_token = token;
    *bound = 1;
  }
  return rc;
}

// ---- the token and the SMS --------------------------------------------------------------------------------

int intern_encrypt_encode_using_session_key(core_ctx_t* ctx, const unsigned char* data, int32_t len, char** out,
                                            int32_t* out_len) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  if (!data || len <= 0 || !out) return CORE_SB_ERR_ARGS;
  *out = nullptr;
  std::string protected_key;
  {
    // The key that fits the session's state is copied still protected and only decrypted after the
    // lock is released. The early return for other states releases the lock through the guard.
    core_ctx_lock_t guard(ctx);
    const char* key = nullptr;
    if (ctx->core_state == CORE_CTX_STATE_PRIMARY) {
      key = ctx->app_session_key;
    } else if (ctx->core_state == CORE_CTX_STATE_SECONDARY) {
      key = ctx->user_session_key;
    } else {
      return CORE_SB_ERR_STATE;
    }
    if (key) protected_key = key;
  }
  char* key = nullptr;
  int32_t key_len = 0;
  int rc = intern_decrypt_secret_data(protected_key.empty() ? nullptr : protected_key.c_str(), &key, &key_len);
  if (rc != 0) return rc;
  std::string iv = core_iv_string();
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  uint16_t operation = 0;
  rc = core_encrypt_digest_using_hashedkey(kTokenCipher, reinterpret_cast<const unsigned char*>(key), key_len,
                                           reinterpret_cast<const unsigned char*>(iv.data()),
                                           static_cast<int32_t>(iv.size()), data, len, &operation, &sealed,
                                           &sealed_len, 0, 1, CORE_KEY_FORM_SHA256);
  // The clear key and the IV are dropped before rc is examined, so that success and failure both
  // get rid of them.
  core_free_secret(&key);
  wipe(&iv);
  if (rc != 0) {
    std::free(sealed);
    return rc;
  }
  *out = reinterpret_cast<char*>(sealed);  // Base64 text, NUL-terminated
  // out_len is optional; the text can be used by its terminator alone.
  if (out_len) *out_len = sealed_len;
  return 0;
}

int intern_generate_sms_payload(core_ctx_t* ctx, char** out) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  std::string payload_template, app_id, device_id, primary_user_id, sms_key, separator;
  bool has_key = false, has_separator = false;
  {
    core_ctx_lock_t guard(ctx);
    // Stricter than the encryption step, which also accepts the secondary state: the SMS is only
    // made before a user is logged in with a user session.
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY) return CORE_SB_ERR_STATE;
    payload_template = ctx->engine->sb_payload_template ? ctx->engine->sb_payload_template : kFixedPayloadTemplate;
    if (ctx->app_id) app_id = ctx->app_id;
    if (ctx->device_id) device_id = ctx->device_id;
    if (ctx->primary_user_id) primary_user_id = ctx->primary_user_id;
    // The flags keep "not set" apart from "set but empty". It matters for the separator, where
    // only an unset one is replaced by a space.
    has_key = core_copy_text(ctx->engine->sb_sms_key, &sms_key);
    has_separator = core_copy_text(ctx->engine->sb_sms_key_separator, &separator);
  }
  if (!out) return CORE_SB_ERR_ARGS;
  *out = nullptr;
  // Read once, because the same number goes into the digest and stands in clear next to it. Two
  // readings could differ by a second, and the digest would no longer match the epoch sent with
  // it.
  const std::string epoch = std::to_string(static_cast<long long>(std::time(nullptr)));
  std::string payload = replace_all(payload_template, "__AGENTNAME__", app_id);
  payload = replace_all(payload, "__USERUUID__", primary_user_id);
  payload = replace_all(payload, "__DEVICEUUID__", device_id);
  payload = replace_all(payload, "__EPOCH__", epoch);

  const std::string iv = core_iv_string();
  unsigned char* digest = nullptr;
  int32_t digest_len = 0;
  int rc = getDigestEx("SHA-256", reinterpret_cast<const unsigned char*>(payload.data()),
                       static_cast<int32_t>(payload.size()), reinterpret_cast<const unsigned char*>(iv.data()),
                       static_cast<int32_t>(iv.size()), &digest, &digest_len);
  if (rc != 0) return rc;
  char* digest_text = base64_encode(nullptr, digest, static_cast<size_t>(digest_len));
  std::free(digest);
  if (!digest_text) return CORE_SB_ERR_BASE64_ENCODE;
  // Base64 has no ":" in its alphabet, so the first ":" always parts the digest from the epoch, as
  // in "<digest>:1700000000".
  std::string plain = std::string(digest_text) + ":" + epoch;
  std::free(digest_text);

  char* token = nullptr;
  int32_t token_len = 0;
  rc = intern_encrypt_encode_using_session_key(ctx, reinterpret_cast<const unsigned char*>(plain.data()),
                                               static_cast<int32_t>(plain.size()), &token, &token_len);
  wipe(&plain);
  if (rc != 0) return rc;
  // With the key "BIND", no separator and the token "abc" the SMS reads "BIND abc"; without a key
  // it is the token alone. It has to be put together before the engine gets the token, which
  // another thread may release from then on.
  std::string sms = has_key ? sms_key + (has_separator ? separator : std::string(" ")) + token : std::string(token);
  {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->engine->sim_binding_token);
    ctx->engine->sim_binding_token = token;
  }
  *out = core_strdup(sms.c_str());
  wipe(&sms);
  return *out ? 0 : CORE_SB_ERR_NO_MEMORY;
}
