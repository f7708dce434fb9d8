// The operations the core uses on a channel handed to it: hooks, named parameters, buffer access,
// writes, flush requests, shutdown and information. Loop thread only.
#include "vunt/vunt_internal.h"

#include <event2/buffer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

// 0 when the channel may be used, else the positive error number.
int check_channel(vunt_channel_t* channel) {
  // Null and unusable get different codes. The null test has to come first, so that the usability
  // check is reached only with a real pointer.
  if (!channel) return VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(channel)) return VUNT_ERR_CHANNEL_INVALID;
  return 0;
}

}  // namespace

// Only null is tested, not usability, so the runtime can still be looked up on a channel that
// check_channel would refuse.
vunt_runtime_t* vunt_of_channel(vunt_channel_t* channel) { return channel ? channel->runtime : nullptr; }

uint16_t vunt_channel_flags(vunt_channel_t* channel) { return channel ? channel->flags : 0; }

struct evbuffer* vunt_channel_aux_buffer(vunt_channel_t* channel) { return channel ? channel->aux_buf : nullptr; }

// ---- hooks ------------------------------------------------------------------------------------------

int vunt_channel_set_authenticator(vunt_channel_t* channel, vunt_authenticator_fn fn, void* ctx) {
  if (int rc = check_channel(channel)) return rc;
  // The function and its context are replaced as a pair and only after the check, so a refused
  // call leaves the earlier pair in force.
  channel->authenticator = fn;
  channel->authenticator_ctx = ctx;
  return 0;
}

int vunt_channel_set_activity_handler(vunt_channel_t* channel, vunt_activity_handler_fn fn, void* ctx) {
  if (int rc = check_channel(channel)) return rc;
  // A null fn is stored like any other value; the inner TLS feed tests the field before calling
  // it, so null means no handler there.
  channel->activity_handler = fn;
  channel->activity_ctx = ctx;
  return 0;
}

int vunt_channel_set_cleanerup(vunt_channel_t* channel, vunt_cleaner_fn fn, void* ctx) {
  if (int rc = check_channel(channel)) return rc;
  channel->cleaner = fn;
  channel->cleaner_ctx = ctx;
  return 0;
}

void vunt_reset_idle_timeout(vunt_channel_t* channel, int flag) {
  if (!channel) return;
  // Only the lowest bit counts: 1 and 3 set the flag, 0 and 2 clear it.
  if (flag & 1) {
    channel->flags |= VUNT_CHAN_KEEP_SYSTEM_IDLE;
  } else {
    channel->flags &= static_cast<uint16_t>(~VUNT_CHAN_KEEP_SYSTEM_IDLE);
  }
  VUNT_DEBUG("%s: reset system idle timeout (%d) 1: do not reset, 0: reset", channel->desc, flag);
}

// ---- parameters -------------------------------------------------------------------------------------

int vunt_channel_set_parameter(vunt_channel_t* channel, const char* name, void* value, void** old_value) {
  // A null value is refused, so a pointer found under a name is never null and a missing name is
  // reported by the return code alone.
  if (!channel || !name || !*name || !value) return VUNT_ERR_ARGUMENT;
  if (!channel->params) return VUNT_ERR_ARGUMENT;
  try {
    auto it = channel->params->find(name);
    if (it != channel->params->end()) {
      // The replaced pointer goes back to the caller and is not released here. For a name that is
      // new, old_value stays unwritten, so a caller that wants to tell the cases apart should set
      // it to null beforehand.
      if (old_value) *old_value = it->second;
      it->second = value;
      return 0;
    }
    channel->params->emplace(name, value);
  } catch (const std::bad_alloc&) {
    return VUNT_ERR_NOMEM;
  }
  return 0;
}

int vunt_channel_get_parameter(vunt_channel_t* channel, const char* name, void** out_value) {
  if (!channel || !name || !*name || !out_value || !channel->params) return VUNT_ERR_ARGUMENT;
  auto it = channel->params->find(name);
  // On a missing name out_value keeps whatever the caller had in it; only the return code is
  // meaningful.
  if (it == channel->params->end()) return VUNT_ERR_NO_PARAMETER;
  *out_value = it->second;
  return 0;
}

int vunt_channel_remove_parameter(vunt_channel_t* channel, const char* name, void** out_value) {
  if (!channel || !name || !*name || !channel->params) return VUNT_ERR_ARGUMENT;
  auto it = channel->params->find(name);
  if (it == channel->params->end()) return VUNT_ERR_NO_PARAMETER;
  // The pointer must be read before the erase, which invalidates the iterator. Only the entry goes
  // away; what the pointer refers to is left to the caller.
  if (out_value) *out_value = it->second;
  channel->params->erase(it);
  return 0;
}

