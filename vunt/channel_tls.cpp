// A channel's TLS objects and the TLS legs of its pumps: the outer session on the socket (read and
// flush in pieces of one TLS record) and the inner session carried inside the channel's data over
// two memory buffers. The scratch buffers belong to the runtime, so loop threads of different
// runtimes never share one.
#include "vunt/vunt_internal.h"

#include <event2/buffer.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <cerrno>

namespace {

constexpr int kRecord = 16384;

// Outer reads per readable event: a few records, so a busy TLS channel is not syscall-bound.
constexpr int kRecordsPerRead = 4;

void log_ssl_error(const char* fmt_prefix) {
  unsigned long code = ERR_peek_error();
  const char* reason = ERR_reason_error_string(code);
  VUNT_LOG("%s, reason: %d, name:  %s", fmt_prefix, ERR_GET_REASON(code), reason ? reason : "");
  ERR_clear_error();
}

void stop_writing(vunt_channel_t* channel, int error, int* out_error) {
  *out_error = error;
  shutdown(channel->fd, SHUT_WR);
  channel->flags &= static_cast<uint16_t>(~VUNT_CHAN_WRITABLE);
}

}  // namespace

// ---- objects ------------------------------------------------------------------------------------------

void vunt_set_channel_as_ssl_authenticated(vunt_channel_t* channel) {
  if (!channel) return;
  channel->flags = static_cast<uint16_t>((channel->flags & ~VUNT_CHAN_TLS_STATE_MASK) | VUNT_CHAN_TLS_UP);
}

int vunt_get_channel_ssl_ctx(vunt_channel_t* channel, SSL** out_ssl) {
  if (!intern_channel_usable(channel)) return VUNT_ERR_CHANNEL_INVALID;
  if (channel->ssl) {
    if (out_ssl) *out_ssl = channel->ssl;
    return 0;
  }
  if (!channel->runtime || !channel->runtime->ssl_ctx) return VUNT_ERR_SSL_NO_CTX;
  channel->ssl = SSL_new(channel->runtime->ssl_ctx);
  if (!channel->ssl) {
    VUNT_LOG("Error creating channel specific SSL");
    return VUNT_ERR_SSL_NEW;
  }
  if (SSL_set_fd(channel->ssl, channel->fd) != 1) {
    VUNT_LOG("Error (%d) setting socket FD to channel specific SSL", SSL_get_error(channel->ssl, 0));
    SSL_free(channel->ssl);
    channel->ssl = nullptr;
    return VUNT_ERR_SSL_SET_FD;
  }
  SSL_set_connect_state(channel->ssl);
  // The server must prove the name of the host the channel was opened for: the target behind a
  // proxy (the proxy step's "SHOST"), else the host the connect request named.
  void* shost = nullptr;
  const char* host = channel->peer_host;
  if (vunt_channel_get_parameter(channel, "SHOST", &shost) == 0 && shost && *static_cast<const char*>(shost)) {
    host = static_cast<const char*>(shost);
  }
  if (host && *host) {
    if (vunt_set_ssl_server_host(channel->ssl, host) != 0) {
      VUNT_LOG("Error creating channel specific SSL");
      SSL_free(channel->ssl);
      channel->ssl = nullptr;
      return VUNT_ERR_SSL_NEW;
    }
  } else if (!(channel->flags & VUNT_CHAN_ACCEPTED)) {
    // A connected channel always knows its host (unless its copy could not be made): never let
    // such a channel fall back to checking the chain alone.
    VUNT_LOG("Error creating channel specific SSL");
    SSL_free(channel->ssl);
    channel->ssl = nullptr;
    return VUNT_ERR_SSL_NEW;
  } else {
    VUNT_LOG("(%s) no host name known: only the server's certificate chain is verified", channel->desc);
  }
  channel->flags &= static_cast<uint16_t>(~VUNT_CHAN_TLS_STATE_MASK);
  if (out_ssl) *out_ssl = channel->ssl;
  return 0;
}

int vunt_get_rest_channel_ssl_ctx(vunt_channel_t* channel, SSL** out_ssl) {
  return vunt_get_rest_channel_ssl_ctx_ex(channel, nullptr, out_ssl);
}

