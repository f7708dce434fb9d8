// Runtime start-up and teardown, the command queue and the thread layer.
#include "vunt/vunt_internal.h"
#include "vunt/vunt_test_support.h"

#include <event2/buffer.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <atomic>
#include <thread>
#include <vector>

using namespace vt;

namespace {

// Keeps the loop thread busy in a step of its own and queues the runtime's shut-down behind it:
// whatever a test queues meanwhile lands behind the shut-down. release() lets the loop go on.
class LoopHeldAtShutdown {
 public:
  explicit LoopHeldAtShutdown(Runtime& rt) {
    std::shared_future<void> gate = go_.get_future().share();
    std::future<void> running = blocked_.get_future();
    rt.post([gate, this] {
      blocked_.set_value();
      gate.wait();
    });
    running.wait();
    rt.shutdown_async();
  }
  ~LoopHeldAtShutdown() { release(); }
  void release() {
    if (!released_) go_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> go_;
  std::promise<void> blocked_;
  bool released_ = false;
};

TEST(VuntRuntime, StartsWithoutTlsAndReleasesItsContextOnce) {
  void* seen_ctx = nullptr;
  {
    Runtime rt;
    ASSERT_NE(nullptr, rt.get());
    EXPECT_EQ(1, vunt_live_runtime_count());
    EXPECT_EQ(&rt, app_context_of_vunt(rt.get()));
    EXPECT_EQ(nullptr, app_context_of_vunt(nullptr));
    rt.run([&] {
      vunt_runtime_t* r = rt.get();
      EXPECT_EQ(nullptr, r->ssl_ctx);  // no certificate argument: no TLS context
      EXPECT_EQ(1, r->initialized);
      EXPECT_EQ(nullptr, r->initMonitor);
      char* localhost = nullptr;
      fetch_ip_from_dns_cache(r, "LOCALHOST", &localhost);
      ASSERT_NE(nullptr, localhost);
      EXPECT_STREQ(r->ipv4_loopback ? "127.0.0.1" : "::1", localhost);
      std::free(localhost);
      seen_ctx = r->app_ctx;
      // The loop thread runs with its 2 MiB stack and the inherited (unprivileged) policy.
      pthread_attr_t attr;
      ASSERT_EQ(0, pthread_getattr_np(pthread_self(), &attr));
      size_t stack = 0;
      int policy = -1;
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_getschedpolicy(&attr, &policy);
      pthread_attr_destroy(&attr);
      EXPECT_GE(stack, 0x200000u);
      EXPECT_EQ(SCHED_OTHER, policy);
    });
    rt.shutdown_and_wait();
    EXPECT_EQ(1, rt.release_calls());
  }
  EXPECT_NE(nullptr, seen_ctx);
  EXPECT_EQ(0, vunt_live_runtime_count());
  EXPECT_NE(std::string(), vunt_get_openssl_version());
  EXPECT_NE(std::string(), vunt_get_cares_version());
  EXPECT_NE(std::string(), vunt_get_libevent_version());
}

// A runtime told to end releases its owner's context on its own thread; a process that exits
// right after telling it waits for that (else the process-wide state goes away under the thread:
// the crypto library's among it, which a release that wipes or hashes a key still uses, even
// when the runtime was started without TLS and nothing used the library before).
bool hashes() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  return EVP_Digest("key", 3, digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

void slow_release(void** app_ctx) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const char said[] = "context released, crypto library still there\n";
  if (app_ctx && *app_ctx && hashes()) (void)!write(2, said, sizeof said - 1);
}

TEST(VuntRuntimeDeathTest, TheProcessExitWaitsForARuntimeThatIsEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static int owner = 0;
        vunt_runtime_t* rt = nullptr;
        // Without TLS, and the program's first use of the crypto library comes after the start.
        if (vunt_startup(&rt, &owner, nullptr, nullptr, slow_release) != 0) std::exit(3);
        if (!hashes()) std::exit(4);
        vunt_shutdown(rt);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "context released, crypto library still there");
}

// The process's exit waits for the ending runtime's count, then the crypto library's exit
// clean-up frees every thread's per-thread state. The loop thread is detached: whatever it leaves
// to its own thread-local destructors runs after the count, alongside that clean-up. The child
// below holds the loop thread inside those destructors (at its first free there) and cleans up
// the library meanwhile, as the exit would: nothing of the library's may be freed twice.
namespace exit_race {

std::mutex live_lock;
std::set<void*>* live = nullptr;  // the library's allocations not yet freed
pthread_key_t early_key;          // made before the library's own key: its destructor runs first
pthread_key_t late_key;           // made after it: its destructor runs last
thread_local bool thread_ending = false;
std::atomic<int> stage{0};        // 1: loop thread held in the library's clean-up; 2: library cleaned up; 3: loop thread's destructors done

void say(const char* text) { (void)!write(2, text, std::strlen(text)); }

// An allocation leaves the live set; one that is not in it was freed before. Under live_lock.
void forget_or_die(void* p) {
  if (live->erase(p) == 0) {
    say("freed twice\n");
    _exit(5);
  }
}

void* tracked_malloc(size_t size, const char*, int) {
  void* p = std::malloc(size);
  std::lock_guard<std::mutex> guard(live_lock);
  if (p) live->insert(p);
  return p;
}

void tracked_free(void* p, const char*, int) {
  if (!p) return;
  if (thread_ending && stage.load() == 0) {
    stage.store(1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (stage.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard<std::mutex> guard(live_lock);
    forget_or_die(p);
  }
  std::free(p);
}

void* tracked_realloc(void* p, size_t size, const char* file, int line) {
  if (!p) return tracked_malloc(size, file, line);
  if (size == 0) {
    tracked_free(p, file, line);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(live_lock);
  forget_or_die(p);
  void* q = std::realloc(p, size);
  live->insert(q ? q : p);
  return q;
}

void release_on_loop_thread(void**) {
  pthread_setspecific(early_key, &early_key);
  pthread_setspecific(late_key, &late_key);
  // The loop thread uses the library, as the runtime's connections do: it has per-thread state.
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1 || !hashes()) say("crypto library unusable\n");
  ERR_clear_error();
}

}  // namespace exit_race

TEST(VuntRuntimeDeathTest, TheLoopThreadLeavesNothingOfTheCryptoLibraryToItsExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        using namespace exit_race;
        live = new std::set<void*>;
        pthread_key_create(&early_key, [](void*) { thread_ending = true; });
        if (CRYPTO_set_mem_functions(tracked_malloc, tracked_realloc, tracked_free) != 1) {
          say("the library allocated before the test\n");
          std::exit(6);
        }
        OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
        pthread_key_create(&late_key, [](void*) {
          if (stage.load() == 0) stage.store(3);
        });
        static int owner = 0;
        vunt_runtime_t* rt = nullptr;
        if (vunt_startup(&rt, &owner, nullptr, nullptr, release_on_loop_thread) != 0) std::exit(3);
        vunt_shutdown(rt);
        vunt_await_ending_runtimes();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (stage.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool held = stage.load() == 1;
        OPENSSL_cleanup();
        stage.store(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(held ? 300 : 0));
        say(held ? "loop thread was still in the library's clean-up\n" : "loop thread's exit left the library alone\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "loop thread's exit left the library alone");
}

// Commands queued from many threads run in each thread's order, all of them, and without any
// extra nudge: each wake-up reaches the loop.
TEST(VuntRuntime, CommandsFromManyThreadsRunInFifoOrder) {
  Runtime rt;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 300;
  std::vector<std::pair<int, int>> order;  // loop thread only until the final run()
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) rt.post([&order, t, i] { order.emplace_back(t, i); });
    });
  }
  for (auto& s : senders) s.join();
  size_t total = 0;
  ASSERT_TRUE(wait_until([&] {
    rt.run([&] { total = order.size(); });
    return total == kThreads * kPerThread;
  }));
  rt.run([&] {
    std::map<int, int> next;
    for (const auto& entry : order) {
      EXPECT_EQ(next[entry.first], entry.second) << "thread " << entry.first;
      next[entry.first] = entry.second + 1;
    }
  });
}

// One wake-up serves every command queued before the loop reads it: whatever the timing
// of senders against the draining loop, each command runs without anything else waking the loop
// (the test only watches a counter).
TEST(VuntRuntime, EveryCommandRunsWithoutAnotherNudge) {
  Runtime rt;
  constexpr int kThreads = 6;
  constexpr int kPerThread = 2000;
  struct Count {
    std::mutex lock;
    std::condition_variable changed;
    int ran = 0;
  } count;
  auto* counter = &count;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
        request->function = [](void* arg, void*) -> int {
          auto* c = static_cast<Count*>(arg);
          std::lock_guard<std::mutex> g(c->lock);
          ++c->ran;
          c->changed.notify_all();
          return 0;
        };
        request->arg1 = counter;
        ASSERT_EQ(0, vunt_queue_core_request(rt.get(), request));
        // Vary the spacing so that sends land both while the loop sleeps and while it drains.
        if ((i + t) % 97 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50 * (t + 1)));
      }
    });
  }
  for (auto& s : senders) s.join();
  std::unique_lock<std::mutex> guard(count.lock);
  EXPECT_TRUE(count.changed.wait_for(guard, milliseconds(10000), [&] { return count.ran == kThreads * kPerThread; }))
      << count.ran << " of " << kThreads * kPerThread << " ran";
}

