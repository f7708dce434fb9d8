// The SIM-binding flow: the check at the "checkuser" challenge, starting and continuing the
// binding, an existing binding being read, the fallback, reset and clear, and the cancellation
// event.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/dispatcher_internal.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/sim_binding.h"
#include "core/challenge/sim_binding_internal.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/session_end.h"
#include "core/context/user_records.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"

namespace {

// The check stores this text in sb_payload_template on each pass that finds a usable
// configuration. Unlike the SIM-details templates, it has no key in the configuration that could
// replace it.
constexpr const char* kPayloadTemplate = "__AGENTNAME__:__DEVICEUUID__:__USERUUID__:__EPOCH__";
// Stands in when the configuration has no non-empty "android_sim_details" or "ios_sim_details";
// both platforms share the same default.
constexpr const char* kDefaultSimDetails = "__SIMTYPE__:__CARRIER__:__SIMSLOT__";
// Compared with the unpacked error number when a binding starts, and with sb_error when the state
// is reset. In both places it lets user data outlive the reset.
constexpr int kSimBindingError = 427;
constexpr int kRetriesAfterReset = 3;

// Indexed directly by sim_binding_state, so the order must match core_sb_state_t: entry 4 is the
// name of CORE_SB_STATE_EXTRACT_SIM. A state added to the enum needs its name at the same
// position.
const char* const kStateNames[] = {
    "Sim Binding disabled",
    "User consent for Sim Binding",
    "Get Sim details from user",
    "Pre SMS OTP validation",
    "Extract SIM details",
    "SIM Binding initiated",
    "Post SMS OTP validation",
    "Select user account for Sim Binding",
    "Sim Binding Done",
    "Sim Binding Exists",
};

struct host_error_row_t {
  int host_code;
  int error;
  const char* message;
};

// One table serves both lookups, so a host code's error number and text stay together. Rows may
// share a text and still differ in number: 1003 and 1004 both say "Sim type unknown" but give 826
// and 827.
const host_error_row_t kHostErrors[] = {
    {0, 0, "Sim binding SMS token sent"},
    {1001, 824, "Failed to send sim binding token SMS: Read phone state permission not provided"},
    {1002, 825, "Failed to send sim binding token SMS: Telephony manager service not available"},
    {1003, 826, "Sim type unknown"},
    {1004, 827, "Sim type unknown"},
    {1005, 828, "Failed to send sim binding token SMS: Airplane mode turned on"},
    {1006, 829, "User cancelled sim binding process"},
    {1007, 830,
     "Failed to send sim binding token SMS: SMS sending operation timeout during initiating sim binding process"},
    {1008, 831, "Failed to send sim binding token SMS: SMS operation not supported or not available"},
    {1009, 832, "Failed to send sim binding token SMS: Failed to launch SMS dispatcher UI"},
    {1010, 833, "Failed to send sim binding token SMS: SMS payload empty"},
    {1011, 834, "Failed to send sim binding token SMS: SMS recipients list empty empty"},
    {1012, 835, "SB_SIM_ERR_INVALID_PARAMETERS"},
    {1013, 836, "SB_SIM_ERR_NETWORK_UNAVAILABLE"},
    {1014, 837, "SB_SIM_ERR_DEVICE_NOT_SUPPORTED"},
    {1015, 838, "SB_SIM_ERR_AUTHENTICATION_FAILED"},
    {1016, 839, "Generic error during initiating sim binding process"},
};
// The text for host codes without a row. It equals the text of 1016, but the number tells them
// apart: 1016 gives 839, an unlisted code gives CORE_SB_ERR_GENERIC (823).
constexpr const char* kGenericHostError = "Generic error during initiating sim binding process";

int word_of(int api, int operation, int error) {
  return core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

bool is_mobile_platform(const char* platform) {
  // A missing platform name counts as mobile. The null test must come first, because strcasecmp
  // needs a real string.
  return !platform || strcasecmp(platform, "iOS") == 0 || strcasecmp(platform, "android") == 0;
}

// The value of the current challenge's information entry (key without regard to case).
bool current_info(core_ctx_t* ctx, const char* key, std::string* out) {
  // The lock is held for the whole search and the value is copied out under it, so the caller's
  // string doesn't depend on the batch afterwards.
  core_ctx_lock_t guard(ctx);
  const int index = ctx->engine->current_chlng_index;
  if (!ctx->engine->current_chlng_batch || index < 0 || index >= ctx->engine->current_chlng_count) return false;
  const core_challenge_t* c = ctx->engine->current_chlng_batch[index];
  // The walk ends at the count or at the first null entry, whichever comes first.
  for (int i = 0; c && c->chlng_info && i < c->chlng_info_count && c->chlng_info[i]; ++i) {
    const core_challenge_info_t* entry = c->chlng_info[i];
    // An entry with a matching key but a null value is passed over, and a later entry with the
    // same key can still supply the value.
    if (entry->key && strcasecmp(entry->key, key) == 0 && entry->value) {
      *out = entry->value;
      return true;
    }
  }
  return false;
}

// A member taken only when it is a non-empty string.
void take_text(json_object* doc, const char* key, char** field) {
  // A missing, empty or non-string member leaves the field as it was. This matters when the check
  // runs during a binding with status 168 or 169, where the earlier values were not cleared.
  if (chlng::has_nonempty_string(doc, key)) core_replace_text(field, chlng::text_of(doc, key));
}

// Case doesn't matter, so "both" gives CORE_SB_OTP_BOTH (3). An unrecognised text returns the mode
// passed in, so it can't switch off a mode already set.
int enforce_mode_of(const char* text, int current) {
  if (strcasecmp(text, "PRE_SB") == 0) return CORE_SB_OTP_PRE;
  if (strcasecmp(text, "POST_SB") == 0) return CORE_SB_OTP_POST;
  if (strcasecmp(text, "BOTH") == 0) return CORE_SB_OTP_BOTH;
  return current;
}

// The existing binding of a user is read: the host is asked for the device's SIMs (state 4).
int ask_sim_details(core_ctx_t* ctx, const char* user_id) {
  // The host entry and its context are copied under the lock and used after it is released,
  // because host entries are called without the lock.
  pfnGetSimDetailsForSimbinding_t entry = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->engine->current_chlng_batch) return CORE_SB_ERR_NO_BATCH;
    if (ctx->secure_storage_available != 1) return CORE_SB_ERR_NO_SECURE_STORAGE;
    entry = ctx->callbacks.pfnGetSimDetailsForSimbinding;
    if (!entry) return CORE_SB_ERR_NO_SIM_DETAILS_ENTRY;
    // The user is stored before the state moves, so a failed copy returns with sim_binding_state
    // unchanged.
    if (!core_replace_text(&ctx->engine->sb_user_id, user_id)) return CORE_SB_ERR_NO_MEMORY;
    // Set before the host is called, so a host that answers from inside the callback already finds
    // the binding in state 4.
    ctx->engine->sim_binding_state = CORE_SB_STATE_EXTRACT_SIM;
    host = ctx->app_context;
  }
  core_challenge_response_t* obj = core_sb_challenge_object(ctx, 100, nullptr);
  entry(host, static_cast<e_core_challenge_op_t>(CORE_SB_OP_SIM_DETAILS), obj, 0);
  // The object is released as soon as the entry returns, so it is valid for the host only during
  // the call.
  core_free_challenge_response_obj(&obj);
  return 0;
}

