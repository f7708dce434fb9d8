// The settings of the session-creation answer: defaults, "general_config" and
// "sdk_app_settings", and the local proxy decision.
#include <json-c/json.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "core/context/app_session.h"
#include "core/context/core_context.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "vunt/vunt.h"

namespace {

// Turns the settings of the session-creation answer into context fields and vunt time-outs, and
// decides whether the local proxy is needed. The calls build on each other:
// core_app_session_defaults writes the starting values, then core_read_general_config and
// core_read_sdk_app_settings overwrite those for which the gateway sent an acceptable value. These
// three take no lock themselves, so the caller holds the context lock across them, while
// shouldStartVuntProxy takes it itself.
const int kDefaultMtlsKeySize = 2048;
const int kDefaultMtlsExpiryDays = 365;
const int kMinGatewayReqRespTimeout = 16;

// The type check is strict: a missing or null member, or a number sent as a string, returns false
// and leaves *out untouched, so the caller's default survives.
bool int_member(json_object* object, const char* key, int* out) {
  json_object* value = nullptr;
  if (!object || !json_object_object_get_ex(object, key, &value) || !value) return false;
  if (!json_object_is_type(value, json_type_int)) return false;
  *out = json_object_get_int(value);
  return true;
}

bool bool_member(json_object* object, const char* key, bool* out) {
  json_object* value = nullptr;
  if (!object || !json_object_object_get_ex(object, key, &value) || !value) return false;
  // An integer 0 or 1 does not count as a boolean here.
  if (!json_object_is_type(value, json_type_boolean)) return false;
  *out = json_object_get_boolean(value) != 0;
  return true;
}

// Whole seconds of a default kept in milliseconds (a shortened test value still gives one).
long setting_seconds(const char* key) {
  const long long ms = core_setting_int(key);
  // Rounds up: 1500 ms gives (1500 + 999) / 1000 = 2 s, and 1 ms gives 1 s instead of 0.
  return ms <= 0 ? 0 : static_cast<long>((ms + 999) / 1000);
}

// "time_intervals_before_..." -> a zero-terminated list without duplicates (negatives read as 0).
void read_intervals(json_object* settings, const char* key, int** holder) {
  json_object* array = nullptr;
  if (!json_object_object_get_ex(settings, key, &array) || !json_object_is_type(array, json_type_array)) return;
  const size_t n = json_object_array_length(array);
  if (n == 0) return;
  std::vector<int> values(n);
  for (size_t i = 0; i < n; ++i) {
    const int v = json_object_get_int(json_object_array_get_idx(array, i));
    values[i] = v < 0 ? 0 : v;
  }
  int* distinct = nullptr;
  if (remove_duplicate_ints(values.data(), static_cast<int>(n), &distinct) < 0) return;
  // The old list is freed once its replacement exists, so a failed allocation above leaves the
  // holder with a valid list.
  std::free(*holder);
  *holder = distinct;
}

void read_text(json_object* settings, const char* key, char** holder) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(settings, key, &value) || !json_object_is_type(value, json_type_string)) return;
  core_replace_text(holder, json_object_get_string(value));
}

}  // namespace

// Returns the number of distinct values, -1 for bad arguments or -2 when memory runs out. For a
// positive count *out receives a heap array that the caller releases with free; for a count of 0
// it stays null.
int remove_duplicate_ints(const int* values, int count, int** out) {
  if (!out || count < 0) return -1;
  *out = nullptr;
  if (count == 0) return 0;
  if (!values) return -1;
  // The extra slot holds the terminating zero even when no value is a duplicate.
  int* result = static_cast<int*>(std::calloc(static_cast<size_t>(count) + 1, sizeof(int)));
  if (!result) return -2;
  int distinct = 0;
  // Up to 20 values keep their order of first appearance: 5, 3, 5 becomes 5, 3 and the result is
  // 2. Longer lists are sorted first, so comparing with the last kept value is enough, and they
  // come out in ascending order.
  if (count <= 20) {
    for (int i = 0; i < count; ++i) {
      if (std::find(result, result + distinct, values[i]) == result + distinct) result[distinct++] = values[i];
    }
  } else {
    std::vector<int> sorted(values, values + count);
    std::sort(sorted.begin(), sorted.end());
    for (int v : sorted) {
      if (distinct == 0 || result[distinct - 1] != v) result[distinct++] = v;
    }
  }
  result[distinct] = 0;
  if (distinct < count) {
    int* shrunk = static_cast<int*>(std::realloc(result, (static_cast<size_t>(distinct) + 1) * sizeof(int)));
    // If shrinking fails, the original block is still valid and is handed out at its larger size.
    if (shrunk) result = shrunk;
  }
  *out = result;
  return distinct;
}

