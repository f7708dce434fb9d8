// The result-and-challenge object, workflow and authentication-type names,
// and gateway version comparison.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "core/challenge/challenge_model.h"
#include "core/challenge/challenge_util.h"
#include "core/challenge/device_auth.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/session_records.h"
#include "base/pellar/core_log.h"

// ---- device authenticators --------------------------------------------------------------------

const core_device_auth_detail_t* core_device_auth_details(core_ctx_t* ctx) {
  return reinterpret_cast<const core_device_auth_detail_t*>(ctx->engine->device_auth_details);
}

// Takes ownership of list, which must come from the malloc family because the next call releases
// it with std::free. Any pointer obtained earlier from core_device_auth_details dangles after this
// call, so readers should hold the context lock while they walk the list, as
// add_data_in_challenge_info does.
void core_set_device_auth_details(core_ctx_t* ctx, core_device_auth_detail_t* list) {
  std::free(ctx->engine->device_auth_details);
  ctx->engine->device_auth_details = reinterpret_cast<char*>(list);
}

// The list has no stored length: an entry with kind 0 ends it and isn't counted. A null list
// counts as empty.
size_t core_device_auth_count(const core_device_auth_detail_t* list) {
  size_t n = 0;
  if (list) {
    while (list[n].kind != 0) ++n;
  }
  return n;
}

// ---- the result-and-challenge object ----------------------------------------------------------

namespace {

// A null source is success and leaves the field as it was, so false means only that the copy could
// not be allocated.
bool copy_text(char** field, const char* text) { return !text || (*field = core_strdup(text)) != nullptr; }

// Deep-copies a null-terminated group list. A null list gives null without touching *ok, so the
// caller must look at *ok to tell "no groups" from a failed copy.
core_group_t** copy_groups(core_group_t* const* list, bool* ok) {
  if (!list) return nullptr;
  const size_t n = chlng::list_length(list);
  // The extra zeroed slot is the terminator. Since calloc clears every slot, a copy that stops
  // halfway is still a properly ended list that the cleanup below can walk.
  auto** out = static_cast<core_group_t**>(std::calloc(n + 1, sizeof(core_group_t*)));
  if (!out) {
    *ok = false;
    return nullptr;
  }
  for (size_t i = 0; i < n && *ok; ++i) {
    out[i] = static_cast<core_group_t*>(std::calloc(1, sizeof(core_group_t)));
    *ok = out[i] && copy_text(&out[i]->name, list[i]->name) && copy_text(&out[i]->description, list[i]->description);
  }
  if (!*ok) free_available_group_list(&out);
  return out;
}

}  // namespace

