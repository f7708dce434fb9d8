// Local listeners ("coordinates"): one port on the loopback or every address, over IPv4 and IPv6
// together where the machine has them. Each accepted connection becomes a channel handed to the
// listener's accept handler.
#include "vunt/vunt_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace {

// Listeners that are running, process-wide. A stop looks the record up here before touching it,
// so that stopping a listener a second time is refused instead of reading freed memory.
std::mutex gListenersLock;
std::unordered_set<const vunt_coordinate_t*> gListeners;

bool listener_register(const vunt_coordinate_t* listener) {
  std::lock_guard<std::mutex> guard(gListenersLock);
  try {
    gListeners.insert(listener);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool listener_unregister(const vunt_coordinate_t* listener) {
  std::lock_guard<std::mutex> guard(gListenersLock);
  // erase returns the number of entries removed, 1 or 0, which makes the check and the removal one
  // step under the lock: of two threads stopping the same listener, one gets true and goes on to
  // free it.
  return gListeners.erase(listener) == 1;
}

constexpr int kListenTries = 5;
constexpr int kBacklog = 128;

// Asks the kernel for the port a socket really has, which differs from the requested one after a
// bind to port 0. Returns 0 when getsockname fails. A family other than AF_INET is read as IPv6,
// the one other family these sockets are created with.
uint16_t bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
}

void free_listener_event(vunt_runtime_t* runtime, struct event*& ev) {
  if (!ev) return;
  // The descriptor is read out first because event_free releases the event that holds it. The
  // event leaves the loop before the socket is closed, so that the loop does not go on watching a
  // closed or reused descriptor.
  int fd = event_get_fd(ev);
  event_del(ev);
  event_free(ev);
  ev = nullptr;
  intern_socket_close_registered(runtime, fd);
}

void intern_on_coordinate_accept(evutil_socket_t fd, short, void* arg) {
  vunt_coordinate_t* listener = static_cast<vunt_coordinate_t*>(arg);
  vunt_runtime_t* runtime = listener->runtime;

  // Takes one connection per call; the event is persistent and level-triggered, so connections
  // still waiting fire it again. On Linux the new socket does not inherit the listener's
  // non-blocking and close-on-exec flags, so they are asked for here.
  int s = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (s < 0) {
    (void)intern_errno_to_error(errno);  // nobody is told of a failed accept
    return;
  }

  int error = 0;
  vunt_channel_t* channel = intern_channel_alloc(runtime, nullptr, s, false, &error);
  if (!channel) {
    listener->on_accept(nullptr, listener->accept_ctx, error);
    intern_socket_close(s);
    return;
  }
  VUNT_LOG("Channel(%s) allocated for accept event", channel->desc);

  struct event* ev = event_new(runtime->event_base, s, EV_PERSIST | EV_READ | EV_WRITE, do_event, channel);
  if (!ev || event_add(ev, nullptr) != 0) {
    error = ev ? VUNT_ERR_EVENT_ADD : VUNT_ERR_EVENT_NEW;
    if (ev) event_free(ev);
    listener->on_accept(nullptr, listener->accept_ctx, error);
    intern_channel_cleanup(&channel);  // closes the socket
    return;
  }
  channel->sock_event = ev;

  // Linked before the handler runs, so that a shut-down it asks for takes effect like on any
  // other channel; a handler that installs nothing still gets its channel closed with 604.
  intern_channel_link(channel);
  {
    vunt_channel_scope scope(channel);
    listener->on_accept(channel, listener->accept_ctx, 0);
    if (channel->removed) return;
    if (!channel->authenticator && !channel->activity_handler) {
      intern_channel_set_error(channel, VUNT_ERR_NO_HANDLERS);
      intern_remove_channel(channel);
      return;
    }
  }
  VUNT_LOG("pvChannelHead Accepted Channel %p :: %s", static_cast<void*>(channel), channel->desc);
}

// One try: both families on one port. 0 and the listener, or the error of the try.
int try_start(vunt_runtime_t* runtime, bool local_only, uint16_t port, vunt_on_accept_fn on_accept, void* accept_ctx,
              uint16_t* out_port, vunt_coordinate_t** out_listener) {
  int fd4 = -1, fd6 = -1;
  uint16_t port6 = port;
  int error = 0;
  if (runtime->ipv4_loopback) {
    // IPv4 binds first and may fall back to a free port; IPv6 then has to take that same port. If
    // 8080 is taken, for instance, and the kernel gives 40123 instead, port6 becomes 40123.
    error = intern_create_listen_socket(local_only ? "127.0.0.1" : "0.0.0.0", port, AF_INET, true, &fd4);
    if (error != 0) return error;
    port6 = bound_port(fd4);
  }
  if (runtime->ipv6_loopback) {
    // A fallback is allowed here when there is no IPv4 socket. With one, a different port would
    // split the two families, so the try fails and the IPv4 socket is closed.
    error = intern_create_listen_socket(local_only ? "::1" : "::", port6, AF_INET6, fd4 < 0, &fd6);
    if (error != 0) {
      intern_socket_close(fd4);
      return error;
    }
  }
  int any_fd = fd4 >= 0 ? fd4 : fd6;
  uint16_t actual = bound_port(any_fd);

  if ((fd4 >= 0 && listen(fd4, kBacklog) != 0) || (fd6 >= 0 && listen(fd6, kBacklog) != 0)) {
    // The || stops at the first failing listen, so errno still belongs to that call. It is read
    // before the closes, which could overwrite it.
    error = intern_errno_to_error(errno);
    intern_socket_close(fd4);
    intern_socket_close(fd6);
    return error;
  }

  vunt_coordinate_t* listener = static_cast<vunt_coordinate_t*>(std::calloc(1, sizeof(vunt_coordinate_t)));
  if (!listener) {
    intern_socket_close(fd4);
    intern_socket_close(fd6);
    return VUNT_ERR_NOMEM;
  }
  // calloc left both event pointers null, and an event is stored once it has been added. After an
  // error the clean-up below therefore finds in the record just the events that need event_del.
  for (int family = 0; family < 2 && error == 0; ++family) {
    int fd = family == 0 ? fd4 : fd6;
    if (fd < 0) continue;
    struct event* ev = event_new(runtime->event_base, fd, EV_READ | EV_PERSIST, intern_on_coordinate_accept, listener);
    if (!ev) {
      error = VUNT_ERR_EVENT_NEW;
    } else if (event_add(ev, nullptr) != 0) {
      event_free(ev);
      error = VUNT_ERR_EVENT_ADD;
    } else {
      (family == 0 ? listener->ipv4_event : listener->ipv6_event) = ev;
    }
  }
  if (error != 0) {
    for (struct event* ev : {listener->ipv4_event, listener->ipv6_event}) {
      if (ev) {
        event_del(ev);
        event_free(ev);
      }
    }
    intern_socket_close_registered(runtime, fd4);
    intern_socket_close_registered(runtime, fd6);
    std::free(listener);
    return error;
  }

  if (!listener_register(listener)) {
    free_listener_event(runtime, listener->ipv4_event);
    free_listener_event(runtime, listener->ipv6_event);
    std::free(listener);
    return VUNT_ERR_NOMEM;
  }
  VUNT_LOG("Proxy Started on %d", static_cast<int>(actual));
  *out_port = actual;
  listener->on_accept = on_accept;
  listener->accept_ctx = accept_ctx;
  listener->runtime = runtime;
  // The append needs no walk: coordinates_tail points at the link that ends the list, which is the
  // list head when the list is empty and the last record's next otherwise.
  listener->next = nullptr;
  *runtime->coordinates_tail = listener;
  runtime->coordinates_tail = &listener->next;
  *out_listener = listener;
  return 0;
}

}  // namespace

