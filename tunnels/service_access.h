// The core's public functions for the tunnelled services of the current session: the look-ups
// (the application session in state PRIMARY (3), the user session in state SECONDARY (4)) and
// starting and stopping them.
//
// Results are packed core error words (layer 1, the function's API number, operation 0; 0 for
// success). Errors: 48 no context; 31 the session timed out; 49 any other state but 3 and 4;
// 65 no output; then the function's own below.
//
// The records handed out are the session's own and stay the session's: a caller frees only the
// arrays. They go when the session's list is replaced (a new configuration from the gateway, a
// session switch, the end of the context), which happens on the runtime's thread; a caller on
// another thread reads them under the context's lock and only while core_service_is_current
// says the session still holds them.
#pragma once

#include "tunnels/tunnel_records.h"

typedef struct core_ctx_t core_ctx_t;

// The first service named exactly `name` (case-sensitive); *out = the record. 68 no or empty
// name; 50 no session or no list; 51 empty list; 69 none of that name (*out NULL).
int coreGetServiceByServiceName(core_ctx_t* ctx, const char* name, core_service_t** out);

// A new NULL-terminated array of the services whose target host equals `host` exactly and whose
// target port is `port`. 66 no or empty host; 67 port outside 1 to 65535; 69 none (*out NULL);
// 26.
int coreGetServiceByTargetCoordinate(core_ctx_t* ctx, const char* host, int port, core_service_t*** out);

// A new NULL-terminated array of all the session's services in list order. 128 the context has
// no application identity yet; 50 no session, no list or an empty list; 26.
int coreGetAllServices(core_ctx_t* ctx, core_service_t*** out);

// Whether the record is one that a session of the context holds now. The caller holds the
// context's lock.
bool core_service_is_current(core_ctx_t* ctx, const core_service_t* service);

// The first service whose target host is `host` (names compared ignoring case and a trailing
// dot) and whose target port and port type match. Plain error number: 48 no context; 50 another
// state, no session or no list; 51 empty list; 66 no or empty host; 67 port outside 1 to 65535;
// 27 no output; 69 none matches. *out is the session's record (read it under the lock).
int core_get_service_by_target_coordinate_and_port_type(core_ctx_t* ctx, const char* host, int port, int port_type,
                                                        core_service_t** out);

// ---- starting and stopping ------------------------------------------------------------------------
// The given record is only a key (its name): the session's record of that name is started or
// stopped, and a given record that is another object follows it (started flag, local port).
// Any thread, without the context's lock: the work runs on the loop thread, which owns the
// listeners, and the caller waits for it.

// The user session's service when there is a user session, else the application session's. 65 no
// service, 61 no session, 50 no list, 69 none of that name, 26, 70 the listener did not start or
// (local-proxy service) no local proxy runs. Already started: 0, nothing changes. A port-forward
// service gets a listener of its own on its local port (0: the system chooses; the port bound is
// written back); a local-proxy service takes the local proxy's listener and port; a REST service
// stays as it is.
int coreServiceAccessStart(core_ctx_t* ctx, core_service_t* service);
// Every service in list order: 50, 51, else 0 when one of them started, 70 otherwise.
int coreServiceAccessStartAll(core_ctx_t* ctx);
// 65, 50, then terminateService's results (tunnels/tunnels.h).
int coreServiceAccessStop(core_ctx_t* ctx, core_service_t* service);
// Every started service is marked to start automatically and stopped: 50, 51, 0 when one
// stopped, 71 otherwise.
int coreServiceAccessStopAll(core_ctx_t* ctx);
