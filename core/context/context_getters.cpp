// Public getters of the core context and the ticket look-up.
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/session_records.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "gateway/split_key.h"

namespace {

// Success must stay a plain 0, so the layer, API and operation numbers are packed only around a
// real error.
int pack(int api, int operation, int error) {
  return error == 0 ? 0 : core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// 31 in the timed-out state, 49 in any state but primary and secondary, else 0. Caller locks.
int session_state_error(const core_ctx_t* ctx) {
  // Expiry is tested first because the next check would also match it and report it as not
  // initialised.
  if (ctx->core_state == CORE_CTX_STATE_TIMEDOUT) return CTX_ERR_SESSION_EXPIRED;
  if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
    return CTX_ERR_NOT_INITIALIZED;
  }
  return 0;
}

// Copies a field for a getter: state check, output check, value check.
int copy_field(core_ctx_t* ctx, char** out, char* core_ctx_t::*field, int no_out_error, int missing_error) {
  // The state error wins over a NULL output: in a timed-out context a call without an output still
  // reports expiry. The text is duplicated under the lock, so the caller's copy outlives the
  // context's field. Except for the copy itself, a failure leaves *out untouched.
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  core_ctx_lock_t guard(ctx);
  int rc = session_state_error(ctx);
  if (rc != 0) return rc;
  if (!out) return no_out_error;
  const char* value = ctx->*field;
  if (!value) return missing_error;
  *out = core_strdup(value);
  return *out ? 0 : CTX_ERR_NO_MEMORY;
}

// The UUID of a protected split-key text: decryption error (operation 92 at the public API) or
// the validation's error.
int uuid_of_protected_key(const std::string& protected_key, char** out, int* operation) {
  char* key_text = nullptr;
  int rc = intern_decrypt_secret_data(protected_key.c_str(), &key_text, nullptr);
  if (rc != 0) {
    // Written only when decryption fails, so the caller must start it at 0. A validation error
    // then keeps operation 0.
    if (operation) *operation = 92;
    return rc;
  }
  rc = validate_split_key_and_get_details_from_string(key_text, nullptr, out, nullptr);
  // The plain key is released before the validation result is looked at, so both outcomes drop it.
  core_free_secret(&key_text);
  return rc;
}

}  // namespace

// Needs no context, takes no lock and packs no error, unlike the getters below.
const char* coreGetSdkVersion(void) { return CORE_SDK_VERSION; }

// The log line shows the two addresses, not the value, and is written before the checks so that
// refused calls appear too. It also runs before copy_field takes the lock.
int coreGetDefaultCipherSpec(core_ctx_t* ctx, char** out) {
  core_log(CORE_LOG_REQRESP,
           "coreGetDefaultCipherSpec api(%d) invoked with following parameters - core context - %p, [out] cipher spec "
           "pointer - %p",
           CORE_API_GET_DEFAULT_CIPHER_SPEC, static_cast<void*>(ctx), static_cast<void*>(out));
  const int rc = copy_field(ctx, out, &core_ctx_t::default_cipher_spec, CTX_ERR_INVALID_ARGUMENTS,
                            CTX_ERR_NO_CIPHER_SPEC);
  return pack(CORE_API_GET_DEFAULT_CIPHER_SPEC, 0, rc);
}

int coreGetDefaultCipherSalt(core_ctx_t* ctx, char** out) {
  core_log(CORE_LOG_REQRESP,
           "coreGetDefaultCipherSalt api(%d) invoked with following parameters - core context - %p, [out] cipher salt "
           "pointer - %p",
           CORE_API_GET_DEFAULT_CIPHER_SALT, static_cast<void*>(ctx), static_cast<void*>(out));
  const int rc = copy_field(ctx, out, &core_ctx_t::default_cipher_salt, CTX_ERR_INVALID_ARGUMENTS,
                            CTX_ERR_NO_CIPHER_SALT);
  return pack(CORE_API_GET_DEFAULT_CIPHER_SALT, 0, rc);
}

// A missing output has its own code here, CTX_ERR_NO_DEVICE_OUT, where the two cipher getters
// answer CTX_ERR_INVALID_ARGUMENTS.
int coreGetDeviceID(core_ctx_t* ctx, char** out) {
  core_log(CORE_LOG_REQRESP,
           "coreGetDeviceID api(%d) invoked with following parameters - core context - %p, [out] device ID pointer - %p",
           CORE_API_GET_DEVICE_ID, static_cast<void*>(ctx), static_cast<void*>(out));
  const int rc = copy_field(ctx, out, &core_ctx_t::device_id, CTX_ERR_NO_DEVICE_OUT, CTX_ERR_NO_DEVICE_ID);
  return pack(CORE_API_GET_DEVICE_ID, 0, rc);
}