// Creates a bound socket that is not listening yet; try_start calls listen once both families have
// their port. On success the caller owns *out_socket; on failure it is -1 and no socket stays
// open.
int intern_create_listen_socket(const char* address, uint16_t port, int family, bool allow_fallback, int* out_socket) {
  *out_socket = -1;
  if (family != AF_INET && family != AF_INET6) return VUNT_ERR_LISTEN_SOCKET;
  int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return VUNT_ERR_LISTEN_SOCKET;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));

  sockaddr_storage addr{};
  socklen_t len = 0;
  bool parsed;
  if (family == AF_INET) {
    sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    parsed = inet_pton(AF_INET, address, &a->sin_addr) == 1;
    len = sizeof(sockaddr_in);
  } else {
    // Linux makes an IPv6 listener dual-stack by default, which takes the IPv4 port as well and
    // keeps the IPv4 listener of the same port from binding: keep the IPv6 socket to IPv6.
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
    sockaddr_in6* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(port);
    parsed = inet_pton(AF_INET6, address, &a->sin6_addr) == 1;
    len = sizeof(sockaddr_in6);
  }
  if (!parsed) {
    intern_socket_close(fd);
    return VUNT_ERR_LISTEN_SOCKET;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    bool bound = false;
    if (allow_fallback) {
      if (family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&addr)->sin_port = 0;
      } else {
        reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = 0;
      }
      // Port 0 makes the kernel choose a free port, so the caller has to read the real one with
      // bound_port.
      bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    }
    if (!bound) {
      intern_socket_close(fd);
      return VUNT_ERR_LISTEN_SOCKET;
    }
  }
  *out_socket = fd;
  return 0;
}

