// VUNT: the core's network runtime. One runtime per core context owns one event-loop thread,
// and that thread owns every socket, channel, listener, timer and TLS object of the runtime.
// Other threads reach it only through vunt_startup, vunt_shutdown, vunt_connect_to_server and
// vunt_queue_core_request; every other function here must be called on the loop thread
// (from connect and accept completions, channel hooks, timer callbacks and core requests).
//
// Results: 0 for success, otherwise a runtime error number (vunt/vunt_errors.h). Channel
// buffer operations marked (-) below return byte counts or negated error numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vunt/vunt_errors.h"

struct evbuffer;
struct ssl_st;

typedef struct vunt_runtime_s vunt_runtime_t;
typedef struct vunt_channel_s vunt_channel_t;
typedef struct vunt_coordinate_s vunt_coordinate_t;
typedef struct vunt_connect_request_s vunt_connect_request_t;

// ---- hooks ------------------------------------------------------------------------------------

// 1 authenticated, 0 still in progress (called again when more data arrives), -1 failed.
typedef int (*vunt_authenticator_fn)(vunt_channel_t* channel, void* ctx);
// Consumes what it wants from the read buffer and may write; negative means failure.
typedef int (*vunt_activity_handler_fn)(vunt_channel_t* channel, void* ctx);
// Called exactly once when the channel goes away, with its error number (0 without error).
// The channel is freed right after it returns; the result is ignored.
typedef int (*vunt_cleaner_fn)(vunt_channel_t* channel, void* ctx, int error);
// Success: (channel, user_data, 0), a negative result shuts the new channel down at once.
// Failure: (NULL, user_data, error), result ignored.
typedef int (*vunt_on_connect_fn)(vunt_channel_t* channel, void* user_data, int error);
// (channel, accept_ctx, 0) for each accepted connection; (NULL, accept_ctx, error) when an
// accepted connection cannot become a channel. Result ignored.
typedef int (*vunt_on_accept_fn)(vunt_channel_t* channel, void* accept_ctx, int error);
// Called on the loop thread with the address of the application context when the loop ends.
typedef void (*vunt_app_ctx_release_fn)(void** app_ctx);

// ---- runtime ----------------------------------------------------------------------------------

// Starts a runtime and returns once its loop thread runs. client_cert: Base64 PKCS#12 text,
// "EMPTY" for a TLS context without a client certificate, or NULL for no TLS context yet.
int vunt_startup(vunt_runtime_t** out_runtime, void* app_ctx, const char* client_cert,
                 const char* cert_password, vunt_app_ctx_release_fn app_ctx_release);
// Ends the runtime: the loop thread tears everything down and frees the runtime. The caller must
// not use the runtime afterwards. Channels still open are removed (their cleaners run) before
// app_ctx_release; queued commands are freed without running. The loop is woken through the
// command queue, or directly when the queue cannot take the command (its wake-up path is gone):
// 0 once the loop has been told, an error only for a missing runtime.
int vunt_shutdown(vunt_runtime_t* runtime);
void* app_context_of_vunt(vunt_runtime_t* runtime);
// Whether the calling thread is the runtime's loop thread.
int vunt_on_loop_thread(const vunt_runtime_t* runtime);

const char* vunt_get_openssl_version(void);
const char* vunt_get_cares_version(void);
const char* vunt_get_libevent_version(void);

// Number of runtimes whose loop thread has not finished tearing down (process-wide).
int vunt_live_runtime_count(void);
// Of those, the ones told to end (vunt_shutdown) or whose loop has left, still tearing down.
int vunt_ending_runtime_count(void);
// Waits until no runtime is ending, within the "vunt_exit_wait_ms" setting. A loop thread ends by
// itself after it was told to and releases its owner's context last; a host that leaves right
// after ending its runtime would pull the process-wide state (the crypto library's clean-up,
// static objects) away under it. The process's exit waits too, for hosts that do not call it.
// Returns at once on a loop thread, which cannot wait for its own end.
void vunt_await_ending_runtimes(void);

