// The life of a channel: allocation, event dispatch, the read and write pumps, the flush of the
// write buffer, shutdown (immediate and graceful), removal, clean-up and bulk clean-up.
#include "vunt/vunt_internal.h"

#include <event2/buffer.h>
#include <openssl/ssl.h>

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One read batch takes up to one pool block (VUNT_BLOCK_SIZE) from the socket. libevent's own
// read stops at 4 KiB a call, which makes a busy relay spend its time in system calls.

// Result > 0: data or nothing to do (count says how much); 0: end of stream; < 0: negated
// system error number (or -631 for a failed TLS read, or the channel's own error).
int intern_channel_read_into_buffer(vunt_channel_t* channel, long* out_count) {
  *out_count = 0;
  // The negated code is taken from channel->error after the call, so the result is whatever the
  // channel has on record by then.
  if (!(channel->flags & VUNT_CHAN_READABLE)) {
    intern_channel_set_error(channel, VUNT_ERR_CHANNEL_INVALID);
    return -channel->error;
  }
  // An error already on record ends reading even while the readable flag is still set.
  if (channel->error != 0) return -channel->error;

  int result;
  if (!channel->ssl) {
    // The batch lands in a warm pool block; a large one is handed to the buffer as it is, a small
    // one is copied so that an idle channel does not sit on a whole block.
    vunt_block_pool_t* pool = channel->runtime->block_pool;
    // Until the buffer takes it over, the block belongs to this function, so the branches below
    // give it back to the pool wherever it is not handed on.
    unsigned char* block = intern_block_take(pool);
    if (!block) return -ENOBUFS;
    ssize_t got;
    do {
      got = read(channel->fd, block, VUNT_BLOCK_SIZE);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      // errno is saved first because giving the block back may overwrite it.
      int e = errno;
      intern_block_give(pool, block);
      if (e != EAGAIN && e != EWOULDBLOCK) return -e;
      // Nothing was waiting on the socket: a result of 1 with a count of 0 makes
      // intern_do_on_readable return without running any handler.
      result = 1;
    } else if (got == 0) {
      intern_block_give(pool, block);
      return 0;
    } else {
      const size_t n = static_cast<size_t>(got);
      // Decrypted (with a read cipher) in the block, before the bytes join the buffer.
      const int rc = intern_channel_append_transformed(channel, true, block, n, [&] {
        int appended;
        // The two branches differ in who ends up with the block. After the copy it goes back
        // whether or not evbuffer_add succeeded; the append keeps it on success, so giving it back
        // there too would let the pool reuse memory that read_buf still points to.
        if (n < VUNT_BLOCK_MIN_PIECE) {
          appended = evbuffer_add(channel->read_buf, block, n);
          intern_block_give(pool, block);
        } else {
          appended = intern_block_append(channel->read_buf, pool, block, n);
          if (appended != 0) intern_block_give(pool, block);
        }
        return appended;
      });
      if (rc != 0) return -ENOBUFS;
      *out_count = got;
      result = 1;
    }
  } else if ((channel->flags & VUNT_CHAN_TLS_STATE_MASK) == VUNT_CHAN_TLS_UP) {
    result = intern_channel_ssl_read(channel, out_count);
  } else if ((channel->flags & VUNT_CHAN_TLS_STATE_MASK) == 0) {
    // The handshake is not done: report one byte so that the authenticator runs and drives it.
    *out_count = 1;
    // No byte has been read here. The count of 1 only carries the call past the count == 0 exit in
    // intern_do_on_readable.
    result = 1;
  } else {
    // Any other TLS state counts as end of stream, which the caller records as
    // VUNT_ERR_PEER_CLOSED.
    result = 0;
  }
  VUNT_LOG("(%s) %d bytes read from buffer", channel->desc, static_cast<int>(*out_count));
  return result;
}

// Clearing the flag also takes EV_READ out of intern_channel_interest. A socket at end of stream
// stays readable, so an event still armed for reading would fire again and again. The flag test
// keeps shutdown() to one call.
void stop_reading(vunt_channel_t* channel) {
  if (channel->flags & VUNT_CHAN_READABLE) {
    channel->flags &= static_cast<uint16_t>(~VUNT_CHAN_READABLE);
    shutdown(channel->fd, SHUT_RD);
  }
}

}  // namespace

