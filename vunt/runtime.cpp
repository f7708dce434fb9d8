// Runtime start-up, the loop thread and its teardown, shut-down and the version getters.
#include "vunt/vunt_internal.h"

#include "base/pellar/core_settings.h"

#include <ares.h>
#include <event2/thread.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

std::atomic<int> gLiveRuntimes{0};
// Runtimes told to end (or whose loop has left) that have not finished their teardown.
std::atomic<int> gEndingRuntimes{0};

void await_ending_at_exit() { vunt_await_ending_runtimes(); }

// Counts the runtime among the ending ones, once.
void count_ending(vunt_runtime_t* runtime) {
  if (!__atomic_exchange_n(&runtime->end_counted, 1, __ATOMIC_ACQ_REL)) {
    gEndingRuntimes.fetch_add(1, std::memory_order_acq_rel);
  }
}

// c-ares' library set-up and clean-up keep a count but are not thread-safe.
std::mutex gAresLock;

int ares_start() {
  std::lock_guard<std::mutex> guard(gAresLock);
  return ares_library_init(ARES_LIB_INIT_ALL);
}

void ares_stop() {
  std::lock_guard<std::mutex> guard(gAresLock);
  ares_library_cleanup();
}

// libevent's process-wide state (its random source, debugging maps) must be locked once several
// loop threads exist.
void libevent_threads_once() {
  static std::once_flag once;
  std::call_once(once, [] { evthread_use_pthreads(); });
}

// Opens, binds and listens on the loopback address of one family; tells whether it worked.
bool probe_loopback(const char* address, int family) {
  int fd = -1;
  if (intern_create_listen_socket(address, 0, family, false, &fd) != 0) return false;
  bool ok = listen(fd, 128) == 0;
  intern_socket_close(fd);
  return ok;
}

void* vunt_loop_thread_main(void* arg);

void close_parked_sockets_now(vunt_runtime_t* runtime);

// Releases what start-up made so far, in reverse order.
void startup_unwind(vunt_runtime_t* runtime, bool ares_started) {
  if (runtime->loop_thread) vunt_thread_dealloc_handle(runtime->loop_thread);
  if (runtime->initMonitor) {
    vunt_waitable_destroy(runtime->initMonitor);
    vunt_waitable_dealloc(runtime->initMonitor);
  }
  intern_close_command_listener(runtime);
  if (runtime->command_mutex) {
    vunt_mutex_destroy(runtime->command_mutex);
    vunt_mutex_dealloc(runtime->command_mutex);
    runtime->command_mutex = nullptr;
  }
  intern_free_queued_commands(runtime);
  libevent_dns_free(runtime);
  if (ares_started) ares_stop();
  close_parked_sockets_now(runtime);
  if (runtime->event_base) event_base_free(runtime->event_base);
  if (runtime->ssl_ctx) SSL_CTX_free(runtime->ssl_ctx);
  intern_dns_cache_clear(runtime);
  delete runtime->dns_cache;
  delete runtime->parked_fds;
  delete runtime->pending_connects;
  delete runtime->dns_lookups;
  delete runtime->dns_lock;
  delete runtime->command_fd_lock;
  intern_block_pool_release(runtime->block_pool);
  std::free(runtime);
}

