// The answer to the session creation: the application session is set up and initialisation is
// reported (status type 1).
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/protected_text.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/context/app_session.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/not_available.h"
#include "core/context/reply_path.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "core/context/session_timeout.h"
#include "core/context/status_payload.h"
#include "core/context/status_report.h"
#include "gateway/split_key.h"
#include "vunt/vunt.h"

namespace {

struct failure_t {
  int layer = CORE_ERR_LAYER_CORE;
  int operation = 0;
  int error = 0;
};

using lifecycle::json_holder_t;
using lifecycle::member_of;
using lifecycle::keep_privacy_key;
using lifecycle::text_member;

bool failed_service(int rc) { return lifecycle::service_result(rc) != 0; }

failure_t failed(int operation, int error) {
  failure_t f;
  f.operation = operation;
  f.error = error;
  return f;
}

// The ticket, then the gateway configuration whose presence makes the session primary.
failure_t read_ticket(core_ctx_t* ctx, json_object* doc, json_object** vunt_config) {
  json_object* ticket = member_of(doc, "session_ticket");
  if (!ticket) return failed(APP_OP_JSON, APP_ERR_NO_TICKET);
  if (!json_object_is_type(ticket, json_type_string)) return failed(APP_OP_TICKET, APP_ERR_TICKET_TEXT);
  {
    core_ctx_lock_t guard(ctx);
    core_session_ticket_clear(&ctx->primary_session->ticket);
    const int rc = deserializeSessionTicket(json_object_get_string(ticket), &ctx->primary_session->ticket);
    if (rc != 0) return failed(APP_OP_TICKET, rc);
  }
  *vunt_config = member_of(doc, "vunt_config");
  if (!*vunt_config) return failed(APP_OP_JSON, APP_ERR_NO_VUNT_CONFIG);
  core_ctx_lock_t guard(ctx);
  ctx->core_state = CORE_CTX_STATE_PRIMARY;
  return {};
}

// The agent's key text: its UUID and application id.
failure_t read_agent_key(core_ctx_t* ctx) {
  char* key_text = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    const int rc = intern_decrypt_secret_data(ctx->primary_session->zavrid_info, &key_text, nullptr);
    if (rc != 0) return failed(APP_OP_SPLIT_KEY, rc);
  }
  char* uuid = nullptr;
  char* id = nullptr;
  const int rc = validate_split_key_and_get_details_from_string(key_text, nullptr, &uuid, &id);
  core_free_secret(&key_text);
  if (rc != 0 || !uuid || !id) {
    std::free(uuid);
    std::free(id);
    return failed(APP_OP_SPLIT_KEY, rc != 0 ? rc : GQ_ERR_MALFORMED_KEY);
  }
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->app_uuid) {
      ctx->app_uuid = uuid;
      uuid = nullptr;
    }
    std::free(ctx->app_id);
    ctx->app_id = id;
  }
  std::free(uuid);
  return {};
}

// The first challenge: kept for a later restart of the login and read by the challenge engine.
// Returns the engine's error (0 when it read the challenge or is not part of this build).
int read_init_challenge(core_ctx_t* ctx, json_object* doc, core_status_payload_t* payload) {
  const char* init_chlng = text_member(doc, "init_chlng");
  if (!init_chlng) return 0;
  {
    core_ctx_lock_t guard(ctx);
    core_replace_text(&ctx->init_chlng, init_chlng);
  }
  char* chlng = nullptr;
  char* message = nullptr;
  int status = 0;
  int further = 0;
  core_ctx_t* engine_ctx = ctx;
  int chlng_error = core_read_challenges(init_chlng, &engine_ctx, &chlng, &status, &message, &further, nullptr,
                                         nullptr, nullptr, CORE_API_INITIALIZE);
  std::free(message);
  if (chlng_error == CORE_ERR_NOT_AVAILABLE) {
    // The challenge engine is not part of this build: no challenge to hand over.
    chlng_error = 0;
    std::free(chlng);
  } else if (chlng_error != 0) {
    core_log(CORE_LOG_DEBUG, "Error occured while parsing init challenge - %d", chlng_error);
    std::free(chlng);
  } else if (chlng) {
    payload->chlng_text = chlng;
    payload->chlng_text_len = static_cast<int32_t>(std::strlen(chlng));
    payload->is_update_challenge = further;
  }
  return chlng_error;
}