// While the loop is busy, A and B are queued; A queues C. C goes behind B and runs in the same
// drain; an unknown command type is dropped without harm; a request without a function is freed.
TEST(VuntRuntime, CommandQueuedFromACommandGoesToTheTail) {
  Runtime rt;
  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  std::promise<void> blocked;
  rt.post([&] {
    blocked.set_value();
    gate.wait();
  });
  blocked.get_future().wait();

  std::vector<char> seen;
  rt.post([&] {
    seen.push_back('A');
    rt.post([&] { seen.push_back('C'); });
  });
  ASSERT_EQ(0, do_send_command(rt.get(), 42, nullptr));
  rt.post([&] { seen.push_back('B'); });
  vunt_core_request_t* empty = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  ASSERT_EQ(0, vunt_queue_core_request(rt.get(), empty));
  go.set_value();

  ASSERT_TRUE(wait_until([&] {
    size_t n = 0;
    rt.run([&] { n = seen.size(); });
    return n == 3;
  }));
  rt.run([&] { EXPECT_EQ((std::vector<char>{'A', 'B', 'C'}), seen); });
  EXPECT_EQ(VUNT_ERR_MISSING, vunt_queue_core_request(nullptr, nullptr));
}

// Once the wake-up path is gone (the loop closed it), a sender gets an error at once and keeps its
// request; nothing blocks, and the runtime still shuts down (its loop is broken directly).
TEST(VuntRuntime, ASenderWithoutAWakeUpPathIsRefusedAtOnce) {
  auto rt = std::make_unique<Runtime>();
  std::promise<void> closed;
  rt->post([&] {
    intern_close_command_listener(rt->get());
    closed.set_value();
  });
  closed.get_future().wait();
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
        request->function = [](void*, void*) -> int { return 0; };
        if (vunt_queue_core_request(rt->get(), request) == VUNT_ERR_BADF) ++refused;
        std::free(request);  // refused: still the sender's
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(200, refused.load());
  rt.reset();  // returns once the loop has ended and released its context
}

