// The connection of gateway channels opened with create_channel, and the failures of the initial
// connection.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/context/app_session.h"
#include "core/context/core_context.h"
#include "core/context/initialize.h"
#include "core/context/request_path.h"
#include "core/context/status_report.h"
#include "gateway/auther.h"
#include "vunt/vunt.h"

namespace {

bool state_in(int state, std::initializer_list<int> states) {
  for (int s : states) {
    if (s == state) return true;
  }
  return false;
}

}  // namespace

// Ends a failed initialisation: detaches the channel, takes what the report needs out of the
// context, destroys the context and only then tells the host. The context is gone on return, so
// callers must return at once without touching it.
void core_report_init_failure(core_ctx_t* ctx, vunt_channel_t* channel, int word, void* payload) {
  if (channel) {
    // new_init_connect_record gives both handlers the context as their argument, so they are
    // detached before the context is destroyed below.
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    vunt_channel_set_activity_handler(channel, nullptr, nullptr);
  }
  pfnInitFailure_t failure_entry = nullptr;
  // Taken while the context still exists and before status_cb is cleared; the report after the
  // destruction works from this target alone.
  core_status_target_t target = core_status_target(ctx, false);
  {
    core_ctx_lock_t guard(ctx);
    failure_entry = ctx->callbacks.pfnInitFailure;
    // Nothing else may report this context's end.
    ctx->status_cb = nullptr;
  }
  core_log(CORE_LOG_DEBUG, "Initialization failed, error - %d", word);
  destroyCoreContext(&ctx);
  core_ctx_assert_unlocked();
  // A host that set pfnInitFailure gets the code there and no status report; payload travels only
  // with the status delivery. Both run with no context lock held.
  if (failure_entry) {
    failure_entry(target.record.app_ctx, word);
  } else {
    core_status_deliver(target, word, 1, payload);
  }
}

