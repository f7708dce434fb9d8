// Keystream made ahead on workers, over a source whose keystream is a function of the position:
// the owner's bytes whatever the workers do (and its pads, whether the workers are still looking
// for work or have gone to sleep when it frees slots), an owner that lets go while a worker is
// inside its source, a failing source, a forked child's exit, and the bound on directions making
// pads at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/crypto/keystream_ahead.h"

namespace {

using crypto::KeystreamAhead;
using crypto::kKeystreamAheadBlock;
using crypto::kKeystreamAheadSlots;

unsigned char keystream_at(uint64_t offset) { return static_cast<unsigned char>((offset * 2654435761u) >> 13); }

// What a source saw; outlives the source, which the ahead owns.
struct SourceLog {
  std::mutex lock;
  std::condition_variable changed;
  int made = 0;
  bool inside = false;    // a worker is in Make
  bool released = true;   // false: Make waits until it is true
  bool destroyed = false;
  bool fail = false;
};

class TestSource : public crypto::KeystreamSource {
 public:
  explicit TestSource(std::shared_ptr<SourceLog> log) : log_(std::move(log)) {}
  ~TestSource() override {
    std::lock_guard<std::mutex> guard(log_->lock);
    log_->destroyed = true;
    log_->changed.notify_all();
  }
  bool Make(uint64_t offset, unsigned char* out, size_t len) override {
    std::unique_lock<std::mutex> guard(log_->lock);
    log_->inside = true;
    log_->changed.notify_all();
    log_->changed.wait(guard, [&] { return log_->released; });
    log_->inside = false;
    if (log_->fail) return false;
    ++log_->made;
    for (size_t i = 0; i < len; ++i) out[i] = keystream_at(offset + i);
    return true;
  }

 private:
  std::shared_ptr<SourceLog> log_;
};

std::vector<std::unique_ptr<crypto::KeystreamSource>> sources(const std::shared_ptr<SourceLog>& log, size_t n = 1) {
  std::vector<std::unique_ptr<crypto::KeystreamSource>> made;
  for (size_t i = 0; i < n; ++i) made.push_back(std::make_unique<TestSource>(log));
  return made;
}

template <typename Pred>
bool wait_for(SourceLog* log, Pred pred) {
  std::unique_lock<std::mutex> guard(log->lock);
  return log->changed.wait_for(guard, std::chrono::seconds(10), [&] { return pred(*log); });
}

void release(SourceLog* log) {
  std::lock_guard<std::mutex> guard(log->lock);
  log->released = true;
  log->changed.notify_all();
}

// An ahead whose worker is held inside its source until release(); nullptr if it never got there.
std::shared_ptr<KeystreamAhead> start_held_in_source(const std::shared_ptr<SourceLog>& log) {
  log->released = false;
  std::shared_ptr<KeystreamAhead> ahead = crypto::keystream_ahead_start(sources(log), 0);
  if (ahead && !wait_for(log.get(), [](const SourceLog& l) { return l.inside; })) {
    release(log.get());
    crypto::keystream_ahead_stop(&ahead);
  }
  return ahead;
}

// The owner's side as the cipher runs it: pads where ready, its own keystream for the rest.
void run_owner(KeystreamAhead* ahead, uint64_t* pos, const unsigned char* in, unsigned char* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    const size_t padded = crypto::keystream_ahead_apply(ahead, *pos, in + done, out + done, len - done);
    *pos += padded;
    done += padded;
    if (done == len) break;
    const size_t n = std::min<size_t>(len - done, kKeystreamAheadBlock - *pos % kKeystreamAheadBlock);
    for (size_t i = 0; i < n; ++i) out[done + i] = static_cast<unsigned char>(in[done + i] ^ keystream_at(*pos + i));
    *pos += n;
    done += n;
    crypto::keystream_ahead_passed(ahead, *pos);
  }
}