struct user_list_t {
  char** users = nullptr;
  // Releases the fetched list on every way out of the scope that owns it.
  ~user_list_t() { core_free_text_list(&users); }
};

// Whether the device has neither a last logged-in user nor a stored user.
bool device_without_users(core_ctx_t* ctx) {
  bool has_last_user = false;
  {
    core_ctx_lock_t guard(ctx);
    has_last_user = ctx->engine->last_logged_in_user != nullptr;
  }
  // A last logged-in user settles the question, so the device store is not read.
  if (has_last_user) return false;
  user_list_t list;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  // Without a fetch entry or an app UUID the store can't be asked, and the list stays null.
  if (ref.fetch && ref.has_app_uuid) {
    FetchUserListFromLocalStorage(ref.app_ctx, ref.app_uuid.c_str(), CORE_USER_LIST, ref.fetch, &list.users);
  }
  return chlng::list_length(list.users) == 0;
}

}  // namespace

// ---- names and tables ------------------------------------------------------------------------------

const char* core_sim_binding_state_name(int state) {
  // The table has ten names, so states 0 to 9 are valid. State -1 or 10 yields an empty text
  // rather than a read outside the table.
  if (state < 0 || state >= static_cast<int>(sizeof(kStateNames) / sizeof(kStateNames[0]))) return "";
  return kStateNames[state];
}

