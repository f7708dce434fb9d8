// Records and functions inside the runtime. Everything here belongs to the loop thread unless a
// comment says otherwise.
#pragma once

#include "vunt/vunt.h"
#include "vunt/vunt_platform.h"

#include <event2/event.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct bio_st BIO;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_store_st X509_STORE;

// ---- logging ------------------------------------------------------------------------------------
#include "base/pellar/core_log.h"
#define VUNT_LOG(...) core_log(CORE_LOG_VUNT, __VA_ARGS__)
#define VUNT_NOTIFY(...) core_log(CORE_LOG_NOTIFY, __VA_ARGS__)
#define VUNT_DEBUG(...) core_log(CORE_LOG_DEBUG, __VA_ARGS__)

// Case-insensitive ordering of names (parameters, DNS cache hosts).
struct vunt_nocase_less {
  bool operator()(const std::string& a, const std::string& b) const;
};

// ---- commands -------------------------------------------------------------------------------------

enum vunt_command_type_t {
  VUNT_CMD_INITIALIZED = 0,
  VUNT_CMD_CONNECT = 1,
  VUNT_CMD_SHUTDOWN = 2,
  VUNT_CMD_CORE_REQUEST = 3,
  VUNT_CMD_RETRY_CONNECT = 4,
  VUNT_CMD_INIT_CONNECT = 5,
};

struct vunt_command_t {
  uint32_t type;
  void* argument;  // owned by the command until it runs
  vunt_command_t* next;
};

// ---- timers -------------------------------------------------------------------------------------

struct vunt_timer_cb_t {
  vunt_timer_simple_fn callback;
  vunt_timer_ex_fn callback_ex;
  int type;
  int seconds;
  void* data;
};

struct vunt_timer_t {
  struct event* event;
  int type;
  int seconds;
  vunt_timer_cb_t* cb;
  vunt_timer_t* next;
  long long period_ms;  // seconds in the timer unit, fixed at registration (restarts are hot)
};

// ---- DNS ----------------------------------------------------------------------------------------

struct vunt_dns_cache_entry_t {
  std::string host;
  std::string ip_text;
  int is_ipv6;
};

struct vunt_preresolve_t {
  char* host;
  int flags;  // VUNT_PRERESOLVE_FINISHED once the pre-resolution has an outcome
  vunt_connect_request_t* pending_request;
};
enum { VUNT_PRERESOLVE_FINISHED = 4 };

// ---- runtime ------------------------------------------------------------------------------------

struct upstream_connect_info;
struct vunt_dns_lookup_t;
typedef struct vunt_block_pool_s vunt_block_pool_t;

struct vunt_runtime_s {
  uint16_t ipv4_loopback;
  uint16_t ipv6_loopback;
  uint32_t accepted_serial;
  uint32_t connected_serial;
  uint32_t channelCounter;
  struct event_base* event_base;
  struct evdns_base* dns_base;
  vunt_thread_t* loop_thread;
  vunt_waitable_t* initMonitor;
  uint8_t initialized;  // written under initMonitor
  void* app_ctx;
  vunt_app_ctx_release_fn app_ctx_release;
  struct event* command_event;
  SSL_CTX* ssl_ctx;
  X509_STORE* cert_store;
  char** dns_servers;
  int dns_server_count;
  int ip_protocol_preference;
  vunt_mutex_t* command_mutex;

  // Guarded by command_mutex: the command list, and whether a wake-up is on its way that the
  // loop has not read yet (further commands then ride on it).
  vunt_command_t* commands;
  vunt_command_t** commands_tail;
  bool wake_pending;
  // The wake-up counter (an eventfd) that other threads write to (-1 while there is none).
  // Senders hold command_fd_lock shared from reading the descriptor to the end of their write;
  // the loop thread holds it exclusively to close or replace it, so no write can reach a closed
  // descriptor or one that a new file reuses.
  std::shared_mutex* command_fd_lock;
  int command_fd;
  // Set under command_fd_lock (exclusive) once the loop has begun its teardown.
  bool loop_ending;
  // Set (atomically) once the runtime counts among the ending ones: told to end, or its loop left.
  int end_counted;