// ---- process-wide channel settings -------------------------------------------------------------
// The gateway's values, in whole seconds. Until they are set the defaults come from the shared
// settings ("vunt_req_resp_timeout_ms", "vunt_ssn_pool_ttl_ms", "vunt_kesp_pool_ttl_ms").
void vunt_set_req_resp_timeout(long seconds);        // nReqRespTimeout
void vunt_set_ssn_pooled_channel_ttl(long seconds);  // nSsnPooledChannelTTL (<= 0 disables)
void vunt_set_kesp_pooled_channel_ttl(long seconds); // nKESPPooledChannelTTL (<= 0 disables)
// Current values in milliseconds.
long long vunt_req_resp_timeout_ms(void);
long long vunt_ssn_pooled_channel_ttl_ms(void);
long long vunt_kesp_pooled_channel_ttl_ms(void);

// ---- core requests ----------------------------------------------------------------------------

// Allocated by the caller with malloc; owned by the runtime once queued (freed with free after
// the function ran). A record without a function is dropped.
typedef struct vunt_core_request_s {
  int (*function)(void* arg1, void* arg2);
  void* arg1;
  void* arg2;
  // Optional (NULL in a zeroed record): called instead of `function` when the runtime ends with
  // the request still queued, so that an owner waiting for it learns that it never ran. Runs on
  // the loop thread during its teardown, or on the starting thread when start-up fails.
  void (*dropped)(void* arg1, void* arg2);
} vunt_core_request_t;

// Any thread. 0 queued; 550 no runtime; otherwise the queue's error (the record stays the
// caller's).
int vunt_queue_core_request(vunt_runtime_t* runtime, vunt_core_request_t* request);

// True on the runtime's own loop thread.
bool vunt_is_loop_thread(const vunt_runtime_t* runtime);

// Any thread: runs fn(arg) on the runtime's loop thread and returns once it has run, with fn's
// result in *out_result (when given). On the loop thread itself fn runs at once. The caller must
// not hold a lock that fn (or anything the loop thread runs before it) takes. 0 when fn ran;
// 550 without runtime or fn; the queue's error when the command cannot be queued; 602 when the
// runtime ended before fn could run (fn never runs then).
int vunt_call_on_loop(vunt_runtime_t* runtime, int (*fn)(void* arg), void* arg, int* out_result);

// ---- connect ----------------------------------------------------------------------------------

// Any thread. 606 for a missing runtime, host or on_connect or port 0; 596 out of memory; else 0
// and the outcome arrives through on_connect on the loop thread. initialisation 1 sends the
// request as the initial connect, which waits for the start-up pre-resolution.
int vunt_connect_to_server(vunt_runtime_t* runtime, const char* host, uint16_t port,
                           vunt_on_connect_fn on_connect, void* user_data, int initialisation);

// ---- local listeners ----------------------------------------------------------------------------

// local_only 1: loopback addresses, otherwise every address. Port 0 lets the system choose.
int vunt_start_coordinate(vunt_runtime_t* runtime, int local_only, uint16_t port, vunt_on_accept_fn on_accept,
                          void* accept_ctx, uint16_t* out_port, vunt_coordinate_t** out_listener);
// 606 for NULL, -608 when the listener is not one of its runtime's, else 0.
int vunt_stop_coordinate(vunt_coordinate_t* listener);

// ---- timers -------------------------------------------------------------------------------------

enum vunt_timer_type_t {
  VUNT_TIMER_ACCESS_LOG = 0,
  VUNT_TIMER_DEVICE_DETAILS = 1,
  VUNT_TIMER_SESSION = 2,
  VUNT_TIMER_IDLE = 3,
  VUNT_TIMER_IDLE_NOTICE = 4,
  VUNT_TIMER_HARD_NOTICE = 5,
};

typedef void (*vunt_timer_simple_fn)(void* data);
typedef void (*vunt_timer_ex_fn)(void* data, int seconds, int type);

// Periodic timer; seconds <= 0 registers nothing and returns 0. The extended callback, when
// given, takes precedence. One second of a period lasts "vunt_timer_unit_ms" milliseconds.
int vunt_register_timer_event(vunt_runtime_t* runtime, vunt_timer_simple_fn callback, vunt_timer_ex_fn callback_ex,
                              int seconds, int type, void* data);
