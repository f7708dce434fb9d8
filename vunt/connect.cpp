// Opening a channel to a server: the connect request, the connect attempt on one address, the
// check of the finished connection, the retry budget and the hand-over of the new channel to its
// owner's completion, authenticator and activity handler.
#include "vunt/vunt_internal.h"

#include <event2/buffer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

char* copy_text(const char* text) { return text ? strdup(text) : nullptr; }

// Nulling the pointer after the free matters because the request lives on:
// intern_free_connect_request frees the same field later.
void drop_ip_text(vunt_connect_request_t* request) {
  std::free(request->ip_text);
  request->ip_text = nullptr;
}

// The first try's failure reports to the owner once the request has no budget left, or retries.
void after_failed_try(vunt_connect_request_t* request, int remembered_retry_dns, int error, bool below_one) {
  // remembered_retry_dns dates from before a possible restart of the series, while
  // ConnectRetryAttempt is read after it. Example: a cached address fails with retryDNS 0 and 0
  // attempts left; the restart has just set 3 attempts, so the request goes on. With a freshly
  // resolved address the count is still 0 and the owner gets the error. Both branches give the
  // request away, so the caller must not touch it afterwards.
  bool out_of_tries = below_one ? request->ConnectRetryAttempt < 1 : request->ConnectRetryAttempt <= 0;
  if (remembered_retry_dns == 0 && out_of_tries) {
    intern_connect_fail(request, error);
  } else {
    intern_connect_to_server(request);
  }
}

// An address that came from the DNS cache failed: the host is resolved afresh with a new series.
void restart_series_after_cached_address(vunt_connect_request_t* request) {
  // A stale cache entry says nothing about the host itself, so its failure must not use up the
  // budget. intern_connect_to_server clears from_dns_cache before the next try.
  if (request->from_dns_cache == 1) {
    request->retryDNS = 1;
    request->ConnectRetryAttempt = 3;
    request->connect_timeout_step = 1;
  }
}

// Hands a connected channel to its owner and arms it (the request is freed here).
void hand_over(vunt_runtime_t* runtime, vunt_channel_t* channel, vunt_connect_request_t* request) {
  vunt_on_connect_fn on_connect = request->on_connect;
  void* user_data = request->user_data;

  vunt_channel_scope scope(channel);
  // Error 0 and a non-null channel mean success; only a negative return refuses the channel. The
  // owner may remove the channel inside the call, so removed is tested after this callback, the
  // authenticator and the activity handler before the channel is used again.
  int rc = on_connect(channel, user_data, 0);
  intern_free_connect_request(request);
  if (channel->removed) return;
  if (rc < 0) {
    VUNT_LOG("Connect Complete handler error %d", rc);
    intern_channel_shutdown(channel, 1);
    return;
  }

  bool run_handler = true;
  if (channel->authenticator) {
    VUNT_LOG("(%s) Channel authentication start...", channel->desc);
    // The authenticator answers 1 for done and 0 for still in progress; any other value is a
    // failure. With 0 the activity handler is not run yet, but the channel is still armed below so
    // that the peer's data can carry the exchange on.
    int auth = channel->authenticator(channel, channel->authenticator_ctx);
    if (channel->removed) return;
    if (auth == 1) {
      channel->flags |= VUNT_CHAN_AUTHENTICATED;
      VUNT_LOG("(%s) Channel authentication successful", channel->desc);
    } else if (auth == 0) {
      run_handler = false;  // goes on as data arrives
    } else {
      VUNT_LOG("(%s) Authentication failed, shutting down channel", channel->desc);
      intern_channel_set_error(channel, VUNT_ERR_AUTH_FAILED);
      intern_channel_shutdown(channel, 1);
      return;
    }
  } else if (!channel->activity_handler) {
    // With neither callback set, nothing could ever consume the channel's data, so it is closed
    // instead of armed.
    VUNT_LOG("(%s) Neither handler not auther set, shutting down channel", channel->desc);
    intern_channel_set_error(channel, VUNT_ERR_NO_HANDLERS);
    intern_channel_shutdown(channel, 1);
    return;
  }

  if (run_handler) {
    if (channel->activity_handler) {
      int handled = channel->activity_handler(channel, channel->activity_ctx);
      if (channel->removed) return;
      if (handled < 0) {
        intern_channel_set_error(channel, VUNT_ERR_HANDLER_FAILED);
        intern_channel_shutdown(channel, 1);
        return;
      }
    } else if (channel->flags & VUNT_CHAN_AUTHENTICATED) {
      // The handler is looked for only now, after authentication, so an authenticator may still
      // install one during its call.
      VUNT_LOG("(%s) Authenticated channel, but no handler. Shutting down channel", channel->desc);
      intern_channel_set_error(channel, VUNT_ERR_NO_ACTIVITY_HANDLER);
      intern_channel_shutdown(channel, 1);
      return;
    }
  }

  // Arming. The write pump (not the bare flush) also moves out what an inner TLS session the
  // owner started has produced, so its first flight leaves now. A channel whose owner already
  // asked for a graceful shut-down keeps the socket event that the shut-down armed.
  int before = channel->error;
  intern_do_on_writable(channel);
  // Only an error raised by this write ends the channel here. One that was set earlier, such as a
  // requested shut-down, is left to the last check of this function.
  if (channel->error != before && channel->error != 0) {
    intern_channel_shutdown(channel, 1);
    return;
  }
  if (!channel->draining && intern_channel_arm(channel, intern_channel_interest(channel, true), do_event) != 0) {
    intern_channel_set_error(channel, VUNT_ERR_EVENT_ADD);
  }
  // Descriptor -1 ties these two events to no socket, and event_new only creates them without
  // starting them. They must exist before the idle timeout is set on the channel.
  channel->rw_timeout_event = event_new(runtime->event_base, -1, EV_PERSIST, do_event, channel);
  channel->pool_ttl_event = event_new(runtime->event_base, -1, EV_PERSIST, ttl_event, channel);
  if (!channel->rw_timeout_event || !channel->pool_ttl_event) intern_channel_set_error(channel, VUNT_ERR_EVENT_NEW);
  vunt_set_idle_timeout(1, channel);
  // This collects the errors recorded while arming. A draining channel whose only error is the
  // requested shut-down is spared, since closing it now would cut off the data it is still
  // sending.
  if (channel->error != 0 && !(channel->draining && channel->error == VUNT_ERR_SHUTDOWN_REQUESTED)) {
    intern_channel_shutdown(channel, 1);
  }
}