void loop_teardown(vunt_runtime_t* runtime) {
  runtime->accepted_serial = 0;
  runtime->connected_serial = 0;
  {
    // From here on nobody breaks the loop from outside (vunt_shutdown): the base goes below.
    std::unique_lock<std::shared_mutex> guard(*runtime->command_fd_lock);
    runtime->loop_ending = true;
  }

  // The mutex outlives the socket: cleaners that run below may still try to queue (and are
  // refused), and the queue is emptied afterwards.
  intern_close_command_listener(runtime);

  vunt_remove_timer_events(runtime);

  while (runtime->coordinates) intern_stop_coordinate(runtime->coordinates);

  while (runtime->channelCounter != 0 && runtime->pvChannelHead) {
    VUNT_LOG("channelCounter %d", static_cast<int>(runtime->channelCounter));
    intern_remove_channel(runtime->pvChannelHead);
  }

  intern_free_queued_commands(runtime);
  intern_abandon_pending_connects(runtime);
  intern_preresolve_free(runtime);
  vunt_mutex_destroy(runtime->command_mutex);
  vunt_mutex_dealloc(runtime->command_mutex);
  runtime->command_mutex = nullptr;

  if (runtime->ssl_ctx) SSL_CTX_free(runtime->ssl_ctx);  // releases cert_store with it
  runtime->ssl_ctx = nullptr;
  runtime->cert_store = nullptr;

  if (runtime->app_ctx_release && runtime->app_ctx) runtime->app_ctx_release(&runtime->app_ctx);
  runtime->app_ctx_release = nullptr;
  runtime->app_ctx = nullptr;

  if (runtime->dns_servers) {
    for (int i = runtime->dns_server_count - 1; i >= 0; --i) std::free(runtime->dns_servers[i]);
    std::free(runtime->dns_servers);
    runtime->dns_servers = nullptr;
    runtime->dns_server_count = 0;
  }

  libevent_dns_free(runtime);
  ares_stop();
  close_parked_sockets_now(runtime);
  event_base_free(runtime->event_base);
  runtime->event_base = nullptr;
  // Nobody joins the loop thread: let the system reclaim it when it ends.
  vunt_thread_detach(runtime->loop_thread);
  vunt_thread_dealloc_handle(runtime->loop_thread);
  intern_dns_cache_clear(runtime);
  delete runtime->dns_cache;
  delete runtime->parked_fds;
  delete runtime->pending_connects;
  delete runtime->dns_lookups;
  delete runtime->dns_lock;
  delete runtime->command_fd_lock;
  // Last: the channels' buffers are gone, and an owner's buffer that still holds blocks keeps
  // the pool alive until it lets them go.
  intern_block_pool_release(runtime->block_pool);
  std::free(runtime);
}

void* vunt_loop_thread_main(void* arg) {
  vunt_runtime_t* runtime = static_cast<vunt_runtime_t*>(arg);
  intern_set_loop_thread(runtime);
  // The loop ends only when it is told to (vunt_shutdown), never because nothing is pending for
  // a moment: its owner still holds the runtime and its context and ends them itself.
  int rc = event_base_loop(runtime->event_base, EVLOOP_NO_EXIT_ON_EMPTY);
  if (rc == 1) {
    VUNT_LOG("VUNT_EXIT: No events were pending or active, so exiting the event base");
  } else if (rc == -1) {
    VUNT_LOG("VUNT_EXIT: Some error occurred");
  } else {
    VUNT_LOG("VUNT_EXIT: Event loop was run successfully");
  }
  count_ending(runtime);
  loop_teardown(runtime);
  intern_set_loop_thread(nullptr);
  // The thread is detached: the process's exit waits only for the counts below, and the crypto
  // library's exit clean-up frees every thread's per-thread state. Left to the thread's own exit
  // (its thread-local destructor, after the counts), that state could be freed by both at once.
  OPENSSL_thread_stop();
  gLiveRuntimes.fetch_sub(1, std::memory_order_acq_rel);
  gEndingRuntimes.fetch_sub(1, std::memory_order_acq_rel);
  return nullptr;
}

}  // namespace