void vunt_reset_timer_event(vunt_runtime_t* runtime, int type);
void vunt_reset_all_timeout_notification_events(vunt_runtime_t* runtime, int type);
void vunt_suspend_timeout_notification_events(vunt_runtime_t* runtime, int seconds, int type);
int vunt_remove_all_timer_event_for_type(vunt_runtime_t* runtime, int type);
void vunt_remove_timer_event(vunt_runtime_t* runtime, int type);
void vunt_remove_timer_events(vunt_runtime_t* runtime);

// ---- channels -----------------------------------------------------------------------------------

// Flag bits of a channel.
enum vunt_channel_flag_t {
  VUNT_CHAN_TLS_STATE_MASK = 0x03,
  VUNT_CHAN_TLS_UP = 0x01,
  VUNT_CHAN_AUTHENTICATED = 0x04,
  VUNT_CHAN_ACCEPTED = 0x08,
  VUNT_CHAN_READABLE = 0x10,
  VUNT_CHAN_WRITABLE = 0x20,
  VUNT_CHAN_VALID = 0x40,
  VUNT_CHAN_KEEP_SYSTEM_IDLE = 0x80,
  VUNT_CHAN_VA = 0x100,
  VUNT_CHAN_KESP = 0x200,
  VUNT_CHAN_POOLED = 0x400,
  VUNT_CHAN_SUBSCRIBED = 0x800,
};

vunt_runtime_t* vunt_of_channel(vunt_channel_t* channel);
uint16_t vunt_channel_flags(vunt_channel_t* channel);  // 0 for NULL

int vunt_channel_set_authenticator(vunt_channel_t* channel, vunt_authenticator_fn fn, void* ctx);
int vunt_channel_set_activity_handler(vunt_channel_t* channel, vunt_activity_handler_fn fn, void* ctx);
int vunt_channel_set_cleanerup(vunt_channel_t* channel, vunt_cleaner_fn fn, void* ctx);
// flag 1: traffic on this channel does not count as user activity (idle timers keep running).
void vunt_reset_idle_timeout(vunt_channel_t* channel, int flag);

// Named parameters: names compare without case; values are never 0 and never owned.
int vunt_channel_set_parameter(vunt_channel_t* channel, const char* name, void* value, void** old_value);
int vunt_channel_get_parameter(vunt_channel_t* channel, const char* name, void** out_value);
int vunt_channel_remove_parameter(vunt_channel_t* channel, const char* name, void** out_value);

// In-place, length-preserving stream transform used on one direction of a channel. A context
// serves one direction: the read slot's transform decrypts, the write slot's encrypts. It keeps
// its own state, so one direction is one continuous stream however it is split.
typedef struct vunt_cipher_ops_s {
  int (*transform)(void* cipher_ctx, unsigned char* data, size_t len);  // 0 on success
  void (*release)(void* cipher_ctx);                                      // may be NULL
  // May be NULL. The same transform from in to out (len bytes each, not overlapping), continuing
  // the same stream; with it a large write is encrypted while it is copied into the channel
  // instead of being copied and then transformed in place. 0 on success.
  int (*transform_copy)(void* cipher_ctx, unsigned char* out, const unsigned char* in, size_t len);
} vunt_cipher_ops_t;

// With a context: every byte appended to the buffer from now on is transformed before any
// reader sees it; the channel owns the context and releases it at clean-up. With NULL: the hook
// is removed and the previous context goes back to the caller (not released). -595 when the
// buffer refuses the hook.
int vunt_channel_set_cipher_for_read(vunt_channel_t* channel, void* cipher_ctx, const vunt_cipher_ops_t* ops);
int vunt_channel_set_cipher_for_write(vunt_channel_t* channel, void* cipher_ctx, const vunt_cipher_ops_t* ops);

