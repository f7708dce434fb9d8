// The local listeners of a session's services: one per started port-forward service and one for
// the session's local reverse-access proxy. The runtime's loop thread owns every listener; the
// functions here hand work to it when they are called elsewhere and keep, for each running
// listener, the core context it serves and the context its accept hook receives.
#pragma once

#include <cstdint>

#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;

// What the accept hook of a port-forward listener receives. service_name points at the session's
// record while the service runs; an accepted connection copies what it needs at once.
typedef struct portf_listener_ctx_t {
  core_ctx_t* ctx;
  const char* service_name;
  int32_t mark;  // 1: tunnelled through the gateway (the only kind there is)
} portf_listener_ctx_t;

// What the accept hook of the local-proxy listener receives.
typedef struct kesp_listener_ctx_t {
  core_ctx_t* ctx;
} kesp_listener_ctx_t;

// Loop thread. Starts a listener for the context (vunt_start_coordinate) and takes over
// accept_ctx (malloc'd; freed when the listener stops, or at once when the start fails). 0 or the
// runtime's error; 550 without the context's runtime.
int tunnel_listener_start(core_ctx_t* ctx, int local_only, uint16_t port, vunt_on_accept_fn on_accept,
                          void* accept_ctx, uint16_t* out_port, vunt_coordinate_t** out_listener);

// Any thread. Stops a listener started above (on its loop thread, waiting there when called
// elsewhere) and frees its accept context. 0, 606 without listener, -608 for a listener that is
// not running, or the hand-over's error (the runtime ended: its listeners are gone with it).
int tunnel_listener_stop(vunt_coordinate_t* listener);

// Any thread. The core context a running listener serves; NULL for any other handle.
core_ctx_t* tunnel_listener_owner(vunt_coordinate_t* listener);

// Runs fn(arg) on the context's loop thread and waits for its result (at once there, or when the
// context has no runtime, where nothing else can run its listeners). `failure` when the runtime
// ended before fn ran. Call without the context's lock.
int tunnel_run_on_loop(core_ctx_t* ctx, int (*fn)(void* arg), void* arg, int failure);

// Accept hooks call this first. A listener that binds every address also hears other machines,
// which would reach the user's tunnels through it: connections from outside the loopback
// addresses are refused unless the settings file allows them ("tunnel_allow_remote_peers").
// True when the connection may be served.
bool tunnel_peer_allowed(vunt_channel_t* channel);