// ---- scope -----------------------------------------------------------------------------------------

vunt_channel_scope::vunt_channel_scope(vunt_channel_t* channel) : channel_(channel) {
  // While the depth is above zero, intern_remove_channel only unlinks the channel and sets
  // cleanup_pending, so the memory outlives the callback that is using it.
  if (channel_) ++channel_->callback_depth;
}

vunt_channel_scope::~vunt_channel_scope() {
  if (!channel_) return;
  // Only the outermost scope cleans up. If a handler under do_event removes its channel, the depth
  // is 1 and the clean-up waits; when do_event returns, the depth falls to 0 and the channel is
  // freed here.
  if (--channel_->callback_depth == 0 && channel_->cleanup_pending) {
    channel_->cleanup_pending = false;
    intern_channel_cleanup(&channel_);
  }
}

// A removed channel can still be in memory, held by an outer callback, so the valid flag alone is
// not enough.
bool intern_channel_usable(const vunt_channel_t* channel) {
  return channel && (channel->flags & VUNT_CHAN_VALID) && !channel->removed;
}

// ---- allocation ------------------------------------------------------------------------------------

vunt_channel_t* intern_channel_alloc(vunt_runtime_t* runtime, struct event* sock_event, int fd, bool connected,
                                     int* out_error) {
  *out_error = 0;
  // The zeroed block gives every pointer, flag and counter its starting value; only fields that
  // start otherwise are set below. On failure sock_event and fd are left alone and stay with the
  // caller, while on success intern_channel_cleanup frees and closes them.
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(std::calloc(1, sizeof(vunt_channel_t)));
  if (!channel) {
    *out_error = VUNT_ERR_NOMEM;
    return nullptr;
  }
  channel->runtime = runtime;
  channel->sock_event = sock_event;
  channel->fd = fd;
  channel->read_buf = evbuffer_new();
  // Each buffer is tried only if the one before it exists, so a null aux_buf stands for a failure
  // of any of the three.
  channel->write_buf = channel->read_buf ? evbuffer_new() : nullptr;
  channel->aux_buf = channel->write_buf ? evbuffer_new() : nullptr;
  if (!channel->aux_buf) {
    if (channel->write_buf) evbuffer_free(channel->write_buf);
    if (channel->read_buf) evbuffer_free(channel->read_buf);
    std::free(channel);
    *out_error = VUNT_ERR_BUFFER_NEW;
    return nullptr;
  }
  // The map needs its constructor, hence new here and delete in intern_channel_cleanup, while the
  // channel itself goes through calloc and free.
  channel->params = new (std::nothrow) std::map<std::string, void*, vunt_nocase_less>();
  if (!channel->params) {
    evbuffer_free(channel->aux_buf);
    evbuffer_free(channel->write_buf);
    evbuffer_free(channel->read_buf);
    std::free(channel);
    *out_error = VUNT_ERR_NOMEM;
    return nullptr;
  }
  channel->flags = VUNT_CHAN_READABLE | VUNT_CHAN_WRITABLE | VUNT_CHAN_VALID;
  if (!connected) channel->flags |= VUNT_CHAN_ACCEPTED;
  channel->error = 0;
  // The two kinds are numbered separately, so a connected and an accepted channel can share a
  // serial; the C or A in desc tells them apart in the log.
  channel->serial = static_cast<int>(connected ? ++runtime->connected_serial : ++runtime->accepted_serial);
  std::snprintf(channel->desc, sizeof(channel->desc), connected ? " ## C-SSN-%d ## " : " ## A-SSN-%d ## ",
                channel->serial);
  // Left at zero, this would make intern_channel_transform_in_place turn down every read, even
  // with a cipher set.
  channel->read_hook_transforms = true;
  channel->keepalive_on = -1;
  VUNT_LOG("(%s) Channel allocated", channel->desc);
  channel->rw_timeout = static_cast<uint64_t>(vunt_req_resp_timeout_ms());
  VUNT_LOG("(%s) UPDATE READ WRITE TIMEOUT TO %d", channel->desc, static_cast<int>(channel->rw_timeout / 1000));
  return channel;
}

