// The session-creation request: POST "/createSession.htm" on the initial channel.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/crypto_digest.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "core/context/app_session.h"
#include "core/context/core_context.h"
#include "core/context/request_log.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "core/context/status_report.h"
#include "vunt/vunt.h"

namespace {

// Builds the session-creation POST, writes it to the channel and hands the channel over to
// handle_create_session_response for the answer. Device details are gathered first, because that
// step also fills context fields, and headers, optional body, serialising and writing follow.
// Context fields are copied under the lock and host callbacks run after its release. Each failure
// once the context is known returns through fail_request, which may destroy the context, so
// nothing may use it afterwards.
const char kPath[] = "/createSession.htm";

// A failure before the request leaves: the context goes, then the host hears of it once.
int fail_request(core_ctx_t* ctx, vunt_channel_t* channel, int operation, int error) {
  // Without a status callback the context is left alone here, and the caller still gets -1.
  if (!core_status_target(ctx, false).status_cb) return -1;  // the channel's clean-up reports it
  core_log(CORE_LOG_DEBUG, "Session creation request failed (%d, %d)", operation, error);
  core_report_init_failure(ctx, channel, core_generate_error(CORE_ERR_LAYER_CORE, CORE_API_INITIALIZE, operation, error),
                           nullptr);
  return -1;
}

int add(http_message_t* message, const char* name, const std::string& value) {
  return add_header_message(message, name, static_cast<int>(std::strlen(name)), value.c_str(),
                            static_cast<int>(value.size()));
}

// The DEVICE-DETAILS value: the host's fingerprint with "Device_Tag" added (the meta-header values
// are taken from it on the way), or "EMPTY".
std::string device_details(core_ctx_t* ctx) {
  pfnDeviceFPRequested_t fingerprint = nullptr;
  void* host = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    // Entry and argument are copied together so that the host can be called with the lock
    // released.
    fingerprint = ctx->callbacks.pfnDeviceFPRequested;
    host = ctx->app_context;
  }
  char* details = nullptr;
  if (fingerprint) {
    core_log(CORE_LOG_DEBUG, "fetching DFP");
    core_ctx_assert_unlocked();
    // The host allocates the text and this function releases it with free(), so it must come from
    // malloc or a compatible allocator.
    fingerprint(&details, host, 0);
  }
  core_log(CORE_LOG_DEBUG, "fetching device Tag");
  char* tag = nullptr;
  // The result code is not looked at: tag starts as null, and whatever it holds afterwards
  // replaces the context's old tag, which is freed first. The context owns the new text from then
  // on.
  intern_fetch_device_tag(ctx, &tag);
  {
    core_ctx_lock_t guard(ctx);
    core_free_secret(&ctx->device_tag);
    ctx->device_tag = tag;
  }

  std::string value = "EMPTY";
  if (details && *details) {
    // The raw text is the fallback: a fingerprint that does not parse as a JSON object is sent
    // unchanged and without the tag.
    value = details;
    json_object* object = json_tokener_parse(details);
    if (object && json_object_is_type(object, json_type_object)) {
      json_object* member = nullptr;
      {
        core_ctx_lock_t guard(ctx);
        // A version already in the context wins over the fingerprint's. The member is only
        // borrowed from the object, so its text is copied before the object is released; name and
        // OS version follow the same pattern.
        if (!ctx->app_version && json_object_object_get_ex(object, "AppVersion", &member)) {
          ctx->app_version = core_strdup(json_object_get_string(member));
        }
        if (!ctx->app_name && json_object_object_get_ex(object, "AppName", &member)) {
          ctx->app_name = core_strdup(json_object_get_string(member));
        }
        if (!ctx->os_version && json_object_object_get_ex(object, "OsVersion", &member)) {
          ctx->os_version = core_strdup(json_object_get_string(member));
        }
        // json-c replaces an existing key, so a "Device_Tag" supplied by the host gives way to the
        // context's tag.
        if (ctx->device_tag) json_object_object_add(object, "Device_Tag", json_object_new_string(ctx->device_tag));
      }
      // The serialised text belongs to the object, so it must be copied into value before
      // json_object_put.
      value = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
    }
    json_object_put(object);
  }
  std::free(details);
  core_log(CORE_LOG_DEBUG, "tag added in dfp proceeding further with request");
  return value;
}