// The return value is 0 on every path, so callers must test *out: it stays null when the object
// itself can't be allocated. Later copy failures only clear ok, which skips most of the remaining
// copies but still hands over the object. The caller releases it with
// core_free_challenge_response_obj.
int core_generate_challenge_response_obj(core_ctx_t* ctx, core_challenge_t* challenge, core_status_t_* status,
                                         core_challenge_response_t** out) {
  if (!out) return 0;
  *out = nullptr;
  auto* obj = static_cast<core_challenge_response_t*>(std::calloc(1, sizeof(core_challenge_response_t)));
  if (!obj) return 0;
  // Everything is copied: the host reads the object while other threads may change the context.
  const core_status_payload_t* payload =
      status ? static_cast<const core_status_payload_t*>(status->payload) : nullptr;
  bool ok = true;
  if (payload) {
    obj->status_code = payload->status_code;
    ok = copy_text(&obj->status_message, payload->message);
    obj->payload_number_b = payload->number_b;
    // Takes bit 1 of the flags as 0 or 1: flags 2 or 3 give 1, while flags 1 or 4 give 0.
    obj->payload_flag = (payload->flags >> 1) & 1;
    obj->payload_number_c = payload->number_c;
    obj->is_ad_user = payload->is_ad_user;
    ok = ok && copy_text(&obj->payload_text_4, payload->text_4) && copy_text(&obj->payload_text_2, payload->text_2) &&
         copy_text(&obj->payload_text_5, payload->text_5) && copy_text(&obj->payload_text_3, payload->text_3) &&
         copy_text(&obj->payload_text_1, payload->text_1);
  } else {
    obj->status_code = 100;
  }
  if (ctx) {
    char* workflow = intern_get_current_workflow_name(ctx);
    // The object takes over this string and frees it with its other texts, so it must not be freed
    // here.
    obj->workflow_name = workflow;
    core_ctx_lock_t guard(ctx);
    // Role and available groups are reported only together with a status payload; without one both
    // fields stay null.
    if (payload) {
      ok = ok && copy_text(&obj->user_role, ctx->user_role);
      if (ok) obj->available_groups = copy_groups(ctx->engine->available_group_names, &ok);
    }
    // Secondary groups are copied only when a primary group is set, so a context holding secondary
    // names alone reports neither.
    if (ok && ctx->engine->primary_group_name) {
      ok = copy_text(&obj->primary_group_name, ctx->engine->primary_group_name);
      if (ok) obj->secondary_group_names = chlng::copy_text_list(ctx->engine->secondary_group_names, &ok);
    }
    // In any other state session_type keeps the 0 from calloc, the same value as for a primary
    // session, and session_id stays null.
    if (ctx->core_state == CORE_CTX_STATE_PRIMARY) {
      obj->session_type = 0;
      if (ok && ctx->primary_session) ok = copy_text(&obj->session_id, ctx->primary_session->ticket.ssnid);
    } else if (ctx->core_state == CORE_CTX_STATE_SECONDARY) {
      obj->session_type = 1;
      if (ok && ctx->secondary_session) ok = copy_text(&obj->session_id, ctx->secondary_session->ticket.ssnid);
      if (ok) obj->login_ids = chlng::copy_text_list(ctx->engine->login_ids, &ok);
      ok = ok && copy_text(&obj->primary_user_Id, ctx->primary_user_id);
    }
    // With a context present, its flag replaces the one taken from the payload above; the
    // payload's value survives only when ctx is null.
    obj->is_ad_user = ctx->is_ad_user;
  }
  if (challenge && ok) {
    if (challenge->chlng_info_count != 0) obj->chlng_info = chlng::copy_info_list(challenge->chlng_info, &ok);
    ok = ok && copy_text(&obj->idv_audit_info, challenge->idv_audit_info);
  }
  if (!ok) {
    // Out of memory: the host still hears of the challenge, with what could be copied.
    core_log(CORE_LOG_WARN, "result object incomplete: out of memory");
  }
  *out = obj;
  return 0;
}

// Accepts a null pointer or an already cleared one, and clears the caller's pointer at the end, so
// a second call through the same variable does nothing.
void core_free_challenge_response_obj(core_challenge_response_t** obj) {
  if (!obj || !*obj) return;
  core_challenge_response_t* r = *obj;
  std::free(r->status_message);
  chlng::free_info_list(&r->chlng_info);
  std::free(r->session_id);
  // Fields that were not filled are null from calloc, and std::free ignores null, so an incomplete
  // object is released by the same path.
  for (char* text : {r->payload_text_1, r->payload_text_2, r->payload_text_3, r->payload_text_4, r->payload_text_5,
                     r->workflow_name, r->primary_user_Id, r->primary_group_name, r->idv_audit_info, r->user_role}) {
    std::free(text);
  }
  core_free_text_list(&r->login_ids);
  core_free_text_list(&r->secondary_group_names);
  free_available_group_list(&r->available_groups);
  std::free(r);
  *obj = nullptr;
}