// Device id and privacy keys.
failure_t read_device_and_privacy_keys(core_ctx_t* ctx, json_object* doc) {
  const char* device_id = text_member(doc, "device_id");
  if (device_id) {
    core_ctx_lock_t guard(ctx);
    core_replace_text(&ctx->device_id, device_id);
  }
  json_object* keys = member_of(doc, "privacy_keys");
  if (!keys || !json_object_is_type(keys, json_type_object)) return {};
  // A key that cannot be kept protected ends the initialisation: a session without it could
  // neither open nor seal what its scope covers, and would fail later, further from the cause.
  int rc = keep_privacy_key(ctx, keys, "session", &core_ctx_t::app_session_key, &core_ctx_t::app_session_key_len);
  if (rc == 0) rc = keep_privacy_key(ctx, keys, "device", &core_ctx_t::device_key, &core_ctx_t::device_key_len);
  if (rc == 0) rc = keep_privacy_key(ctx, keys, "agent", &core_ctx_t::agent_key, &core_ctx_t::agent_key_len);
  if (rc != 0) return failed(APP_OP_JSON, rc);
  return {};
}

// The time-based-code configuration's stamp; the caller holds the lock.
void read_totp_stamp(core_ctx_t* ctx, json_object* doc) {
  if (ctx->is_totp_enabled != 1) return;
  json_holder_t totp;
  const char* totp_text = text_member(doc, "totpConfig");
  if (totp_text) totp.obj = json_tokener_parse(totp_text);
  json_object* stamp = member_of(totp.obj, "modifiedTimeStamp");
  if (stamp && json_object_is_type(stamp, json_type_int)) {
    ctx->totp_modified_ts = static_cast<double>(json_object_get_int64(stamp));
    if (ctx->totp_modified_ts < 1) ctx->reset_totp_config = 1;
  }
}

// The general configuration and the application settings (the host's copies go in the payload).
void read_settings(core_ctx_t* ctx, json_object* doc, core_status_payload_t* payload) {
  const core_store_ref_t store = core_ctx_store_ref(ctx);
  int tunnel_timeout = 0;
  int refused_key_size = -1;
  const char* app_settings = text_member(doc, "app_settings");
  const char* sdk_app_settings = text_member(doc, "sdk_app_settings");
  {
    core_ctx_lock_t guard(ctx);
    core_app_session_defaults(ctx);
    core_read_general_config(ctx, member_of(doc, "general_config"), store.store != nullptr);
    tunnel_timeout = ctx->tunnel_req_resp_timeout;
    refused_key_size = core_read_sdk_app_settings(ctx, sdk_app_settings);
    read_totp_stamp(ctx, doc);
  }
  core_log(CORE_LOG_DEBUG, "Req Timeouts ALL-%d, TUN-%d", static_cast<int>(vunt_req_resp_timeout_ms() / 1000),
           tunnel_timeout);
  if (refused_key_size != -1) {
    core_log(CORE_LOG_DEBUG, "MTLS key size configured (%d) is invalid falling back to deault key size",
             refused_key_size);
  }
  if (app_settings) payload->text_2 = core_strdup(app_settings);
  if (sdk_app_settings) payload->text_5 = core_strdup(sdk_app_settings);
}