namespace {

// Maps a request's api id to the status type its failure is reported under. The -1 for an unlisted
// id makes report_connect_failure stay silent.
int status_type_of(uint16_t api) {
  switch (api) {
    case CORE_API_CHECK_CHALLENGE: case 43: return CORE_STATUS_CHECK_CHALLENGE;  // 43 has no name of its own
    case CORE_API_UPDATE_CHALLENGE: return CORE_STATUS_UPDATE_CHALLENGE;
    case CORE_API_GET_CONFIG: return CORE_STATUS_CONFIG;
    case CORE_API_LOG_OFF: return CORE_STATUS_LOG_OFF;
    case CORE_API_GET_ALL_CHALLENGES: return CORE_STATUS_ALL_CHALLENGES;
    case CORE_API_FORGOT_PASSWORD: return CORE_STATUS_FORGOT_PASSWORD;
    case CORE_API_GET_POST_LOGIN_CHALLENGES: return CORE_STATUS_POST_LOGIN_CHALLENGES;
    case CORE_API_GET_REGISTERED_DEVICE_DETAILS: return CORE_STATUS_DEVICE_DETAILS;
    case CORE_API_UPDATE_DEVICE_DETAILS: return CORE_STATUS_UPDATE_DEVICE_DETAILS;
    case CORE_API_GET_NOTIFICATIONS: return CORE_STATUS_NOTIFICATIONS;
    case CORE_API_UPDATE_NOTIFICATION: return CORE_STATUS_UPDATE_NOTIFICATION;
    default: return -1;
  }
}

// A failed connection of a channel opened with create_channel. Frees the record.
void report_connect_failure(core_connect_request_t* record, vunt_channel_t* channel, int layer, int operation,
                            int error) {
  // The context, the api id and the packed code are copied out first, because each path below
  // frees the record before it has finished with them.
  core_ctx_t* ctx = record->ctx;
  const uint16_t api = record->api_id;
  const int word = core_generate_error(layer, api, operation, error);
  // The failure is reported from here, so the channel's own cleaner is detached to keep it from
  // answering for the same failure again.
  if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  int state = 0;
  {
    core_ctx_lock_t guard(ctx);
    state = ctx->core_state;
  }

  // This path goes straight to the common failure report and does not run the record's clean-up
  // handler, on_initialize_failed.
  if (api == CORE_API_INITIALIZE) {
    core_free_connect_request(&record);
    core_report_init_failure(ctx, channel, word, nullptr);
    return;
  }
  // A termination or pause request with a clean-up handler of its own hears of the failure
  // there: that handler frees the request and ends the context (below, for those without).
  if ((api == CORE_API_TERMINATE || api == CORE_API_PAUSE_RUNTIME) && !record->cleanup_handler) {
    core_free_connect_request(&record);
    core_status_target_t target = core_status_target(ctx, false);
    destroyCoreContext(&ctx);
    // The context no longer exists here, so the test uses the state read under the lock earlier.
    // With state 7 a termination is reported but a pause is not; in a state outside the lists the
    // context ends without any report.
    if (api == CORE_API_TERMINATE && state_in(state, {1, 2, 3, 4, 7, 8})) {
      core_status_deliver(target, word, 2, nullptr);
    } else if (api == CORE_API_PAUSE_RUNTIME && state_in(state, {1, 2, 3, 4})) {
      // Unlike a termination, a pause is reported with code 0 instead of the packed error.
      core_status_deliver(target, 0, 4, nullptr);
    }
    return;
  }
  // Every other request hears of it through its own clean-up handler, which reports the failure
  // and frees the request; a request without one is reported by its api id.
  vunt_cleaner_fn cleanup = record->cleanup_handler;
  void* cleanup_arg = record->cleanup_arg;
  core_free_connect_request(&record);
  if (cleanup) {
    // The handler and its argument were saved before the record was freed. It receives the plain
    // error, not the packed word, and makes its own code from it.
    cleanup(channel, cleanup_arg, error);
    return;
  }
  const int type = status_type_of(api);
  // A failed log-off arrives while the context is logging off; counting that as state 1 lets it
  // pass the state filter on the next line.
  if (api == CORE_API_LOG_OFF && state == CORE_CTX_STATE_LOGGING_OFF) state = 1;
  if (type >= 0 && state_in(state, {1, 2, 3, 4})) core_status_deliver(core_status_target(ctx, true), word, type, nullptr);
}

}  // namespace

// Queues the connection and returns 0, or an error without having touched the record when an
// argument is null. The outcome arrives later in core_channel_connect_cb.
int create_channel(core_ctx_t* ctx, core_connect_request_t* record) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!record) return REQ_ERR_NO_CONNECT_RECORD;
  return core_connect_record(ctx, record, core_channel_connect_cb, 0);
}

// Takes the record as its argument and returns 0 only when the gateway channel was set up. In the
// failure cases with a record, the record is freed before the return of -1.
int core_channel_connect_cb(vunt_channel_t* channel, void* arg, int error) {
  core_connect_request_t* record = static_cast<core_connect_request_t*>(arg);
  if (core_log_enabled(CORE_LOG_NETWORK)) {
    if (record) {
      core_log(CORE_LOG_NETWORK, "Connection status: error - %d, hnip - %s, api - %d", error,
               record->host ? record->host : "NULL", static_cast<int>(record->api_id));
    } else {
      core_log(CORE_LOG_NETWORK, "Connection status: error - %d, hnip - %s, api - %d", error, "NULL connect ctx", 33);
    }
  }
  if (!record) return -1;
  core_ctx_t* ctx = record->ctx;
  if (!ctx) {
    core_free_connect_request(&record);
    return -1;
  }
  if (error == 0 && channel) {
    // When the set-up fails, the record must still be intact, since report_connect_failure reads
    // and frees it.
    const int rc = core_setup_gateway_channel(channel, record);
    if (rc == 0) return 0;
    report_connect_failure(record, channel, CORE_ERR_LAYER_CORE, CORE_INIT_STEP_CONNECT, rc);
    return -1;
  }
  bool uses_proxy = false;
  {
    core_ctx_lock_t guard(ctx);
    uses_proxy = ctx->proxy_ctx.uses_proxy == 1;
  }
  // The step in the code tells a failed connection through a proxy from a direct one. An error of
  // 0 gets here only with a null channel and is replaced, so a failure never carries 0.
  report_connect_failure(record, channel, CORE_ERR_LAYER_NETWORK,
                         uses_proxy ? CORE_INIT_STEP_PROXY_CONNECT : CORE_INIT_STEP_CONNECT,
                         error != 0 ? error : REQ_ERR_NO_CHANNEL);
  return -1;
}