int vunt_startup(vunt_runtime_t** out_runtime, void* app_ctx, const char* client_cert, const char* cert_password,
                 vunt_app_ctx_release_fn app_ctx_release) {
  VUNT_LOG("vunt_startup");
  if (!out_runtime) return VUNT_ERR_ARGUMENT;
  *out_runtime = nullptr;
  libevent_threads_once();

  vunt_runtime_t* runtime = static_cast<vunt_runtime_t*>(std::calloc(1, sizeof(vunt_runtime_t)));
  if (!runtime) return VUNT_ERR_NOMEM;
  runtime->command_fd = -1;
  runtime->commands_tail = &runtime->commands;
  runtime->pvChannelTail = &runtime->pvChannelHead;
  runtime->coordinates_tail = &runtime->coordinates;
  runtime->timers_tail = &runtime->timers;
  runtime->dns_cache = new (std::nothrow) std::map<std::string, vunt_dns_cache_entry_t, vunt_nocase_less>();
  runtime->pending_connects = new (std::nothrow) std::set<upstream_connect_info*>();
  runtime->parked_fds = new (std::nothrow) std::vector<int>();
  runtime->dns_lookups = new (std::nothrow) std::set<vunt_dns_lookup_t*>();
  runtime->dns_lock = new (std::nothrow) std::mutex();
  runtime->block_pool = intern_block_pool_new();
  runtime->command_fd_lock = new (std::nothrow) std::shared_mutex();
  if (!runtime->dns_cache || !runtime->pending_connects || !runtime->parked_fds || !runtime->dns_lookups || !runtime->dns_lock ||
      !runtime->block_pool || !runtime->command_fd_lock) {
    startup_unwind(runtime, false);
    return VUNT_ERR_NOMEM;
  }

  int error = 0;
  if (client_cert) {
    error = vunt_ssl_startup(runtime, client_cert, cert_password);
    if (error != 0) {
      startup_unwind(runtime, false);
      return error;
    }
  }

  error = ares_start();
  if (error != ARES_SUCCESS) {
    startup_unwind(runtime, false);
    return error;
  }

  runtime->app_ctx = app_ctx;
  runtime->app_ctx_release = app_ctx_release;

  // Socket interest changes are collected and reach the kernel once per turn of the loop: a
  // channel that is armed for writing and settles back to reading within one turn (a request
  // written at once) costs no epoll calls. No socket of the runtime is ever duplicated, which
  // is what the collected changes cannot cope with.
  if (struct event_config* config = event_config_new()) {
    event_config_set_flag(config, EVENT_BASE_FLAG_EPOLL_USE_CHANGELIST);
    runtime->event_base = event_base_new_with_config(config);
    event_config_free(config);
  }
  if (!runtime->event_base) {
    startup_unwind(runtime, true);
    return VUNT_ERR_EVENT_BASE;
  }
  VUNT_LOG("event loop initialized");
  event_base_priority_init(runtime->event_base, 2);

  error = libevent_dns_init(runtime, runtime->event_base);
  if (error != 0) {
    startup_unwind(runtime, true);
    return error;
  }

  std::signal(SIGPIPE, SIG_IGN);

  error = intern_create_command_listener(runtime);
  if (error != 0) {
    startup_unwind(runtime, true);
    return error;
  }

  runtime->command_mutex = vunt_mutex_alloc();
  if (!runtime->command_mutex) {
    startup_unwind(runtime, true);
    return VUNT_ERR_NOMEM;
  }
  if (vunt_mutex_init(runtime->command_mutex) != 0) {
    vunt_mutex_dealloc(runtime->command_mutex);
    runtime->command_mutex = nullptr;
    startup_unwind(runtime, true);
    return VUNT_ERR_MUTEX_INIT;
  }

  runtime->initMonitor = vunt_waitable_alloc();
  if (!runtime->initMonitor) {
    startup_unwind(runtime, true);
    return VUNT_ERR_NOMEM;
  }
  if (vunt_waitable_init(runtime->initMonitor) != 0) {
    vunt_waitable_dealloc(runtime->initMonitor);
    runtime->initMonitor = nullptr;
    startup_unwind(runtime, true);
    return VUNT_ERR_MONITOR_INIT;
  }

  // The loopback probe and the "localhost" cache entry are made before the loop thread exists,
  // so the loop never sees these fields change under it.
  runtime->ipv4_loopback = probe_loopback("127.0.0.1", AF_INET) ? 1 : 0;
  runtime->ipv6_loopback = probe_loopback("::1", AF_INET6) ? 1 : 0;
  if (runtime->ipv4_loopback) {
    add_hostname_in_dns_cache(runtime, "localhost", "127.0.0.1", 0);
  } else {
    add_hostname_in_dns_cache(runtime, "localhost", "::1", 1);
  }

  error = do_send_command(runtime, VUNT_CMD_INITIALIZED, nullptr);
  if (error != 0) {
    startup_unwind(runtime, true);
    return error;
  }

  vunt_waitable_lock(runtime->initMonitor);
  runtime->loop_thread = vunt_thread_alloc_handle();
  if (!runtime->loop_thread) {
    vunt_waitable_unlock(runtime->initMonitor);
    startup_unwind(runtime, true);
    return VUNT_ERR_NOMEM;
  }
  gLiveRuntimes.fetch_add(1, std::memory_order_acq_rel);
  int rc = vunt_thread_create(runtime->loop_thread, vunt_loop_thread_main, runtime);
  if (rc != 0) {
    gLiveRuntimes.fetch_sub(1, std::memory_order_acq_rel);
    vunt_waitable_unlock(runtime->initMonitor);
    startup_unwind(runtime, true);
    return rc == -2 ? VUNT_ERR_NOMEM : VUNT_ERR_THREAD;
  }
  VUNT_LOG("Thread created and launched successfully");
  VUNT_LOG("Now waiting on the 'initMonitor'");

  while (runtime->initialized == 0) {
    VUNT_LOG("VUNT not yet initialized");
    vunt_waitable_wait(runtime->initMonitor);
  }
  VUNT_LOG("VUNT is now initialized");
  // The crypto library registers its own clean-up at its first use; started here first, it
  // registers it before the wait, so at the process's exit the wait comes first (exit handlers run
  // in the reverse order), whether or not anything used the library before. (Asked for nothing,
  // the library returns at once without starting: the ciphers and digests are what any use loads.)
  static std::once_flag exit_wait_registered;
  std::call_once(exit_wait_registered, [] {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    std::atexit(await_ending_at_exit);
  });
  vunt_waitable_unlock(runtime->initMonitor);
  vunt_waitable_destroy(runtime->initMonitor);
  vunt_waitable_dealloc(runtime->initMonitor);
  runtime->initMonitor = nullptr;

  *out_runtime = runtime;
  return 0;
}