  vunt_channel_t* pvChannelHead;
  vunt_channel_t** pvChannelTail;
  vunt_coordinate_t* coordinates;
  vunt_coordinate_t** coordinates_tail;
  vunt_timer_t* timers;
  vunt_timer_t** timers_tail;
  std::map<std::string, vunt_dns_cache_entry_t, vunt_nocase_less>* dns_cache;
  vunt_channel_t* spared_channel;
  vunt_preresolve_t* preresolve;

  // Connect attempts whose event is pending; the loop's teardown closes and frees them.
  std::set<upstream_connect_info*>* pending_connects;

  // Guards what other threads set for the loop thread to read: dns_servers, dns_server_count,
  // ip_protocol_preference, and the preresolve pointer with its record's flags and parked request.
  std::mutex* dns_lock;
  // Lookups whose answer has not arrived (loop thread).
  std::set<vunt_dns_lookup_t*>* dns_lookups;

  // Sockets shut down this turn whose close waits for the next (loop thread).
  std::vector<int>* parked_fds;
  struct event* parked_event;

  // Warm blocks for the bulk bytes of its channels' buffers (buffer_pool.cpp).
  vunt_block_pool_t* block_pool;

  // TLS scratch space of this runtime's loop thread (one TLS record's worth each).
  unsigned char ssl_read_buffer[16384];
  unsigned char ssl_write_buffer[16384];
  unsigned char rest_ssl_read_buffer[16384];
  unsigned char rest_ssl_write_buffer[16384];
};

// ---- channels -----------------------------------------------------------------------------------

struct evbuffer_cb_entry;
typedef struct vunt_splice_s vunt_splice_t;

struct vunt_channel_s {
  uint64_t rw_timeout;  // read-write time-out in milliseconds
  struct event* sock_event;
  struct event* rw_timeout_event;
  struct event* pool_ttl_event;
  struct evbuffer* read_buf;
  struct evbuffer* write_buf;
  void* read_cipher;
  void* write_cipher;
  struct evbuffer* aux_buf;
  vunt_authenticator_fn authenticator;
  void* authenticator_ctx;
  vunt_activity_handler_fn activity_handler;
  void* activity_ctx;
  vunt_cleaner_fn cleaner;
  void* cleaner_ctx;
  std::map<std::string, void*, vunt_nocase_less>* params;
  vunt_runtime_t* runtime;
  vunt_channel_t* next;
  int error;
  int serial;
  char desc[32];
  SSL* ssl;
  BIO* rest_rbio;
  BIO* rest_wbio;
  SSL* rest_ssl;
  uint16_t flags;

  // Beyond the record of the other platforms:
  int fd;                                  // the socket (also carried by sock_event)
  const vunt_cipher_ops_t* read_cipher_ops;
  const vunt_cipher_ops_t* write_cipher_ops;
  struct evbuffer_cb_entry* read_hook;
  struct evbuffer_cb_entry* write_hook;
  bool read_hook_transforms;               // false while inner-TLS plaintext is appended
  bool read_pretransformed;                // true while bytes decrypted on their way in are appended
  bool write_pretransformed;               // true while bytes encrypted on their way in are appended
  bool draining;                           // a graceful shut-down owns the socket event
  bool half_close;                         // that shut-down ends the sending direction once drained
  bool half_closed;                        // ... and has done so
  struct evbuffer* rest_pending;           // inner-TLS plaintext waiting for the handshake
  char* peer_host;                         // the host the connect request named (owned)
  // A channel is never freed while one of its own callbacks runs: a removal asked for from
  // inside (an owner shutting its channel down from its handler) unlinks it at once and runs the
  // clean-up when the outermost callback returns.
  int callback_depth;
  bool removed;
  bool cleanup_pending;
  // do_event is running for this channel: it flushes the write buffer and settles the socket
  // interest before it returns, so a flush asked for meanwhile needs no arming of its own.
  bool dispatching;
  // What this channel last set on its socket: SO_KEEPALIVE (-1 unknown) and whether the probe
  // timings are in place (they stay set while keepalive is off).
  int8_t keepalive_on;
  bool keepalive_timing_set;
  // A switch-off that waits on keepalive_off_event (channel_timeouts.cpp); created on first use.
  bool keepalive_off_pending;
  struct event* keepalive_off_event;
  // The kernel relay this channel is joined to (splice_relay.cpp), which then drives its socket.
  vunt_splice_t* splice;
};