// Adds the authenticator option to an object already built for the host and records "DeviceLDA" as
// the context's option list. A missing detail list is an argument error, whereas a list with no
// registered entry is a normal outcome that returns 0 and adds nothing.
int add_data_in_challenge_info(core_ctx_t* ctx, int op_mode, core_challenge_t* challenge,
                               core_challenge_response_t* object, const char* authenticator_name) {
  if (!ctx || !challenge || !object) return CORE_CHLNG_ERR_ARGS;
  bool registered = false;
  {
    // The scope ends the lock before the entry is appended, since object belongs to the caller and
    // not to the context. The lock is taken again below to replace the context's list.
    core_ctx_lock_t guard(ctx);
    const core_device_auth_detail_t* list = core_device_auth_details(ctx);
    if (!list) return CORE_CHLNG_ERR_ARGS;
    for (size_t i = 0; list[i].kind != 0; ++i) registered = registered || list[i].registered == 1;
  }
  if (!registered) {
    core_log(CORE_LOG_NOTIFY, "LDA not supported, so LDA challenge info flag is not added");
    return 0;
  }
  // Checked only after the registration test, so a wrong mode or a missing name goes unreported
  // when no authenticator is registered.
  if (op_mode != CORE_CHLNG_OP_SET || !authenticator_name) return CORE_CHLNG_ERR_ARGS;
  // The value is a JSON array in text form: the name DeviceLDA becomes ["DeviceLDA"].
  const std::string options = "[\"" + std::string(authenticator_name) + "\"]";
  if (!chlng::append_info(&object->chlng_info, "authenticationOptions", options.c_str())) {
    return CORE_CHLNG_ERR_NO_MEMORY;
  }
  // Two slots: the name and the null that ends the list.
  char** names = static_cast<char**>(std::calloc(2, sizeof(char*)));
  if (!names || !(names[0] = core_strdup("DeviceLDA"))) {
    std::free(names);
    return CORE_CHLNG_ERR_NO_MEMORY;
  }
  core_ctx_lock_t guard(ctx);
  // The old list is freed and the new one installed under one lock, so no other holder of the lock
  // sees a freed pointer. The context owns names from here on.
  core_free_text_list(&ctx->engine->auth_options);
  ctx->engine->auth_options = names;
  return 0;
}

// ---- names ------------------------------------------------------------------------------------

int core_get_auth_type_enum(const char* text) {
  // Null and unknown names both map to NONE, so a caller can't tell a missing type from one that
  // isn't recognised. Letter case is ignored.
  if (!text) return CORE_CHLNG_AUTH_NONE;
  if (strcasecmp(text, "ZAVRID_MANUAL_ONLY") == 0) return CORE_CHLNG_AUTH_MANUAL_ONLY;
  if (strcasecmp(text, "ZAVRID_MANUAL_LDA") == 0) return CORE_CHLNG_AUTH_MANUAL_LDA;
  if (strcasecmp(text, "ZAVRID_PASSWORDLESS") == 0) return CORE_CHLNG_AUTH_PASSWORDLESS;
  return CORE_CHLNG_AUTH_NONE;
}

// Returns a fresh copy even for the default case, so the caller frees the result the same way for
// each type. "AUTH_TYPE_NONE" reads back as NONE through the fallback of core_get_auth_type_enum.
char* core_get_auth_type_name(int type) {
  switch (type) {
    case CORE_CHLNG_AUTH_MANUAL_ONLY: return core_strdup("ZAVRID_MANUAL_ONLY");
    case CORE_CHLNG_AUTH_MANUAL_LDA: return core_strdup("ZAVRID_MANUAL_LDA");
    case CORE_CHLNG_AUTH_PASSWORDLESS: return core_strdup("ZAVRID_PASSWORDLESS");
    default: return core_strdup("AUTH_TYPE_NONE");
  }
}

// ---- versions ---------------------------------------------------------------------------------

void parseVersion(const char* text, int* major, int* minor, int* patch) {
  // Parts that are missing or not numeric stay or become 0, so "25" equals "25.0.0", and a null
  // text counts as 0.0.0.
  int parts[3] = {0, 0, 0};
  if (text) {
    // Only the first 49 characters are considered, which bounds the work on a long or
    // unterminated-looking text.
    const std::string head(text, strnlen(text, 49));
    size_t start = 0;
    for (int i = 0; i < 3 && start <= head.size(); ++i) {
      const size_t dot = head.find('.', start);
      const std::string part = head.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
      // Base 10 is explicit so that a leading zero isn't taken as octal: "25.02.01" gives 25, 2,
      // 1.
      parts[i] = static_cast<int>(std::strtol(part.c_str(), nullptr, 10));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  if (major) *major = parts[0];
  if (minor) *minor = parts[1];
  if (patch) *patch = parts[2];
}

// The sign is the reverse of strcmp: 1 means a is older than b, -1 means a is newer. For a
// "25.1.9" and b "25.02.01" the majors tie, then 1 < 2 returns 1 and the third part is not looked
// at.
int compareVersions(const char* a, const char* b) {
  int va[3];
  int vb[3];
  parseVersion(a, &va[0], &va[1], &va[2]);
  parseVersion(b, &vb[0], &vb[1], &vb[2]);
  for (int i = 0; i < 3; ++i) {
    if (va[i] < vb[i]) return 1;
    if (va[i] > vb[i]) return -1;
  }
  return 0;
}
