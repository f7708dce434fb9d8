// The non-tunnel access log: its records, the batch sent with "/auditInfo.htm" and the hooks of
// that request.
#include "tunnels/access_log.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "base/pellar/core_log.h"
#include "base/pellar/http_message.h"
#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_internal.h"
#include "core/context/request_path.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "gateway/auther.h"
#include "tunnels/tunnels.h"

namespace {

enum {
  kErrNoMemory = 26,
  kErrNoContextForRequest = 28,
  kErrSessionExpired = 31,
  kErrNoContext = 48,
  kErrJsonObject = 131,
  kErrJsonValue = 132,
  kErrNoChannel = 140,
  kErrBadPort = 151,
  kErrNoHost = 152,
  kErrNoBody = 153,
  kErrEmptyRequest = 205,
};

const char kAuditPath[] = "/auditInfo.htm";
// The channel parameter under which a batch waits for the gateway's answer.
const char kBatchParameter[] = "NT_ACCESS_LOG";
// The channel parameter under which a step (log-off, termination) waits for that answer.
const char kThenParameter[] = "NT_ACCESS_LOG_THEN";

using batch_t = std::deque<std::string>;  // record texts, oldest first

std::mutex gLogLock;
batch_t gLog;

// Takes the whole log out (empty when there is none).
batch_t take_log() {
  std::lock_guard<std::mutex> guard(gLogLock);
  batch_t out;
  out.swap(gLog);
  return out;
}

// Puts a batch that could not be sent back in front of what was recorded since.
void put_back(batch_t&& batch) {
  if (batch.empty()) return;
  std::lock_guard<std::mutex> guard(gLogLock);
  batch.insert(batch.end(), gLog.begin(), gLog.end());
  gLog.swap(batch);
}

bool log_empty() {
  std::lock_guard<std::mutex> guard(gLogLock);
  return gLog.empty();
}

std::string document_of(const batch_t& batch) {
  std::string text = "{\"non-tunnel-log\":[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i) text += ",";
    text += batch[i];
  }
  return text + "]}";
}

// A batch rides on its channel until the gateway has answered.
void attach(vunt_channel_t* channel, batch_t* batch) {
  vunt_channel_set_parameter(channel, kBatchParameter, batch, nullptr);
}
batch_t* detach(vunt_channel_t* channel) {
  void* value = nullptr;
  if (!channel || vunt_channel_remove_parameter(channel, kBatchParameter, &value) != 0) return nullptr;
  return static_cast<batch_t*>(value);
}

// Runs the step that waited for this channel's batch, if one did (defined with the step below).
void run_waiting_step(vunt_channel_t* channel);

// The session ended at the gateway: the context times out (unless it is gone already).
void time_out(core_ctx_t* ctx) {
  if (!core_ctx_is_destroyed(ctx)) lifecycle::end_on_time_out(ctx);
}

// Takes the log into a batch attached to the channel and writes the request. 0, or the error with
// the batch back in the log.
int send_batch(vunt_channel_t* channel, core_ctx_t* ctx) {
  batch_t* batch = new (std::nothrow) batch_t(take_log());
  if (!batch) return kErrNoMemory;
  if (batch->empty()) {
    delete batch;
    return 0;
  }
  const std::string body = document_of(*batch);
  attach(channel, batch);
  const int rc = send_audit_log(channel, ctx, body.c_str(), nt_access_log_response_handler);
  if (rc != 0) {
    batch_t* back = detach(channel);
    if (back) {
      put_back(std::move(*back));
      delete back;
    }
  }
  return rc;
}

// Appends the text as a JSON string, escaped as json-c writes strings with
// JSON_C_TO_STRING_NOSLASHESCAPE (the form the log's records have always had): the short escapes,
// \u00xx for the other control characters, everything else as it is.
void append_json_string(std::string& out, const char* text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\f': out += "\\f"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// One record's text, {"accessor_id":…,"hnip":…,"port":…,"time":…,"access":…}, written directly: a
// record is made for every request the local proxy decides on, and building a json-c object for
// it cost more than the rest of the decision.
std::string record_text(const char* accessor, const char* host, int port, const char* stamp, bool allowed) {
  std::string text;
  text.reserve(96 + std::strlen(accessor) + std::strlen(host));
  text += "{\"accessor_id\":";
  append_json_string(text, accessor);
  text += ",\"hnip\":";
  append_json_string(text, host);
  text += ",\"port\":\"";
  text += std::to_string(port);
  text += "\",\"time\":";
  append_json_string(text, stamp);
  text += allowed ? ",\"access\":\"ALLOW\"}" : ",\"access\":\"DENY\"}";
  return text;
}

}  // namespace