// Runs once per attempt, because the event is not persistent: either the socket became writable or
// the timeout passed. The info leaves pending_connects before it is freed, so the teardown cannot
// release it a second time; erasing an entry whose insertion failed does nothing. From here on
// this function owns the event, the descriptor and the request, and passes each on or releases it.
void do_connect(evutil_socket_t fd, short what, void* arg) {
  upstream_connect_info* info = static_cast<upstream_connect_info*>(arg);
  vunt_runtime_t* runtime = info->runtime;
  struct event* ev = info->event;
  vunt_connect_request_t* request = info->request;
  runtime->pending_connects->erase(info);
  event_del(ev);
  std::free(info);
  int remembered_retry_dns = request->retryDNS;
  VUNT_NOTIFY("Connect callback invoked for %s", request->host);

  if (!(what & EV_WRITE)) {
    VUNT_NOTIFY("Connection timed out");
    // The cache drops the host only if it still holds this very address. This has to come before
    // after_failed_try, which may free the request together with its host and ip_text.
    remove_hostname_from_dns_cache(runtime, request->host, request->ip_text);
    restart_series_after_cached_address(request);
    event_free(ev);
    intern_socket_close_registered(runtime, fd);
    after_failed_try(request, remembered_retry_dns, VUNT_ERR_CONNECT_TIMEOUT, true);
    return;
  }

  int error = 0;
  int pending = 0;
  socklen_t len = sizeof(pending);
  // A non-blocking connect makes the socket writable on failure as well as on success; SO_ERROR
  // tells which, and 0 means connected.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
    int e = errno;
    VUNT_LOG("getsockopt() failed with error(%d : %s)", e, strerror(e));
    error = intern_errno_to_error(e);
  } else if (pending != 0) {
    VUNT_LOG("getsockopt() succeeded, and returned error(%d : %s)", pending, strerror(pending));
    error = intern_errno_to_error(pending);
  } else {
    // On success the channel takes over the event and the descriptor. On failure both still belong
    // to this function, which releases them below and treats the lack of a channel as a failed
    // try.
    vunt_channel_t* channel = intern_channel_alloc(runtime, ev, fd, true, &error);
    if (channel) {
      channel->peer_host = copy_text(request->host);  // the name its TLS peer must prove
      // Only an address that really connected is cached here. A null ip_text, left when the text
      // could not be copied, stores nothing.
      add_hostname_in_dns_cache(runtime, request->host, request->ip_text, request->resolved_family == AF_INET6);
      intern_channel_link(channel);
      VUNT_LOG("pvChannelHead Connected Channel %p :: %s", static_cast<void*>(channel), channel->desc);
      hand_over(runtime, channel, request);
      return;
    }
  }

  VUNT_LOG("Error %d occured while connecting, removing hostname::resolvedIP (%s :: %s) entry from dns cache", error,
           request->host, request->ip_text ? request->ip_text : "No resolved IP");
  remove_hostname_from_dns_cache(runtime, request->host, request->ip_text);
  restart_series_after_cached_address(request);
  event_free(ev);
  intern_socket_close_registered(runtime, fd);
  if (remembered_retry_dns == 0 && request->ConnectRetryAttempt <= 0) {
    VUNT_LOG("Error occured while connecting...");
  } else {
    VUNT_LOG("Error %d occured while connecting, re-attempting connection", error);
  }
  after_failed_try(request, remembered_retry_dns, error, false);
}

