// The post-login services' registered table.
#include "core/challenge/postlogin_calls.h"

#include "base/pellar/registered_table.h"
#include "core/context/not_available.h"

namespace {

core_registered_table<core_postlogin_calls_t> g_calls;

// kNone has all entries null, so callers test just the entry they need: an absent table and an
// unfilled entry look the same to them.
const core_postlogin_calls_t* calls() {
  static const core_postlogin_calls_t kNone = {};
  const core_postlogin_calls_t* table = g_calls.get();
  return table ? table : &kNone;
}

// Callers pass their own __func__, so the log names the refused request rather than this helper.
int not_available(const char* function) {
  core_log_not_available(function);
  return CORE_ERR_NOT_AVAILABLE;
}

}  // namespace

// A null table is ignored and changes nothing.
void core_register_postlogin_calls(const core_postlogin_calls_t* table) {
  if (table) g_calls.set(*table);
}

// A refusal leaves *out_operation unwritten, so the caller should set it beforehand, as the
// password update does with 0.
int core_postlogin_request(core_ctx_t* ctx, const char* use_case, const char* reason, const char* payload_json,
                           int api, int op_mode, uint16_t* out_operation) {
  const auto call = calls()->postlogin_request;
  if (!call) return not_available(__func__);
  return call(ctx, use_case, reason, payload_json, api, op_mode, out_operation);
}

int core_postlogin_authorize_notification(core_ctx_t* ctx, const char* secret, int status, int lda_type,
                                          int op_mode) {
  const auto call = calls()->authorize_notification;
  return call ? call(ctx, secret, status, lda_type, op_mode) : not_available(__func__);
}

int core_postlogin_idv_biometric_stepup(core_ctx_t* ctx, int op_mode, int lda_type, const char* secret, int status) {
  const auto call = calls()->idv_biometric_stepup;
  return call ? call(ctx, op_mode, lda_type, secret, status) : not_available(__func__);
}

int core_postlogin_queue_management_stepup(core_ctx_t* ctx, int api, const char* authenticator, int auth_level,
                                           int selector) {
  const auto call = calls()->queue_management_stepup;
  return call ? call(ctx, api, authenticator, auth_level, selector) : not_available(__func__);
}

// Both outputs are zeroed before the call, so without an entry the caller reads 0 and 0. Neither
// pointer may be null.
void core_postlogin_stepup_level(core_ctx_t* ctx, int* level, int* authenticator) {
  *level = 0;
  *authenticator = 0;
  if (const auto call = calls()->stepup_level) call(ctx, level, authenticator);
}

// Returns no status, so without an entry the call silently does nothing.
void core_postlogin_end_idv_biometric(core_ctx_t* ctx) {
  if (const auto call = calls()->end_idv_biometric) call(ctx);
}