// pvChannelTail holds the address of the last next pointer, or of pvChannelHead when the list is
// empty, so one store appends in both cases without a walk.
void intern_channel_link(vunt_channel_t* channel) {
  vunt_runtime_t* runtime = channel->runtime;
  channel->next = nullptr;
  *runtime->pvChannelTail = channel;
  runtime->pvChannelTail = &channel->next;
  ++runtime->channelCounter;
}

// ---- event interest -------------------------------------------------------------------------------

short intern_channel_interest(const vunt_channel_t* channel, bool only_when_pending_writes) {
  // EV_PERSIST is always in the result, so callers must mask with EV_READ | EV_WRITE to learn
  // whether anything is left to wait for.
  short what = EV_PERSIST;
  if (channel->flags & VUNT_CHAN_READABLE) what |= EV_READ;
  // A socket with room to send is writable nearly all the time. Asking for EV_WRITE with an empty
  // buffer would wake the loop constantly, so the event callbacks pass true; the graceful shutdown
  // passes false to get one early wake-up.
  if ((channel->flags & VUNT_CHAN_WRITABLE) &&
      (!only_when_pending_writes || evbuffer_get_length(channel->write_buf) > 0)) {
    what |= EV_WRITE;
  }
  return what;
}

int intern_channel_arm(vunt_channel_t* channel, short what, event_callback_fn cb) {
  struct event* ev = channel->sock_event;
  if (!ev) return VUNT_ERR_EVENT_ADD;
  // Re-arming costs a system call: skip it when nothing changes.
  if (event_pending(ev, EV_READ | EV_WRITE, nullptr) && event_get_events(ev) == what &&
      event_get_callback(ev) == cb && event_get_callback_arg(ev) == channel) {
    return 0;
  }
  // libevent forbids event_assign on an event that is still pending, so it is taken out first.
  event_del(ev);
  event_assign(ev, channel->runtime->event_base, channel->fd, what, cb, channel);
  // No timeout is given, so this event never reports EV_TIMEOUT by itself. A failure is only
  // returned; recording it or removing the channel is up to the caller.
  return event_add(ev, nullptr) == 0 ? 0 : VUNT_ERR_EVENT_ADD;
}

// ---- pumps ------------------------------------------------------------------------------------------

int intern_do_on_readable(vunt_channel_t* channel) {
  // One pass reads a batch, then authenticates if needed, then feeds the inner TLS, then calls the
  // activity handler. The callers judge the outcome by channel->error and channel->removed.
  long count = 0;
  int result = intern_channel_read_into_buffer(channel, &count);
  if (result <= 0) {
    if (result < 0) {
      VUNT_LOG("(%s) Read error %d", channel->desc, -result);
      // This code is already one of the library's own, so it must not go through the errno
      // mapping.
      if (result == -VUNT_ERR_SSL_READ) {
        intern_channel_set_error(channel, VUNT_ERR_SSL_READ);
      } else {
        intern_channel_set_error(channel, intern_errno_to_error(-result));
      }
    } else {
      VUNT_LOG("(%s) Peer closed its write stream", channel->desc);
      intern_channel_set_error(channel, VUNT_ERR_PEER_CLOSED);
    }
    // Only the reading side closes. Under intern_channel_shutdown_cb the queued output still goes
    // out after the peer's end of stream.
    stop_reading(channel);
    return channel->error;
  }
  if (count == 0) {
    VUNT_LOG("(%s) 0 bytes read from buffer - No data to process", channel->desc);
    return 0;
  }

  VUNT_LOG("(%s) intern_do_on_readable removing idle timeout", channel->desc);
  // The timer stays off while the authenticator and the handler run; do_event turns it on again
  // for a channel that is still readable and not pooled.
  vunt_set_idle_timeout(0, channel);

  if (!(channel->flags & VUNT_CHAN_AUTHENTICATED)) {
    VUNT_LOG("(%s) Channel is not authenticated", channel->desc);
    if (channel->authenticator) {
      int auth = channel->authenticator(channel, channel->authenticator_ctx);
      // Looking at the channel after a callback may have removed it works only because the event
      // callbacks hold a vunt_channel_scope. A caller without one would read freed memory here.
      if (channel->removed) return channel->error;
      if (auth == 1) {
        VUNT_LOG("(%s) Channel authentication successful", channel->desc);
      } else if (auth == 0) {
        VUNT_LOG("(%s) Auth still in progress", channel->desc);
        // The authenticated flag stays clear, so the next readable event calls the authenticator
        // again.
        return 0;
      } else {
        VUNT_LOG("(%s) Error occurred while authenticating channel", channel->desc);
        intern_channel_set_error(channel, VUNT_ERR_AUTH_FAILED);
        return channel->error;
      }
    } else {
      VUNT_LOG("(%s) No authenticator set, implicitly authenticating the channel", channel->desc);
    }
    // Control goes on to the handler in the same pass: bytes that arrived behind the handshake are
    // already off the socket, and no new event would announce them.
    channel->flags |= VUNT_CHAN_AUTHENTICATED;
  }

  if (channel->rest_ssl && !intern_channel_rest_ssl_feed(channel)) return channel->error;

  if (channel->activity_handler) {
    int handled = channel->activity_handler(channel, channel->activity_ctx);
    if (channel->removed) return channel->error;
    if (handled < 0) intern_channel_set_error(channel, VUNT_ERR_HANDLER_FAILED);
  } else {
    intern_channel_set_error(channel, VUNT_ERR_NO_ACTIVITY_HANDLER);
  }
  return channel->error;
}