int get_simbinding_error_enum(int host_code) {
  // A linear search by exact code: 1006 gives 829, while a code with no row, such as 2000, falls
  // through to 823. Code 0 has its own row and gives 0, so "no error" is not turned into the
  // generic one.
  for (const host_error_row_t& row : kHostErrors) {
    if (row.host_code == host_code) return row.error;
  }
  return CORE_SB_ERR_GENERIC;
}

const char* get_simbinding_error_message(int host_code) {
  for (const host_error_row_t& row : kHostErrors) {
    if (row.host_code == host_code) return row.message;
  }
  return kGenericHostError;
}

// ---- helpers of the flow ---------------------------------------------------------------------------

core_challenge_response_t* core_sb_challenge_object(core_ctx_t* ctx, int status, const char* message) {
  core_challenge_t* current = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    const int index = ctx->engine->current_chlng_index;
    if (ctx->engine->current_chlng_batch && index >= 0 && index < ctx->engine->current_chlng_count) {
      // The challenge is cloned under the lock so that the object can be built from the copy after
      // the lock is released. Without a valid current challenge, the object is built from null.
      current = core_clone_single_challenge(ctx->engine->current_chlng_batch[index]);
    }
  }
  core_challenge_response_t* obj = nullptr;
  core_generate_challenge_response_obj(ctx, current, nullptr, &obj);
  core_free_single_challenge(&current);
  // Status 100 keeps whatever status and message the generator put into the object.
  if (obj && status != 100) {
    obj->status_code = status;
    core_replace_text(&obj->status_message, message ? message : "");
  }
  return obj;
}

int core_sb_answer_checkuser(core_ctx_t* ctx, const std::string& user_id) {
  int index = 0;
  {
    core_ctx_lock_t guard(ctx);
    index = ctx->engine->current_chlng_index;
  }
  // The answer has to be in the live challenge before the next step is queued. If it can't be
  // placed, nothing is queued and the caller gets 381.
  if (!dsp::set_live_response(ctx, index, 0, user_id.c_str())) return CORE_SB_ERR_NO_BATCH;
  return dsp::queue_next(ctx, user_id.c_str());
}

void core_sb_queue_restart(core_ctx_t* ctx, int word) {
  auto* record = static_cast<core_init_chlng_record_t*>(std::calloc(1, sizeof(core_init_chlng_record_t)));
  if (!record) return;
  record->error = word;
  // Once queued, the record belongs to the handler. It is freed here only when queueing fails,
  // since no handler will then receive it.
  if (dsp::queue_step(&intern_handle_init_challenge, ctx, record) != 0) {
    core_log(CORE_LOG_WARN, "SIM binding: restart at the initial challenge could not be queued");
    std::free(record);
  }
}