int vunt_start_coordinate(vunt_runtime_t* runtime, int local_only, uint16_t port, vunt_on_accept_fn on_accept,
                          void* accept_ctx, uint16_t* out_port, vunt_coordinate_t** out_listener) {
  if (!runtime || !on_accept || !out_port || !out_listener) return VUNT_ERR_ARGUMENT;
  if (!runtime->ipv4_loopback && !runtime->ipv6_loopback) {
    VUNT_LOG("No address family IPv4/IPv6 is supported");
    return VUNT_ERR_NO_LOOPBACK;
  }
  int error = 0;
  // A new try helps when the kernel picks the port: the one IPv4 got may be in use on IPv6, and
  // the next try may get a different one. The loop goes on after any error, up to five tries, and
  // the last error is returned.
  for (int attempt = 0; attempt < kListenTries; ++attempt) {
    uint16_t got = 0;
    error = try_start(runtime, local_only == 1, port, on_accept, accept_ctx, &got, out_listener);
    if (error == 0) {
      *out_port = got;
      return 0;
    }
  }
  return error;
}

int intern_stop_coordinate(vunt_coordinate_t* listener) {
  if (!listener) return VUNT_ERR_ARGUMENT;
  if (!listener_unregister(listener)) return -VUNT_ERR_NOT_A_LISTENER;
  vunt_runtime_t* runtime = listener->runtime;
  // link is the address of the pointer that leads to the record, either the list head or the
  // previous record's next, so unlinking needs no special case for the first record.
  vunt_coordinate_t** link = &runtime->coordinates;
  while (*link && *link != listener) link = &(*link)->next;
  if (!*link) return -VUNT_ERR_NOT_A_LISTENER;

  free_listener_event(runtime, listener->ipv4_event);
  free_listener_event(runtime, listener->ipv6_event);
  listener->runtime = nullptr;
  listener->accept_ctx = nullptr;
  *link = listener->next;
  // When the last record goes, the tail points into memory that is about to be freed, so it moves
  // back to the link that now ends the list. With A and B listed, stopping B makes it point at A's
  // next again.
  if (runtime->coordinates_tail == &listener->next) runtime->coordinates_tail = link;
  std::free(listener);
  return 0;
}

int vunt_stop_coordinate(vunt_coordinate_t* listener) { return intern_stop_coordinate(listener); }