int vunt_get_rest_channel_ssl_ctx_ex(vunt_channel_t* channel, const char* host, SSL** out_ssl) {
  if (!intern_channel_usable(channel)) return VUNT_ERR_CHANNEL_INVALID;
  if (channel->rest_ssl) {
    if (out_ssl) *out_ssl = channel->rest_ssl;
    return 0;
  }
  if (!channel->runtime) return VUNT_ERR_MISSING;
  if (!channel->runtime->ssl_ctx) {
    int rc = vunt_ssl_startup(channel->runtime, nullptr, nullptr);
    if (rc != 0) return rc;
  }
  channel->rest_ssl = SSL_new(channel->runtime->ssl_ctx);
  BIO* rbio = channel->rest_ssl ? BIO_new(BIO_s_mem()) : nullptr;
  BIO* wbio = rbio ? BIO_new(BIO_s_mem()) : nullptr;
  if (!wbio) {
    VUNT_LOG("Error creating rest channel specific SSL");
    if (rbio) BIO_free(rbio);
    if (channel->rest_ssl) SSL_free(channel->rest_ssl);
    channel->rest_ssl = nullptr;
    channel->rest_rbio = channel->rest_wbio = nullptr;
    return VUNT_ERR_REST_SSL_NEW;
  }
  SSL_set_connect_state(channel->rest_ssl);
  SSL_set_bio(channel->rest_ssl, rbio, wbio);
  channel->rest_rbio = rbio;
  channel->rest_wbio = wbio;
  if (host && *host) {
    if (vunt_set_ssl_server_host(channel->rest_ssl, host) != 0) {
      VUNT_LOG("Error creating rest channel specific SSL");
      SSL_free(channel->rest_ssl);  // frees both memory buffers
      channel->rest_ssl = nullptr;
      channel->rest_rbio = channel->rest_wbio = nullptr;
      return VUNT_ERR_REST_SSL_NEW;
    }
  } else {
    VUNT_LOG("(%s) no host name given for rest channel SSL: only the server's certificate chain is verified",
             channel->desc);
  }
  // Kept-back plaintext is handed over from a buffer that may move between tries.
  SSL_set_mode(channel->rest_ssl, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (out_ssl) *out_ssl = channel->rest_ssl;
  return 0;
}

// ---- outer TLS -----------------------------------------------------------------------------------------

int intern_channel_ssl_read(vunt_channel_t* channel, long* out_count) {
  unsigned char* scratch = channel->runtime->ssl_read_buffer;
  *out_count = 0;
  for (int i = 0; i < kRecordsPerRead; ++i) {
    int n = SSL_read(channel->ssl, scratch, kRecord);
    if (n > 0) {
      VUNT_LOG("SSL_ERROR_NONE");
      const size_t len = static_cast<size_t>(n);
      if (intern_channel_append_transformed(channel, true, scratch, len,
                                            [&] { return evbuffer_add(channel->read_buf, scratch, len); }) != 0) {
        return -ENOBUFS;
      }
      *out_count += n;
      continue;
    }
    int err = SSL_get_error(channel->ssl, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      VUNT_LOG("SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE");
      return 1;
    }
    if (*out_count > 0) return 1;  // what came so far is handed on; the failure shows next time
    if (err == SSL_ERROR_ZERO_RETURN) {
      VUNT_LOG("SSL_ERROR_ZERO_RETURN");
      return 0;
    }
    log_ssl_error("SSL Read error");
    return -VUNT_ERR_SSL_READ;
  }
  return 1;
}

long intern_channel_ssl_flush(vunt_channel_t* channel, int* out_error) {
  unsigned char* scratch = channel->runtime->ssl_write_buffer;
  size_t remaining = evbuffer_get_length(channel->write_buf);
  long last = 0;
  while (remaining > 0) {
    size_t piece = remaining < static_cast<size_t>(kRecord) ? remaining : static_cast<size_t>(kRecord);
    ev_ssize_t copied = evbuffer_copyout(channel->write_buf, scratch, piece);
    if (copied < 0 || static_cast<size_t>(copied) != piece) {
      stop_writing(channel, VUNT_ERR_SSL_COPYOUT, out_error);
      VUNT_LOG("(%s) evbuffer_copyout (%d) occurred, shutdown write", channel->desc, static_cast<int>(copied));
      return -1;
    }
    int n = SSL_write(channel->ssl, scratch, static_cast<int>(piece));
    if (n > 0) {
      evbuffer_drain(channel->write_buf, static_cast<size_t>(n));
      VUNT_LOG("SSL_WRITE (%s) :: %d bytes flushed", channel->desc, n);
      *out_error = 0;
      remaining -= static_cast<size_t>(n);
      last = n;
      continue;
    }
    int err = SSL_get_error(channel->ssl, n);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      VUNT_LOG("SSL_ERROR_WANT_READ / SSL_ERROR_WANT_WRITE");
      *out_error = 0;
      return 0;
    }
    log_ssl_error("SSL_WRITE error");
    stop_writing(channel, VUNT_ERR_SSL_WRITE, out_error);
    VUNT_LOG("(%s) Write Error (%d) occurred, shutdown write", channel->desc, *out_error);
    return -1;
  }
  return last;
}

// ---- inner TLS -----------------------------------------------------------------------------------------