int core_sb_queue_fallback(core_ctx_t* ctx, int word, const char* text) {
  auto* record = static_cast<core_sb_fallback_record_t*>(std::calloc(1, sizeof(core_sb_fallback_record_t)));
  if (!record) return CORE_SB_ERR_NO_MEMORY;
  record->error = word;
  // The record owns its copy of the text, so the caller's buffer may go away before the loop
  // thread runs the step.
  record->text = text ? core_strdup(text) : nullptr;
  const int rc = dsp::queue_step(&intern_handle_sb_initiation, ctx, record);
  // On failure both the text and the record are still owned here. On success
  // intern_handle_sb_initiation frees them, and freeing them here as well would be a double free.
  if (rc != 0) {
    core_log(CORE_LOG_WARN, "SIM binding: the fallback could not be queued (%d)", rc);
    std::free(record->text);
    std::free(record);
  }
  return rc;
}

void core_sb_fallback(core_ctx_t* ctx, int status, const char* message, int word) {
  if (device_without_users(ctx)) {
    // A device without users must bind: the binding starts again at consent.
    core_log(CORE_LOG_DEBUG, "SIEM log response: No users bound to device, proceed with simbinding by default");
    // A status of 0 is turned into 100, which leaves the object's own status alone. Another value,
    // such as 168, is passed on and also makes the start keep the stored user ids.
    intern_initiate_simbinding(ctx, CORE_SB_KIND_CONSENT, 0, status != 0 ? status : 100, message, word);
    return;
  }
  {
    core_ctx_lock_t guard(ctx);
    // Raised before HandleChallenge runs, and in its own scope so that the lock is released before
    // that call. Status and message play no part on this path; only the word is passed on.
    ctx->engine->restarted_flow = 1;
  }
  HandleChallenge(ctx, nullptr, word, 0, 0, nullptr);
}

int intern_handle_sb_initiation(core_ctx_t* ctx, void* record) {
  auto* fallback = static_cast<core_sb_fallback_record_t*>(record);
  // The word is copied out first because the record is freed next. Freeing comes before the
  // context check, so the record is released even when the context is already destroyed.
  const int word = fallback ? fallback->error : 0;
  if (fallback) {
    std::free(fallback->text);
    std::free(fallback);
  }
  if (!ctx || core_ctx_is_destroyed(ctx)) return CORE_SB_ERR_NO_CONTEXT;
  core_sb_fallback(ctx, 100, nullptr, word);
  return 0;
}

void intern_clear_sim_details(core_ctx_t* ctx) {
  if (!ctx) return;
  core_ctx_lock_t guard(ctx);
  core_free_sim_list(&ctx->engine->sb_sim_list);
}

// ---- the check -------------------------------------------------------------------------------------