void intern_do_on_writable(vunt_channel_t* channel) {
  if (!channel || !(channel->flags & VUNT_CHAN_VALID)) return;
  // The inner TLS goes first so that whatever it adds to the write buffer leaves with the flush
  // below.
  if (channel->rest_ssl) {
    int rc = intern_channel_rest_ssl_flush_pending(channel);
    if (rc < 0) intern_channel_set_error(channel, -rc);
    intern_channel_rest_ssl_drain_output(channel);
  }
  int error = 0;
  long sent = intern_channel_write_from_buffer(channel, &error);
  if (sent < 0) {
    intern_channel_set_error(channel, error);
  } else if (sent > 0) {
    // A result of 0, for an empty buffer or a full socket, leaves the idle timeout as it was.
    vunt_set_idle_timeout(1, channel);
  }
}

long intern_channel_write_from_buffer(vunt_channel_t* channel, int* out_error) {
  *out_error = 0;
  if (evbuffer_get_length(channel->write_buf) == 0 || !(channel->flags & VUNT_CHAN_WRITABLE)) return 0;

  // Reached only with bytes queued, so a wake-up with nothing to send does not restart the
  // runtime's idle timers.
  if (!(channel->flags & VUNT_CHAN_KEEP_SYSTEM_IDLE)) {
    VUNT_LOG("RESETTING IDLE TIMEOUT due to activity on %s", channel->desc);
    intern_restart_idle_timers(channel->runtime);
  }

  if (channel->ssl) return intern_channel_ssl_flush(channel, out_error);

  int sent = evbuffer_write(channel->write_buf, channel->fd);
  if (sent < 0) {
    int e = errno;
    // These errors pass, including those of a connect still under way. The bytes stay in
    // write_buf, which keeps EV_WRITE in the interest for another try.
    if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS || e == EINTR || e == ENOTCONN) return 0;
    *out_error = intern_errno_to_error(e);
    shutdown(channel->fd, SHUT_WR);
    // With the flag gone, later calls return 0 at the top and EV_WRITE is no longer requested,
    // even if bytes remain queued.
    channel->flags &= static_cast<uint16_t>(~VUNT_CHAN_WRITABLE);
    VUNT_LOG("(%s) Write Error (%d) occurred, shutdown write", channel->desc, *out_error);
    return -1;
  }
  VUNT_LOG("(%s) :: %d bytes flushed", channel->desc, sent);
  return sent;
}

// ---- event callbacks -----------------------------------------------------------------------------