long vunt_channel_read_buffer_length(vunt_channel_t* channel);                                    // (-)
// Offset of the first match when it is above 0; -607 for no match and for a match at offset 0.
long vunt_channel_search_read_buffer(vunt_channel_t* channel, const void* pattern, size_t len);   // (-)
long vunt_channel_read_from_buffer(vunt_channel_t* channel, void* dest, size_t count);            // (-)
// Copies up to count bytes from the front of the read buffer without taking them.
long vunt_channel_copy_from_buffer(vunt_channel_t* channel, void* dest, size_t count);            // (-)
int vunt_channel_drain_from_buffer(vunt_channel_t* channel, size_t count);                        // (-)
// Moves the source's whole read buffer to the end of the destination's write buffer.
int vunt_channel_write_from_channel_buffer(vunt_channel_t* source, vunt_channel_t* dest);          // (-)
// Appends to the write buffer (through the inner TLS session when the channel has one). Fails
// with a negated error when the bytes cannot be queued (-595 when the write cipher fails:
// nothing is queued, never the bytes as they came); plaintext written before the inner TLS handshake has
// finished is kept and sent once it has.
int vunt_channel_write_into_buffer(vunt_channel_t* channel, const void* data, size_t count);      // (-)
// Joins two plain channels into a relay that moves their bytes both ways inside the kernel
// (splice through a pipe per direction), for relays that transform nothing. What each read buffer
// holds goes to the other side's write buffer first, and a write buffer is always sent before what
// the relay moves to that side; a side is read only while the other takes its bytes. The activity
// handlers are not called while the relay runs. It ends when a side's stream ends or fails: bytes
// still on their way go to the write buffers, both channels return to their handlers, and the side
// that ended is shut down at once with its error (601 at the end of its stream), so its cleaner
// learns of the end as after any other. A shut-down of either side asked for meanwhile ends the
// relay the same way first.
// 0 when joined; 1 when this pair cannot be relayed so (TLS, a cipher, an authenticator still at
// work, no pipes to be had): the caller relays through the buffers; 606 missing or the same
// channel twice; 610 invalid.
int vunt_channel_splice(vunt_channel_t* a, vunt_channel_t* b);
// Asks for the write buffer to be flushed; arg must not be NULL (its value is not used).
int vunt_channel_write_from_buffer(vunt_channel_t* channel, void* arg);                           // (-)
// 602 becomes the channel's error unless one is set; immediate 1 removes it now, 0 sends what
// is queued and reads until the peer closes, VUNT_SHUTDOWN_HALF_CLOSE (2) does the same and, once
// everything queued is sent, closes the sending direction so that the peer reads the end of the
// stream (a relay passing on its other side's end). 615 for NULL, 610 invalid.
enum { VUNT_SHUTDOWN_HALF_CLOSE = 2 };
int vunt_channel_shutdown(vunt_channel_t* channel, int immediate);
// 0 while usable, else the channel's error; 610 for NULL.
int vunt_channel_is_valid(vunt_channel_t* channel);
const char* vunt_get_channel_desc(vunt_channel_t* channel);
int vunt_get_channel_fd(vunt_channel_t* channel);
uint16_t vunt_get_channel_port(int fd);
// The owner's auxiliary buffer (a libevent evbuffer).
struct evbuffer* vunt_channel_aux_buffer(vunt_channel_t* channel);

// Read-write time-out, pool marks and keepalive.
void vunt_update_req_resp_timeout(vunt_channel_t* channel, long seconds);
int vunt_set_idle_timeout(int set, vunt_channel_t* channel);
void vunt_enable_keepalive(vunt_channel_t* channel, int enable);
void vunt_set_channel_in_pool(vunt_channel_t* channel, int on);
int vunt_add_ttl_on_pooled_channel(int set, vunt_channel_t* channel, int reverse_access);
void vunt_set_is_subscribedchannel_on_channel(int on, vunt_channel_t* channel);
void vunt_set_is_va_chan_on_channel(int on, vunt_channel_t* channel);
void vunt_set_is_kesp_chan_on_channel(int on, vunt_channel_t* channel);
int vunt_check_if_subscribedchannel(vunt_channel_t* channel);
int vunt_check_if_va_chan(vunt_channel_t* channel);
int vunt_check_if_kesp_chan(vunt_channel_t* channel);
// Marks the channel (error 603) so that vunt_channels_cleanup leaves it alone.
void vunt_ignore_channel_cleanup(vunt_channel_t* channel);
void vunt_channels_cleanup(vunt_runtime_t* runtime);