// Marks the channel busy for the lifetime of the scope; the last scope out runs a clean-up that
// was asked for meanwhile. Code after the scope must not touch the channel.
class vunt_channel_scope {
 public:
  explicit vunt_channel_scope(vunt_channel_t* channel);
  ~vunt_channel_scope();
  vunt_channel_scope(const vunt_channel_scope&) = delete;
  vunt_channel_scope& operator=(const vunt_channel_scope&) = delete;

 private:
  vunt_channel_t* channel_;
};

// True for a channel that operations may use: present, valid and not being removed.
bool intern_channel_usable(const vunt_channel_t* channel);
inline void intern_channel_set_error(vunt_channel_t* channel, int error) {
  if (channel->error == 0) channel->error = error;
}

vunt_channel_t* intern_channel_alloc(vunt_runtime_t* runtime, struct event* sock_event, int fd, bool connected, int* out_error);
void intern_channel_link(vunt_channel_t* channel);
int intern_channel_shutdown(vunt_channel_t* channel, int immediate);
// A half-closing shut-down whose write buffer has drained: ends the socket's sending direction.
void intern_channel_half_close_if_drained(vunt_channel_t* channel);
long intern_channel_write_from_buffer(vunt_channel_t* channel, int* out_error);
void intern_remove_channel(vunt_channel_t* channel);
void intern_channel_cleanup(vunt_channel_t** channel);
void do_event(evutil_socket_t fd, short what, void* arg);
void ttl_event(evutil_socket_t fd, short what, void* arg);
void intern_channel_shutdown_cb(evutil_socket_t fd, short what, void* arg);
int intern_do_on_readable(vunt_channel_t* channel);
void intern_do_on_writable(vunt_channel_t* channel);
// (Re)assigns sock_event to the channel's socket with the interest and callback; 0 or 591.
int intern_channel_arm(vunt_channel_t* channel, short what, event_callback_fn cb);
// The channel's socket read interest after an event (persist, read, write as the flags allow).
short intern_channel_interest(const vunt_channel_t* channel, bool only_when_pending_writes);

// Warm memory for channel buffers (buffer_pool.cpp). A read batch or a write of at least
// VUNT_BLOCK_MIN_PIECE bytes goes into pool blocks that the buffer holds by reference and hands
// back once drained; smaller pieces are copied into the buffer's own memory.
constexpr size_t VUNT_BLOCK_SIZE = 128 * 1024;
constexpr size_t VUNT_BLOCK_MIN_PIECE = 16 * 1024;
constexpr size_t VUNT_BLOCK_POOL_IDLE = 32;  // idle blocks kept warm per runtime (4 MiB)
vunt_block_pool_t* intern_block_pool_new(void);
// At the runtime's end; the pool goes once every block is back.
void intern_block_pool_release(vunt_block_pool_t* pool);
unsigned char* intern_block_take(vunt_block_pool_t* pool);  // VUNT_BLOCK_SIZE bytes, or NULL
size_t intern_block_pool_outstanding(vunt_block_pool_t* pool);  // blocks handed out, not yet back
size_t intern_block_pool_idle(vunt_block_pool_t* pool);         // warm blocks waiting
void intern_block_give(vunt_block_pool_t* pool, unsigned char* block);
// Appends the first len bytes of a taken block to the buffer, which gives the block back when it
// is done with them. 0, or -1 with the block still the caller's.
int intern_block_append(struct evbuffer* buffer, vunt_block_pool_t* pool, unsigned char* block, size_t len);
// Appends a copy of the bytes, in pool blocks when they are many (all or, on a shortage, the
// buffer's own memory). 0 or -1.
int intern_buffer_append_copy(vunt_block_pool_t* pool, struct evbuffer* buffer, const void* data, size_t len);

