// What the host functions of the interface layer need of the QORAEx instance beyond its public
// operations: its context fields, reached under the instance lock so that a host function on the
// network-runtime thread never writes into an instance that DestroyInstance is deleting.
#pragma once

#include "core/context/core_callbacks.h"
#include "sdk/host/host_context.h"
#include "sdk/qora_ex.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

typedef struct core_ssl_certs_t core_ssl_certs_t;

// Registers the layers above the context with it, before a core starts: the challenge engine
// (it reads the replies of its requests), the post-login services that continue it, and the
// tunnels (the session's services: port forwards, the local proxy, the access log). Idempotent.
void install_core_layers();

struct QORAExAccess {
  // A new host context for the object and its callbacks, kept for the rest of the process (the
  // core may hold it as long as it likes). Used by initialize; tests attach without a core.
  static bridge_ctx_t* attach(QORAEx* object, QORACallbacksEx* callbacks, void* app_ctx);
  // The object's time-based-code field (the core's initialisation writes it; tests set it).
  static totp_ctx_t** totpField(QORAEx* object) { return &object->totpContext; }
  // Sets the core-context field of the host context's QORAEx object, when one is still attached.
  static void setCoreContext(const bridge_ctx_t* host, core_ctx_t* core);
  // Takes the time-based-code context out of the attached object (NULL when none), once no call
  // on another thread may still be using it.
  static totp_ctx_t* takeTotpContext(const bridge_ctx_t* host);
  // The core context is being destroyed: the attached object (if any) forgets it, and this
  // returns once no call on another thread may still be using a core context.
  static void endCoreContext(const bridge_ctx_t* host);
  // The attached object's core and time-based-code contexts (both NULL when detached).
  static void contexts(const bridge_ctx_t* host, core_ctx_t** core, totp_ctx_t** totp);
  // Destroys the instance when the host context still names it (the bridges end an instance
  // only through its own host context, never a newer instance).
  static void destroyIfAttached(const bridge_ctx_t* host);
  // Empties both context fields of the object when it is still the live instance (after a
  // successful terminate, which may already have ended it on the core's thread).
  static void forgetContexts(QORAEx* object);
  // Destroys the instance (only when it is `expected`, unless that is NULL): it is detached and
  // emptied, and kept (see qora_ex.h).
  static void destroy(QORAEx* expected);
  // Whether the instance exists now (without making one).
  static bool exists();
};

// The SSL record for the core's initialisation: copies of the certificate (when given) and of its
// password (when given), the enabled flag as given. False when memory ran out (the partial record
// stays in out for its deleter). The core reads it during the call only.
struct qora_ssl_record_deleter {
  void operator()(core_ssl_certs_t* ssl) const;  // wipes the copies
};
using qora_ssl_record_ptr = std::unique_ptr<core_ssl_certs_t, qora_ssl_record_deleter>;
bool qora_new_ssl_record(const std::string* certificate, const std::string* password, int enabled,
                         qora_ssl_record_ptr& out);

// Copies of the option texts in order, ended by an empty entry; none for an empty list. False
// when memory ran out.
struct qora_option_list_deleter {
  void operator()(char** list) const;
};
using qora_option_list_ptr = std::unique_ptr<char*, qora_option_list_deleter>;
bool qora_copy_options(const std::vector<std::string>& options, qora_option_list_ptr& out);

// Opens an HTTP connection through the gateway for either interface class: the checks and the
// request as QORAEx::openHttpConnection describes them. The int code (0 with requestID set).
int qora_open_http_connection(core_ctx_t* core, QORAHTTPRequest_s* request, QORAHttpResponseCallback callback,
                              void* app_context, int& requestID);

// The context that travels with an HTTP request from openHttpConnection to the response entry
// (on_Vunt_Http_Response_cb releases it). NULL when memory runs out.
void* qora_new_http_response_ctx(QORAHTTPRequest_s* request, QORAHttpResponseCallback callback, void* app_context);
void qora_free_http_response_ctx(void* response_ctx);
// The core behind the host context is being destroyed: the contexts of its requests that were
// accepted and will never be answered (their session ended on the way) are released.
void qora_release_http_response_ctxs(const void* host);

// Releases a time-based-code context the core made at initialisation: its texts (the cached
// configuration wiped first) and the record. Accepts NULL; empties the holder.
void qora_release_totp_context(totp_ctx_t** totp);

// Logs an exception an application override threw (warning level, and standard error, since the
// log sink may be what threw).
void qora_log_contained(const char* what, const char* detail);

// Runs one call into the application's code. What it throws must not unwind into the core (C
// frames, the network-runtime thread): it is caught and logged, and the call counts as done.
template <typename Fn>
void qora_contain(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    qora_log_contained(what, e.what());
  } catch (...) {
    qora_log_contained(what, "unknown exception");
  }
}

// Text of a core text argument: NULL gives "".
inline std::string qora_text(const char* text) { return text ? std::string(text) : std::string(); }
