// The standard request headers and the meta headers of session-creation requests.
#include "core/context/standard_headers.h"

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "core/context/session_records.h"

namespace {

// Turns the state held in the context into request headers. format_http_header_request creates a
// message, takes one locked snapshot of the ids and the token through read_header_values and
// appends the headers through add_header, so no lock is held while the message is built. The
// device details are fetched separately, because the host's fingerprint entry has to run unlocked.
// intern_add_zavrid_meta_headers instead extends a message its caller already owns, and does not
// free it on failure.
const char kEmptyDetails[] = "EMPTY";
const char kValidateTotpPath[] = "/validateTOTP.htm";

// Everything the headers need from the context, copied under its lock.
struct header_values_t {
  std::string ssn_token;
  std::string session_id;
  std::string app_session_id;
  std::string app_uuid;
  std::string app_id;
  std::string user_id;
  std::string device_id;
  bool has_session_id = false;
  bool has_app_session_id = false;
  bool has_app_uuid = false;
  bool has_app_id = false;
  bool has_user_id = false;
  bool has_device_id = false;
};

// NULL leaves the flag false and the header out; an empty text sets the flag, so the header goes
// out with an empty value.
void copy_if(const char* text, std::string* out, bool* has) {
  if (!text) return;
  *out = text;
  *has = true;
}

header_values_t read_header_values(core_ctx_t* ctx, const char* path) {
  header_values_t v;
  core_ctx_lock_t guard(ctx);
  // The token of the ticket the channels authenticate with, for the gateway that answered first.
  if (ctx->auth_server_name) {
    char* token = nullptr;
    // The token is copied while the lock is held and is not freed here. A failed lookup or a NULL
    // token leaves ssn_token empty.
    if (core_get_session_blob(ctx, ctx->auth_server_name, 0, &token) == 0 && token) v.ssn_token = token;
  }
  const core_session_t* user = ctx->secondary_session;
  const core_session_t* app = ctx->primary_session;
  // The user session's id wins over the app session's. With user "U" and app "A" the result is
  // SESSION-ID U and APP-SESSION-ID A; with the app session alone both carry A; with the user
  // session alone APP-SESSION-ID is left out.
  if (user && user->ticket.ssnid) {
    copy_if(user->ticket.ssnid, &v.session_id, &v.has_session_id);
  } else if (app && app->ticket.ssnid) {
    copy_if(app->ticket.ssnid, &v.session_id, &v.has_session_id);
  }
  if (v.has_session_id && app && app->ticket.ssnid) {
    copy_if(app->ticket.ssnid, &v.app_session_id, &v.has_app_session_id);
  }
  copy_if(ctx->app_uuid, &v.app_uuid, &v.has_app_uuid);
  copy_if(ctx->app_id, &v.app_id, &v.has_app_id);
  // user_id gates the header for both choices: without it USER-ID is left out on the TOTP path
  // too, and a NULL primary_user_id there also leaves it out instead of falling back to user_id.
  if (ctx->user_id) {
    // The code registration names the user by his primary id.
    const char* id = path && std::strcmp(path, kValidateTotpPath) == 0 ? ctx->primary_user_id : ctx->user_id;
    copy_if(id, &v.user_id, &v.has_user_id);
  }
  copy_if(ctx->device_id, &v.device_id, &v.has_device_id);
  return v;
}

// Swaps the shared HTTP_ERR_NO_MESSAGE for the caller's own code, so the error tells which header
// failed; other codes pass through unchanged.
int add_header(http_message_t* message, const char* name, const std::string& value, int error_if_no_message) {
  const int rc = add_header_message(message, name, static_cast<int>(std::strlen(name)), value.c_str(),
                                    static_cast<int>(value.size()));
  if (rc == HTTP_ERR_NO_MESSAGE) return error_if_no_message;
  return rc;
}

bool needs_device_tag(const char* path) {
  return path && (std::strcmp(path, "/createUserSession.htm") == 0 ||
                  std::strcmp(path, "/activateAndCreateUserSession.htm") == 0);
}

}  // namespace

char* core_device_details_header(core_ctx_t* ctx, int kind, bool add_device_tag) {
  pfnDeviceFPRequested_t fingerprint = nullptr;
  void* host = nullptr;
  std::string tag;
  bool has_tag = false;
  {
    core_ctx_lock_t guard(ctx);
    fingerprint = ctx->callbacks.pfnDeviceFPRequested;
    host = ctx->app_context;
    has_tag = core_copy_text(ctx->device_tag, &tag);
  }
  char* details = nullptr;
  if (fingerprint) {
    core_ctx_assert_unlocked();
    // The text the host puts in details ends in std::free, here or at the caller, so it has to
    // come from malloc or its kin.
    fingerprint(&details, host, kind);
  }
  if (!details || !*details) {
    std::free(details);
    // NULL and an empty text are treated alike. A NULL result means that this copy could not be
    // allocated.
    return core_strdup(kEmptyDetails);
  }
  if (!add_device_tag) return details;

  json_object* object = json_tokener_parse(details);
  // Valid JSON that is not an object, such as an array, cannot take a member either and goes back
  // untouched. json_object_put accepts the NULL of a failed parse.
  if (!object || !json_object_is_type(object, json_type_object)) {
    json_object_put(object);
    core_log(CORE_LOG_REQRESP, "Failed to add device tag in DFP json - Json parsong failed - %d", 133);
    return details;
  }
  // Without a fetch entry there is no tag to add.
  if (has_tag) json_object_object_add(object, "Device_Tag", json_object_new_string(tag.c_str()));
  // json-c owns the serialised text and releases it with the object, so it is copied before the
  // put. If the copy fails, the untagged details are still returned.
  char* tagged = core_strdup(json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN));
  json_object_put(object);
  if (!tagged) return details;
  std::free(details);
  return tagged;
}

