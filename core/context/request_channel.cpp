// New gateway channels: the connection, the channel parameters and the authenticator chain
// (proxy tunnel, TLS, gateway handshake), and the hand-over to the request once the chain is done.
//
// Until the chain has finished, the channel's handlers are the road's own (chain_done_cb and
// chain_cleanup_cb with the connect record): the first releases what the chain left and gives the
// channel to the record's handlers; the second releases the chain's state of a channel that ended
// before, opens a new connection when the proxy asked for one, and otherwise hands the error to
// the record's clean-up handler. No chain state and no record outlives its channel.
#include <cstdint>
#include <new>
#include <cstdlib>
#include <set>
#include <string>

#include "base/errors/api_numbers.h"
#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "gateway/auther.h"
#include "vunt/vunt.h"

namespace {

// A proxy that keeps asking for new connections is given up after this many.
const int kMaxReconnects = 8;

char kTvobValue[] = "1";

// Parameters that point into the connect record; they go with it.
void drop_record_parameters(vunt_channel_t* channel) {
  void* old = nullptr;
  vunt_channel_remove_parameter(channel, "SERVERNAME", &old);
  vunt_channel_remove_parameter(channel, "SHOST", &old);
  vunt_channel_remove_parameter(channel, "SPORT", &old);
}

int chain_done_cb(vunt_channel_t* channel, void* arg) {
  core_connect_request_t* record = static_cast<core_connect_request_t*>(arg);
  drop_record_parameters(channel);
  vunt_activity_handler_fn handler = record->activity_handler;
  void* handler_arg = record->activity_arg;
  vunt_channel_set_cleanerup(channel, record->cleanup_handler, record->cleanup_arg);
  vunt_channel_set_activity_handler(channel, handler, handler_arg);
  core_free_connect_request(&record);
  if (!handler) return -1;
  return handler(channel, handler_arg);
}

int chain_cleanup_cb(vunt_channel_t* channel, void* arg, int error) {
  core_connect_request_t* record = static_cast<core_connect_request_t*>(arg);
  auther_release_channel_chain(channel);
  drop_record_parameters(channel);
  if (!record) return 0;

  core_ctx_t* ctx = record->ctx;
  bool again = false;
  if (ctx) {
    core_ctx_lock_t guard(ctx);
    if (ctx->proxy_ctx.reconnect == 1) {
      ctx->proxy_ctx.reconnect = 0;
      again = record->reconnects < kMaxReconnects;
    }
  }
  if (again) {
    ++record->reconnects;
    core_log(CORE_LOG_NETWORK, "Proxy asked for a new connection, reconnecting for api (%d)",
             static_cast<int>(record->api_id));
    const int rc = core_connect_record(ctx, record, record->on_connect, 0);
    if (rc == 0) return 0;  // the new connection's completion owns the record now
    error = rc;
  }
  vunt_cleaner_fn cleanup = record->cleanup_handler;
  void* cleanup_arg = record->cleanup_arg;
  core_free_connect_request(&record);
  if (cleanup) cleanup(channel, cleanup_arg, error);
  return 0;
}

}  // namespace

struct core_connect_registry_t {
  std::set<core_connect_request_t*> records;
};

void core_forget_connect(core_ctx_t* ctx, core_connect_request_t* record) {
  if (!ctx || !record) return;
  core_ctx_lock_t guard(ctx);
  if (ctx->pending_connects) ctx->pending_connects->records.erase(record);
}

void core_abandon_pending_connects(core_ctx_t* ctx) {
  if (!ctx) return;
  core_connect_registry_t* registry = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    registry = ctx->pending_connects;
    ctx->pending_connects = nullptr;
  }
  if (!registry) return;
  for (core_connect_request_t* record : registry->records) {
    vunt_cleaner_fn cleanup = record->cleanup_handler;
    void* cleanup_arg = record->cleanup_arg;
    record->ctx = nullptr;  // the list is gone already
    core_free_connect_request(&record);
    if (cleanup) cleanup(nullptr, cleanup_arg, VUNT_ERR_SHUTDOWN_REQUESTED);
  }
  delete registry;
}

