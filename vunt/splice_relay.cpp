// A relay of two plain channels that moves their bytes inside the kernel: each direction has a
// pipe, and splice() moves the bytes from the sending side's socket into the pipe and from the
// pipe into the other side's socket. A relay through the channels' buffers reads every byte into
// user space and writes it out again; with nothing to transform that copy is all the work there
// is, and most of its time is spent in the kernel copying.
//
// Order: what a channel's read buffer held when the relay began goes to the other side's write
// buffer, and a write buffer is always sent before anything the relay moves to that side.
// Back-pressure: a side is read only while its pipe has room, so a side that does not take its
// bytes holds the other one back through the sockets' own windows.
// The end: when a side's stream ends or fails, whatever is still on its way is put into the write
// buffer of the side it was going to, both channels return to their normal event handling, and
// the side that ended is shut down at once with its error (601 at the end of the stream), so its
// cleaner learns of it exactly as after the end of a relay through the buffers.
#include "vunt/vunt_internal.h"

#include <event2/buffer.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

struct vunt_splice_s {
  // One direction: side[d] sends into its pipe, side[1 - d] receives from it.
  struct direction {
    int pipe_r = -1;
    int pipe_w = -1;
    size_t pending = 0;     // bytes in the pipe
    bool pipe_full = false;  // the last fill found no room; cleared when the pipe drains
  };
  vunt_channel_t* side[2] = {nullptr, nullptr};
  direction dir[2];
  size_t capacity = 0;  // bytes each pipe holds at most
};

namespace {

// Bytes each pipe may hold: enough for a burst of a fast sender (the default 64 KiB pipe makes
// the relay wake up far more often than the sockets need it); the system's limit when lower.
constexpr int kPipeBytes = 1024 * 1024;
// Bytes one event moves at most before other channels get their turn.
constexpr size_t kBudgetPipes = 4;

void close_pipes(vunt_splice_t* relay) {
  for (auto& d : relay->dir) {
    if (d.pipe_r >= 0) close(d.pipe_r);
    if (d.pipe_w >= 0) close(d.pipe_w);
    d.pipe_r = d.pipe_w = -1;
  }
}

bool open_pipes(vunt_splice_t* relay) {
  int smallest = kPipeBytes;
  for (auto& d : relay->dir) {
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
      close_pipes(relay);
      return false;
    }
    d.pipe_r = fds[0];
    d.pipe_w = fds[1];
    fcntl(d.pipe_w, F_SETPIPE_SZ, kPipeBytes);  // may be refused: the pipe keeps its size
    const int size = fcntl(d.pipe_w, F_GETPIPE_SZ);
    if (size <= 0) {
      close_pipes(relay);
      return false;
    }
    if (size < smallest) smallest = size;
  }
  relay->capacity = static_cast<size_t>(smallest);
  return true;
}

// A channel the relay can carry: plain bytes on both ends, nothing that must see them.
bool relayable(const vunt_channel_t* channel) {
  if (channel->ssl || channel->rest_ssl || channel->rest_pending) return false;
  if (channel->read_cipher || channel->write_cipher || channel->read_hook || channel->write_hook) return false;
  if (channel->splice || channel->draining || channel->fd < 0 || !channel->sock_event) return false;
  if (channel->authenticator && !(channel->flags & VUNT_CHAN_AUTHENTICATED)) return false;
  return (channel->flags & VUNT_CHAN_READABLE) && (channel->flags & VUNT_CHAN_WRITABLE);
}

int side_of(const vunt_splice_t* relay, const vunt_channel_t* channel) { return relay->side[0] == channel ? 0 : 1; }

void splice_event(evutil_socket_t fd, short what, void* arg);

// Arms the channel's socket event for what the relay needs of it now.
int arm(vunt_splice_t* relay, vunt_channel_t* channel) {
  const int s = side_of(relay, channel);
  const vunt_splice_s::direction& out = relay->dir[s];      // this side sends into it
  const vunt_splice_s::direction& in = relay->dir[1 - s];   // this side receives from it
  short what = EV_PERSIST;
  if ((channel->flags & VUNT_CHAN_READABLE) && !out.pipe_full && out.pending < relay->capacity) what |= EV_READ;
  if ((channel->flags & VUNT_CHAN_WRITABLE) && (in.pending > 0 || evbuffer_get_length(channel->write_buf) > 0)) {
    what |= EV_WRITE;
  }
  if (!(what & (EV_READ | EV_WRITE))) {
    // Nothing to wait for on this side now (its pipe is full and the other side drains it).
    event_del(channel->sock_event);
    return 0;
  }
  return intern_channel_arm(channel, what, splice_event);
}