// Has to run before the two readers below, because they skip absent or unacceptable values and
// would otherwise leave those of an earlier session in place.
void core_app_session_defaults(core_ctx_t* ctx) {
  ctx->dfp_time_interval = 0;
  ctx->secure_proxy_port = 0;
  if (ctx->primary_session) ctx->primary_session->system_wide_proxy = 1;
  ctx->is_totp_enabled = 0;
  ctx->reset_totp_config = 0;
  ctx->totp_modified_ts = -1;
  ctx->session_timeout = 0;
  ctx->session_idle_timeout = 0;
  ctx->login_id_mandatory = 0;
  ctx->terminate_session_on_lda_change = 1;
  ctx->is_access_server_enabled = 1;
  ctx->mtls_key_size = kDefaultMtlsKeySize;
  ctx->mtls_cert_expiry_days = kDefaultMtlsExpiryDays;
  std::free(ctx->idle_notice_intervals);
  // Null also tells the timer registration that no list was configured, which selects the default
  // notice.
  ctx->idle_notice_intervals = nullptr;
  std::free(ctx->hard_notice_intervals);
  ctx->hard_notice_intervals = nullptr;
  // The notices always have a text, whether or not the gateway sends its own.
  core_replace_text(&ctx->idle_notice_text, CORE_IDLE_NOTICE_TEXT);
  core_replace_text(&ctx->hard_notice_text, CORE_HARD_NOTICE_TEXT);
  vunt_set_req_resp_timeout(setting_seconds("vunt_req_resp_timeout_ms"));
  ctx->tunnel_req_resp_timeout = 0;
}

void core_read_general_config(core_ctx_t* ctx, json_object* config, bool with_store) {
  int n = 0;
  bool flag = false;
  if (config && json_object_is_type(config, json_type_object)) {
    if (int_member(config, "dfp_time_interval", &n)) ctx->dfp_time_interval = n;
    // The default is 1, so an explicit 0 is the one value that changes it.
    if (int_member(config, "system_wide_proxy", &n) && n == 0 && ctx->primary_session) {
      ctx->primary_session->system_wide_proxy = 0;
    }
    if (int_member(config, "secure_proxy_port", &n) && n != 0) ctx->secure_proxy_port = 1;
    if (int_member(config, "session_idle_timeout", &n) && n > 0) ctx->session_idle_timeout = n;
    if (int_member(config, "session_timeout", &n) && n > 0) ctx->session_timeout = n;
    if (bool_member(config, "is_login_id_mandate", &flag) && flag) ctx->login_id_mandatory = 1;
    // The time-based-code flags are taken over when the host has a store entry; without one both
    // keep the 0 set by the defaults.
    if (with_store) {
      if (bool_member(config, "is_totp_enabled", &flag) && flag) ctx->is_totp_enabled = 1;
      if (bool_member(config, "reset_totp_config", &flag) && flag) ctx->reset_totp_config = 1;
    }
    // A value below the minimum is ignored: 15 leaves the current time-out, 16 replaces it. This
    // comes before the tunnel time-out, which is compared with the general one.
    if (int_member(config, "req_resp_timeout", &n) && n >= kMinGatewayReqRespTimeout) vunt_set_req_resp_timeout(n);
    if (int_member(config, "tunnel_req_resp_timeout", &n)) {
      const int general = static_cast<int>(vunt_req_resp_timeout_ms() / 1000);
      // The tunnel time-out is raised to the general one if shorter: with a general time-out of 60
      // s, 30 becomes 60 and 90 stays 90. Zero is kept as zero.
      ctx->tunnel_req_resp_timeout = n == 0 ? 0 : std::max(n, general);
    }
  }
}