// The attempt on one address from its socket step on.
void connect_attempt(vunt_connect_request_t* request, const struct sockaddr* addr, socklen_t addr_len,
                     const char* ip_text, const char* caller) {
  vunt_runtime_t* runtime = request->runtime;
  int fd = socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  int rc = -1;
  int e = errno;
  if (fd >= 0) {
    VUNT_NOTIFY("Invoking connect call ...");
    // The socket is non-blocking, so EINPROGRESS is the usual result. An immediate success takes
    // the same path: the socket is already writable and do_connect runs on the loop's next pass.
    rc = connect(fd, addr, addr_len);
    e = errno;
  }
  if (fd < 0 || (rc != 0 && e != EINPROGRESS && e != EAGAIN)) {
    VUNT_LOG("Error (%d :: %s) occurred while trying to connect", e, strerror(e));
    remove_hostname_from_dns_cache(runtime, request->host, ip_text);
    // The network says there is no way there: trying the same address again is pointless.
    if (e == EHOSTUNREACH || e == ENETUNREACH) request->ConnectRetryAttempt = 0;
    intern_socket_close(fd);
    // A cached address gets a new series even if the count was just zeroed. Otherwise a count of 0
    // with retryDNS 1 goes to intern_connect_to_server, which turns it into a last series of 3
    // after a fresh lookup, and with retryDNS 0 it is the final failure. No branch leaves the
    // request usable here.
    if (request->from_dns_cache == 1) {
      request->retryDNS = 1;
      request->ConnectRetryAttempt = 3;
      request->connect_timeout_step = 1;
      intern_connect_to_server(request);
    } else if (request->retryDNS == 0 && request->ConnectRetryAttempt < 1) {
      intern_connect_fail(request, intern_errno_to_error(e));
    } else {
      intern_connect_to_server(request);
    }
    return;
  }
  if (rc != 0) VUNT_LOG("Error (%d :: %s) occurred while trying to connect", e, strerror(e));

  upstream_connect_info* info = static_cast<upstream_connect_info*>(std::calloc(1, sizeof(upstream_connect_info)));
  if (!info) {
    VUNT_LOG("Unable to alloc 'upstream_connect_info'");
    intern_socket_close(fd);
    intern_connect_fail(request, VUNT_ERR_NOMEM);
    return;
  }
  // The wait grows in a straight line with the step, which is raised only after use: with a base
  // of 5000 ms, steps 1, 2 and 3 wait 5, 10 and 15 seconds. Starting a new series puts the step
  // back to 1.
  long long timeout_ms = intern_connect_timeout_base_ms() * request->connect_timeout_step;
  VUNT_DEBUG("%s Time to connect timeout - %d", caller, static_cast<int>(timeout_ms / 1000));
  ++request->connect_timeout_step;

  // The info may be filled in after event_add because libevent calls do_connect from the loop, not
  // from inside event_add. The fields must be complete before control returns there.
  struct event* ev = event_new(runtime->event_base, fd, EV_WRITE, do_connect, info);
  struct timeval tv = intern_ms_to_timeval(timeout_ms);
  if (!ev || event_add(ev, &tv) != 0) {
    // Failures of local resources such as this one go straight to the owner and do not use the
    // retry budget.
    int error = ev ? VUNT_ERR_EVENT_ADD : VUNT_ERR_EVENT_NEW;
    VUNT_LOG("Error %d occurred when adding timer event", error);
    if (ev) event_free(ev);
    std::free(info);
    intern_socket_close(fd);
    intern_connect_fail(request, error);
    return;
  }
  info->runtime = runtime;
  info->event = ev;
  info->request = request;
  info->user_data = request->user_data;
  info->on_connect = request->on_connect;
  info->fd = fd;
  try {
    runtime->pending_connects->insert(info);
  } catch (const std::bad_alloc&) {
    // Only the teardown bookkeeping is lost; the attempt goes on.
  }
  // The text may be a buffer on the caller's stack, so the request keeps its own copy for
  // do_connect. Nothing is copied if the caller passed the request's own string.
  if (request->ip_text != ip_text) {
    char* copy = copy_text(ip_text);
    if (copy) {
      std::free(request->ip_text);
      request->ip_text = copy;
    }
  }
}

}  // namespace

