// The local listeners of the session's services and their hand-over to the loop thread.
#include "tunnels/local_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "core/context/core_context.h"

namespace {

struct listener_entry_t {
  core_ctx_t* ctx;
  void* accept_ctx;
};

// Running listeners, process-wide: a stop that comes from another thread, or with nothing but
// the handle in hand (a session's service list), finds the context through it.
std::mutex gListenersLock;
std::map<vunt_coordinate_t*, listener_entry_t> gListeners;

void release(vunt_coordinate_t* listener, core_ctx_t* owner) {
  void* accept_ctx = nullptr;
  {
    std::lock_guard<std::mutex> guard(gListenersLock);
    auto it = gListeners.find(listener);
    if (it == gListeners.end() || it->second.ctx != owner) return;
    accept_ctx = it->second.accept_ctx;
    gListeners.erase(it);
  }
  std::free(accept_ctx);
}

struct stop_step_t {
  vunt_coordinate_t* listener;
  core_ctx_t* owner;
};

// Loop thread: the listener and its entry go together, before any later start can be handed
// the same handle.
int stop_on_loop(void* arg) {
  stop_step_t* step = static_cast<stop_step_t*>(arg);
  const int rc = vunt_stop_coordinate(step->listener);
  release(step->listener, step->owner);
  return rc;
}

vunt_runtime_t* runtime_of(core_ctx_t* ctx) {
  if (!ctx) return nullptr;
  core_ctx_lock_t guard(ctx);
  return ctx->runtime;
}

bool loopback(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (addr.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

}  // namespace

int tunnel_run_on_loop(core_ctx_t* ctx, int (*fn)(void* arg), void* arg, int failure) {
  vunt_runtime_t* runtime = runtime_of(ctx);
  if (!runtime) return fn(arg);
  int result = 0;
  const int rc = vunt_call_on_loop(runtime, fn, arg, &result);
  return rc == 0 ? result : failure;
}

int tunnel_listener_start(core_ctx_t* ctx, int local_only, uint16_t port, vunt_on_accept_fn on_accept,
                          void* accept_ctx, uint16_t* out_port, vunt_coordinate_t** out_listener) {
  vunt_runtime_t* runtime = runtime_of(ctx);
  vunt_coordinate_t* listener = nullptr;
  uint16_t bound = 0;
  int rc = runtime ? vunt_start_coordinate(runtime, local_only, port, on_accept, accept_ctx, &bound, &listener)
                   : VUNT_ERR_MISSING;
  if (rc == 0) {
    void* stale = nullptr;
    {
      std::lock_guard<std::mutex> guard(gListenersLock);
      try {
        // An entry under the same handle belonged to a listener that a runtime took with it
        // when it ended.
        auto it = gListeners.find(listener);
        if (it != gListeners.end()) stale = it->second.accept_ctx;
        gListeners[listener] = listener_entry_t{ctx, accept_ctx};
      } catch (const std::bad_alloc&) {
        rc = VUNT_ERR_NOMEM;
      }
    }
    std::free(stale);
  }
  if (rc != 0) {
    if (listener) vunt_stop_coordinate(listener);
    std::free(accept_ctx);
    return rc;
  }
  *out_port = bound;
  *out_listener = listener;
  return 0;
}

int tunnel_listener_stop(vunt_coordinate_t* listener) {
  if (!listener) return VUNT_ERR_ARGUMENT;
  core_ctx_t* ctx = tunnel_listener_owner(listener);
  if (!ctx) return -VUNT_ERR_NOT_A_LISTENER;
  stop_step_t step{listener, ctx};
  const int rc = tunnel_run_on_loop(ctx, stop_on_loop, &step, VUNT_ERR_SHUTDOWN_REQUESTED);
  // A listener whose runtime ended went with it: only its accept context is left.
  if (rc == VUNT_ERR_SHUTDOWN_REQUESTED) release(listener, ctx);
  return rc;
}

core_ctx_t* tunnel_listener_owner(vunt_coordinate_t* listener) {
  std::lock_guard<std::mutex> guard(gListenersLock);
  auto it = gListeners.find(listener);
  return it == gListeners.end() ? nullptr : it->second.ctx;
}

bool tunnel_peer_allowed(vunt_channel_t* channel) {
  sockaddr_storage peer{};
  socklen_t len = sizeof(peer);
  const int fd = vunt_get_channel_fd(channel);
  if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && loopback(peer)) return true;
  if (core_setting_bool("tunnel_allow_remote_peers")) return true;
  char text[INET6_ADDRSTRLEN] = "?";
  if (peer.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof(text));
  } else if (peer.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof(text));
  }
  core_log(CORE_LOG_NETWORK, "Connection from %s refused: only local programs may use the tunnels", text);
  return false;
}