namespace {

// Marks a channel as being dispatched by do_event for the lifetime of the scope (nested
// dispatches keep the mark of the outer one).
class dispatch_mark {
 public:
  explicit dispatch_mark(vunt_channel_t* channel) : channel_(channel), outer_(channel->dispatching) {
    channel_->dispatching = true;
  }
  ~dispatch_mark() {
    // Once the channel is removed the mark stays set. The channel must still be in memory here, so
    // the mark has to be declared after the vunt_channel_scope: locals are destroyed in reverse
    // order.
    if (!channel_->removed) channel_->dispatching = outer_;
  }
  dispatch_mark(const dispatch_mark&) = delete;
  dispatch_mark& operator=(const dispatch_mark&) = delete;

 private:
  vunt_channel_t* channel_;
  bool outer_;
};

}  // namespace

// The steps run in a fixed order: read, write, timeout, re-arm. Each may remove the channel or
// record an error, so both are checked before the next step starts.
void do_event(evutil_socket_t, short what, void* arg) {
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  vunt_channel_scope scope(channel);
  dispatch_mark mark(channel);
  VUNT_LOG("(%s) do_event(%d)", channel->desc, static_cast<int>(what));

  if ((what & EV_READ) && intern_channel_usable(channel)) {
    intern_do_on_readable(channel);
    // Nothing below may touch a removed channel; the scope frees it on return.
    if (channel->removed) return;
    // The handler asked for a graceful shut-down: its callback now drives the socket, and the
    // 602 it recorded is the reason the channel will end, not a failure to end it for.
    if (channel->draining) return;
    // The handler joined the channel to a kernel relay, which drives the socket from now on.
    if (channel->splice && channel->error == 0) return;
    if (channel->error != 0) {
      VUNT_LOG("(%s) intern_do_on_readable : error (%d) occurred, shutting down the channel", channel->desc,
               channel->error);
      intern_channel_shutdown(channel, 1);
      return;
    }
  }

  // Runs whatever the event was, so output the handler has just queued goes out now instead of
  // waiting for an EV_WRITE.
  intern_do_on_writable(channel);
  if (channel->removed) return;
  if (channel->error != 0) {
    VUNT_LOG("(%s) Write error (%d) occurred, shutting down the channel", channel->desc, channel->error);
    intern_channel_shutdown(channel, 1);
    return;
  }

  // Only a bare timeout ends the channel; one that comes together with EV_READ or EV_WRITE still
  // shows activity.
  if ((what & (EV_TIMEOUT | EV_READ | EV_WRITE)) == EV_TIMEOUT && intern_channel_usable(channel)) {
    VUNT_LOG("(%s) Channel timedout, cleaning up", channel->desc);
    channel->error = VUNT_ERR_RW_TIMEOUT;
    intern_channel_shutdown(channel, 1);
    return;
  }

  // Worked out after both pumps, since they change the flags and the fill of the write buffer.
  short interest = intern_channel_interest(channel, true);
  if ((interest & EV_READ) && !(channel->flags & VUNT_CHAN_POOLED)) {
    VUNT_LOG("(%s) Channel still readable and not in pool, resetting idle timeout", channel->desc);
    vunt_set_idle_timeout(1, channel);
  }
  // No longer readable and nothing left to send: no event could ever wake this channel again.
  if (!(interest & (EV_READ | EV_WRITE))) {
    intern_channel_shutdown(channel, 1);
    return;
  }
  if (intern_channel_arm(channel, interest, do_event) != 0) {
    intern_channel_set_error(channel, VUNT_ERR_EVENT_ADD);
    intern_channel_shutdown(channel, 1);
  }
}

void ttl_event(evutil_socket_t, short what, void* arg) {
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  vunt_channel_scope scope(channel);
  VUNT_LOG("(%s) ttl_event(%d)", channel->desc, static_cast<int>(what));
  // The timer can fire after the channel has left the pool, and a channel in use must not be
  // closed by it.
  if (channel->flags & VUNT_CHAN_POOLED) {
    intern_channel_shutdown(channel, 1);
  } else {
    VUNT_LOG("(%s) ttl_event(%d) discarded as channel is not in pool", channel->desc, static_cast<int>(what));
  }
}

