// Look-ups of the current session's tunnelled services: by name, by target, all of them, and the
// started ones. They read the session's list under the context's lock and hand out its records.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/session_records.h"
#include "tunnels/host_names.h"
#include "tunnels/service_access.h"
#include "tunnels/tunnels.h"

namespace {

// Each look-up runs the same path: the context's state picks a session, the arguments and the
// session's service list are checked, and the list is scanned up to its NULL end. The whole scan
// runs under one hold of the context's lock, so the list is read as one consistent state. Results
// are pointers to the session's own records, either a single one or a newly allocated array of
// them. The three look-ups that take an API number pack their errors with it; the others return
// plain numbers or a bool.
enum {
  kErrNoServiceList = 50,
  kErrEmptyServiceList = 51,
  // The same number means a missing service in the start and stop calls; the API number packed
  // beside it tells the two apart.
  kErrNoOutput = 65,
  kErrNoHost = 66,
  kErrBadPort = 67,
  kErrNoName = 68,
  kErrNoSuchService = 69,
  kErrNoAppIdentity = 128,
};

// Zero bypasses the packing, so success stays a plain 0 whatever the API number.
int pack(int api, int error) { return error == 0 ? 0 : core_generate_error(CORE_ERR_LAYER_CORE, api, 0, error); }

// The session the look-ups read in the context's state, or the state's error (31 timed out, 49
// any state but 3 and 4). Caller holds the lock.
int session_for_lookup(core_ctx_t* ctx, core_session_t** session) {
  // A result of 0 says only that the state has a session slot; the slot itself may be NULL, so
  // callers test the session before they read its list. On an error *session is left as it was.
  switch (ctx->core_state) {
    case CORE_CTX_STATE_PRIMARY:
      *session = ctx->primary_session;
      return 0;
    case CORE_CTX_STATE_SECONDARY:
      *session = ctx->secondary_session;
      return 0;
    case CORE_CTX_STATE_TIMEDOUT:
      return CTX_ERR_SESSION_EXPIRED;
    default:
      return CTX_ERR_NOT_INITIALIZED;
  }
}

// A new NULL-terminated array of the records; NULL without memory.
core_service_t** to_array(const std::vector<core_service_t*>& records) {
  // The extra zeroed slot is the terminator: three records take four slots and array[3] stays
  // NULL. Only the pointers are copied, so freeing the array leaves the records alone.
  auto** array = static_cast<core_service_t**>(std::calloc(records.size() + 1, sizeof(core_service_t*)));
  if (!array) return nullptr;
  for (size_t i = 0; i < records.size(); ++i) array[i] = records[i];
  return array;
}

// Compares addresses, not names: a caller's copy of a record does not count as being in the list.
// The service pointer is never dereferenced, and a NULL list gives false.
bool in_list(core_service_t** list, const core_service_t* service) {
  for (core_service_t** s = list; s && *s; ++s) {
    if (*s == service) return true;
  }
  return false;
}

}  // namespace

int coreGetServiceByServiceName(core_ctx_t* ctx, const char* name, core_service_t** out) {
  core_log(CORE_LOG_REQRESP,
           "coreGetServiceByServiceName api(%d) invoked with following parameters - core context - %p, service name - "
           "%s, out service pointer - %p",
           CORE_API_GET_SERVICE_BY_NAME, static_cast<void*>(ctx), name ? name : "NULL", static_cast<void*>(out));
  // Cleared before the first check, so a failed call leaves no stale pointer with the caller.
  if (out) *out = nullptr;
  if (!ctx) return pack(CORE_API_GET_SERVICE_BY_NAME, CTX_ERR_NO_CONTEXT);
  core_ctx_lock_t guard(ctx);
  core_session_t* session = nullptr;
  // The first failure wins, and each later test runs only while rc is 0. The order also protects
  // the reads: the session is tested before its list, and the list before its first entry. With an
  // empty name and no session the result is 68, not 50.
  int rc = session_for_lookup(ctx, &session);
  if (rc == 0 && !out) rc = kErrNoOutput;
  if (rc == 0 && (!name || !*name)) rc = kErrNoName;
  if (rc == 0 && (!session || !tunnels_of(session)->services)) rc = kErrNoServiceList;
  if (rc == 0 && !tunnels_of(session)->services[0]) rc = kErrEmptyServiceList;
  // Status 0 alone means not found; the other values tell started from stopped, and both count as
  // a hit here. The call itself writes the record to *out.
  if (rc == 0 && getServiceStatusByName(tunnels_of(session)->services, name, out) == 0) rc = kErrNoSuchService;
  return pack(CORE_API_GET_SERVICE_BY_NAME, rc);
}