std::string nt_access_log_document(void) {
  std::lock_guard<std::mutex> guard(gLogLock);
  return gLog.empty() ? std::string() : document_of(gLog);
}

void nt_access_log_discard(void) { take_log(); }

int create_non_tunnel_access_log(core_ctx_t* ctx, const char* host, int port, int access) {
  if (!host || !*host) return kErrNoHost;
  if (port < 1 || port > 65535) return kErrBadPort;
  if (!ctx) return kErrNoContext;
  std::string accessor;
  bool has_accessor = false;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->nt_access_log_enabled) return 0;
    if (ctx->secondary_session && ctx->secondary_session->ticket.ssnid) {
      has_accessor = core_copy_text(ctx->user_id, &accessor);
    } else if (ctx->primary_session && ctx->primary_session->ticket.ssnid) {
      has_accessor = core_copy_text(ctx->app_id, &accessor);
    }
  }
  if (!has_accessor) return kErrJsonValue;
  char stamp[64] = {0};
  getCurrentTime(stamp, sizeof(stamp));
  std::string text;
  try {
    text = record_text(accessor.c_str(), host, port, stamp, access != 0);
  } catch (const std::bad_alloc&) {
    return kErrJsonObject;
  }
  try {
    std::lock_guard<std::mutex> guard(gLogLock);
    gLog.push_back(std::move(text));
  } catch (const std::bad_alloc&) {
    return kErrNoMemory;
  }
  return 0;
}

// ---- sending --------------------------------------------------------------------------------------

namespace {

// The channel of an audit request: to the gateway that named itself in its replies, for the user
// session when there is one, its traffic not counting as the user's activity.
void fill_audit_connect_request(core_ctx_t* ctx, core_connect_request_t* record) {
  record->ctx = ctx;
  record->keep_idle = 1;
  core_ctx_lock_t guard(ctx);
  const bool user = ctx->secondary_session && ctx->secondary_session->ticket.ssnid;
  record->use_primary = user ? 0 : 1;
  if (ctx->auth_server_name) record->server_name = core_strdup(ctx->auth_server_name);
}

}  // namespace

int send_non_tunnel_access_log_on_new_chan(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  if (log_empty()) return 0;
  auto* record = static_cast<core_connect_request_t*>(std::calloc(1, sizeof(core_connect_request_t)));
  if (!record) return kErrNoMemory;
  fill_audit_connect_request(ctx, record);
  record->activity_handler = nt_access_log_handler;
  record->activity_arg = ctx;
  record->cleanup_handler = nt_access_log_cleanup;
  record->cleanup_arg = ctx;
  const int rc = intern_create_channel(ctx, record);
  if (rc != 0) core_free_connect_request(&record);
  return rc;
}

namespace {

// A send that a next step waits for; the step runs once, after the gateway's answer to the batch
// or the channel's end, whichever comes first, so the log is delivered before the session goes.
struct then_t {
  core_ctx_t* ctx;
  int (*next)(core_ctx_t*);
};

void run_next(then_t* t) {
  if (!t) return;
  if (!core_ctx_is_destroyed(t->ctx)) t->next(t->ctx);
  delete t;
}

// The channel is ready: the request goes out and the step waits on the channel for its answer;
// with nothing sent the step runs at once.
int nt_access_log_then_handler(vunt_channel_t* channel, void* arg) {
  then_t* t = static_cast<then_t*>(arg);
  vunt_channel_set_cleanerup(channel, nt_access_log_cleanup, t->ctx);
  const int rc = nt_access_log_handler(channel, t->ctx);
  if (rc != 0 || vunt_channel_set_parameter(channel, kThenParameter, t, nullptr) != 0) run_next(t);
  return rc;
}

// The channel failed or ended before it was ready.
int nt_access_log_then_cleanup(vunt_channel_t* channel, void* arg, int error) {
  then_t* t = static_cast<then_t*>(arg);
  const int rc = nt_access_log_cleanup(channel, t->ctx, error);
  run_next(t);
  return rc;
}

void run_waiting_step(vunt_channel_t* channel) {
  void* value = nullptr;
  if (!channel || vunt_channel_remove_parameter(channel, kThenParameter, &value) != 0) return;
  run_next(static_cast<then_t*>(value));
}

}  // namespace