int intern_check_for_simbinding(core_ctx_t* ctx, int* out_outcome, char** stored_users, const char* last_user,
                                int sdk_chlng_mode) {
  // Leftovers of an earlier binding go before the new configuration is read. The outcome is 0 to
  // go on without binding, 1 to bind, and 2 when the host has been asked for the SIMs of an
  // existing binding. The clear accepts a null context, so it can precede the test below.
  intern_clear_simbinding_context(ctx);
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  bool mobile = false;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->engine->current_chlng_batch) return CORE_SB_ERR_NO_BATCH;
    mobile = is_mobile_platform(ctx->platform);
  }
  if (!out_outcome) return CORE_SB_ERR_ARGS;
  if (!mobile) {
    *out_outcome = 0;
    return 0;
  }
  std::string config_text;
  // Without a configuration entry, or with one that isn't a JSON object, the result is 0 and
  // *out_outcome keeps the caller's value. The caller should therefore initialise it.
  if (!current_info(ctx, "SIM_BINDING_CONFIG", &config_text)) return 0;
  json_object* config = json_tokener_parse(config_text.c_str());
  if (!config || !json_object_is_type(config, json_type_object)) {
    // Valid JSON of another type, such as an array, still yields an object that has to be
    // released.
    if (config) json_object_put(config);
    return 0;
  }
  bool has_numbers = false;
  int secure_storage = 0;
  {
    core_ctx_lock_t guard(ctx);
    take_text(config, "sms_gateway_numbers", &ctx->engine->sb_gateway_numbers);
    core_replace_text(&ctx->engine->sb_payload_template, kPayloadTemplate);
    take_text(config, "sms_key", &ctx->engine->sb_sms_key);
    take_text(config, "sms_key_content_separator", &ctx->engine->sb_sms_key_separator);
    if (chlng::has_nonempty_string(config, "enforce_smsotp")) {
      ctx->engine->sb_enforce_otp = enforce_mode_of(chlng::text_of(config, "enforce_smsotp"), ctx->engine->sb_enforce_otp);
    }
    // Unlike the members taken above, the two SIM-details templates are written on each pass: the
    // configured text if there is one, otherwise the default.
    core_replace_text(&ctx->engine->sb_android_sim_details, chlng::has_nonempty_string(config, "android_sim_details")
                                                        ? chlng::text_of(config, "android_sim_details")
                                                        : kDefaultSimDetails);
    core_replace_text(&ctx->engine->sb_ios_sim_details, chlng::has_nonempty_string(config, "ios_sim_details")
                                                    ? chlng::text_of(config, "ios_sim_details")
                                                    : kDefaultSimDetails);
    has_numbers = ctx->engine->sb_gateway_numbers != nullptr;
    // The enabled bit depends on the stored numbers, which may come from an earlier configuration
    // if a binding in progress kept them.
    if (has_numbers) ctx->engine->sb_flags |= CORE_SB_FLAG_ENABLED;
    secure_storage = ctx->secure_storage_available;
  }
  // The texts read above belong to the parsed document, so it is released only after they have
  // been handed to the context's fields.
  json_object_put(config);
  *out_outcome = 1;
  // The outcome is already 1 here, so a caller can see 1 together with an error and has to look at
  // the return value too.
  if (!has_numbers) return CORE_SB_ERR_NO_GATEWAY_NUMBERS;
  if (secure_storage == 0) return CORE_SB_ERR_NO_SECURE_STORAGE;
  if (sdk_chlng_mode == CORE_SDK_CHLNG_MODE_NONE) {
    *out_outcome = 0;
    return 0;
  }
  // Stored users without a last logged-in user mean no binding at this point. With neither, the
  // next test leaves the outcome at 1 and the device binds by default.
  if (chlng::list_length(stored_users) > 0 && !last_user) {
    *out_outcome = 0;
    return 0;
  }
  if (!last_user) {
    core_log(CORE_LOG_DEBUG, "No users bound to device, proceed with simbinding by default");
    return 0;
  }
  int exists = 0;
  int rc = intern_check_if_simbinding_exists(ctx, 0, last_user, &exists);
  if (rc != 0) return rc;
  // A known user without a binding on this device logs in without one; the check does not start a
  // new binding for them.
  if (!exists) {
    *out_outcome = 0;
    return 0;
  }
  core_log(CORE_LOG_DEBUG, "Sim registered, fetching token");
  rc = ask_sim_details(ctx, last_user);
  // Outcome 2 is set only after the host has been asked. If asking fails, the error is returned
  // with the outcome still 1.
  if (rc != 0) return rc;
  *out_outcome = 2;
  return 0;
}

int intern_fetch_sim_details_for_user(core_ctx_t* ctx, const char* user_id) {
  if (!ctx) return CORE_SB_ERR_NO_CONTEXT;
  if (!user_id) return CORE_SB_ERR_ARGS;
  // Goes straight to the host, without reading the configuration or checking that a binding
  // exists. The state becomes 4, and user_id replaces the stored user.
  return ask_sim_details(ctx, user_id);
}

// ---- starting and continuing ------------------------------------------------------------------------

