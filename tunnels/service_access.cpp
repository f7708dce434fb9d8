// Starting and stopping the current session's services and the local proxy's listener.
//
// Listeners belong to the loop thread: every start and stop runs there. A public call from
// another thread hands its whole step over and waits for the result, so the checks, the listener
// and the records' changes happen in one place, one at a time; the records' fields are written
// under the context's lock for the look-ups that read them on other threads. No lock is held
// while a listener starts or stops (the runtime logs through the host).
#include <cstdlib>
#include <cstring>

#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/app_session.h"
#include "core/context/session_records.h"
#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "tunnels/local_listener.h"
#include "tunnels/port_forward.h"
#include "tunnels/service_access.h"
#include "tunnels/tunnels.h"

namespace {

enum {
  kErrNoServiceList = 50,
  kErrEmptyServiceList = 51,
  kErrNoService = 65,
  kErrNoSuchService = 69,
  kErrNotStarted = 70,
  kErrNotStopped = 71,
  kErrNoListener = 72,
};

int pack(int api, int error) { return error == 0 ? 0 : core_generate_error(CORE_ERR_LAYER_CORE, api, 0, error); }

// 0 in the states that have services (3 and 4), else the state's error. Caller holds the lock.
int state_error(core_ctx_t* ctx) {
  if (ctx->core_state == CORE_CTX_STATE_PRIMARY || ctx->core_state == CORE_CTX_STATE_SECONDARY) return 0;
  return ctx->core_state == CORE_CTX_STATE_TIMEDOUT ? CTX_ERR_SESSION_EXPIRED : CTX_ERR_NOT_INITIALIZED;
}

// Starts go to the user session when there is one; stops and the local proxy to the session of
// the state. Caller holds the lock.
core_session_t* start_session(core_ctx_t* ctx) {
  return ctx->secondary_session ? ctx->secondary_session : ctx->primary_session;
}
core_session_t* state_session(core_ctx_t* ctx) {
  if (ctx->core_state == CORE_CTX_STATE_PRIMARY) return ctx->primary_session;
  if (ctx->core_state == CORE_CTX_STATE_SECONDARY) return ctx->secondary_session;
  return nullptr;
}

// The caller's record follows the session's (a temporary record passed as a key).
void mirror(core_service_t* given, const core_service_t* record) {
  if (!given || given == record) return;
  given->flags = static_cast<uint8_t>((given->flags & ~CORE_SERVICE_STARTED) | (record->flags & CORE_SERVICE_STARTED));
  given->local_port = record->local_port;
  given->listener = nullptr;
}

void set_started(core_service_t* record, vunt_coordinate_t* listener, int32_t port, bool started) {
  record->listener = started ? listener : nullptr;
  if (started) record->local_port = port;
  record->flags = static_cast<uint8_t>(started ? (record->flags | CORE_SERVICE_STARTED)
                                              : (record->flags & ~CORE_SERVICE_STARTED));
}

// ---- one service ---------------------------------------------------------------------------------

// Loop thread (or a context without a runtime). Plain error number.
int start_service(core_ctx_t* ctx, core_service_t* given) {
  core_service_t* record = nullptr;
  int local_only = 0;
  uint16_t port = 0;
  {
    core_ctx_lock_t guard(ctx);
    int rc = state_error(ctx);
    if (rc != 0) return rc;
    if (!given) return kErrNoService;
    core_session_t* session = start_session(ctx);
    if (!session) return CTX_ERR_NO_SESSION;
    if (!tunnels_of(session)->services) return kErrNoServiceList;
    const int status = getServiceStatusByName(tunnels_of(session)->services, given->service_name, &record);
    if (status == 0) return kErrNoSuchService;
    if (status == 2) {
      mirror(given, record);
      return 0;
    }
    set_started(record, nullptr, 0, false);
    mirror(given, record);
    switch (record->port_type) {
      case CORE_SERVICE_PORT_FORWARD:
        break;
      case CORE_SERVICE_LOCAL_PROXY:
        if (!tunnels_of(session)->local_proxy.listener) return kErrNotStarted;
        set_started(record, tunnels_of(session)->local_proxy.listener, tunnels_of(session)->local_proxy.port, true);
        mirror(given, record);
        return 0;
      default:
        return 0;  // a REST service is reached through requests, never through a listener
    }
    local_only = (record->flags & CORE_SERVICE_LOCAL_ONLY) ? 1 : 0;
    port = static_cast<uint16_t>(record->local_port);
  }
  auto* accept_ctx = static_cast<portf_listener_ctx_t*>(std::calloc(1, sizeof(portf_listener_ctx_t)));
  if (!accept_ctx) return CTX_ERR_NO_MEMORY;
  accept_ctx->ctx = ctx;
  accept_ctx->service_name = record->service_name;  // the list changes on this thread only
  accept_ctx->mark = 1;
  uint16_t bound = 0;
  vunt_coordinate_t* listener = nullptr;
  const int rc = tunnel_listener_start(ctx, local_only, port, portf_tunnel_accept_cb, accept_ctx, &bound, &listener);
  if (rc != 0) {
    core_log(CORE_LOG_NETWORK, "Listener of service %s did not start - %d", record->service_name, rc);
    return kErrNotStarted;
  }
  core_ctx_lock_t guard(ctx);
  set_started(record, listener, bound, true);
  mirror(given, record);
  return 0;
}

// Any thread. Stops one service of the list (see terminateService).
int stop_service(core_service_t** services, core_service_t* given) {
  core_service_t* record = nullptr;
  if (!given || getServiceStatusByName(services, given->service_name, &record) == 0) return kErrNoSuchService;
  if (!(record->flags & CORE_SERVICE_STARTED)) return 0;
  if (!record->listener) return kErrNoListener;
  if (record->port_type != CORE_SERVICE_PORT_FORWARD && record->port_type != CORE_SERVICE_LOCAL_PROXY) return 0;
  core_ctx_t* owner = tunnel_listener_owner(record->listener);
  // Only a port-forward service owns its listener; a local-proxy service shares the proxy's.
  if (record->port_type == CORE_SERVICE_PORT_FORWARD && tunnel_listener_stop(record->listener) != 0) {
    return kErrNotStopped;
  }
  core_ctx_lock_t guard(owner);
  set_started(record, nullptr, 0, false);
  mirror(given, record);
  return 0;
}

// Sets the start-automatically flag of every started service and stops it. The number stopped.
int stop_started(core_service_t** services) {
  int stopped = 0;
  for (core_service_t** s = services; s && *s; ++s) {
    if (!((*s)->flags & CORE_SERVICE_STARTED)) continue;
    core_ctx_t* owner = tunnel_listener_owner((*s)->listener);
    if (owner) {
      core_ctx_lock_t guard(owner);
      (*s)->flags |= CORE_SERVICE_AUTO_START;
    } else {
      (*s)->flags |= CORE_SERVICE_AUTO_START;
    }
    if (stop_service(services, *s) == 0) ++stopped;
  }
  return stopped;
}

// ---- steps handed to the loop thread ---------------------------------------------------------------

struct service_step_t {
  core_ctx_t* ctx;
  core_service_t* service;
};

int start_step(void* arg) {
  auto* step = static_cast<service_step_t*>(arg);
  return start_service(step->ctx, step->service);
}

// The service list a whole-list call works on (start: the start session's; stop: the state's),
// read under the lock; the list is replaced on the loop thread only, where the steps run. The
// state's error, 50 without list, 51 for an empty one (when `entries` asks for one).
int list_for(core_ctx_t* ctx, bool start, bool entries, core_service_t*** out) {
  core_ctx_lock_t guard(ctx);
  const int rc = state_error(ctx);
  if (rc != 0) return rc;
  core_session_t* session = start ? start_session(ctx) : state_session(ctx);
  if (!session || !tunnels_of(session)->services) return kErrNoServiceList;
  if (entries && !tunnels_of(session)->services[0]) return kErrEmptyServiceList;
  *out = tunnels_of(session)->services;
  return 0;
}

int start_all_step(void* arg) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  core_service_t** services = nullptr;
  const int rc = list_for(ctx, true, true, &services);
  if (rc != 0) return rc;
  bool any = false;
  for (core_service_t** s = services; *s; ++s) any = start_service(ctx, *s) == 0 || any;
  return any ? 0 : kErrNotStarted;
}