// Cipher hooks (channel_cipher.cpp).
void intern_channel_release_ciphers(vunt_channel_t* channel);
// A write on a channel with a write cipher: the bytes are encrypted on their way into the write
// buffer (into pool blocks for a large write, into the buffer's reserved tail otherwise), so the
// hook has nothing to find. 1 when the channel has no write cipher (the caller copies them in);
// 0 when queued; -596 or -595 (the cipher failed) with nothing queued.
int intern_channel_write_transformed(vunt_channel_t* channel, const void* data, size_t count);
// Moves the source's whole read buffer to the end of the destination's write buffer, encrypting
// it for the destination on the way. evbuffer_add_buffer's result.
int intern_channel_move_read_buffer(vunt_channel_t* source, vunt_channel_t* dest);
// Bytes the caller holds and is about to append to the read (or write) buffer: transformed in
// place as the buffer's hook would transform them once appended. true when that direction has a
// cipher (a failing one leaves the bytes as they are, as the hook would); false when the hook has
// nothing to do.
bool intern_channel_transform_in_place(vunt_channel_t* channel, bool read, unsigned char* data, size_t len);
// Appends bytes the caller holds (and may change) through append(), transformed first in the
// caller's memory: the pieces are done as they come, and the hook, told so, does not go looking
// for them inside the buffer. append's result.
template <typename Append>
int intern_channel_append_transformed(vunt_channel_t* channel, bool read, unsigned char* data, size_t len,
                                      Append append) {
  if (!intern_channel_transform_in_place(channel, read, data, len)) return append();
  bool& done = read ? channel->read_pretransformed : channel->write_pretransformed;
  done = true;
  const int rc = append();
  done = false;
  return rc;
}
void intern_channel_suspend_read_transform(vunt_channel_t* channel, bool suspend);

// The kernel relay (splice_relay.cpp). Release: the relay lets go of both of its channels (bytes
// on their way go to the write buffers) before one of them is shut down or cleaned up. Wake: the
// owner queued bytes on a joined channel; the relay sends them first.
void intern_splice_release(vunt_channel_t* channel);
void intern_splice_wake(vunt_channel_t* channel);

// TLS data paths of a channel (channel_tls.cpp).
int intern_channel_ssl_read(vunt_channel_t* channel, long* out_count);
long intern_channel_ssl_flush(vunt_channel_t* channel, int* out_error);
// Feeds received bytes to the inner TLS session; returns false when the pump must stop.
bool intern_channel_rest_ssl_feed(vunt_channel_t* channel);
void intern_channel_rest_ssl_drain_output(vunt_channel_t* channel);
// Sends plaintext kept back while the inner handshake ran; 0 or a negative error.
int intern_channel_rest_ssl_flush_pending(vunt_channel_t* channel);
int intern_channel_rest_ssl_write(vunt_channel_t* channel, const void* data, size_t count);

// ---- listeners ----------------------------------------------------------------------------------

struct vunt_coordinate_s {
  struct event* ipv4_event;
  struct event* ipv6_event;
  vunt_on_accept_fn on_accept;
  void* accept_ctx;
  vunt_runtime_t* runtime;
  vunt_coordinate_t* next;
};

int intern_create_listen_socket(const char* address, uint16_t port, int family, bool allow_fallback, int* out_socket);
int intern_stop_coordinate(vunt_coordinate_t* listener);

// ---- connect ------------------------------------------------------------------------------------

struct vunt_connect_request_s {
  uint16_t port;
  char* host;
  char* ip_text;
  vunt_runtime_t* runtime;
  void* user_data;
  vunt_on_connect_fn on_connect;
  int32_t ConnectRetryAttempt;
  int32_t connect_timeout_step;
  int32_t completion_fired;
  int32_t retryDNS;
  int32_t resolved_family;
  int32_t resolved_once;
  int32_t from_dns_cache;
  int32_t use_ip_preference;
  int32_t fallback_stage;
};

struct upstream_connect_info {
  vunt_runtime_t* runtime;
  struct event* event;
  vunt_connect_request_t* request;
  void* user_data;
  vunt_on_connect_fn on_connect;
  int fd;
};

void intern_free_connect_request(vunt_connect_request_t* request);
// Commands 1 and 5 (after any parking), and 4.
void intern_run_connect_command(vunt_runtime_t* runtime, vunt_connect_request_t* request);
void intern_run_init_connect_command(vunt_runtime_t* runtime, vunt_connect_request_t* request);
void intern_run_retry_command(vunt_runtime_t* runtime, vunt_connect_request_t* request);
// The retry step: queues the request as command 4 (reports the failure when it cannot).
void intern_connect_to_server(vunt_connect_request_t* request);
// The connect attempt on one resolved address (sockaddr with the request's port set).
void do_async_gai(vunt_connect_request_t* request, const struct sockaddr* addr, socklen_t addr_len);
// The attempt on an address that a lookup produced (ip_text is its text form).
void intern_connect_resolved(vunt_connect_request_t* request, const struct sockaddr* addr, socklen_t addr_len,
                             const char* ip_text);