void intern_initiate_simbinding(core_ctx_t* ctx, int kind, int reserved, int status, const char* message,
                                int error) {
  (void)reserved;
  if (!ctx) return;
  // The other request kinds, such as 107 and 108, do nothing here. A consent start resets the
  // state first, while CORE_SB_KIND_SIM_SELECTED continues with what is stored.
  if (kind != CORE_SB_KIND_CONSENT && kind != CORE_SB_KIND_SIM_SELECTED) return;
  if (kind == CORE_SB_KIND_CONSENT) {
    // A binding the gateway asked for keeps the user it is for across the reset.
    const bool keep_user = dsp::error_of(error) == kSimBindingError || status == 168 || status == 169 ||
                           status == 12317;
    // The flags record whether each id was present, so that an absent id goes back as null and not
    // as an empty text.
    std::string user_id, primary_user_id;
    bool has_user = false, has_primary = false;
    if (keep_user) {
      core_ctx_lock_t guard(ctx);
      has_user = core_copy_text(ctx->engine->sb_user_id, &user_id);
      has_primary = core_copy_text(ctx->engine->sb_primary_user_id, &primary_user_id);
    }
    // The reset decides by the stored sb_status and sb_error, whereas keep_user looks at the
    // arguments. With status 168 passed in while sb_status is still 100, the reset frees both ids,
    // so they are copied before it and put back after it.
    intern_reset_simbinding_state(ctx);
    if (keep_user) {
      core_ctx_lock_t guard(ctx);
      core_replace_text(&ctx->engine->sb_user_id, has_user ? user_id.c_str() : nullptr);
      core_replace_text(&ctx->engine->sb_primary_user_id, has_primary ? primary_user_id.c_str() : nullptr);
    }
  }
  pfnGetUserConsentForSimbinding_t entry = nullptr;
  void* host = nullptr;
  int enforce = 0;
  {
    core_ctx_lock_t guard(ctx);
    entry = kind == CORE_SB_KIND_CONSENT ? ctx->callbacks.pfnGetUserConsentForSimbinding
                                         : ctx->callbacks.pfnGetSimInfoFromUserForSimbinding;
    host = ctx->app_context;
    enforce = ctx->engine->sb_enforce_otp;
  }
  if (!entry) {
    // With no host entry to prompt the user, the flow can't go on, so it is queued back to the
    // initial challenge with error 433. The state has not been moved yet.
    core_sb_queue_restart(ctx, word_of(CORE_API_HANDLE_CHALLENGE, CORE_SB_OP_START, CORE_SB_ERR_ENTRY_EMPTY));
    return;
  }
  core_challenge_response_t* obj = core_sb_challenge_object(ctx, status, message);
  int op_mode = 0;
  {
    core_ctx_lock_t guard(ctx);
    if (kind == CORE_SB_KIND_CONSENT) {
      // State and operation mode are settled before the host is called, so an answer given inside
      // the callback meets the right state.
      ctx->engine->sim_binding_state = CORE_SB_STATE_CONSENT;
      // Only mode 1 selects the PRE variant: enforce 1 gives 17, while 0, 2 and 3 give 18. The SIM
      // prompt below follows the same rule with 19 and 20.
      op_mode = enforce == CORE_SB_OTP_PRE ? CORE_SB_OP_CONSENT_PRE : CORE_SB_OP_CONSENT;
    } else {
      ctx->engine->sim_binding_state = CORE_SB_STATE_SIM_INFO;
      op_mode = enforce == CORE_SB_OTP_PRE ? CORE_SB_OP_SIM_INFO_PRE : CORE_SB_OP_SIM_INFO;
    }
  }
  entry(host, static_cast<e_core_challenge_op_t>(op_mode), obj, error);
  core_free_challenge_response_obj(&obj);
}

// ---- reset and clear -----------------------------------------------------------------------------------

