// The core's public look-ups of the tunnelled services of the current session: the application
// session in state PRIMARY (3), the user session in state SECONDARY (4).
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