// Reports the final failure to the owner and frees the request.
void intern_connect_fail(vunt_connect_request_t* request, int error);
// Closes and frees every pending attempt and its request without reporting (loop teardown).
void intern_abandon_pending_connects(vunt_runtime_t* runtime);

// ---- resolution (the connect path's hand-over points) ---------------------------------------------

int libevent_dns_init(vunt_runtime_t* runtime, struct event_base* base);
void libevent_dns_free(vunt_runtime_t* runtime);
// The resolution step of commands 1, 4 and 5.
void intern_connect_hnip(vunt_runtime_t* runtime, vunt_connect_request_t* request);
// Outcome of a lookup: result 0 with an address list, or a resolver error.
void libevent_do_async_gai(int result, struct evutil_addrinfo* addresses, vunt_connect_request_t* request);
// The first IPv4 or IPv6 address of a resolver's answer; NULL when it has none (or result is not 0).
const struct evutil_addrinfo* intern_first_inet_address(int result, const struct evutil_addrinfo* addresses);
// Releases a parked initial connect once the start-up pre-resolution has an outcome.
void intern_preresolve_finished(vunt_runtime_t* runtime);
// Parks an initial connect while the pre-resolution runs; false when it need not wait.
bool intern_preresolve_park(vunt_runtime_t* runtime, vunt_connect_request_t* request);
void intern_preresolve_free(vunt_runtime_t* runtime);

// DNS cache (the lookups and changes are declared in vunt.h).
void intern_dns_cache_clear(vunt_runtime_t* runtime);

// One name server of the assembled list: its address, the port (0 for the standard one) and the
// text the resolver is given ("a.b.c.d", "a.b.c.d:port", "[v6]:port" or the bare IPv6 text).
struct vunt_dns_server_t {
  int family;
  std::string address;
  uint16_t port;
  std::string text;
};
// Parses "address", "address:port" or "[v6]:port"; false for anything else.
bool intern_parse_dns_server(const char* text, vunt_dns_server_t* out);
// The application's list, the system's (read through c-ares), then the built-in public resolvers,
// with repeated IPv4 servers dropped; logged.
std::vector<vunt_dns_server_t> intern_get_dns_server_list(vunt_runtime_t* runtime);
void libevent_nameserver_ip_add(vunt_runtime_t* runtime, const std::vector<vunt_dns_server_t>& servers);
// The resolver options of every lookup (per-query time-out, time-outs before a server counts as
// down, no random letter case).
void intern_set_dns_options(vunt_runtime_t* runtime);
// Resolver configuration file that both the resolver and c-ares read.
std::string intern_resolv_conf_path(void);

// A lookup in flight. The resolver base may be freed with lookups pending: their answers then
// arrive with `abandoned` set and only release what they carry.
struct vunt_dns_lookup_t {
  vunt_runtime_t* runtime;
  vunt_connect_request_t* request;  // NULL for the start-up pre-resolution
  bool abandoned;
};

// ---- runtime ------------------------------------------------------------------------------------

int do_send_command(vunt_runtime_t* runtime, uint32_t type, void* argument);
// Marks the calling thread as the runtime's loop thread (NULL: as no loop thread).
void intern_set_loop_thread(const vunt_runtime_t* runtime);
// Whether the calling thread is the loop thread of some runtime.
bool intern_on_any_loop_thread();
void do_command(evutil_socket_t fd, short what, void* arg);
int intern_create_command_listener(vunt_runtime_t* runtime);
void intern_close_command_listener(vunt_runtime_t* runtime);
void intern_free_queued_commands(vunt_runtime_t* runtime);

// Timers restarted by user activity (flush of an unmarked channel).
void intern_restart_idle_timers(vunt_runtime_t* runtime);

// Timing values (milliseconds) read from the shared settings.
long long intern_connect_timeout_base_ms(void);
long long intern_timer_unit_ms(void);
struct timeval intern_ms_to_timeval(long long ms);

// Sockets.
int intern_socket_nonblocking(int fd);
void intern_socket_close(int fd);  // shut down both ways, then close
// For a socket that had an event in the runtime's base: shut down at once, closed once the
// loop has handed its removal from the kernel's interest set (collected per turn) over.
// Until then the descriptor number stays taken, so no other thread's new descriptor can meet
// the removal that is still on its way.
void intern_socket_close_registered(vunt_runtime_t* runtime, int fd);