void intern_reset_simbinding_state(core_ctx_t* ctx) {
  if (!ctx || !ctx->engine) return;
  core_ctx_lock_t guard(ctx);
  // With status 168 or 169, or error 427, the user ids, token, status and error survive. Otherwise
  // they are dropped and the status returns to 100. Everything after this block is cleared in both
  // cases.
  if (!(ctx->engine->sb_status == 168 || ctx->engine->sb_status == 169 || ctx->engine->sb_error == kSimBindingError)) {
    core_free_secret(&ctx->engine->sb_user_id);
    core_free_secret(&ctx->engine->sb_primary_user_id);
    core_free_secret(&ctx->engine->sim_binding_token);
    ctx->engine->sb_status = 100;
    ctx->engine->sb_error = 0;
  }
  core_free_secret(&ctx->engine->otp_uuid);
  core_free_secret(&ctx->engine->sb_mobile_number);
  core_free_secret(&ctx->engine->sb_sim_type);
  core_free_secret(&ctx->engine->sb_carrier);
  core_free_secret(&ctx->engine->sb_sim_slot);
  core_free_text_list(&ctx->engine->sb_users);
  core_free_sim_list(&ctx->engine->sb_sim_list);
  // Clears bit 0 alone, so flags 0x7 become 0x6 and the enabled bit survives a reset. The cast
  // brings the int result of ~ back to the width of the flags.
  ctx->engine->sb_flags &= static_cast<uint8_t>(~CORE_SB_FLAG_BIT0);
  ctx->engine->sb_otp_retries_left = kRetriesAfterReset;
}

void intern_clear_simbinding_context(core_ctx_t* ctx) {
  if (!ctx || !ctx->engine) return;
  {
    // The scope ends the lock before intern_reset_simbinding_state takes it for itself.
    core_ctx_lock_t guard(ctx);
    // A binding the gateway asked for is under way: everything stays for it.
    if (ctx->engine->sb_status == 168 || ctx->engine->sb_status == 169) return;
  }
  intern_reset_simbinding_state(ctx);
  core_ctx_lock_t guard(ctx);
  for (char** text : {&ctx->engine->sb_gateway_numbers, &ctx->engine->sb_payload_template, &ctx->engine->sb_sms_key,
                      &ctx->engine->sb_sms_key_separator, &ctx->engine->sb_sim_details, &ctx->engine->sb_android_sim_details,
                      &ctx->engine->sb_ios_sim_details}) {
    core_free_secret(text);
  }
  // The reset keeps the token when sb_error is 427, so it is freed here explicitly. The user ids
  // are not freed here, so in that case they outlast the clear.
  core_free_secret(&ctx->engine->sim_binding_token);
  ctx->engine->sb_enforce_otp = 0;
  ctx->engine->sim_binding_state = CORE_SB_STATE_DISABLED;
  // Clears bits 1 and 2. The reset has already cleared bit 0, so flags 0x7 go to 0x6 there and to
  // 0 here.
  ctx->engine->sb_flags &= static_cast<uint8_t>(~(CORE_SB_FLAG_ENABLED | CORE_SB_FLAG_BIT2));
}

// ---- the cancellation event ------------------------------------------------------------------------------

void intern_log_simbinding_siem_event(core_ctx_t* ctx, const char* event_id, const char* event_log) {
  // Null texts are logged as empty ones because %s needs a string, while LogSIEMEvents below gets
  // the original pointers.
  core_log(CORE_LOG_DEBUG, "Requesting simbinding SIEM log: %s:(%s)", event_id ? event_id : "",
           event_log ? event_log : "");
  // The use case "SIM_BINDING" is what makes the reply steer this flow instead of reaching the
  // host. A non-zero result becomes the word the queued fallback carries.
  const int rc = LogSIEMEvents(ctx, "SIM_BINDING", event_id, event_log, nullptr);
  if (rc != 0 && ctx) {
    // The event's reply would have decided how the flow goes on: without it, the fallback does.
    core_sb_queue_fallback(ctx, rc, nullptr);
  }
}
