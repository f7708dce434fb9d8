// The standard headers that every gateway request carries, and the meta headers of the
// session-creation requests.
//
// Loop thread. The context's fields are read under its lock; the host's fingerprint entry is
// called without it.
#pragma once

typedef struct core_ctx_t core_ctx_t;
typedef struct http_message http_message_t;

// The HTTP method number of POST in the message model (the only method the gateway API uses).
enum { CORE_HTTP_METHOD_POST = 3 };

// Header-step errors.
enum core_header_error_t {
  HDR_ERR_MESSAGE = 230,
  HDR_ERR_REQUEST_LINE = 232,
  HDR_ERR_HOST = 238,
  HDR_ERR_TIMESTAMP = 241,
  HDR_ERR_SDK_VERSION = 244,
  HDR_ERR_SESSION_ID = 365,
  HDR_ERR_APP_SESSION_ID = 366,
  HDR_ERR_APP_UUID = 367,
  HDR_ERR_APP_ID = 368,
  HDR_ERR_USER_ID = 369,
  HDR_ERR_DEVICE_ID = 370,
  HDR_ERR_DEVICE_DETAILS = 371,
};

// A new request message (method and path) with the standard headers, in this order: HOST,
// CLIENT-TIMESTAMP, API-SDK-VERSION, SSN-TOKEN (always, maybe empty), SESSION-ID,
// APP-SESSION-ID, APP-UUID, APP-ID, USER-ID, DEVICE-ID and, for a device-details kind of 0 or
// more, DEVICE-DETAILS. The caller adds the body, serialises and frees the message. 0, 48 no
// context, 228 no path, 210 no out place, or a header step's error (the message is then freed).
int format_http_header_request(core_ctx_t* ctx, const char* path, const char* host, int port, int method,
                               http_message_t** out_message, int device_details_kind);

// Adds the meta headers the context holds, in this order: IDV-SDK-VERSION, OS-PLATFORM,
// APP-VERSION, SDK-FRAMEWORK, APP-NAME, OS-VERSION. 0 or the message model's error.
int intern_add_zavrid_meta_headers(core_ctx_t* ctx, http_message_t* message);

// The DEVICE-DETAILS value: the host's fingerprint for (kind, context) or "EMPTY"; with
// add_device_tag the fingerprint JSON gets "Device_Tag" (the context's device tag) added. A
// fingerprint that is not JSON goes out as it came. A new text the caller frees; NULL without
// memory.
char* core_device_details_header(core_ctx_t* ctx, int kind, bool add_device_tag);