int stop_step(void* arg) {
  auto* step = static_cast<service_step_t*>(arg);
  {
    core_ctx_lock_t guard(step->ctx);
    const int rc = state_error(step->ctx);
    if (rc != 0) return rc;
    if (!step->service) return kErrNoService;
  }
  core_service_t** services = nullptr;
  const int rc = list_for(step->ctx, false, false, &services);
  return rc != 0 ? rc : stop_service(services, step->service);
}

int stop_all_step(void* arg) {
  core_service_t** services = nullptr;
  const int rc = list_for(static_cast<core_ctx_t*>(arg), false, true, &services);
  if (rc != 0) return rc;
  return stop_started(services) > 0 ? 0 : kErrNotStopped;
}

int terminate_all_step(void* arg) {
  core_service_t** services = static_cast<core_service_t**>(arg);
  return stop_started(services) > 0 ? 0 : kErrNotStopped;
}

int start_kesp_step(void* arg) {
  core_ctx_t* ctx = static_cast<core_ctx_t*>(arg);
  int local_only = 0;
  uint16_t port = 0;
  {
    core_ctx_lock_t guard(ctx);
    core_session_t* session = state_session(ctx);
    if (!session) return CTX_ERR_NO_SESSION;
    if (tunnels_of(session)->local_proxy.listener) return 0;  // already listening for this session
  }
  if (shouldStartVuntProxy(ctx) == 0) return 0;
  {
    core_ctx_lock_t guard(ctx);
    core_session_t* session = state_session(ctx);
    if (!session) return CTX_ERR_NO_SESSION;
    local_only = (tunnels_of(session)->local_proxy.flags & 0x01) ? 1 : 0;
    port = static_cast<uint16_t>(tunnels_of(session)->local_proxy.port);
  }
  auto* accept_ctx = static_cast<kesp_listener_ctx_t*>(std::calloc(1, sizeof(kesp_listener_ctx_t)));
  if (!accept_ctx) return CTX_ERR_NO_MEMORY;
  accept_ctx->ctx = ctx;
  uint16_t bound = 0;
  vunt_coordinate_t* listener = nullptr;
  const int rc = tunnel_listener_start(ctx, local_only, port, kesp_accept_cb, accept_ctx, &bound, &listener);
  core_ctx_lock_t guard(ctx);
  core_session_t* session = state_session(ctx);
  if (!session) return rc;
  tunnels_of(session)->local_proxy.port = rc == 0 ? bound : 0;
  tunnels_of(session)->local_proxy.listener = rc == 0 ? listener : nullptr;
  for (core_service_t** s = tunnels_of(session)->services; s && *s; ++s) {
    if ((*s)->port_type != CORE_SERVICE_LOCAL_PROXY || !((*s)->flags & CORE_SERVICE_AUTO_START)) continue;
    set_started(*s, listener, bound, rc == 0);
  }
  return rc;
}

}  // namespace