int coreGetServiceByTargetCoordinate(core_ctx_t* ctx, const char* host, int port, core_service_t*** out) {
  core_log(CORE_LOG_REQRESP,
           "coreGetServiceByTargetCoordinate api(%d) invoked with following parameters - core context - %p, service "
           "IP:Port - %s:%d, out service pointer - %p",
           CORE_API_GET_SERVICE_BY_TARGET, static_cast<void*>(ctx), host ? host : "NULL", port,
           static_cast<void*>(out));
  if (out) *out = nullptr;
  if (!ctx) return pack(CORE_API_GET_SERVICE_BY_TARGET, CTX_ERR_NO_CONTEXT);
  core_ctx_lock_t guard(ctx);
  core_session_t* session = nullptr;
  int rc = session_for_lookup(ctx, &session);
  if (rc == 0 && !out) rc = kErrNoOutput;
  if (rc == 0 && (!host || !*host)) rc = kErrNoHost;
  if (rc == 0 && (port < 1 || port > 65535)) rc = kErrBadPort;
  if (rc != 0) return pack(CORE_API_GET_SERVICE_BY_TARGET, rc);
  std::vector<core_service_t*> found;
  // A missing session or list skips the loop and so ends as 69, the same as a list without a
  // match.
  for (core_service_t** s = session ? tunnels_of(session)->services : nullptr; s && *s; ++s) {
    if (tunnel_same_host((*s)->target_host, host) && (*s)->target_port == port) {
      found.push_back(*s);
    }
  }
  if (found.empty()) return pack(CORE_API_GET_SERVICE_BY_TARGET, kErrNoSuchService);
  *out = to_array(found);
  return pack(CORE_API_GET_SERVICE_BY_TARGET, *out ? 0 : CTX_ERR_NO_MEMORY);
}

int coreGetAllServices(core_ctx_t* ctx, core_service_t*** out) {
  core_log(CORE_LOG_REQRESP,
           "coreGetAllServices api(%d) invoked with following parameters - core context - %p, out service pointer - %p",
           CORE_API_GET_ALL_SERVICES, static_cast<void*>(ctx), static_cast<void*>(out));
  if (out) *out = nullptr;
  if (!ctx) return pack(CORE_API_GET_ALL_SERVICES, CTX_ERR_NO_CONTEXT);
  core_ctx_lock_t guard(ctx);
  core_session_t* session = nullptr;
  int rc = session_for_lookup(ctx, &session);
  if (rc == 0 && !out) rc = kErrNoOutput;
  // Tested before the list, so a context with neither an identity nor services reports 128.
  if (rc == 0 && (!ctx->app_uuid || !*ctx->app_uuid)) rc = kErrNoAppIdentity;
  if (rc == 0 && (!session || !tunnels_of(session)->services || !tunnels_of(session)->services[0])) rc = kErrNoServiceList;
  if (rc != 0) return pack(CORE_API_GET_ALL_SERVICES, rc);
  std::vector<core_service_t*> all;
  for (core_service_t** s = tunnels_of(session)->services; *s; ++s) all.push_back(*s);
  *out = to_array(all);
  return pack(CORE_API_GET_ALL_SERVICES, *out ? 0 : CTX_ERR_NO_MEMORY);
}

// Errors are plain numbers, and a timed-out session is reported as 50 like any other state without
// services. Having nothing started is a success with *out NULL and a count of 0, so callers must
// handle a NULL array after a 0 result.
int coreGetAllStartedServices(core_ctx_t* ctx, core_service_t*** out, int* count) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  if (out) *out = nullptr;
  if (count) *count = 0;
  core_ctx_lock_t guard(ctx);
  core_session_t* session = nullptr;
  if (session_for_lookup(ctx, &session) != 0 || !session || !tunnels_of(session)->services) return kErrNoServiceList;
  if (!tunnels_of(session)->services[0]) return kErrEmptyServiceList;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  std::vector<core_service_t*> started;
  for (core_service_t** s = tunnels_of(session)->services; *s; ++s) {
    // The flag is read under the lock, so the array is a snapshot: a service in it may be stopped
    // once the lock is released.
    if ((*s)->flags & CORE_SERVICE_STARTED) started.push_back(*s);
  }
  if (started.empty()) return 0;
  *out = to_array(started);
  if (!*out) return CTX_ERR_NO_MEMORY;
  // Set only once the array exists; after a failed allocation the count stays 0.
  if (count) *count = static_cast<int>(started.size());
  return 0;
}

bool core_service_is_current(core_ctx_t* ctx, const core_service_t* service) {
  if (!ctx || !service) return false;
  core_ctx_lock_t guard(ctx);
  // Both sessions are searched whatever the state, so an application session's record still counts
  // as current while a user session is active.
  return (ctx->primary_session && in_list(tunnels_of(ctx->primary_session)->services, service)) ||
         (ctx->secondary_session && in_list(tunnels_of(ctx->secondary_session)->services, service));
}

int core_get_service_by_target_coordinate_and_port_type(core_ctx_t* ctx, const char* host, int port, int port_type,
                                                        core_service_t** out) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  core_ctx_lock_t guard(ctx);
  core_session_t* session = nullptr;
  if (session_for_lookup(ctx, &session) != 0 || !session || !tunnels_of(session)->services) return kErrNoServiceList;
  if (!tunnels_of(session)->services[0]) return kErrEmptyServiceList;
  if (!host || !*host) return kErrNoHost;
  if (port < 1 || port > 65535) return kErrBadPort;
  // Checked after the list, host and port, and *out is cleared only below; after any earlier error
  // it keeps the caller's old value, so the result must be tested first.
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  *out = nullptr;
  for (core_service_t** s = tunnels_of(session)->services; *s; ++s) {
    // The two integer comparisons come first, so host names are compared only for entries whose
    // port and type already match. The earliest match in list order wins.
    if ((*s)->target_port == port && (*s)->port_type == port_type && tunnel_same_host((*s)->target_host, host)) {
      *out = *s;
      return 0;
    }
  }
  return kErrNoSuchService;
}