// ---- the read buffer ---------------------------------------------------------------------------------

long vunt_channel_read_buffer_length(vunt_channel_t* channel) {
  // Lengths and errors share one return value, so the positive code is negated: zero or more is a
  // length, with 0 for an empty buffer, and below zero is an error.
  if (int rc = check_channel(channel)) return -rc;
  return static_cast<long>(evbuffer_get_length(channel->read_buf));
}

long vunt_channel_search_read_buffer(vunt_channel_t* channel, const void* pattern, size_t len) {
  if (!channel || !pattern || len == 0) return -VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(channel)) return -VUNT_ERR_CHANNEL_INVALID;
  // The search starts at the front each time and removes nothing. With "abc;d" buffered, looking
  // for ";" gives 3, which is also the number of bytes before the separator.
  struct evbuffer_ptr found = evbuffer_search(channel->read_buf, static_cast<const char*>(pattern), len, nullptr);
  // A match at the very front reads as "not found": callers search for separators after data.
  if (found.pos > 0) return static_cast<long>(found.pos);
  return -VUNT_ERR_PATTERN_NOT_FOUND;
}

long vunt_channel_read_from_buffer(vunt_channel_t* channel, void* dest, size_t count) {
  if (!channel || !dest || count == 0) return -VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(channel)) return -VUNT_ERR_CHANNEL_INVALID;
  // Takes what is there, up to count: with 40 bytes buffered and a count of 100 the result is 40,
  // and with an empty buffer it is 0, not an error.
  int n = evbuffer_remove(channel->read_buf, dest, count);
  if (n < 0) return -VUNT_ERR_BUFFER_REMOVE;
  return n;
}

long vunt_channel_copy_from_buffer(vunt_channel_t* channel, void* dest, size_t count) {
  if (!channel || !dest || count == 0) return -VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(channel)) return -VUNT_ERR_CHANNEL_INVALID;
  // Same limits as the removing read, but the bytes stay buffered, so a second call sees them
  // again until they are drained.
  const ev_ssize_t n = evbuffer_copyout(channel->read_buf, dest, count);
  if (n < 0) return -VUNT_ERR_BUFFER_REMOVE;
  return static_cast<long>(n);
}

int vunt_channel_drain_from_buffer(vunt_channel_t* channel, size_t count) {
  if (!channel || count == 0) return -VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(channel)) return -VUNT_ERR_CHANNEL_INVALID;
  // A count beyond the buffered length empties the buffer and still succeeds, so a return of 0
  // does not prove that count bytes were present. The log lines show the requested count.
  if (evbuffer_drain(channel->read_buf, count) != 0) {
    VUNT_LOG("(%s) -> %d bytes failed to drain ", channel->desc, static_cast<int>(count));
    return -VUNT_ERR_BUFFER_REMOVE;
  }
  VUNT_LOG("(%s) -> %d bytes drained", channel->desc, static_cast<int>(count));
  return 0;
}

// ---- writes -------------------------------------------------------------------------------------------

int vunt_channel_write_from_channel_buffer(vunt_channel_t* source, vunt_channel_t* dest) {
  if (!source || !dest) return -VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(source) || !intern_channel_usable(dest)) return -VUNT_ERR_CHANNEL_INVALID;
  // Measured before the move, because the log line needs the amount the source held beforehand.
  size_t len = evbuffer_get_length(source->read_buf);
  if (intern_channel_move_read_buffer(source, dest) != 0) return -VUNT_ERR_BUFFER_REMOVE;
  VUNT_LOG("(%s) :: %d bytes appended to WriteBuf from other buf", dest->desc, static_cast<int>(len));
  return 0;
}

int vunt_channel_write_into_buffer(vunt_channel_t* channel, const void* data, size_t count) {
  if (!channel || !data || count == 0) return -VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(channel)) return -VUNT_ERR_CHANNEL_INVALID;
  // With an inner session the data is plaintext for that session and must not reach write_buf
  // directly. A result of 0 can also mean that the bytes are waiting in rest_pending for the inner
  // handshake to finish.
  if (channel->rest_ssl) return intern_channel_rest_ssl_write(channel, data, count);
  const int transformed = intern_channel_write_transformed(channel, data, count);
  // Negative is an error and 0 means the bytes are already in the write buffer in transformed
  // form; both end here, since going on after 0 would queue the data twice. Only a positive result
  // leads to the plain append.
  if (transformed <= 0) {
    if (transformed == 0) VUNT_LOG("(%s) :: %d bytes encrypted into WriteBuf", channel->desc, static_cast<int>(count));
    return transformed;
  }
  if (intern_buffer_append_copy(channel->runtime->block_pool, channel->write_buf, data, count) != 0) {
    return -VUNT_ERR_NOMEM;
  }
  VUNT_LOG("(%s) :: %d bytes appended to WriteBuf", channel->desc, static_cast<int>(count));
  return 0;
}