// The caller owns the record until core_connect_record returns 0; after any other result the
// caller frees it. Returns null when memory runs out.
core_connect_request_t* new_init_connect_record(core_ctx_t* ctx) {
  auto* record = static_cast<core_connect_request_t*>(std::calloc(1, sizeof(core_connect_request_t)));
  if (!record) return nullptr;
  record->ctx = ctx;
  record->activity_handler = create_session_request;
  record->activity_arg = ctx;
  record->cleanup_handler = on_initialize_failed;
  record->cleanup_arg = ctx;
  record->api_id = CORE_API_INITIALIZE;
  return record;
}

int on_initialize_failed(vunt_channel_t* channel, void* arg, int error) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  if (!ctx) return 0;

  bool again = false;
  {
    core_ctx_lock_t guard(ctx);
    // The flag is read and cleared under one lock, so each request by the proxy buys one new
    // attempt: if that attempt fails without the flag being set again, the failure is reported.
    if (ctx->proxy_ctx.reconnect == 1) {
      ctx->proxy_ctx.reconnect = 0;
      again = true;
    }
  }
  if (again) {
    // The proxy asked for a new connection (Basic credentials go out with the first CONNECT).
    int rc = REQ_ERR_NO_MEMORY;
    core_connect_request_t* record = new_init_connect_record(ctx);
    if (record) {
      rc = core_connect_record(ctx, record, core_channel_connect_cb, 0);
      // The new attempt is queued, so the context lives on and nothing is reported to the host.
      if (rc == 0) return 0;
      core_free_connect_request(&record);
    }
    core_report_init_failure(ctx, channel, core_generate_error(CORE_ERR_LAYER_NETWORK, CORE_API_INITIALIZE,
                                                          CORE_INIT_STEP_PROXY_CONNECT, rc),
                             nullptr);
    return 0;
  }

  int layer = CORE_ERR_LAYER_NETWORK;
  int operation = 0;
  if (error == VUNT_ERR_AUTH_FAILED) {
    // The gateway handshake (or another step of the chain) left its reason on the channel.
    void* value = nullptr;
    // Without a stored reason, error stays VUNT_ERR_AUTH_FAILED. The reason is an integer carried
    // in the pointer itself, so there is nothing to free.
    if (channel && vunt_channel_remove_parameter(channel, "error", &value) == 0 && value) {
      error = static_cast<int>(reinterpret_cast<intptr_t>(value));
    }
    // CORE_GATEWAY_STATUS_BASE itself still counts as a core error; one above it is the first
    // server status.
    layer = error <= CORE_GATEWAY_STATUS_BASE ? CORE_ERR_LAYER_CORE : CORE_ERR_LAYER_SERVER;
    operation = CORE_INIT_STEP_AUTHENTICATOR;
  } else {
    layer = error > CORE_GATEWAY_STATUS_BASE ? CORE_ERR_LAYER_SERVER : CORE_ERR_LAYER_NETWORK;
  }
  core_report_init_failure(ctx, channel, core_generate_error(layer, CORE_API_INITIALIZE, operation, error), nullptr);
  return 0;
}
