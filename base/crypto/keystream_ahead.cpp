#include "base/crypto/keystream_ahead.h"

#include <openssl/crypto.h>
#include <time.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace crypto {

namespace {

constexpr uint64_t kBlock = kKeystreamAheadBlock;
constexpr uint64_t kSlots = kKeystreamAheadSlots;
constexpr uint64_t kCatchUp = kKeystreamAheadLead;
// The owner wakes a worker once this many slots are free.
constexpr uint64_t kWakeAt = kSlots / 4;
// A worker with nothing to do for this long ends.
constexpr auto kWorkerIdle = std::chrono::seconds(2);
// A worker that has run out of work looks for more this often, for this long, before it sleeps
// until an owner wakes it. A bulk direction frees a slot every few tens of microseconds, so the
// worker is back at work without a wake-up: waking a sleeping worker costs the loop thread a
// system call each time (about one per 128 KiB a bulk channel moves), and the wake-ups move the
// threads between cores.
constexpr auto kLinger = std::chrono::milliseconds(20);
constexpr auto kLingerPoll = std::chrono::microseconds(50);

std::atomic<uint64_t> gPadBytes{0};
std::atomic<uint64_t> gWorkerCpuNs{0};
std::atomic<int> gActive{0};

uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// out = in ^ pad, a cache line at a time where it can (in registers: a wider type of the
// compiler's own went through the stack when the target has no 32-byte registers).
void xor_bytes(unsigned char* out, const unsigned char* in, const unsigned char* pad, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  auto load = [](const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto store = [](unsigned char* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
  for (; i + 64 <= n; i += 64) {
    // Every load of the line before any store: in may be out.
    const __m128i a0 = load(in + i), a1 = load(in + i + 16), a2 = load(in + i + 32), a3 = load(in + i + 48);
    const __m128i b0 = load(pad + i), b1 = load(pad + i + 16), b2 = load(pad + i + 32), b3 = load(pad + i + 48);
    store(out + i, _mm_xor_si128(a0, b0));
    store(out + i + 16, _mm_xor_si128(a1, b1));
    store(out + i + 32, _mm_xor_si128(a2, b2));
    store(out + i + 48, _mm_xor_si128(a3, b3));
  }
#endif
  for (; i + sizeof(uint64_t) <= n; i += sizeof(uint64_t)) {
    uint64_t a, b;
    std::memcpy(&a, in + i, sizeof(a));
    std::memcpy(&b, pad + i, sizeof(b));
    a ^= b;
    std::memcpy(out + i, &a, sizeof(a));
  }
  for (; i < n; ++i) out[i] = static_cast<unsigned char>(in[i] ^ pad[i]);
}

void schedule(KeystreamAhead* ahead, size_t lane);

}  // namespace

class KeystreamAhead : public std::enable_shared_from_this<KeystreamAhead> {
 public:
  KeystreamAhead(std::vector<std::unique_ptr<KeystreamSource>> sources, unsigned char* pads, uint64_t from)
      : lanes_(sources.size()), pads_(pads), consumed_(from), next_fill_(from / kBlock + kCatchUp) {
    for (size_t i = 0; i < sources.size(); ++i) lanes_[i].source = std::move(sources[i]);
    for (auto& r : ready_) r.store(0, std::memory_order_relaxed);
    for (auto& w : writing_) w.store(false, std::memory_order_relaxed);
  }
  ~KeystreamAhead() {
    OPENSSL_cleanse(pads_, kBlock * kSlots);
    std::free(pads_);
    gActive.fetch_sub(1);
  }

  size_t Apply(uint64_t pos, const unsigned char* in, unsigned char* out, size_t len) {
    size_t done = 0;
    while (done < len) {
      const uint64_t at = pos + done;
      const uint64_t block = at / kBlock;
      // Each block is made once, so a slot naming this block holds its pad.
      if (ready_[block % kSlots].load(std::memory_order_acquire) != block + 1) break;
      const size_t offset = static_cast<size_t>(at % kBlock);
      const size_t n = std::min(static_cast<size_t>(kBlock) - offset, len - done);
      xor_bytes(out + done, in + done, pads_ + (block % kSlots) * kBlock + offset, n);
      done += n;
    }
    if (done > 0) gPadBytes.fetch_add(done, std::memory_order_relaxed);
    Passed(pos + done);
    return done;
  }

  // The owner stands at pos: slots of blocks before it may be made again. Wakes the lanes no
  // worker has in hand once a quarter of the ring or more is free.
  void Passed(uint64_t pos) {
    consumed_.store(pos, std::memory_order_seq_cst);
    if (stopped_.load(std::memory_order_relaxed)) return;
    const uint64_t owner_block = pos / kBlock;
    const uint64_t filled = std::max(next_fill_.load(std::memory_order_relaxed), owner_block);
    if (owner_block + kSlots - filled < kWakeAt) return;
    for (size_t i = 0; i < lanes_.size(); ++i) {
      Lane& lane = lanes_[i];
      if (!lane.scheduled.load(std::memory_order_seq_cst) && !lane.scheduled.exchange(true)) schedule(this, i);
    }
  }

  // On a worker, with one lane's source: makes pads until the ring is full, the owner stopped
  // or the source fails. True when the owner has freed more slots meanwhile and the lane is to
  // be queued again (after the others, so that one busy direction does not keep a worker to
  // itself).
  bool Fill(size_t lane_index) {
    Lane& lane = lanes_[lane_index];
    while (!stopped_.load(std::memory_order_acquire)) {
      uint64_t block = 0;
      if (!Claim(&block)) break;
      if (!Make(lane.source.get(), block)) {
        stopped_.store(true);
        break;
      }
    }
    lane.scheduled.store(false, std::memory_order_seq_cst);
    // The owner may have passed a block after the look above and seen the flag still set.
    if (stopped_.load(std::memory_order_acquire)) return false;
    const uint64_t owner_block = consumed_.load(std::memory_order_seq_cst) / kBlock;
    if (std::max(next_fill_.load(std::memory_order_relaxed), owner_block) >= owner_block + kSlots) return false;
    return !lane.scheduled.exchange(true);  // else the owner has queued it again
  }

  void Stop() { stopped_.store(true, std::memory_order_release); }
  void Unschedule(size_t lane) { lanes_[lane].scheduled.store(false); }
  void MarkScheduled() {
    for (Lane& lane : lanes_) lane.scheduled.store(true);
  }
  size_t Lanes() const { return lanes_.size(); }
  bool Busy() const {
    for (const Lane& lane : lanes_) {
      if (lane.scheduled.load()) return true;
    }
    return false;
  }

 private:
  struct Lane {
    std::unique_ptr<KeystreamSource> source;  // used by one worker at a time
    std::atomic<bool> scheduled{false};       // queued or at work on a worker
  };

  // Takes the next block to make: false when the ring is full.
  bool Claim(uint64_t* block) {
    uint64_t next = next_fill_.load(std::memory_order_relaxed);
    for (;;) {
      const uint64_t owner_block = consumed_.load(std::memory_order_seq_cst) / kBlock;
      // Fallen behind: the owner runs the block it is in (and likely the next) itself, so
      // making those would race it at the same speed; start ahead of it instead.
      const uint64_t want = next <= owner_block ? owner_block + kCatchUp : next;
      if (want >= owner_block + kSlots) return false;
      if (next_fill_.compare_exchange_weak(next, want + 1, std::memory_order_relaxed)) {
        *block = want;
        return true;
      }
    }
  }

  // Makes one claimed block into its slot. The slot's earlier block lies behind the owner, so
  // the owner reads it no more; another lane may still be writing it after a long stall, and a
  // lane that finds the slot taken, or holding a later block already, leaves the block unmade
  // (the owner runs it itself). False when the source fails.
  bool Make(KeystreamSource* source, uint64_t block) {
    const size_t slot = static_cast<size_t>(block % kSlots);
    if (writing_[slot].exchange(true, std::memory_order_acquire)) return true;
    bool ok = true;
    if (ready_[slot].load(std::memory_order_relaxed) <= block &&
        block >= consumed_.load(std::memory_order_seq_cst) / kBlock) {
      ok = source->Make(block * kBlock, pads_ + slot * kBlock, kBlock);
      if (ok) ready_[slot].store(block + 1, std::memory_order_release);
    }
    writing_[slot].store(false, std::memory_order_release);
    return ok;
  }

  std::vector<Lane> lanes_;
  unsigned char* pads_;                   // kSlots blocks
  std::atomic<uint64_t> ready_[kSlots];   // block index + 1 a slot holds; 0 none
  std::atomic<bool> writing_[kSlots];     // a lane is writing the slot
  std::atomic<uint64_t> consumed_;        // where the owner stands
  std::atomic<uint64_t> next_fill_;       // the next block to claim
  std::atomic<bool> stopped_{false};
};

namespace {

// The workers: started when there is work and none idle, ended after a while without work. The
// process's exit waits for them, ahead of the crypto library's own clean-up.
struct Pool {
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable gone;
  std::deque<std::pair<std::shared_ptr<KeystreamAhead>, size_t>> queue;  // an ahead and its lane
  int live = 0;
  int idle = 0;       // asleep until woken
  int lingering = 0;  // out of work, looking for more by themselves
  int max_workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
  bool stopping = false;
  pid_t pid = getpid();  // a forked child has none of the workers it would wait for
};

Pool& pool();

void worker_main() {
  Pool& p = pool();
  {
    std::unique_lock<std::mutex> guard(p.lock);
    auto called = [&] { return !p.queue.empty() || p.stopping; };
    for (;;) {
      if (!called()) {
        ++p.lingering;
        const auto until = std::chrono::steady_clock::now() + kLinger;
        while (!called() && std::chrono::steady_clock::now() < until) {
          guard.unlock();
          std::this_thread::sleep_for(kLingerPoll);
          guard.lock();
        }
        --p.lingering;
      }
      if (!called()) {
        ++p.idle;
        p.work.wait_for(guard, kWorkerIdle, called);
        --p.idle;
      }
      if (p.queue.empty() || p.stopping) break;
      std::shared_ptr<KeystreamAhead> ahead = std::move(p.queue.front().first);
      const size_t lane = p.queue.front().second;
      p.queue.pop_front();
      guard.unlock();
      const uint64_t cpu0 = thread_cpu_ns();
      const bool again = ahead->Fill(lane);
      gWorkerCpuNs.fetch_add(thread_cpu_ns() - cpu0, std::memory_order_relaxed);
      if (!again) ahead.reset();  // may be the last hold: the pads are wiped here
      guard.lock();
      if (again && !p.stopping) {
        p.queue.emplace_back(std::move(ahead), lane);
      } else if (again) {
        ahead->Unschedule(lane);
        guard.unlock();
        ahead.reset();
        guard.lock();
      }
    }
  }
  // Nothing of the crypto library's per-thread state is left to the thread's own end, which may
  // come after the library's clean-up at exit.
  OPENSSL_thread_stop();
  std::lock_guard<std::mutex> guard(p.lock);
  --p.live;
  p.gone.notify_all();
}

void stop_workers_at_exit() {
  Pool& p = pool();
  if (getpid() != p.pid) return;
  std::deque<std::pair<std::shared_ptr<KeystreamAhead>, size_t>> dropped;
  std::unique_lock<std::mutex> guard(p.lock);
  p.stopping = true;
  dropped.swap(p.queue);
  p.work.notify_all();
  p.gone.wait(guard, [&] { return p.live == 0; });
}

Pool& pool() {
  static Pool* p = [] {
    Pool* made = new Pool;  // lives to the process's end: workers may still look at it
    std::atexit(stop_workers_at_exit);
    return made;
  }();
  return *p;
}

void schedule(KeystreamAhead* ahead, size_t lane) {
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  if (p.stopping || p.max_workers == 0) {
    ahead->Unschedule(lane);
    return;
  }
  p.queue.emplace_back(ahead->shared_from_this(), lane);
  if (p.queue.size() <= static_cast<size_t>(p.lingering)) {
    // a lingering worker takes it on its next look
  } else if (p.idle > 0) {
    p.work.notify_one();
  } else if (p.live < p.max_workers) {
    try {
      std::thread(worker_main).detach();
      ++p.live;
    } catch (const std::system_error&) {
      if (p.live == 0) {  // nobody would take it: the owner runs its cipher itself
        p.queue.pop_back();
        ahead->Unschedule(lane);
      }
    }
  }
  // else a busy worker takes it after its current one
}

}  // namespace

std::shared_ptr<KeystreamAhead> keystream_ahead_start(std::vector<std::unique_ptr<KeystreamSource>> sources,
                                                      uint64_t from) {
  if (sources.empty()) return nullptr;
  for (const auto& source : sources) {
    if (!source) return nullptr;
  }
  if (gActive.fetch_add(1) >= kKeystreamAheadMaxActive) {
    gActive.fetch_sub(1);
    return nullptr;
  }
  unsigned char* pads = static_cast<unsigned char*>(std::aligned_alloc(64, kBlock * kSlots));
  if (!pads) {
    gActive.fetch_sub(1);
    return nullptr;
  }
  std::shared_ptr<KeystreamAhead> ahead;
  try {
    ahead = std::make_shared<KeystreamAhead>(std::move(sources), pads, from);
  } catch (const std::bad_alloc&) {
    std::free(pads);
    gActive.fetch_sub(1);
    return nullptr;
  }
  ahead->MarkScheduled();
  for (size_t lane = 0; lane < ahead->Lanes(); ++lane) schedule(ahead.get(), lane);
  return ahead;
}

size_t keystream_ahead_apply(KeystreamAhead* ahead, uint64_t pos, const unsigned char* in, unsigned char* out,
                             size_t len) {
  return ahead ? ahead->Apply(pos, in, out, len) : 0;
}

void keystream_ahead_passed(KeystreamAhead* ahead, uint64_t pos) {
  if (ahead) ahead->Passed(pos);
}

void keystream_ahead_stop(std::shared_ptr<KeystreamAhead>* ahead) {
  if (!ahead || !*ahead) return;
  (*ahead)->Stop();
  ahead->reset();
}

KeystreamAheadStats keystream_ahead_stats() {
  KeystreamAheadStats s;
  s.pad_bytes = gPadBytes.load(std::memory_order_relaxed);
  s.worker_cpu_ns = gWorkerCpuNs.load(std::memory_order_relaxed);
  return s;
}

int keystream_ahead_set_max_workers(int workers) {
  Pool& p = pool();
  std::lock_guard<std::mutex> guard(p.lock);
  const int before = p.max_workers;
  p.max_workers = std::max(0, workers);
  return before;
}

bool keystream_ahead_wait_idle(KeystreamAhead* ahead, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (ahead->Busy()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace crypto
