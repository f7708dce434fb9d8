// A channel's read-write time-out, its pool marks and time-to-live, TCP keepalive, and the
// process-wide defaults behind them.
#include "vunt/vunt_internal.h"

#include "base/pellar/core_settings.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace {

// The gateway's values once it sent them (milliseconds); -1 until then, when the shared
// settings give the defaults.
std::atomic<long long> nReqRespTimeout{-1};
std::atomic<long long> nSsnPooledChannelTTL{-1};
std::atomic<long long> nKESPPooledChannelTTL{-1};

long long current_or_setting(const std::atomic<long long>& value, const char* key) {
  long long v = value.load(std::memory_order_relaxed);
  return v >= 0 ? v : core_setting_int(key);
}

long long seconds_to_ms(long seconds) { return static_cast<long long>(seconds) * 1000; }

void set_mark(vunt_channel_t* channel, uint16_t bit, int on) {
  if (!channel) return;
  if (on & 1) {
    channel->flags |= bit;
  } else {
    channel->flags &= static_cast<uint16_t>(~bit);
  }
}

}  // namespace

void vunt_set_req_resp_timeout(long seconds) { nReqRespTimeout.store(seconds_to_ms(seconds), std::memory_order_relaxed); }
void vunt_set_ssn_pooled_channel_ttl(long seconds) {
  nSsnPooledChannelTTL.store(seconds_to_ms(seconds), std::memory_order_relaxed);
}
void vunt_set_kesp_pooled_channel_ttl(long seconds) {
  nKESPPooledChannelTTL.store(seconds_to_ms(seconds), std::memory_order_relaxed);
}

long long vunt_req_resp_timeout_ms(void) { return current_or_setting(nReqRespTimeout, "vunt_req_resp_timeout_ms"); }
long long vunt_ssn_pooled_channel_ttl_ms(void) { return current_or_setting(nSsnPooledChannelTTL, "vunt_ssn_pool_ttl_ms"); }
long long vunt_kesp_pooled_channel_ttl_ms(void) {
  return current_or_setting(nKESPPooledChannelTTL, "vunt_kesp_pool_ttl_ms");
}

void vunt_update_req_resp_timeout(vunt_channel_t* channel, long seconds) {
  if (!channel) return;
  channel->rw_timeout = static_cast<uint64_t>(seconds_to_ms(seconds));
  VUNT_LOG("(%s) UPDATE READ WRITE TIMEOUT TO %d", channel->desc, static_cast<int>(seconds));
}

int vunt_set_idle_timeout(int set, vunt_channel_t* channel) {
  if (!channel || !channel->rw_timeout_event) return VUNT_ERR_MISSING;
  if (set && !(channel->flags & (VUNT_CHAN_KESP | VUNT_CHAN_SUBSCRIBED))) {
    struct timeval tv = intern_ms_to_timeval(static_cast<long long>(channel->rw_timeout));
    event_add(channel->rw_timeout_event, &tv);
    VUNT_LOG("(%s) SET READ WRITE TIMEOUT", channel->desc);
  } else {
    event_del(channel->rw_timeout_event);
    VUNT_LOG("(%s) REMOVE READ WRITE TIMEOUT", channel->desc);
  }
  return 0;
}