// ---- requests -----------------------------------------------------------------------------------------

void intern_free_connect_request(vunt_connect_request_t* request) {
  // The request owns host and ip_text; user_data belongs to the caller and is left alone.
  if (!request) return;
  std::free(request->host);
  std::free(request->ip_text);
  std::free(request);
}

// Final failure: the owner gets a null channel and the error, and the request is gone on return.
// The callback must not keep pointers into it.
void intern_connect_fail(vunt_connect_request_t* request, int error) {
  request->completion_fired = 1;
  request->on_connect(nullptr, request->user_data, error);
  intern_free_connect_request(request);
}

int vunt_connect_to_server(vunt_runtime_t* runtime, const char* host, uint16_t port, vunt_on_connect_fn on_connect,
                           void* user_data, int initialisation) {
  // May be called from any thread, as the work is handed to the loop through the command queue. A
  // non-zero return means that on_connect will not be called; after 0 the request belongs to the
  // loop and must not be touched here.
  if (!runtime || !host || port == 0 || !on_connect) return VUNT_ERR_ARGUMENT;
  vunt_connect_request_t* request = static_cast<vunt_connect_request_t*>(std::calloc(1, sizeof(vunt_connect_request_t)));
  if (!request) return VUNT_ERR_NOMEM;
  request->host = copy_text(host);
  if (!request->host) {
    std::free(request);
    return VUNT_ERR_NOMEM;
  }
  request->port = port;
  request->runtime = runtime;
  request->user_data = user_data;
  request->on_connect = on_connect;
  // Four attempts for the first series; retryDNS 1 grants one more series of 3 once these are used
  // up.
  request->ConnectRetryAttempt = 4;
  request->connect_timeout_step = 1;
  request->retryDNS = 1;
  request->use_ip_preference = 1;
  int rc = do_send_command(runtime, initialisation == 1 ? VUNT_CMD_INIT_CONNECT : VUNT_CMD_CONNECT, request);
  // do_send_command refuses only before it links the command, so the request is still ours to
  // free.
  if (rc != 0) {
    intern_free_connect_request(request);
    return rc;
  }
  return 0;
}

void intern_run_connect_command(vunt_runtime_t* runtime, vunt_connect_request_t* request) {
  if (!request) return;
  char* cached = nullptr;
  fetch_ip_from_dns_cache(runtime, request->host, &cached);
  // The cache hands out a copy, which the request now owns. An address already stored in the
  // request is treated as cached too, so its failure also starts a new series.
  if (cached) {
    std::free(request->ip_text);
    request->ip_text = cached;
    request->from_dns_cache = 1;
  } else if (request->ip_text) {
    request->from_dns_cache = 1;
  } else {
    VUNT_NOTIFY("No entry for host %s found in DNS cache", request->host);
  }
  intern_connect_hnip(runtime, request);
}