int vunt_channel_write_from_buffer(vunt_channel_t* channel, void* arg) {
  if (!channel || !arg) return -VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(channel)) return -VUNT_ERR_CHANNEL_INVALID;
  if (channel->splice) {
    intern_splice_wake(channel);  // the kernel relay drives the socket
    return 0;
  }
  // One open direction is enough to keep the normal path; the shut-down callback is armed below
  // only when both are gone.
  if (channel->flags & (VUNT_CHAN_READABLE | VUNT_CHAN_WRITABLE)) {
    // Keep the channel's current callback (a channel draining towards its shut-down stays so);
    // a socket event still set up for the connect check gets the channel's own dispatch.
    event_callback_fn cb = channel->sock_event ? event_get_callback(channel->sock_event) : nullptr;
    if (cb == do_event && channel->dispatching) {
      // Asked from inside the channel's own dispatch (its handler answering): do_event runs the
      // write pump next and settles the interest itself.
      return 0;
    }
    // A match on cb implies that sock_event exists, so the later operands can use it. The argument
    // must be this channel, or the callback would run for something else, and an event that is not
    // pending has to be armed first.
    if ((cb == do_event || cb == intern_channel_shutdown_cb) && event_get_callback_arg(channel->sock_event) == channel &&
        event_pending(channel->sock_event, EV_READ | EV_WRITE, nullptr)) {
      // The event is armed: run its callback for writing in this turn of the loop instead of
      // waiting a turn for the socket to report itself writable (which it nearly always is).
      // The callback flushes, and asks for write readiness only for what the socket refused.
      event_active(channel->sock_event, EV_WRITE, 1);
      return 0;
    }
    // A missing callback or the connect check's becomes do_event; the shut-down callback is kept.
    if (cb != intern_channel_shutdown_cb) cb = do_event;
    if (intern_channel_arm(channel, intern_channel_interest(channel, false), cb) != 0) return -VUNT_ERR_EVENT_ADD;
  } else {
    if (intern_channel_arm(channel, EV_PERSIST | EV_READ | EV_WRITE, intern_channel_shutdown_cb) != 0) {
      return -VUNT_ERR_EVENT_ADD;
    }
  }
  return 0;
}

// ---- shutdown and information ---------------------------------------------------------------------

int vunt_channel_shutdown(vunt_channel_t* channel, int immediate) {
  if (!channel) return VUNT_ERR_SHUTDOWN_NULL;
  if (!intern_channel_usable(channel)) return VUNT_ERR_CHANNEL_INVALID;
  VUNT_LOG("(%s) User requested channel shutdown", channel->desc);
  // Set before the shut-down starts, so that whatever it runs finds the channel already carrying
  // an error.
  intern_channel_set_error(channel, VUNT_ERR_SHUTDOWN_REQUESTED);
  return intern_channel_shutdown(channel, immediate);
}

int vunt_channel_is_valid(vunt_channel_t* channel) {
  if (!channel) return VUNT_ERR_CHANNEL_INVALID;
  // This query can change the channel: an invalid or removed one is marked with the error as a
  // side effect. The result is the channel's error field, so 0 means good, and an error recorded
  // earlier is returned even while the channel is still flagged valid.
  if (!(channel->flags & VUNT_CHAN_VALID) || channel->removed) intern_channel_set_error(channel, VUNT_ERR_CHANNEL_INVALID);
  return channel->error;
}

// The text belongs to the channel and is not a copy, so it must not be used after the channel is
// gone.
const char* vunt_get_channel_desc(vunt_channel_t* channel) { return channel ? channel->desc : "NULL"; }

// 0 stands for no descriptor, so a negative fd never reaches the caller.
int vunt_get_channel_fd(vunt_channel_t* channel) { return (channel && channel->fd > 0) ? channel->fd : 0; }

uint16_t vunt_get_channel_port(int fd) {
  sockaddr_storage peer{};
  // In and out value: it must hold the room available before the call.
  socklen_t len = sizeof(peer);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return 0;
  // The port is stored in network byte order. Port 443 is the bytes 01 BB, which a little-endian
  // machine would read as 47873 without the conversion.
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
  if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
  // Other address families, such as local sockets, have no port and give the same 0 as a failed
  // lookup.
  return 0;
}