// The end of a side found by the relay: how the pumps would have ended it.
struct ending {
  vunt_channel_t* channel = nullptr;
  int error = 0;
};

void end_reading(vunt_channel_t* channel, int error, ending* end) {
  if (error == VUNT_ERR_PEER_CLOSED) {
    VUNT_LOG("(%s) Peer closed its write stream", channel->desc);
  } else {
    VUNT_LOG("(%s) Read error %d", channel->desc, error);
  }
  if (channel->flags & VUNT_CHAN_READABLE) {
    channel->flags &= static_cast<uint16_t>(~VUNT_CHAN_READABLE);
    shutdown(channel->fd, SHUT_RD);
  }
  if (!end->channel) *end = {channel, error};
}

void end_writing(vunt_channel_t* channel, int error, ending* end) {
  shutdown(channel->fd, SHUT_WR);
  channel->flags &= static_cast<uint16_t>(~VUNT_CHAN_WRITABLE);
  VUNT_LOG("(%s) Write Error (%d) occurred, shutdown write", channel->desc, error);
  if (!end->channel) *end = {channel, error};
}

// One round of one direction: the receiving side's write buffer, then the pipe into its socket,
// then the sending side's socket into the pipe. Bytes moved.
size_t pump(vunt_splice_t* relay, int d, ending* end, bool* wrote) {
  vunt_channel_t* from = relay->side[d];
  vunt_channel_t* to = relay->side[1 - d];
  vunt_splice_s::direction& dir = relay->dir[d];
  size_t moved = 0;

  if (evbuffer_get_length(to->write_buf) > 0) {
    int error = 0;
    const long sent = intern_channel_write_from_buffer(to, &error);
    if (sent < 0) {
      intern_channel_set_error(to, error);
      if (!end->channel) *end = {to, to->error};
      return moved;
    }
    if (sent > 0) {
      moved += static_cast<size_t>(sent);
      *wrote = true;
    }
  }

  while (dir.pending > 0 && evbuffer_get_length(to->write_buf) == 0 && (to->flags & VUNT_CHAN_WRITABLE)) {
    const ssize_t n = splice(dir.pipe_r, nullptr, to->fd, nullptr, dir.pending, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      dir.pending -= static_cast<size_t>(n);
      dir.pipe_full = false;
      moved += static_cast<size_t>(n);
      if (!(to->flags & VUNT_CHAN_KEEP_SYSTEM_IDLE)) *wrote = true;
      VUNT_LOG("(%s) :: %d bytes flushed", to->desc, static_cast<int>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    const int error = intern_errno_to_error(n < 0 ? errno : EPIPE);
    intern_channel_set_error(to, error);
    end_writing(to, to->error, end);
    return moved;
  }

  if (!(from->flags & VUNT_CHAN_READABLE) || dir.pipe_full || dir.pending >= relay->capacity) return moved;
  for (;;) {
    const ssize_t n = splice(from->fd, nullptr, dir.pipe_w, nullptr, relay->capacity - dir.pending,
                             SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      dir.pending += static_cast<size_t>(n);
      moved += static_cast<size_t>(n);
      VUNT_LOG("(%s) %d bytes read from buffer", from->desc, static_cast<int>(n));
      vunt_set_idle_timeout(0, from);
      break;
    }
    if (n == 0) {
      intern_channel_set_error(from, VUNT_ERR_PEER_CLOSED);
      end_reading(from, from->error, end);
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // With bytes in the pipe this may be a pipe without room as well as a socket without
      // bytes; either way the pipe must drain first, and its draining clears the mark.
      if (dir.pending > 0) dir.pipe_full = true;
      break;
    }
    intern_channel_set_error(from, intern_errno_to_error(errno));
    end_reading(from, from->error, end);
    break;
  }
  return moved;
}

// The relay lets go of both channels: bytes still in a pipe go to the write buffer of the side they
// were going to, and each channel that stays returns to the runtime's own event handling.
void release(vunt_splice_t* relay) {
  for (int d = 0; d < 2; ++d) {
    vunt_channel_t* to = relay->side[1 - d];
    vunt_splice_s::direction& dir = relay->dir[d];
    while (dir.pending > 0) {
      const int n = evbuffer_read(to->write_buf, dir.pipe_r, static_cast<int>(dir.pending));
      if (n <= 0) break;
      dir.pending -= static_cast<size_t>(n);
    }
  }
  close_pipes(relay);
  for (vunt_channel_t* channel : relay->side) channel->splice = nullptr;
  for (vunt_channel_t* channel : relay->side) {
    if (!intern_channel_usable(channel) || !channel->sock_event) continue;
    const short interest = intern_channel_interest(channel, true);
    if (interest & (EV_READ | EV_WRITE)) {
      intern_channel_arm(channel, interest, do_event);
    } else {
      event_del(channel->sock_event);  // the side that ended: its shut-down follows
    }
  }
  delete relay;
}

void splice_event(evutil_socket_t fd, short what, void* arg) {
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  vunt_splice_t* relay = channel->splice;
  if (!relay) {
    do_event(fd, what, arg);  // the relay let go meanwhile
    return;
  }
  vunt_channel_t* other = relay->side[1 - side_of(relay, channel)];
  vunt_channel_scope scope(channel);
  vunt_channel_scope other_scope(other);
  VUNT_LOG("(%s) do_event(%d)", channel->desc, static_cast<int>(what));

  ending end;
  bool wrote = false;
  size_t total = 0;
  const size_t budget = kBudgetPipes * relay->capacity;
  for (;;) {
    size_t moved = pump(relay, 0, &end, &wrote);
    if (!end.channel) moved += pump(relay, 1, &end, &wrote);
    total += moved;
    if (end.channel || moved == 0 || total >= budget) break;
  }
  if (wrote) {
    VUNT_LOG("RESETTING IDLE TIMEOUT due to activity on %s", channel->desc);
    intern_restart_idle_timers(channel->runtime);
  }

  if (end.channel) {
    release(relay);
    VUNT_LOG("(%s) intern_do_on_readable : error (%d) occurred, shutting down the channel", end.channel->desc,
             end.error);
    intern_channel_shutdown(end.channel, 1);
    return;
  }
  for (vunt_channel_t* side : relay->side) {
    if (total > 0 && (side->flags & VUNT_CHAN_READABLE) && !(side->flags & VUNT_CHAN_POOLED)) {
      vunt_set_idle_timeout(1, side);
    }
  }
  for (vunt_channel_t* side : relay->side) {
    if (arm(relay, side) != 0) {
      intern_channel_set_error(side, VUNT_ERR_EVENT_ADD);
      release(relay);
      intern_channel_shutdown(side, 1);
      return;
    }
  }
}

}  // namespace

int vunt_channel_splice(vunt_channel_t* a, vunt_channel_t* b) {
  if (!a || !b || a == b) return VUNT_ERR_ARGUMENT;
  if (!intern_channel_usable(a) || !intern_channel_usable(b)) return VUNT_ERR_CHANNEL_INVALID;
  if (a->runtime != b->runtime || !relayable(a) || !relayable(b)) return 1;
  vunt_splice_t* relay = new (std::nothrow) vunt_splice_t();
  if (!relay) return 1;
  if (!open_pipes(relay)) {
    delete relay;
    return 1;
  }
  relay->side[0] = a;
  relay->side[1] = b;
  // What each side has received so far goes out to the other before anything the relay moves.
  if (evbuffer_add_buffer(b->write_buf, a->read_buf) != 0 || evbuffer_add_buffer(a->write_buf, b->read_buf) != 0) {
    close_pipes(relay);
    delete relay;
    return 1;
  }
  a->splice = b->splice = relay;
  VUNT_LOG("(%s) <--> (%s) relayed in the kernel", a->desc, b->desc);
  for (vunt_channel_t* side : relay->side) {
    if (arm(relay, side) != 0) {
      release(relay);
      return 1;
    }
  }
  // Run one round at once: bytes moved over above, and bytes already waiting in the sockets.
  event_active(a->sock_event, EV_READ | EV_WRITE, 1);
  return 0;
}

void intern_splice_release(vunt_channel_t* channel) {
  if (channel && channel->splice) release(channel->splice);
}

void intern_splice_wake(vunt_channel_t* channel) {
  if (channel && channel->splice && channel->sock_event) event_active(channel->sock_event, EV_WRITE, 1);
}