// {"event_logs": ["Permission: ... | Required: ... | Mandatory: ... | Status: ..." ...]}, or "".
int permissions_body(core_ctx_t* ctx, std::string* body) {
  std::string lines;
  {
    core_ctx_lock_t guard(ctx);
    // With no permissions the body stays empty and the result is 0, so the request goes out
    // without a body.
    if (!ctx->permission_list || !ctx->permission_list[0]) return 0;
    // The list ends at its first null pointer; there is no separate count.
    for (core_permission_t** p = ctx->permission_list; *p; ++p) {
      char line[256];
      // snprintf cuts a line at 255 characters, so a very long name costs the fields behind it.
      std::snprintf(line, sizeof(line), "Permission: %s | Required: %d | Mandatory: %d | Status: %d",
                    (*p)->name ? (*p)->name : "", static_cast<int>((*p)->required), static_cast<int>((*p)->mandatory),
                    static_cast<int>((*p)->status));
      lines += line;
    }
  }
  json_object* object = json_object_new_object();
  json_object* array = json_object_new_array();
  if (!object || !array) {
    json_object_put(object);
    json_object_put(array);
    return 131;
  }
  // The lines were joined into one string, so the array gets a single element however many
  // permissions there are.
  json_object_array_add(array, json_object_new_string(lines.c_str()));
  // The object takes over the array here, so the one put below releases both.
  json_object_object_add(object, "event_logs", array);
  *body = json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN);
  json_object_put(object);
  return 0;
}

}  // namespace