struct ShutdownState {
  std::mutex lock;
  std::vector<std::string> events;
  void add(const std::string& e) {
    std::lock_guard<std::mutex> g(lock);
    events.push_back(e);
  }
  std::vector<std::string> copy() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
};

ShutdownState* gShutdownState = nullptr;

int record_connect(vunt_channel_t*, void*, int error) {
  gShutdownState->add("connect:" + std::to_string(error));
  return 0;
}

int record_cleaner(vunt_channel_t*, void* ctx, int error) {
  gShutdownState->add(std::string(static_cast<const char*>(ctx)) + ":" + std::to_string(error));
  return 0;
}

int noop_handler(vunt_channel_t*, void*) { return 0; }

int install_accept(vunt_channel_t* channel, void*, int error) {
  if (!channel) return error;
  vunt_channel_set_activity_handler(channel, noop_handler, nullptr);
  vunt_channel_set_cleanerup(channel, record_cleaner, const_cast<char*>("accepted"));
  return 0;
}

// Shut-down: requests queued behind it never run and their connect completions are not called;
// open channels are removed with their cleaners before the application context is released;
// a connect attempt still waiting for its answer is dropped silently.
TEST(VuntRuntime, ShutdownFreesQueuedWorkAndRunsCleanersFirst) {
  ShutdownState state;
  gShutdownState = &state;
  uint16_t silent_port = 0;
  int silent = listen_tcp("127.0.0.1", &silent_port, 0);
  ASSERT_GE(silent, 0);
  int filler = connect_tcp("127.0.0.1", silent_port);  // fills the backlog: later SYNs go unanswered
  ASSERT_GE(filler, 0);
  {
    Runtime rt;
    vunt_runtime_t* r = rt.get();
    uint16_t port = 0;
    vunt_coordinate_t* listener = nullptr;
    rt.run([&] { ASSERT_EQ(0, vunt_start_coordinate(r, 1, 0, install_accept, nullptr, &port, &listener)); });
    int client = connect_tcp("127.0.0.1", port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(wait_until([&] {
      uint32_t n = 0;
      rt.run([&] { n = r->channelCounter; });
      return n == 1;
    }));
    // A connect that hangs: its attempt is pending when the loop ends.
    ASSERT_EQ(0, vunt_connect_to_server(r, "127.0.0.1", silent_port, record_connect, nullptr, 0));
    ASSERT_TRUE(wait_until([&] {
      size_t n = 0;
      rt.run([&] { n = r->pending_connects->size(); });
      return n == 1;
    }));

    LoopHeldAtShutdown held(rt);
    // The runtime owns the record, not what its arguments point to.
    vunt_core_request_t* late = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
    late->function = [](void* s, void*) {
      static_cast<ShutdownState*>(s)->add("late core request");
      return 0;
    };
    late->arg1 = &state;
    ASSERT_EQ(0, vunt_queue_core_request(r, late));
    ASSERT_EQ(0, vunt_connect_to_server(r, "127.0.0.1", port, record_connect, nullptr, 0));
    ASSERT_EQ(0, vunt_connect_to_server(r, "127.0.0.1", port, record_connect, nullptr, 1));
    held.release();
    EXPECT_TRUE(wait_until([&] { return rt.released(); }));
    state.add("released");
    rt.shutdown_and_wait();
    close_fd(client);
  }
  close_fd(filler);
  close_fd(silent);
  EXPECT_EQ((std::vector<std::string>{"accepted:0", "released"}), state.copy());
  gShutdownState = nullptr;
}

TEST(VuntPlatform, ThreadsMutexesAndWaitables) {
  vunt_thread_t* handle = vunt_thread_alloc_handle();
  ASSERT_NE(nullptr, handle);
  ASSERT_EQ(0, vunt_thread_create(handle, [](void*) -> void* { return reinterpret_cast<void*>(7); }, nullptr));
  EXPECT_EQ(7, vunt_thread_join(handle));
  vunt_thread_dealloc_handle(handle);

  vunt_mutex_t* m = vunt_mutex_alloc();
  ASSERT_EQ(0, vunt_mutex_init(m));
  ASSERT_EQ(0, vunt_mutex_lock(m));
  EXPECT_EQ(0, vunt_mutex_lock(m));  // recursive
  int other = 0;
  std::thread([&] { other = vunt_mutex_trylock(m); }).join();
  EXPECT_EQ(-1, other);
  vunt_mutex_unlock(m);
  vunt_mutex_unlock(m);
  std::thread([&] {
    other = vunt_mutex_trylock(m);
    if (other == 0) vunt_mutex_unlock(m);
  }).join();
  EXPECT_EQ(0, other);
  vunt_mutex_destroy(m);
  vunt_mutex_dealloc(m);

  vunt_waitable_t* w = vunt_waitable_alloc();
  ASSERT_EQ(0, vunt_waitable_init(w));
  bool flag = false;
  vunt_waitable_lock(w);
  std::thread waker([&] {
    vunt_waitable_lock(w);
    flag = true;
    vunt_waitable_broadcast(w);
    vunt_waitable_unlock(w);
  });
  while (!flag) vunt_waitable_wait(w);
  vunt_waitable_unlock(w);
  waker.join();
  vunt_waitable_destroy(w);
  vunt_waitable_dealloc(w);
}

}  // namespace