// A local proxy that serves only the host's own process needs the host's process id.
failure_t note_local_proxy_owner(core_ctx_t* ctx) {
  bool secure_port = false;
  pfnGetOwnPID_t own_pid = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    secure_port = ctx->secure_proxy_port == 1;
    own_pid = ctx->callbacks.pfnGetOwnPID;
    host = ctx->app_context;
  }
  if (!secure_port) return {};
  if (!own_pid) return failed(APP_OP_LOCAL_PROXY_OWNER, APP_ERR_NO_OWN_PID_ENTRY);
  core_ctx_assert_unlocked();
  const int pid = own_pid(host);
  core_ctx_lock_t guard(ctx);
  ctx->own_pid = pid > 0 ? pid : 0;
  if (pid < 1) return failed(APP_OP_LOCAL_PROXY_OWNER, APP_ERR_BAD_OWN_PID);
  return {};
}

// The local proxy and the automatic services.
failure_t start_session_services(core_ctx_t* ctx, core_status_payload_t* payload) {
  int rc = core_session_services_start_local_proxy(ctx);
  if (failed_service(rc)) return failed(APP_OP_LOCAL_PROXY, rc);
  bool has_services = false;
  {
    core_ctx_lock_t guard(ctx);
    has_services = core_session_services_describe(ctx->primary_session).has_services;
  }
  if (!has_services) return {};
  rc = core_session_services_start_auto_services(ctx);
  if (failed_service(rc)) return failed(APP_OP_AUTO_SERVICES, rc);
  int count = 0;
  if (core_session_services_started(ctx, &payload->services, &count) == 0) payload->service_count = count;
  return {};
}

// The payload's session summary.
void summarise_session(core_ctx_t* ctx, core_status_payload_t* payload) {
  payload->status_code = 100;
  if (!payload->chlng_text) payload->is_update_challenge = 1;
  const int proxy_needed = shouldStartVuntProxy(ctx);
  {
    core_ctx_lock_t guard(ctx);
    const core_session_t* session = ctx->primary_session;
    const core_session_services_view_t view = core_session_services_describe(session);
    uint8_t flags = 0x04;
    if (view.has_access_servers) {
      flags |= 0x01;
      payload->number_b = view.proxy_port;
    }
    if (view.proxy_local_only) flags |= 0x02;
    payload->flags = flags;
    payload->number_c = proxy_needed ? session->system_wide_proxy : 0;
  }
  if (!proxy_needed) {
    core_log(CORE_LOG_NOTIFY,
             "Vunt proxy disabled for application, there are no tunnels, no non-tunnels and default non-tunnel-access "
             "policy is ALLOW");
  }
}

// Everything of the answer after its head, up to the status payload. A failure fills *failure
// and returns false.
bool set_up_session(core_ctx_t* ctx, vunt_channel_t* channel, const char* body, core_status_payload_t* payload,
                    failure_t* failure) {
  auto fail = [&](const failure_t& f) {
    *failure = f;
    return false;
  };
  bool has_server_name = false;
  {
    core_ctx_lock_t guard(ctx);
    has_server_name = ctx->auth_server_name != nullptr;
  }
  if (!has_server_name) return fail(failed(APP_OP_STATUS, APP_ERR_NO_SERVER_NAME));

  if (core_log_enabled(CORE_LOG_REQRESP)) {
    const char* desc = vunt_get_channel_desc(channel);
    const std::string masked = core_mask_json_text(body);
    core_log(CORE_LOG_REQRESP, "(%s) ----------init-response-------\n%s", desc ? desc : "", masked.c_str());
  }
  json_holder_t doc;
  doc.obj = json_tokener_parse(body);
  if (!doc.obj || !json_object_is_type(doc.obj, json_type_object)) return fail(failed(APP_OP_JSON, APP_ERR_JSON));

  json_object* vunt_config = nullptr;
  failure_t f = read_ticket(ctx, doc.obj, &vunt_config);
  if (f.error != 0 || (f = read_agent_key(ctx)).error != 0) return fail(f);
  // Tunnel and non-tunnel configuration of the application session.
  bool non_tunnel_failed = false;
  const int rc = lifecycle::read_gateway_config(ctx, &core_ctx_t::primary_session, vunt_config, &non_tunnel_failed);
  if (rc != 0) return fail(failed(non_tunnel_failed ? APP_OP_NON_TUNNEL_CONFIG : APP_OP_TUNNEL_CONFIG, rc));

  const int chlng_error = read_init_challenge(ctx, doc.obj, payload);
  if ((f = read_device_and_privacy_keys(ctx, doc.obj)).error != 0) return fail(f);
  read_settings(ctx, doc.obj, payload);
  if ((f = note_local_proxy_owner(ctx)).error != 0) return fail(f);
  // The first challenge could not be read: the host could never be asked for it.
  if (chlng_error != 0) return fail(failed(APP_OP_LOCAL_PROXY_OWNER, chlng_error));
  if ((f = start_session_services(ctx, payload)).error != 0) return fail(f);
  summarise_session(ctx, payload);
  return true;
}

}  // namespace