int vunt_shutdown(vunt_runtime_t* runtime) {
  if (!runtime) return VUNT_ERR_MISSING;
  count_ending(runtime);
  const int rc = do_send_command(runtime, VUNT_CMD_SHUTDOWN, nullptr);
  if (rc == 0) return 0;
  // The command queue cannot take it (its wake-up socket is gone, or memory ran out): the loop is
  // broken directly. The loop thread frees the event base only after it has marked itself ending
  // under the exclusive hold of this lock, so the base is alive while the shared hold lasts.
  VUNT_LOG("shutdown command refused (%d), breaking the loop directly", rc);
  if (!runtime->command_fd_lock) return 0;
  std::shared_lock<std::shared_mutex> guard(*runtime->command_fd_lock);
  if (!runtime->loop_ending && runtime->event_base) event_base_loopbreak(runtime->event_base);
  return 0;
}

int vunt_on_loop_thread(const vunt_runtime_t* runtime) { return vunt_is_loop_thread(runtime) ? 1 : 0; }

void* app_context_of_vunt(vunt_runtime_t* runtime) { return runtime ? runtime->app_ctx : nullptr; }

const char* vunt_get_openssl_version(void) { return OpenSSL_version(OPENSSL_VERSION); }
const char* vunt_get_cares_version(void) { return ares_version(nullptr); }
const char* vunt_get_libevent_version(void) { return event_get_version(); }

int vunt_live_runtime_count(void) { return gLiveRuntimes.load(std::memory_order_acquire); }
int vunt_ending_runtime_count(void) { return gEndingRuntimes.load(std::memory_order_acquire); }

void vunt_await_ending_runtimes(void) {
  if (intern_on_any_loop_thread()) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(core_setting_int("vunt_exit_wait_ms"));
  while (gEndingRuntimes.load(std::memory_order_acquire) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---- small shared helpers ---------------------------------------------------------------------

bool vunt_nocase_less::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

int intern_socket_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 ? 0 : -1;
}

void intern_socket_close(int fd) {
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

namespace {

// Runs in the turn after the sockets were parked: the loop has applied the collected interest
// changes (their removal among them) before it looked for events.
void close_parked_sockets(evutil_socket_t, short, void* arg) {
  vunt_runtime_t* runtime = static_cast<vunt_runtime_t*>(arg);
  std::vector<int> fds;
  fds.swap(*runtime->parked_fds);
  for (int fd : fds) close(fd);
}

void close_parked_sockets_now(vunt_runtime_t* runtime) {
  if (runtime->parked_event) event_free(runtime->parked_event);
  runtime->parked_event = nullptr;
  if (!runtime->parked_fds) return;
  for (int fd : *runtime->parked_fds) close(fd);
  runtime->parked_fds->clear();
}

}  // namespace

void intern_socket_close_registered(vunt_runtime_t* runtime, int fd) {
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);  // the peer hears of the end now
  if (!runtime || !runtime->event_base || !runtime->parked_fds) {
    close(fd);
    return;
  }
  if (!runtime->parked_event) runtime->parked_event = evtimer_new(runtime->event_base, close_parked_sockets, runtime);
  if (!runtime->parked_event) {
    close(fd);
    return;
  }
  try {
    runtime->parked_fds->push_back(fd);
  } catch (const std::bad_alloc&) {
    close(fd);
    return;
  }
  static const struct timeval kNextTurn = {0, 0};
  if (!evtimer_pending(runtime->parked_event, nullptr)) evtimer_add(runtime->parked_event, &kNextTurn);
}

long long intern_connect_timeout_base_ms(void) { return core_setting_int("vunt_connect_timeout_ms"); }

long long intern_timer_unit_ms(void) { return core_setting_int("vunt_timer_unit_ms"); }

struct timeval intern_ms_to_timeval(long long ms) {
  if (ms < 0) ms = 0;
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}