namespace {

int count_queued(vunt_runtime_t* r) {
  vunt_mutex_lock(r->command_mutex);
  int n = 0;
  for (vunt_command_t* c = r->commands; c; c = c->next) ++n;
  vunt_mutex_unlock(r->command_mutex);
  return n;
}

}  // namespace

// A call handed to the loop thread runs there and gives back its result; on the loop thread itself
// it runs at once (a nested call would otherwise wait for itself).
TEST(VuntLoopCall, RunsOnTheLoopThreadAndNestsThere) {
  Runtime rt;
  vunt_runtime_t* r = rt.get();
  struct Seen {
    bool on_loop = false;
    int nested_rc = -1;
    int nested_result = -1;
    vunt_runtime_t* runtime = nullptr;
  } seen;
  seen.runtime = r;
  auto outer = [](void* arg) -> int {
    Seen* s = static_cast<Seen*>(arg);
    s->on_loop = vunt_is_loop_thread(s->runtime);
    s->nested_rc = vunt_call_on_loop(s->runtime, [](void*) { return 5; }, nullptr, &s->nested_result);
    return 42;
  };
  EXPECT_FALSE(vunt_is_loop_thread(r));
  int result = 0;
  ASSERT_EQ(0, vunt_call_on_loop(r, outer, &seen, &result));
  EXPECT_EQ(42, result);
  EXPECT_TRUE(seen.on_loop);
  EXPECT_EQ(0, seen.nested_rc);
  EXPECT_EQ(5, seen.nested_result);
  EXPECT_EQ(VUNT_ERR_MISSING, vunt_call_on_loop(nullptr, outer, &seen, &result));
  EXPECT_EQ(VUNT_ERR_MISSING, vunt_call_on_loop(r, nullptr, nullptr, &result));
}

// A call still queued when the runtime ends never runs, and its caller is let go with 602 instead of
// waiting for ever; a plain core request left behind is told through its dropped hook.
TEST(VuntLoopCall, CallerIsReleasedWhenTheRuntimeEndsFirst) {
  Runtime rt;
  vunt_runtime_t* r = rt.get();
  LoopHeldAtShutdown held(rt);

  static std::atomic<int> ran{0};
  static std::atomic<int> dropped{0};
  ran = 0;
  dropped = 0;
  auto* request = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  request->function = [](void*, void*) {
    ++ran;
    return 0;
  };
  request->dropped = [](void*, void*) { ++dropped; };
  ASSERT_EQ(0, vunt_queue_core_request(r, request));

  int rc = -1;
  std::thread caller([&] { rc = vunt_call_on_loop(r, [](void*) { return ++ran; }, nullptr, nullptr); });
  ASSERT_TRUE(wait_until([&] { return count_queued(r) == 3; }));  // shut-down, request, call
  held.release();
  caller.join();
  EXPECT_EQ(VUNT_ERR_SHUTDOWN_REQUESTED, rc);
  EXPECT_EQ(0, ran.load());
  EXPECT_EQ(1, dropped.load());
  rt.shutdown_and_wait();
}