int send_non_tunnel_access_log_before(core_ctx_t* ctx, int (*next)(core_ctx_t* ctx)) {
  if (!ctx || !next) return kErrNoContext;
  if (log_empty()) return next(ctx);
  then_t* t = new (std::nothrow) then_t{ctx, next};
  auto* record = static_cast<core_connect_request_t*>(std::calloc(1, sizeof(core_connect_request_t)));
  if (!t || !record) {
    delete t;
    std::free(record);
    return next(ctx);
  }
  fill_audit_connect_request(ctx, record);
  record->activity_handler = nt_access_log_then_handler;
  record->activity_arg = t;
  record->cleanup_handler = nt_access_log_then_cleanup;
  record->cleanup_arg = t;
  if (intern_create_channel(ctx, record) != 0) {
    core_free_connect_request(&record);
    delete t;
    return next(ctx);
  }
  return 0;
}

int borrow_and_send_non_tunnel_access_log(core_ctx_t* ctx) {
  if (!ctx) return kErrNoContext;
  if (log_empty()) return 0;
  vunt_channel_t* channel = nullptr;
  int rc = intern_borrow_channel(CORE_POOL_USER_SESSION, ctx, &channel, 0);
  if (rc != 0 || !channel) rc = intern_borrow_channel(CORE_POOL_APP_SESSION, ctx, &channel, 0);
  if (rc != 0 || !channel) return rc != 0 ? rc : kErrNoChannel;
  vunt_channel_set_cleanerup(channel, nt_access_log_cleanup, ctx);
  rc = send_batch(channel, ctx);
  if (rc != 0) {
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    vunt_channel_set_activity_handler(channel, nullptr, nullptr);
    vunt_channel_shutdown(channel, 1);
  }
  return rc;
}

int send_audit_log(vunt_channel_t* channel, core_ctx_t* ctx, const char* body, vunt_activity_handler_fn response_hook) {
  if (!body) return kErrNoBody;
  if (!ctx) return kErrNoContextForRequest;
  if (!channel) return kErrNoChannel;
  std::string host;
  uint32_t port = 0;
  {
    core_ctx_lock_t guard(ctx);
    core_copy_text(ctx->auth_hnip, &host);
    port = ctx->auth_port;
  }
  http_message_t* message = nullptr;
  int rc = format_http_header_request(ctx, kAuditPath, host.empty() ? nullptr : host.c_str(), static_cast<int>(port),
                                      CORE_HTTP_METHOD_POST, &message, -1);
  if (rc != 0) return rc;
  char* request = nullptr;
  long len = 0;
  rc = add_body(message, body, std::strlen(body));
  if (rc == 0) rc = create_http_stream_from_message(message, &request, &len);
  free_http_message(&message);
  if (rc != 0) return rc;
  if (!request || len <= 0) {
    std::free(request);
    return kErrEmptyRequest;
  }
  vunt_channel_set_activity_handler(channel, response_hook, ctx);
  rc = vunt_channel_write_into_buffer(channel, request, static_cast<size_t>(len));
  std::free(request);
  if (rc < 0) return -rc;
  int error = 0;
  rc = vunt_channel_write_from_buffer(channel, &error);
  return rc < 0 ? -rc : 0;
}

// ---- hooks ------------------------------------------------------------------------------------------

int nt_access_log_handler(vunt_channel_t* channel, void* arg) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx || core_ctx_is_destroyed(ctx)) return -1;
  if (log_empty()) return -1;  // sent meanwhile on another channel: nothing left for this one
  return send_batch(channel, ctx) == 0 ? 0 : -1;
}

int nt_access_log_response_handler(vunt_channel_t* channel, void* arg) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx || !channel) return -1;
  lifecycle::reply_head_t head;
  const lifecycle::reply_read_t state = lifecycle::read_reply_head(channel, ctx, &head);
  std::free(head.body);
  if (state == lifecycle::reply_read_t::wait) return 0;
  // The gateway has answered: the batch is delivered (or refused for good) either way.
  delete detach(channel);
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  if (state == lifecycle::reply_read_t::failed && head.error == kErrSessionExpired) time_out(ctx);
  run_waiting_step(channel);
  return -1;
}

int nt_access_log_cleanup(vunt_channel_t* channel, void* arg, int error) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  batch_t* batch = detach(channel);
  if (batch) {
    core_log(CORE_LOG_NETWORK, "Access log batch of %zu records not answered (%d): kept for the next send",
             batch->size(), error);
    put_back(std::move(*batch));
    delete batch;
  }
  run_waiting_step(channel);
  if (!ctx) return kErrNoContext;
  if (error == VUNT_ERR_AUTH_FAILED && channel) {
    error = auther_get_error(channel);
    if (error == 7035 || error == 7059) time_out(ctx);
  }
  return error;
}