int create_session_request(vunt_channel_t* channel, void* arg) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  core_log(CORE_LOG_DEBUG, "Request to create session");
  if (!ctx) return -1;
  if (!channel) return fail_request(ctx, channel, APP_OP_NO_CHANNEL, 3);

  http_message_t* message = nullptr;
  if (init_http_message(&message, HTTP_KIND_REQUEST) != 0 || !message) {
    return fail_request(ctx, channel, APP_OP_MESSAGE, 26);
  }
  // Frees the message on every return below, including those through fail_request.
  struct message_guard_t {
    http_message_t** m;
    ~message_guard_t() { free_http_message(m); }
  } message_guard{&message};
  int rc = add_request_url(message, CORE_HTTP_METHOD_POST, kPath, static_cast<int>(std::strlen(kPath)));
  if (rc != 0) return fail_request(ctx, channel, APP_OP_REQUEST_LINE, rc);

  const std::string details = device_details(ctx);

  // The family that reached the gateway is tried first next time.
  std::string host, app_uuid, app_id;
  bool has_app_uuid = false, has_app_id = false;
  uint32_t port = 0;
  // Stays 2 without a primary session. Only type 1 is sent as "V1"; every other value gives "V6".
  int key_type = 2;
  vunt_runtime_t* runtime = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    runtime = ctx->runtime;
    if (ctx->auth_hnip) host = ctx->auth_hnip;
    port = ctx->auth_port;
    has_app_uuid = core_copy_text(ctx->app_uuid, &app_uuid);
    has_app_id = core_copy_text(ctx->app_id, &app_id);
    if (ctx->primary_session) key_type = ctx->primary_session->zavrid_type;
  }
  const char* family = vunt_ip_protocol_preference_to_store(runtime, host.c_str());
  const bool ipv6 = family && std::strcmp(family, "IPV6") == 0;
  core_log(CORE_LOG_DEBUG, "DNS proto pref to store - %d", ipv6 ? 1 : 0);
  const core_store_ref_t store = core_ctx_store_ref(ctx);
  // A null family means nothing is stored, so an earlier preference stays. The store entry is the
  // host's and is called without the lock.
  if (store.store && family) {
    core_ctx_assert_unlocked();
    store.store(store.app_ctx, VUNT_DNS_PROTO_PREF_RECORD, family, 0);
  }

  char host_port[257];
  std::snprintf(host_port, sizeof(host_port), "%s:%u", host.c_str(), port);
  char stamp[64] = {0};
  getCurrentTime(stamp, sizeof(stamp));
  // From here each add runs only while rc is 0, so the first failure skips the rest and is the
  // code reported under APP_OP_HEADERS.
  rc = add(message, "DEVICE-DETAILS", details);
  if (rc == 0) rc = add(message, "HOST", host_port);
  if (rc == 0 && has_app_uuid) rc = add(message, "APP-UUID", app_uuid);
  if (rc == 0) rc = add(message, "CLIENT-TIMESTAMP", stamp);
  if (rc == 0) rc = add(message, "API-SDK-VERSION", CORE_SDK_VERSION);
  if (rc == 0) rc = add(message, "AUTH-SERVER", host);
  if (rc == 0 && has_app_id) rc = add(message, "APP-ID", app_id);
  if (rc == 0) rc = add(message, "ZAVRID-VERSION", key_type == 1 ? "V1" : "V6");
  // Must come after device_details, which fills the context's version and name fields from the
  // fingerprint.
  if (rc == 0) rc = intern_add_zavrid_meta_headers(ctx, message);
  if (rc != 0) return fail_request(ctx, channel, APP_OP_HEADERS, rc);
  char* digests = nullptr;
  rc = digest_supported_list(",", &digests);
  if (rc != 0 || !digests) {
    std::free(digests);
    return fail_request(ctx, channel, APP_OP_DIGEST_LIST, rc != 0 ? rc : 26);
  }
  // The comma-separated list is put in brackets, for example "A,B" becomes "[A,B]".
  rc = add(message, "HASHF", std::string("[") + digests + "]");
  std::free(digests);
  if (rc != 0) return fail_request(ctx, channel, APP_OP_HEADERS, rc);

  std::string body;
  rc = permissions_body(ctx, &body);
  if (rc != 0) return fail_request(ctx, channel, APP_OP_HEADERS, rc);
  if (!body.empty() && add_body(message, body.data(), body.size()) != 0) {
    return fail_request(ctx, channel, APP_OP_HEADERS, 26);
  }

  char* text = nullptr;
  long text_len = 0;
  rc = create_http_stream_from_message(message, &text, &text_len);
  if (rc != 0 || !text) return fail_request(ctx, channel, APP_OP_SERIALISE, rc != 0 ? rc : 26);
  // The masked copy is only built when this log level is on; the plain text itself is never
  // logged.
  if (core_log_enabled(CORE_LOG_REQRESP)) {
    const std::string masked = core_mask_http_text(text, static_cast<size_t>(text_len));
    core_log(CORE_LOG_REQRESP, "Init request - \n%s", masked.c_str());
  }

  // Takes this function's place as activity handler before any byte is written, so the answer
  // reaches the response handler instead of starting a second request.
  rc = vunt_channel_set_activity_handler(channel, handle_create_session_response, ctx);
  if (rc != 0) {
    std::free(text);
    return fail_request(ctx, channel, APP_OP_HANDLER, rc);
  }
  long written = vunt_channel_write_into_buffer(channel, text, static_cast<size_t>(text_len));
  if (written >= 0) {
    // Static, so the address passed to the channel stays valid after this function returns.
    static int flush_arg = 1;
    written = vunt_channel_write_from_buffer(channel, &flush_arg);
  }
  // The text carries the device details, so it is wiped before being freed, and before the write
  // result is checked so that a failed write is covered too.
  OPENSSL_cleanse(text, static_cast<size_t>(text_len));
  std::free(text);
  // Write errors come back negative and are reported as positive codes, so -5 becomes error 5.
  if (written < 0) return fail_request(ctx, channel, APP_OP_WRITE, static_cast<int>(-written));
  return 0;
}