void intern_channel_shutdown_cb(evutil_socket_t, short what, void* arg) {
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  vunt_channel_scope scope(channel);
  if ((what & EV_READ) && intern_channel_usable(channel)) {
    VUNT_LOG("(%s) Reading until we get an EOF", channel->desc);
    // The result is ignored on purpose: an error or end of stream clears the readable flag, and
    // that is what lets the interest test below end the wait.
    intern_do_on_readable(channel);
    if (channel->removed) return;
  }
  intern_do_on_writable(channel);
  if (channel->removed) return;
  intern_channel_half_close_if_drained(channel);

  short interest = intern_channel_interest(channel, true);
  // The graceful shutdown is over once reading has stopped and the write buffer is empty or can no
  // longer be sent.
  if (!(interest & (EV_READ | EV_WRITE))) {
    VUNT_LOG("(%s) Channel is Valid && !Readable && !Writeable. Cleaning up", channel->desc);
    intern_remove_channel(channel);
    return;
  }
  VUNT_LOG("(%s) Channel is Valid and still has something to read/write, wait for graceful shutdown", channel->desc);
  if (intern_channel_arm(channel, interest, intern_channel_shutdown_cb) != 0) intern_remove_channel(channel);
}

// ---- shutdown, removal and clean-up -------------------------------------------------------------

void intern_channel_half_close_if_drained(vunt_channel_t* channel) {
  // Called at the start of the shutdown, when the buffer may already be empty, and again after
  // each flush. Closing with bytes still queued would cut them off; half_closed keeps it to one
  // close.
  if (!channel->half_close || channel->half_closed || evbuffer_get_length(channel->write_buf) > 0) return;
  channel->half_closed = true;
  VUNT_LOG("(%s) Everything sent: closing the sending direction", channel->desc);
  ::shutdown(channel->fd, SHUT_WR);
}

int intern_channel_shutdown(vunt_channel_t* channel, int immediate) {
  intern_splice_release(channel);
  // Must come before the test of immediate: it turns the request into a graceful shutdown, which
  // goes on reading until the peer ends its stream.
  if (immediate == VUNT_SHUTDOWN_HALF_CLOSE) {
    channel->half_close = true;
    immediate = 0;
  }
  if (immediate) {
    VUNT_LOG("(%s) Immediate channel shutdown requested", channel->desc);
    intern_remove_channel(channel);
    return 0;
  }
  short interest = intern_channel_interest(channel, false);
  if (!(interest & (EV_READ | EV_WRITE))) {
    VUNT_LOG("(%s) Graceful channel shutdown requested, but doing immediate", channel->desc);
    intern_remove_channel(channel);
    return 0;
  }
  VUNT_LOG("(%s) Graceful channel shutdown requested", channel->desc);
  // Tells do_event, which may be the caller further up, to return without re-arming; otherwise it
  // would put itself back in place of intern_channel_shutdown_cb.
  channel->draining = true;
  intern_channel_half_close_if_drained(channel);
  if (intern_channel_arm(channel, interest, intern_channel_shutdown_cb) != 0) intern_remove_channel(channel);
  return 0;
}

void intern_remove_channel(vunt_channel_t* channel) {
  if (!channel || !channel->runtime) return;
  vunt_runtime_t* runtime = channel->runtime;
  // Walks the links rather than the channels, so the head is unlinked the same way as any other.
  // The walk is linear in the number of channels.
  vunt_channel_t** link = &runtime->pvChannelHead;
  while (*link && *link != channel) link = &(*link)->next;
  if (!*link) return;  // not linked: left alone

  VUNT_LOG("intern_remove_channel %d", static_cast<int>(runtime->channelCounter));
  --runtime->channelCounter;
  *link = channel->next;
  // Removing the last channel moves the tail back to the link that led to it. With A and B listed,
  // removing B leaves the tail at &A->next; without this the next append would write into B's
  // freed memory.
  if (runtime->pvChannelTail == &channel->next) runtime->pvChannelTail = link;
  channel->next = nullptr;
  if (!runtime->pvChannelHead) {
    runtime->pvChannelTail = &runtime->pvChannelHead;
    runtime->channelCounter = 0;
  }
  if (runtime->spared_channel == channel) runtime->spared_channel = nullptr;

  channel->removed = true;
  if (channel->callback_depth > 0) {
    channel->cleanup_pending = true;  // the outermost callback of the channel finishes the job
    return;
  }
  intern_channel_cleanup(&channel);
}