// Returns the key size that was refused, or -1 if there was none, so that the caller can log it
// after releasing the lock.
int core_read_sdk_app_settings(core_ctx_t* ctx, const char* text) {
  // The pool lifetimes are reset before the text is looked at, so they hold their defaults even
  // when the settings are absent or unreadable.
  vunt_set_ssn_pooled_channel_ttl(setting_seconds("vunt_ssn_pool_ttl_ms"));
  vunt_set_kesp_pooled_channel_ttl(setting_seconds("vunt_kesp_pool_ttl_ms"));
  if (!text || !*text) return -1;
  json_object* settings = json_tokener_parse(text);
  if (!settings || !json_object_is_type(settings, json_type_object)) {
    json_object_put(settings);
    return -1;
  }
  json_object* flows = nullptr;
  if (json_object_object_get_ex(settings, "TERMINATE_SESSION_ON_PASS_CHANGE_FLOW", &flows) &&
      json_object_is_type(flows, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(flows); ++i) {
      json_object* e = json_object_array_get_idx(flows, i);
      if (json_object_is_type(e, json_type_string) && strcasecmp(json_object_get_string(e), "ALL") == 0) {
        // Clears the low five bits and keeps the upper three: 0xFF becomes 0xE0.
        ctx->pass_change_flows = static_cast<uint8_t>(ctx->pass_change_flows & ~0x1F);
      }
    }
  }
  bool flag = true;
  if (bool_member(settings, "is_access_server_enabled", &flag) && !flag) ctx->is_access_server_enabled = 0;
  int n = 0;
  if (int_member(settings, "terminate_session_on_lda_change", &n) && n == 0) ctx->terminate_session_on_lda_change = 0;
  if (int_member(settings, "SSN_CHAN_POOL_TTL", &n)) vunt_set_ssn_pooled_channel_ttl(n);
  if (int_member(settings, "TUNNEL_CHAN_POOL_TTL", &n)) vunt_set_kesp_pooled_channel_ttl(n);
  int refused_key_size = -1;
  if (int_member(settings, "MTLS_KEY_SIZE_IN_BITS", &n)) {
    // A larger size, such as 3072, replaces the default; otherwise the default stays in force and
    // the value is reported back.
    if (n > kDefaultMtlsKeySize) {
      ctx->mtls_key_size = n;
    } else {
      refused_key_size = n;
    }
  }
  if (int_member(settings, "MTLS_CERT_EXPIRY_IN_DAYS", &n) && n > 0) ctx->mtls_cert_expiry_days = n;
  read_intervals(settings, "time_intervals_before_idle_timeout", &ctx->idle_notice_intervals);
  read_intervals(settings, "time_intervals_before_hard_timeout", &ctx->hard_notice_intervals);
  read_text(settings, "message_idle_timeout_notification", &ctx->idle_notice_text);
  read_text(settings, "message_timeout_notification", &ctx->hard_notice_text);
  // Releases the whole parsed tree, including the members borrowed from it above, so it must come
  // after the last read.
  json_object_put(settings);
  return refused_key_size;
}

int shouldStartVuntProxy(core_ctx_t* ctx) {
  if (!ctx) return 0;
  core_ctx_lock_t guard(ctx);
  const core_session_t* session = nullptr;
  // The state selects which session counts; in a state other than these two there is no session to
  // look at and the answer is 0.
  if (ctx->core_state == CORE_CTX_STATE_SECONDARY) {
    session = ctx->secondary_session;
  } else if (ctx->core_state == CORE_CTX_STATE_PRIMARY) {
    session = ctx->primary_session;
  }
  if (!session) return 0;
  const core_session_services_view_t view = core_session_services_describe(session);
  // One reason is enough: services to reach, a default of denying, or a deny list to enforce.
  return view.has_services || view.denies_by_default || view.has_deny_list ? 1 : 0;
}