// ---- TLS ----------------------------------------------------------------------------------------
// The runtime's TLS client context and the channels' outer and inner TLS objects.
//
// The context verifies every server: its certificate chain (against the PKCS#12 bundle's
// authorities when it carries any, else OpenSSL's default trust store, which honours
// SSL_CERT_FILE and SSL_CERT_DIR) and its name against the host the TLS object is bound to.
// A host name is verified and announced (SNI); an address literal is matched against the
// certificate's IP entries and not announced.
//
// client_cert: Base64 of a DER PKCS#12 bundle, or "EMPTY" (any case) for none. 0 or 620..627.
int vunt_ssl_startup(vunt_runtime_t* runtime, const char* client_cert, const char* cert_password);
// The outer TLS object, made on first use and bound to the host the channel was opened for: the
// channel parameter "SHOST" (a text, set by the connect completion when a proxy is in use) when
// present at that moment, else the host of the connect request.
int vunt_get_channel_ssl_ctx(vunt_channel_t* channel, struct ssl_st** out_ssl);
// The inner TLS object over memory buffers, made on first use. The _ex form binds it to the
// target host that its owner knows (the first call decides); without a host only the chain is
// verified, so owners that know the host use the _ex form.
int vunt_get_rest_channel_ssl_ctx(vunt_channel_t* channel, struct ssl_st** out_ssl);
int vunt_get_rest_channel_ssl_ctx_ex(vunt_channel_t* channel, const char* host, struct ssl_st** out_ssl);
void vunt_set_channel_as_ssl_authenticated(vunt_channel_t* channel);
// Binds a TLS object that has not started its handshake to a host name or address literal
// ("[...]" brackets are removed). 0; 606 for a missing argument or a started handshake; 596.
int vunt_set_ssl_server_host(struct ssl_st* ssl, const char* host);

// ---- name resolution ------------------------------------------------------------------------------
// Any thread: the application's name servers (address texts, optionally with ":port" or as
// "[v6]:port"; the list ends at a NULL or empty entry) and the IP-family preference (1 resolves
// IPv6 first, anything else IPv4 first). The list takes effect when a fallback lookup rebuilds
// the resolver's server set.
void vunt_set_dns_server_list(vunt_runtime_t* runtime, const char* const* servers);
// Hands out the runtime's own array (NULL-terminated) and returns its count; it stays valid until
// the next vunt_set_dns_server_list, which must not run at the same time.
int vunt_get_dns_server_list(vunt_runtime_t* runtime, char*** out_servers);
void vunt_set_ip_protocol_preference(vunt_runtime_t* runtime, int preference);
int vunt_get_ip_protocol_preference(vunt_runtime_t* runtime);
// Any thread: starts the start-up pre-resolution of the gateway host on the loop thread. 0 when
// it is pending (an initial connect queued afterwards waits for it); 651 when there is nothing to
// wait for (no runtime or host, an address literal, or the runtime takes no more commands).
int vunt_resolve_hnip(vunt_runtime_t* runtime, const char* host);

// The DNS cache (loop thread): one address per host, names compared without case.
void add_hostname_in_dns_cache(vunt_runtime_t* runtime, const char* host, const char* ip_text, int is_ipv6);
void remove_hostname_from_dns_cache(vunt_runtime_t* runtime, const char* host, const char* ip_text);
void fetch_ip_from_dns_cache(vunt_runtime_t* runtime, const char* host, char** out_ip_text);
void fetch_ip_protocol_from_dns_cache(vunt_runtime_t* runtime, const char* host, int* out_is_ipv6);

// The preference across runs, kept by the core as the record "DNS_PROTO_PREF" (storage class 0)
// through the host's store entries.
#define VUNT_DNS_PROTO_PREF_RECORD "DNS_PROTO_PREF"
// At initialisation, with the fetched record text (NULL when none): sets the runtime's preference
// (1 for "IPV6" in any case, else 0), logs it and returns it.
int vunt_apply_stored_ip_protocol_preference(vunt_runtime_t* runtime, const char* record_text);
// Loop thread, when the session-creation request is built: takes the family with which the cache
// reached the host, sets it as the runtime's preference and returns the record text to store
// ("IPV6" or "IPV4", a constant).
const char* vunt_ip_protocol_preference_to_store(vunt_runtime_t* runtime, const char* host);