void intern_run_init_connect_command(vunt_runtime_t* runtime, vunt_connect_request_t* request) {
  if (!request) return;
  if (intern_preresolve_park(runtime, request)) return;  // released by the pre-resolution's outcome
  intern_run_connect_command(runtime, request);
}

void intern_run_retry_command(vunt_runtime_t* runtime, vunt_connect_request_t* request) {
  // No cache lookup here, unlike the first connect: a retry would otherwise pick up a cached
  // address again.
  if (!request) return;
  intern_connect_hnip(runtime, request);
}

void intern_connect_to_server(vunt_connect_request_t* request) {
  // Prepares the next try and queues it, so that retries do not nest in the failing call. The
  // first retry of a request drops its stored address and goes back to the shortest timeout.
  if (request->use_ip_preference == 1) {
    request->use_ip_preference = 0;
    request->connect_timeout_step = 1;
    drop_ip_text(request);
  }
  // The first series is used up: retryDNS goes from 1 to 0, which makes the 3 attempts granted
  // here the last unless a cached address fails.
  if (request->ConnectRetryAttempt == 0 && request->retryDNS == 1) {
    request->retryDNS = 0;
    request->ConnectRetryAttempt = 3;
    request->connect_timeout_step = 1;
    drop_ip_text(request);
  }
  request->from_dns_cache = 0;
  request->completion_fired = 0;
  int rc = do_send_command(request->runtime, VUNT_CMD_RETRY_CONNECT, request);
  // The runtime is ending and takes no more commands: the owner still hears of the failure.
  if (rc != 0) intern_connect_fail(request, rc);
}

void do_async_gai(vunt_connect_request_t* request, const struct sockaddr* addr, socklen_t addr_len) {
  // A null address is valid input and means that the lookup found nothing. It counts as a failed
  // try, like an unsupported family or an oversized address, and is final only when retryDNS and
  // the attempts are both 0.
  int family = addr ? addr->sa_family : 0;
  if (!addr || (family != AF_INET && family != AF_INET6)) {
    if (addr) {
      VUNT_LOG("unsupported addrtype: %d", family);
    } else {
      VUNT_LOG("resolved dns address list is empty");
    }
    if (request->retryDNS == 0 && request->ConnectRetryAttempt == 0) {
      intern_connect_fail(request, VUNT_ERR_NO_ADDRESS);
    } else {
      intern_connect_to_server(request);
    }
    return;
  }
  socklen_t max_len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (addr_len > max_len) {
    VUNT_LOG("address too large: %u bytes", static_cast<unsigned>(addr_len));
    if (request->retryDNS == 0 && request->ConnectRetryAttempt == 0) {
      intern_connect_fail(request, VUNT_ERR_ADDRESS_TOO_LONG);
    } else {
      intern_connect_to_server(request);
    }
    return;
  }
  char text[INET6_ADDRSTRLEN] = {0};
  if (family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof(text));
  } else {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof(text));
  }
  request->resolved_once = 1;
  // do_connect reads the family later to store the IPv6 flag with the cached address.
  request->resolved_family = family;
  if (family == AF_INET) {
    VUNT_LOG("Resolved IPv4 address for host \"%s\" is [%s]", request->host, text);
  } else {
    VUNT_LOG("Resolved IPv6 address for host \"%s\" is [%s]", request->host, text);
  }
  connect_attempt(request, addr, addr_len, text, "do_async_gai");
}

void intern_connect_resolved(vunt_connect_request_t* request, const struct sockaddr* addr, socklen_t addr_len,
                             const char* ip_text) {
  // For an address that is already known. Unlike do_async_gai it does not set resolved_family, so
  // that field must be right before the call.
  connect_attempt(request, addr, addr_len, ip_text, "libevent_do_async_gai");
}

void intern_abandon_pending_connects(vunt_runtime_t* runtime) {
  // Teardown of the attempts still waiting for do_connect. Their owners' completions are not
  // called. Each event is freed before its descriptor is closed, and the set is cleared last
  // because its pointers dangle once the loop has run.
  if (!runtime->pending_connects) return;
  for (upstream_connect_info* info : *runtime->pending_connects) {
    event_free(info->event);
    intern_socket_close_registered(runtime, info->fd);
    intern_free_connect_request(info->request);
    std::free(info);
  }
  runtime->pending_connects->clear();
}