void intern_channel_rest_ssl_drain_output(vunt_channel_t* channel) {
  unsigned char* scratch = channel->runtime->rest_ssl_write_buffer;
  while (BIO_ctrl_pending(channel->rest_wbio) > 0) {
    int n = BIO_read(channel->rest_wbio, scratch, kRecord);
    if (n <= 0) break;
    const size_t len = static_cast<size_t>(n);
    if (intern_channel_append_transformed(channel, false, scratch, len,
                                          [&] { return evbuffer_add(channel->write_buf, scratch, len); }) != 0) {
      intern_channel_set_error(channel, VUNT_ERR_NOMEM);
      return;
    }
    VUNT_LOG("(%s) :: %d SSL bytes appended to WriteBuf", channel->desc, n);
  }
}

int intern_channel_rest_ssl_flush_pending(vunt_channel_t* channel) {
  if (!channel->rest_pending || !SSL_is_init_finished(channel->rest_ssl)) return 0;
  while (evbuffer_get_length(channel->rest_pending) > 0) {
    size_t len = evbuffer_get_length(channel->rest_pending);
    int piece = len < static_cast<size_t>(kRecord) ? static_cast<int>(len) : kRecord;
    unsigned char* data = evbuffer_pullup(channel->rest_pending, piece);
    if (!data) return -VUNT_ERR_NOMEM;
    int n = SSL_write(channel->rest_ssl, data, piece);
    if (n <= 0) {
      int err = SSL_get_error(channel->rest_ssl, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
      log_ssl_error("SSL_WRITE error");
      return -VUNT_ERR_SSL_WRITE;
    }
    evbuffer_drain(channel->rest_pending, static_cast<size_t>(n));
  }
  intern_channel_rest_ssl_drain_output(channel);
  return 0;
}

int intern_channel_rest_ssl_write(vunt_channel_t* channel, const void* data, size_t count) {
  bool keep = !SSL_is_init_finished(channel->rest_ssl) ||
              (channel->rest_pending && evbuffer_get_length(channel->rest_pending) > 0);
  if (!keep) {
    int n = SSL_write(channel->rest_ssl, data, static_cast<int>(count));
    if (n > 0) {
      intern_channel_rest_ssl_drain_output(channel);
      return channel->error == VUNT_ERR_NOMEM ? -VUNT_ERR_NOMEM : 0;
    }
    int err = SSL_get_error(channel->rest_ssl, n);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      log_ssl_error("SSL_WRITE error");
      return -VUNT_ERR_SSL_WRITE;
    }
  }
  // The inner handshake is still running (or earlier plaintext waits): keep the bytes, in order,
  // until the session can take them.
  if (!channel->rest_pending) {
    channel->rest_pending = evbuffer_new();
    if (!channel->rest_pending) return -VUNT_ERR_NOMEM;
  }
  if (evbuffer_add(channel->rest_pending, data, count) != 0) return -VUNT_ERR_NOMEM;
  intern_channel_rest_ssl_drain_output(channel);  // handshake bytes the write produced
  return intern_channel_rest_ssl_flush_pending(channel);
}

bool intern_channel_rest_ssl_feed(vunt_channel_t* channel) {
  unsigned char* scratch = channel->runtime->rest_ssl_read_buffer;
  bool fed = false;
  // Everything received is TLS data: hand all of it over, so no record is left behind in front
  // of the plaintext appended below.
  while (evbuffer_get_length(channel->read_buf) > 0) {
    int taken = evbuffer_remove(channel->read_buf, scratch, kRecord);
    if (taken <= 0) break;
    BIO_write(channel->rest_rbio, scratch, taken);
    fed = true;
  }
  if (!fed) return true;

  if (!SSL_is_init_finished(channel->rest_ssl)) {
    if (channel->activity_handler) {
      int handled = channel->activity_handler(channel, channel->activity_ctx);
      if (channel->removed) return false;
      if (handled < 0) intern_channel_set_error(channel, VUNT_ERR_HANDLER_FAILED);
    }
    if (channel->error != 0 || !SSL_is_init_finished(channel->rest_ssl)) return false;
    int rc = intern_channel_rest_ssl_flush_pending(channel);
    if (rc < 0) {
      intern_channel_set_error(channel, -rc);
      return false;
    }
  }

  intern_channel_suspend_read_transform(channel, true);
  for (;;) {
    int n = SSL_read(channel->rest_ssl, scratch, kRecord);
    if (n <= 0) break;
    if (evbuffer_add(channel->read_buf, scratch, static_cast<size_t>(n)) != 0) {
      intern_channel_set_error(channel, VUNT_ERR_NOMEM);
      break;
    }
  }
  intern_channel_suspend_read_transform(channel, false);
  // Reading may have produced protocol replies (key updates, tickets): send them along.
  intern_channel_rest_ssl_drain_output(channel);
  return channel->error == 0;
}