// ---- public functions ----------------------------------------------------------------------------------

namespace {

// The entry line of a call on one named service.
void log_named_call(const char* function, int api, core_ctx_t* ctx, core_service_t* service) {
  core_log(CORE_LOG_REQRESP,
           "%s api(%d) invoked with following parameters - core context - %p, service object - %p {service name - %s}",
           function, api, static_cast<void*>(ctx), static_cast<void*>(service),
           service && service->service_name ? service->service_name : "NULL");
}

void log_context_call(const char* function, int api, core_ctx_t* ctx) {
  core_log(CORE_LOG_REQRESP, "%s api(%d) invoked with following parameters - core context - %p", function, api,
           static_cast<void*>(ctx));
}

// A public call's step on the loop thread, packed with the call's API number.
int on_loop(int api, core_ctx_t* ctx, int (*step)(void*), void* arg, int failure) {
  if (!ctx) return pack(api, CTX_ERR_NO_CONTEXT);
  return pack(api, tunnel_run_on_loop(ctx, step, arg, failure));
}

}  // namespace

int coreServiceAccessStart(core_ctx_t* ctx, core_service_t* service) {
  log_named_call(__func__, CORE_API_SERVICE_ACCESS_START, ctx, service);
  service_step_t step{ctx, service};
  return on_loop(CORE_API_SERVICE_ACCESS_START, ctx, start_step, &step, kErrNotStarted);
}