int core_connect_record(core_ctx_t* ctx, core_connect_request_t* record, vunt_on_connect_fn on_connect, int initial) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!record) return REQ_ERR_NO_CONNECT_RECORD;
  vunt_runtime_t* runtime = nullptr;
  std::string target;
  uint32_t target_port = 0;
  {
    core_ctx_lock_t guard(ctx);
    runtime = ctx->runtime;
    if (record->own_endpoint != 1) {
      if (!core_replace_text(&record->host, ctx->auth_hnip)) return REQ_ERR_NO_MEMORY;
      record->port = ctx->auth_port;
    }
    if (ctx->proxy_ctx.uses_proxy == 1 && ctx->proxy_ctx.proxy.host) {
      target = ctx->proxy_ctx.proxy.host;
      target_port = ctx->proxy_ctx.proxy.port;
    } else if (record->host) {
      target = record->host;
      target_port = record->port;
    }
  }
  record->on_connect = on_connect;
  {
    core_ctx_lock_t guard(ctx);
    if (!ctx->pending_connects) ctx->pending_connects = new (std::nothrow) core_connect_registry_t();
    if (!ctx->pending_connects) return REQ_ERR_NO_MEMORY;
    ctx->pending_connects->records.insert(record);
  }
  const int rc = vunt_connect_to_server(runtime, target.empty() ? nullptr : target.c_str(),
                                        static_cast<uint16_t>(target_port), on_connect, record, initial);
  if (rc != 0) core_forget_connect(ctx, record);
  return rc;
}

int core_setup_gateway_channel(vunt_channel_t* channel, core_connect_request_t* record) {
  if (!channel) return AUTHER_ERR_NO_CHANNEL;
  if (!record) return REQ_ERR_NO_CONNECT_RECORD;
  core_ctx_t* ctx = record->ctx;
  if (!ctx) return REQ_ERR_NO_CONTEXT;

  bool uses_proxy = false;
  bool uses_tls = false;
  {
    core_ctx_lock_t guard(ctx);
    uses_proxy = ctx->proxy_ctx.uses_proxy == 1;
    uses_tls = ctx->ssl_settings != nullptr;
  }
  // The key-upgrade request announces itself in the handshake.
  if (record->api_id == CORE_API_SET_UPGRADED_CREDENTIAL) {
    vunt_channel_set_parameter(channel, "TVOB_IDENTIFIER", kTvobValue, nullptr);
  }
  vunt_channel_set_parameter(channel, "CORE_CTX", ctx, nullptr);
  if (record->server_name) vunt_channel_set_parameter(channel, "SERVERNAME", record->server_name, nullptr);
  // Parameter values are never 0: an absent flag reads as 0.
  if (record->use_primary != 0) {
    vunt_channel_set_parameter(channel, "USE_PRIMARY", reinterpret_cast<void*>(static_cast<intptr_t>(record->use_primary)),
                               nullptr);
  }
  if (record->set_credential != 0) {
    vunt_channel_set_parameter(channel, "IS_SET_CREDENTIAL_CHLNG",
                               reinterpret_cast<void*>(static_cast<intptr_t>(record->set_credential)), nullptr);
  }
  if (uses_proxy) {
    if (record->host) vunt_channel_set_parameter(channel, "SHOST", record->host, nullptr);
    if (record->port) {
      vunt_channel_set_parameter(channel, "SPORT", reinterpret_cast<void*>(static_cast<intptr_t>(record->port)), nullptr);
    }
  }
  if (record->keep_idle == 1) vunt_reset_idle_timeout(channel, 1);

  int types[3];
  int count = 0;
  if (uses_proxy) types[count++] = AUTHER_PROXY;
  if (uses_tls) types[count++] = AUTHER_TLS;
  types[count++] = AUTHER_GATEWAY;
  const int rc = auther_alloc_list(channel, count, types);
  if (rc != 0) {
    drop_record_parameters(channel);
    return rc;
  }
  vunt_channel_set_activity_handler(channel, chain_done_cb, record);
  vunt_channel_set_cleanerup(channel, chain_cleanup_cb, record);
  return 0;
}

int intern_create_channel(core_ctx_t* ctx, core_connect_request_t* record) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  if (!record) return REQ_ERR_NO_CONNECT_RECORD;
  return core_connect_record(ctx, record, internOnConnectComplete_cb, 0);
}

int internOnConnectComplete_cb(vunt_channel_t* channel, void* arg, int error) {
  core_connect_request_t* record = static_cast<core_connect_request_t*>(arg);
  if (!record) return -1;
  if (error == 0 && !record->ctx) error = REQ_ERR_NO_CONTEXT;
  if (error == 0 && channel) {
    error = core_setup_gateway_channel(channel, record);
    if (error == 0) return 0;
    core_log(CORE_LOG_NETWORK, "Authenticator chain of api (%d) not built, error - %d", static_cast<int>(record->api_id),
             error);
  } else if (error == 0) {
    error = REQ_ERR_NO_CHANNEL;
  }
  // The issuer hears of the failure through its clean-up handler, which frees its request.
  if (channel) vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  vunt_cleaner_fn cleanup = record->cleanup_handler;
  void* cleanup_arg = record->cleanup_arg;
  core_free_connect_request(&record);
  if (cleanup) cleanup(channel, cleanup_arg, error);
  return -1;
}