int format_http_header_request(core_ctx_t* ctx, const char* path, const char* host, int port, int method,
                               http_message_t** out_message, int device_details_kind) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!path || !*path) return REQ_ERR_NO_PATH;
  if (!out_message) return REQ_ERR_NO_MESSAGE;
  *out_message = nullptr;

  http_message_t* message = nullptr;
  int rc = init_http_message(&message, HTTP_KIND_REQUEST);
  if (rc != 0 || !message) return rc == HTTP_ERR_NO_MEMORY ? static_cast<int>(REQ_ERR_NO_MEMORY) : static_cast<int>(HDR_ERR_MESSAGE);
  // Each error exit after the message exists goes through here, so the half-built message is freed
  // while *out_message stays NULL.
  auto fail = [&](int error) {
    free_http_message(&message);
    return error;
  };

  rc = add_request_url(message, method, path, static_cast<int>(std::strlen(path)));
  if (rc != 0) return fail(rc == HTTP_ERR_NO_MESSAGE ? HDR_ERR_REQUEST_LINE : rc);

  // Without a host or a positive port HOST is left out and the request is still built. "gw" and
  // 443 give "gw:443".
  if (host && *host && port > 0) {
    char value[300];
    std::snprintf(value, sizeof(value), "%s:%d", host, port);
    rc = add_header(message, "HOST", value, HDR_ERR_HOST);
    if (rc != 0) return fail(rc == HTTP_ERR_NO_MEMORY ? REQ_ERR_NO_MEMORY : rc);
  }

  char stamp[64] = {0};
  getCurrentTime(stamp, sizeof(stamp));
  rc = add_header(message, "CLIENT-TIMESTAMP", stamp, HDR_ERR_TIMESTAMP);
  if (rc != 0) return fail(rc);
  rc = add_header(message, "API-SDK-VERSION", CORE_SDK_VERSION, HDR_ERR_SDK_VERSION);
  if (rc != 0) return fail(rc);

  header_values_t v = read_header_values(ctx, path);
  rc = add_header(message, "SSN-TOKEN", v.ssn_token, HDR_ERR_MESSAGE);
  if (rc != 0) return fail(rc);
  // From here on the result is that of the last header added.
  if (v.has_session_id) {
    rc = add_header(message, "SESSION-ID", v.session_id, HDR_ERR_SESSION_ID);
    if (v.has_app_session_id) rc = add_header(message, "APP-SESSION-ID", v.app_session_id, HDR_ERR_APP_SESSION_ID);
  }
  if (v.has_app_uuid) rc = add_header(message, "APP-UUID", v.app_uuid, HDR_ERR_APP_UUID);
  if (v.has_app_id) rc = add_header(message, "APP-ID", v.app_id, HDR_ERR_APP_ID);
  if (v.has_user_id) rc = add_header(message, "USER-ID", v.user_id, HDR_ERR_USER_ID);
  if (v.has_device_id) rc = add_header(message, "DEVICE-ID", v.device_id, HDR_ERR_DEVICE_ID);
  if (device_details_kind >= 0) {
    char* details = core_device_details_header(ctx, device_details_kind, needs_device_tag(path));
    if (!details) return fail(REQ_ERR_NO_MEMORY);
    rc = add_header(message, "DEVICE-DETAILS", details, HDR_ERR_DEVICE_DETAILS);
    std::free(details);
  }
  if (rc != 0) return fail(rc);
  *out_message = message;
  return 0;
}

int intern_add_zavrid_meta_headers(core_ctx_t* ctx, http_message_t* message) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  struct meta_t {
    const char* name;
    std::string value;
    bool present = false;
  } meta[6] = {{"IDV-SDK-VERSION", {}}, {"OS-PLATFORM", {}}, {"APP-VERSION", {}},
               {"SDK-FRAMEWORK", {}},   {"APP-NAME", {}},    {"OS-VERSION", {}}};
  {
    core_ctx_lock_t guard(ctx);
    // Joined to meta by index: values[3] is sdk_framework and fills meta[3], SDK-FRAMEWORK. A new
    // header needs its entry at the same place in both tables, and the bound of 6 raised.
    const char* values[6] = {ctx->idv_sdk_version, ctx->platform,  ctx->app_version,
                             ctx->sdk_framework,   ctx->app_name,  ctx->os_version};
    for (int i = 0; i < 6; ++i) {
      if (values[i]) {
        meta[i].value = values[i];
        meta[i].present = true;
      }
    }
  }
  int rc = 0;
  for (int i = 0; i < 6; ++i) {
    if (!meta[i].present) continue;
    rc = add_header(message, meta[i].name, meta[i].value, HTTP_ERR_NO_MESSAGE);
    // A failure of the first three is returned at once; afterwards the last header's result.
    if (rc != 0 && i < 3) return rc;
  }
  return rc;
}