void intern_channel_cleanup(vunt_channel_t** pchannel) {
  vunt_channel_t* channel = pchannel ? *pchannel : nullptr;
  if (!channel || !(channel->flags & VUNT_CHAN_VALID)) return;
  VUNT_DEBUG("intern_channel_cleanup, cleaning channel (%s) (%p) and cleaner is (%p)", channel->desc,
             static_cast<void*>(channel), reinterpret_cast<void*>(channel->cleaner));
  channel->removed = true;
  channel->cleanup_pending = false;

  // Nothing the cleaner does may start a second clean-up of this channel.
  ++channel->callback_depth;
  intern_splice_release(channel);
  // A last single attempt to send. Whatever the socket does not take now is dropped with the write
  // buffer.
  intern_do_on_writable(channel);
  // The cleaner runs while buffers, TLS and socket still exist, and it sees an error recorded by
  // the flush above.
  if (channel->cleaner) channel->cleaner(channel, channel->cleaner_ctx, channel->error);
  --channel->callback_depth;

  if (channel->rest_ssl) SSL_free(channel->rest_ssl);  // frees both memory buffers
  channel->rest_ssl = nullptr;
  channel->rest_rbio = nullptr;
  channel->rest_wbio = nullptr;
  if (channel->ssl) SSL_free(channel->ssl);
  channel->ssl = nullptr;

  // Events go before the socket closes: event_free also withdraws a pending event, which needs the
  // descriptor to be still open and still this channel's.
  if (channel->sock_event) event_free(channel->sock_event);
  if (channel->rw_timeout_event) event_free(channel->rw_timeout_event);
  if (channel->pool_ttl_event) event_free(channel->pool_ttl_event);
  if (channel->keepalive_off_event) event_free(channel->keepalive_off_event);
  channel->sock_event = channel->rw_timeout_event = channel->pool_ttl_event = nullptr;
  channel->keepalive_off_event = nullptr;
  intern_socket_close_registered(channel->runtime, channel->fd);
  channel->fd = -1;

  // Must precede the freeing of the buffers, because it unhooks callbacks from read_buf and
  // write_buf.
  intern_channel_release_ciphers(channel);

  evbuffer_free(channel->read_buf);
  evbuffer_free(channel->write_buf);
  evbuffer_free(channel->aux_buf);
  if (channel->rest_pending) evbuffer_free(channel->rest_pending);
  std::free(channel->peer_host);
  delete channel->params;

  VUNT_LOG("CHANNEL POOL: (%s) Channel closed", channel->desc);
  std::free(channel);
  *pchannel = nullptr;
}

// There is one slot per runtime, so a later call replaces the channel spared before. The error
// code serves as a marker that vunt_channels_cleanup resets.
void vunt_ignore_channel_cleanup(vunt_channel_t* channel) {
  if (!channel || !channel->runtime) return;
  channel->error = VUNT_ERR_SPARED;
  channel->runtime->spared_channel = channel;
}

void vunt_channels_cleanup(vunt_runtime_t* runtime) {
  if (!runtime) return;
  vunt_channel_t* spared = runtime->spared_channel;
  for (;;) {
    VUNT_LOG("vunt_channels_cleanup channelCounter %d", static_cast<int>(runtime->channelCounter));
    if (runtime->channelCounter == 0 || !runtime->pvChannelHead) break;
    vunt_channel_t* first = runtime->pvChannelHead;
    // The head is fetched anew each round, since a cleaner may remove other channels. Removal
    // unlinks at once even when clean-up is deferred, so the loop always moves on.
    if (!spared || first != spared) {
      intern_remove_channel(first);
      continue;
    }
    // Without this stop the spared channel would circle from head to tail forever. With S, A, B
    // and S spared, the list becomes A, B, S; A and B are removed, the counter reaches 1 and S
    // stays.
    if (runtime->channelCounter == 1) break;
    // Move the spared channel from the head to the tail.
    runtime->pvChannelHead = first->next;
    first->next = nullptr;
    *runtime->pvChannelTail = first;
    runtime->pvChannelTail = &first->next;
  }
  // Only the marker is cleared; any other error recorded in the meantime is kept.
  if (spared && spared->error == VUNT_ERR_SPARED) spared->error = 0;
  runtime->spared_channel = nullptr;
}