TEST(KeystreamAhead, OwnerGetsTheSameBytesFromPadsAndFromItsOwnKeystream) {
  struct Case {
    const char* name;
    uint64_t from;       // where the owner starts
    size_t first;        // its first call's bytes
    size_t piece;        // bytes per later call
    size_t total;
    bool wait_for_pads;  // let the workers fill the ring before each call
    size_t lanes;        // workers that may make pads at once
    int pause_ms;        // between calls: long enough for a worker out of work to go to sleep
    bool in_place;       // the owner's bytes are transformed where they lie, as a read batch is
  };
  constexpr size_t kBlock = kKeystreamAheadBlock;
  constexpr size_t kRing = kKeystreamAheadSlots * kKeystreamAheadBlock;
  const Case cases[] = {
      // Three rings' worth, so that slots are made again behind the owner.
      {"whole blocks, pads ready", 0, kBlock, kBlock, 3 * kRing, true, 1, 0, false},
      {"odd pieces across blocks, pads ready, two lanes", 1000003, 100003, 100003, 3 * kRing, true, 2, 0, false},
      {"odd pieces across blocks, pads ready, in place", 1000003, 100003, 100003, 3 * kRing, true, 2, 0, true},
      {"single bytes across a block's end", 0, 3 * kBlock - 5, 1, 3 * kBlock + 59, true, 1, 0, false},
      {"quarter rings, pads ready, the workers asleep before each", 0, kRing / 4, kRing / 4, 3 * kRing, true, 2, 40,
       false},
      {"large pieces, as the workers come", 77, 3 * kBlock + 11, 3 * kBlock + 11, 3 * kRing, false, 1, 0, false},
      {"large pieces, as two lanes come", 77, 3 * kBlock + 11, 3 * kBlock + 11, 6 * kRing, false, 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<SourceLog>();
    std::shared_ptr<KeystreamAhead> ahead = crypto::keystream_ahead_start(sources(log, c.lanes), c.from);
    ASSERT_NE(nullptr, ahead);
    const uint64_t pads_before = crypto::keystream_ahead_stats().pad_bytes;
    std::vector<unsigned char> in(c.total), out(c.total);
    for (size_t i = 0; i < c.total; ++i) in[i] = static_cast<unsigned char>(i * 7 + 1);
    const std::vector<unsigned char> sent = in;
    unsigned char* to = c.in_place ? in.data() : out.data();
    uint64_t pos = c.from;
    for (size_t at = 0; at < c.total;) {
      const size_t n = std::min(at == 0 ? c.first : c.piece, c.total - at);
      if (c.wait_for_pads) {
        ASSERT_TRUE(crypto::keystream_ahead_wait_idle(ahead.get(), 10000));
      }
      if (c.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
      run_owner(ahead.get(), &pos, in.data() + at, to + at, n);
      at += n;
    }
    size_t wrong = 0;
    for (size_t i = 0; i < c.total; ++i) wrong += to[i] != (sent[i] ^ keystream_at(c.from + i));
    EXPECT_EQ(0u, wrong);
    if (c.wait_for_pads) {
      // The owner runs the blocks before the first pad itself; every later byte comes from a pad.
      const uint64_t first_pad = (c.from / kBlock + crypto::kKeystreamAheadLead) * kBlock;
      EXPECT_EQ(c.total - (first_pad - c.from), crypto::keystream_ahead_stats().pad_bytes - pads_before);
    }
    crypto::keystream_ahead_stop(&ahead);
    EXPECT_EQ(nullptr, ahead);
    EXPECT_TRUE(wait_for(log.get(), [](const SourceLog& l) { return l.destroyed; }));
  }
}

// The owner lets go while a worker is inside the source: it does not wait, the worker makes no
// further pad, and the source goes with the last hold.
TEST(KeystreamAhead, OwnerLetsGoWhileAWorkerMakesAPad) {
  auto log = std::make_shared<SourceLog>();
  std::shared_ptr<KeystreamAhead> ahead = start_held_in_source(log);
  ASSERT_NE(nullptr, ahead);
  unsigned char byte = 0x55;
  // Nothing is ready: the owner is told so at once.
  EXPECT_EQ(0u, crypto::keystream_ahead_apply(ahead.get(), 0, &byte, &byte, 1));
  crypto::keystream_ahead_stop(&ahead);
  {
    std::lock_guard<std::mutex> guard(log->lock);
    EXPECT_FALSE(log->destroyed);  // the worker still holds it
  }
  release(log.get());
  EXPECT_TRUE(wait_for(log.get(), [](const SourceLog& l) { return l.destroyed; }));
  EXPECT_EQ(1, log->made);
}

// A source that fails ends the pads; the owner carries on alone and is never held up.
TEST(KeystreamAhead, AFailingSourceLeavesTheOwnerToItsOwnKeystream) {
  auto log = std::make_shared<SourceLog>();
  log->fail = true;
  std::shared_ptr<KeystreamAhead> ahead = crypto::keystream_ahead_start(sources(log), 0);
  ASSERT_NE(nullptr, ahead);
  EXPECT_TRUE(crypto::keystream_ahead_wait_idle(ahead.get(), 10000));
  std::vector<unsigned char> in(4 * kKeystreamAheadBlock, 0x33), out(in.size());
  uint64_t pos = 0;
  run_owner(ahead.get(), &pos, in.data(), out.data(), in.size());
  for (size_t i = 0; i < in.size(); i += 4099) ASSERT_EQ(in[i] ^ keystream_at(i), out[i]) << i;
  EXPECT_EQ(0, log->made);
  crypto::keystream_ahead_stop(&ahead);
}

// A child forked while a worker is busy ends at once: the exit waits for the workers of the
// process that started them only.
TEST(KeystreamAhead, AForkedChildEndsWithoutWaitingForTheParentsWorkers) {
  auto log = std::make_shared<SourceLog>();
  std::shared_ptr<KeystreamAhead> ahead = start_held_in_source(log);
  ASSERT_NE(nullptr, ahead);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(0);  // the exit handlers run
  int status = -1;
  bool ended = false;
  for (int i = 0; i < 1000 && !ended; ++i) {
    ended = waitpid(child, &status, WNOHANG) == child;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(ended) << "the child still waited after 10 s";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  release(log.get());
  crypto::keystream_ahead_stop(&ahead);
  EXPECT_TRUE(wait_for(log.get(), [](const SourceLog& l) { return l.destroyed; }));
}

// Only so many directions make pads at once; a stopped one frees its place.
TEST(KeystreamAhead, NoMoreThanTheBoundMakePadsAtOnce) {
  const int workers_before = crypto::keystream_ahead_set_max_workers(0);  // no pads needed here
  std::vector<std::shared_ptr<KeystreamAhead>> running;
  auto log = std::make_shared<SourceLog>();
  for (int i = 0; i < crypto::kKeystreamAheadMaxActive; ++i) {
    running.push_back(crypto::keystream_ahead_start(sources(log), 0));
    ASSERT_NE(nullptr, running.back()) << i;
  }
  EXPECT_EQ(nullptr, crypto::keystream_ahead_start(sources(log), 0));
  crypto::keystream_ahead_stop(&running.back());
  std::shared_ptr<KeystreamAhead> another = crypto::keystream_ahead_start(sources(log), 0);
  EXPECT_NE(nullptr, another);
  crypto::keystream_ahead_stop(&another);
  for (auto& a : running) crypto::keystream_ahead_stop(&a);
  crypto::keystream_ahead_set_max_workers(workers_before);
}

}  // namespace