// The ID sits in a session record, not directly in the context, so copy_field cannot fetch it; the
// same order of checks is repeated here.
int coreGetSessionID(core_ctx_t* ctx, char** out) {
  core_log(CORE_LOG_REQRESP,
           "coreGetSessionID api(%d) invoked with following parameters - core context - %p, [out] session ID pointer - "
           "%p",
           CORE_API_GET_SESSION_ID, static_cast<void*>(ctx), static_cast<void*>(out));
  int rc = 0;
  if (!ctx) {
    rc = CTX_ERR_NO_CONTEXT;
  } else {
    core_ctx_lock_t guard(ctx);
    rc = session_state_error(ctx);
    if (rc == 0 && !out) rc = CTX_ERR_NO_SESSION_OUT;
    if (rc == 0) {
      // The state picks the session, with no fall-back: in the secondary state a missing user
      // session or ID gives CTX_ERR_NO_SESSION_ID even if the primary session has one.
      const core_session_t* session =
          ctx->core_state == CORE_CTX_STATE_SECONDARY ? ctx->secondary_session : ctx->primary_session;
      const char* id = session ? session->ticket.ssnid : nullptr;
      if (!id) {
        rc = CTX_ERR_NO_SESSION_ID;
      } else {
        *out = core_strdup(id);
        if (!*out) rc = CTX_ERR_NO_MEMORY;
      }
    }
  }
  return pack(CORE_API_GET_SESSION_ID, 0, rc);
}

// Here a NULL output is reported before the state, the reverse of copy_field. The protected key is
// copied under the lock and decrypted after its release. A decryption failure is packed with
// operation 92, a validation failure with 0.
int coreGetAgentID(core_ctx_t* ctx, char** out) {
  core_log(CORE_LOG_REQRESP,
           "coreGetAgentID api(%d) invoked with following parameters - core context - %p, [out] agent ID pointer - %p",
           CORE_API_GET_AGENT_ID, static_cast<void*>(ctx), static_cast<void*>(out));
  if (!ctx) return pack(CORE_API_GET_AGENT_ID, 0, CTX_ERR_NO_CONTEXT);
  if (!out) return pack(CORE_API_GET_AGENT_ID, 0, CTX_ERR_NO_AGENT_OUT);
  std::string protected_key;
  {
    core_ctx_lock_t guard(ctx);
    const int rc = session_state_error(ctx);
    if (rc != 0) return pack(CORE_API_GET_AGENT_ID, 0, rc);
    if (ctx->primary_session && ctx->primary_session->zavrid_info) protected_key = ctx->primary_session->zavrid_info;
  }
  int operation = 0;
  const int rc = uuid_of_protected_key(protected_key, out, &operation);
  return pack(CORE_API_GET_AGENT_ID, operation, rc);
}

// Reads the user session's key as coreGetAgentID reads the primary one, but returns bare codes
// without packing. Decryption errors pass through unchanged, while validation errors become
// CTX_ERR_INVALID_SPLIT_KEY.
int getUserUUID(core_ctx_t* ctx, char** out) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  if (!out) return CTX_ERR_NO_AGENT_OUT;
  std::string protected_key;
  {
    core_ctx_lock_t guard(ctx);
    const int rc = session_state_error(ctx);
    if (rc != 0) return rc;
    if (!ctx->secondary_session) return CTX_ERR_NO_USER_SESSION;
    if (!ctx->secondary_session->zavrid_info) return CTX_ERR_NO_KEY_TEXT;
    protected_key = ctx->secondary_session->zavrid_info;
  }
  char* key_text = nullptr;
  int rc = intern_decrypt_secret_data(protected_key.c_str(), &key_text, nullptr);
  if (rc != 0) return rc;
  rc = validate_split_key_and_get_details_from_string(key_text, nullptr, out, nullptr);
  core_free_secret(&key_text);
  return rc == 0 ? 0 : CTX_ERR_INVALID_SPLIT_KEY;
}

// *out receives the session's own token pointer, not a copy. The caller must not free it, nor use
// it once the session's ticket is released. The core state is not checked; having a session ID is
// enough.
int core_get_session_blob(core_ctx_t* ctx, const char* name, int force_primary, char** out) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  if (!name || !*name) return CTX_ERR_BLOB_NO_NAME;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  core_ctx_lock_t guard(ctx);
  const core_session_t* user = ctx->secondary_session;
  const core_session_t* session = nullptr;
  // The user session needs the flag and an ID of its own. With sec_chnl_flag 1 but no user session
  // ID, the look-up falls back to the primary session.
  if (!force_primary && ctx->sec_chnl_flag == 1 && user && user->ticket.ssnid) {
    session = user;
  } else if (ctx->primary_session && ctx->primary_session->ticket.ssnid) {
    session = ctx->primary_session;
  }
  if (!session) return CTX_ERR_NO_SESSION;
  if (!session->ticket.ssntoken) return CTX_ERR_BLOB_NO_TOKENS;
  // The list ends with a NULL pointer. An unnamed entry stops the search with an error even if a
  // later entry would match.
  for (core_ssntoken_t** entry = session->ticket.ssntoken; *entry; ++entry) {
    if (!(*entry)->gw_name) return CTX_ERR_BLOB_UNNAMED_ENTRY;
    // Case does not matter: "GW1" finds "gw1". The first match decides, so one without a token is
    // an error and later entries are not tried.
    if (strcasecmp((*entry)->gw_name, name) == 0) {
      if (!(*entry)->token) return CTX_ERR_BLOB_NO_VALUE;
      *out = (*entry)->token;
      return 0;
    }
  }
  return CTX_ERR_BLOB_NOT_FOUND;
}