int coreServiceAccessStartAll(core_ctx_t* ctx) {
  log_context_call(__func__, CORE_API_SERVICE_ACCESS_START_ALL, ctx);
  return on_loop(CORE_API_SERVICE_ACCESS_START_ALL, ctx, start_all_step, ctx, kErrNotStarted);
}

int coreServiceAccessStop(core_ctx_t* ctx, core_service_t* service) {
  log_named_call(__func__, CORE_API_SERVICE_ACCESS_STOP, ctx, service);
  service_step_t step{ctx, service};
  return on_loop(CORE_API_SERVICE_ACCESS_STOP, ctx, stop_step, &step, kErrNotStopped);
}

int coreServiceAccessStopAll(core_ctx_t* ctx) {
  log_context_call(__func__, CORE_API_SERVICE_ACCESS_STOP_ALL, ctx);
  return on_loop(CORE_API_SERVICE_ACCESS_STOP_ALL, ctx, stop_all_step, ctx, kErrNotStopped);
}

// ---- what the session code calls -------------------------------------------------------------------------

int start_all_auto_services(core_ctx_t* ctx) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  core_service_t** services = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    if (state_error(ctx) != 0) return CTX_ERR_NOT_INITIALIZED;
    core_session_t* session = ctx->core_state == CORE_CTX_STATE_PRIMARY ? ctx->primary_session : ctx->secondary_session;
    if (!session || !tunnels_of(session)->services) return 0;
    services = tunnels_of(session)->services;
  }
  // The session code runs this on the loop thread, where the list cannot change underneath.
  for (core_service_t** s = services; *s; ++s) {
    bool automatic = false;
    {
      core_ctx_lock_t guard(ctx);
      automatic = ((*s)->flags & CORE_SERVICE_AUTO_START) != 0;
    }
    if (automatic) coreServiceAccessStart(ctx, *s);  // a service that does not start leaves the others alone
  }
  return 0;
}

int terminateService(core_service_t** services, core_service_t* service) { return stop_service(services, service); }

int terminateAllServices(core_service_t** services) {
  if (!services) return 0;
  if (!services[0]) return kErrNotStopped;
  // The listeners' loop thread does the work; the first running listener tells whose it is.
  core_ctx_t* owner = nullptr;
  for (core_service_t** s = services; *s && !owner; ++s) {
    if ((*s)->flags & CORE_SERVICE_STARTED) owner = tunnel_listener_owner((*s)->listener);
  }
  if (!owner) return terminate_all_step(services);
  return tunnel_run_on_loop(owner, terminate_all_step, services, kErrNotStopped);
}

int start_kesp_service(core_ctx_t* ctx) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  return tunnel_run_on_loop(ctx, start_kesp_step, ctx, kErrNotStarted);
}

int stop_kesp_service(core_session_t* session) {
  if (!session) return CTX_ERR_NO_SESSION;
  vunt_coordinate_t* listener = tunnels_of(session)->local_proxy.listener;
  if (!listener) return 0;
  core_ctx_t* owner = tunnel_listener_owner(listener);
  tunnel_listener_stop(listener);
  if (owner) {
    core_ctx_lock_t guard(owner);
    tunnels_of(session)->local_proxy.listener = nullptr;
  } else {
    tunnels_of(session)->local_proxy.listener = nullptr;
  }
  return 0;
}