namespace {

// First probe after 1 s of silence, then every second; 3 unanswered probes end the connection.
constexpr int kKeepaliveIdleSeconds = 1;
constexpr int kKeepaliveIntervalSeconds = 1;
constexpr int kKeepaliveProbes = 3;
// A switch-off waits this long: well inside the idle time before the first probe, so no probe can
// leave meanwhile, and long enough for a pooled channel's request to come back.
constexpr long long kKeepaliveOffDelayMs = kKeepaliveIdleSeconds * 1000 / 2;

bool set_keepalive_option(vunt_channel_t* channel, int on) {
  if (setsockopt(channel->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0) {
    VUNT_LOG("setsockopt(SO_KEEPALIVE) failed; %d", errno);
    channel->keepalive_on = -1;
    return false;
  }
  channel->keepalive_on = static_cast<int8_t>(on);
  return true;
}

void keepalive_off_now(evutil_socket_t, short, void* arg) {
  vunt_channel_t* channel = static_cast<vunt_channel_t*>(arg);
  if (!channel->keepalive_off_pending) return;
  channel->keepalive_off_pending = false;
  if (channel->keepalive_on != 0 && channel->fd >= 0) set_keepalive_option(channel, 0);
}

}  // namespace

void vunt_enable_keepalive(vunt_channel_t* channel, int enable) {
  if (!channel || channel->fd < 0) return;
  if (channel->ssl) {
    VUNT_LOG("%s TCP keepalive setting ignored, channel (%s) is ssl enabled", enable ? "Enable" : "Disable",
             channel->desc);
    return;
  }
  VUNT_LOG("TCP Keepalive %s on channel %s", enable ? "enabled" : "disabled", channel->desc);
  // A pooled channel has keepalive on and is switched off and on again around every request it
  // carries. Only real changes reach the socket; the probe timings (kept by the system while
  // keepalive is off) are set once; and a switch-off from on is applied a moment later, so that
  // a request that brings its channel back to the pool within that moment costs no system call,
  // while a channel that stays out switches off before any probe could be sent.
  if (!enable) {
    if (channel->keepalive_on == 0 || channel->keepalive_off_pending) return;
    if (channel->keepalive_on == 1 && channel->runtime && channel->runtime->event_base) {
      if (!channel->keepalive_off_event) {
        channel->keepalive_off_event = event_new(channel->runtime->event_base, -1, 0, keepalive_off_now, channel);
      }
      struct timeval tv = intern_ms_to_timeval(kKeepaliveOffDelayMs);
      if (channel->keepalive_off_event && event_add(channel->keepalive_off_event, &tv) == 0) {
        channel->keepalive_off_pending = true;
        return;
      }
    }
    set_keepalive_option(channel, 0);
    return;
  }
  if (channel->keepalive_off_pending) {
    event_del(channel->keepalive_off_event);
    channel->keepalive_off_pending = false;
  }
  if (channel->keepalive_on != 1 && !set_keepalive_option(channel, 1)) return;
  if (channel->keepalive_timing_set) return;
  int idle = kKeepaliveIdleSeconds, interval = kKeepaliveIntervalSeconds, count = kKeepaliveProbes;
  bool all = true;
  if (setsockopt(channel->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0) {
    VUNT_LOG("setsockopt(TCP_KEEPALIVE) failed; %d", errno);
    all = false;
  }
  if (setsockopt(channel->fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0) {
    VUNT_LOG("setsockopt(TCP_KEEPINTVL) failed; %d", errno);
    all = false;
  }
  if (setsockopt(channel->fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0) {
    VUNT_LOG("setsockopt(TCP_KEEPCNT) failed; %d", errno);
    all = false;
  }
  channel->keepalive_timing_set = all;
}

void vunt_set_channel_in_pool(vunt_channel_t* channel, int on) {
  if (!channel) return;
  if (on) {
    channel->flags |= VUNT_CHAN_POOLED;
  } else {
    channel->flags &= static_cast<uint16_t>(~VUNT_CHAN_POOLED);
  }
}

int vunt_add_ttl_on_pooled_channel(int set, vunt_channel_t* channel, int reverse_access) {
  if (!channel || !channel->pool_ttl_event) return VUNT_ERR_MISSING;
  const char* kind = reverse_access ? "KESP" : "SSN";
  int rc;
  if (set) {
    long long ttl_ms = reverse_access ? vunt_kesp_pooled_channel_ttl_ms() : vunt_ssn_pooled_channel_ttl_ms();
    if (ttl_ms < 1) {
      VUNT_LOG("(%s) TTL disbaled on [%s] pooled channel", channel->desc, kind);
      return 0;
    }
    VUNT_LOG("(%s) SET TTL (of %d seconds) on [%s] pooled channel", channel->desc, static_cast<int>(ttl_ms / 1000),
             kind);
    struct timeval tv = intern_ms_to_timeval(ttl_ms);
    rc = event_add(channel->pool_ttl_event, &tv);
  } else {
    VUNT_LOG("(%s) REMOVE TTL from [%s] pooled channel", channel->desc, kind);
    // Adding a timer again without a time-out keeps its old expiry in libevent: delete it.
    rc = event_del(channel->pool_ttl_event);
  }
  if (rc == 0) {
    VUNT_LOG("(%s) SET/REMOVE TTL from [%s] pooled channel successfull", channel->desc, kind);
    return 0;
  }
  VUNT_LOG("(%s) DELETING TTL EVENT from [%s] pooled channel, error adding event - %d", channel->desc, kind, rc);
  event_del(channel->pool_ttl_event);
  channel->error = VUNT_ERR_TTL_TIMER;
  return VUNT_ERR_TTL_TIMER;
}

void vunt_set_is_subscribedchannel_on_channel(int on, vunt_channel_t* channel) {
  set_mark(channel, VUNT_CHAN_SUBSCRIBED, on);
}

void vunt_set_is_va_chan_on_channel(int on, vunt_channel_t* channel) { set_mark(channel, VUNT_CHAN_VA, on); }

void vunt_set_is_kesp_chan_on_channel(int on, vunt_channel_t* channel) {
  if (!channel) return;
  if ((on & 1) && !(channel->flags & VUNT_CHAN_KESP)) vunt_set_idle_timeout(0, channel);
  set_mark(channel, VUNT_CHAN_KESP, on);
}

int vunt_check_if_subscribedchannel(vunt_channel_t* channel) {
  return (channel && (channel->flags & VUNT_CHAN_SUBSCRIBED)) ? 1 : 0;
}
int vunt_check_if_va_chan(vunt_channel_t* channel) { return (channel && (channel->flags & VUNT_CHAN_VA)) ? 1 : 0; }
int vunt_check_if_kesp_chan(vunt_channel_t* channel) { return (channel && (channel->flags & VUNT_CHAN_KESP)) ? 1 : 0; }