int handle_create_session_response(vunt_channel_t* channel, void* arg) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx || !channel) return 0;
  {
    core_ctx_lock_t guard(ctx);
    ctx->core_state = CORE_CTX_STATE_RESTORED;
  }
  if (vunt_channel_read_buffer_length(channel) <= 0) return 0;

  int return_code = 0;
  long content_length = -1;
  char* body = nullptr;
  int error = 0;
  const long got = parse_server_response(channel, ctx, &return_code, &content_length, &body, &error);

  failure_t failure;
  core_status_payload_t* payload = nullptr;
  bool ok = false;
  if (got < 0 || error == REQ_ERR_SESSION_EXPIRED) {
    failure.operation = APP_OP_RESPONSE;
    if (return_code == 0 && error != REQ_ERR_SESSION_EXPIRED) {
      failure.layer = CORE_ERR_LAYER_CORE;
      failure.error = error;
    } else {
      failure.layer = CORE_ERR_LAYER_SERVER;
      failure.error = error == APP_ERR_GATEWAY_329 ? APP_ERR_GATEWAY_329_REPORTED : error;
    }
    core_log(CORE_LOG_DEBUG, "Error occured while intializing [returncode- %d | errorcode - %d]", return_code, error);
  } else if (content_length < 0 || got != content_length) {
    return 0;  // the rest of the answer is still on its way
  } else {
    payload = core_new_status_payload();
    if (!payload) {
      failure.operation = APP_OP_STATUS;
      failure.error = 26;
    } else {
      ok = set_up_session(ctx, channel, body ? body : "", payload, &failure);
    }
  }
  if (body) {
    OPENSSL_cleanse(body, std::strlen(body));
    std::free(body);
  }

  if (!ok) {
    if (failure.error == REQ_ERR_SESSION_EXPIRED) {
      // The channel's end is no one else's to report.
      vunt_channel_set_cleanerup(channel, nullptr, nullptr);
      vunt_channel_set_activity_handler(channel, nullptr, nullptr);
      {
        core_ctx_lock_t guard(ctx);
        ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
      }
      coreTerminateOnSessionTimeout(&ctx);
    } else {
      // The context goes first; the host hears of its end once, without it. The host's
      // initialisation-failure entry is taken before: a status record without a context would
      // reach no one through the challenge engine, and the host would wait for ever.
      core_report_init_failure(
          ctx, channel, core_generate_error(failure.layer, CORE_API_INITIALIZE, failure.operation, failure.error),
          payload);
    }
    core_free_status_payload(&payload);
    return -1;
  }

  // Timers and the storage self-test only log their failures: the session itself is up.
  core_register_session_timers(ctx);
  core_storage_self_test_and_device_tag(ctx);

  core_status_deliver(core_status_target(ctx, true), 0, 1, payload);
  core_free_status_payload(&payload);
  // The initial channel becomes the first pooled channel of the application session.
  if (returnChannelToPool(ctx, channel) != 0) return -1;
  return 0;
}
