// The warm blocks behind channel buffers: a block comes back when the buffer is done with its
// bytes and is handed out again; large reads and writes travel in blocks (through the in-place
// ciphers), small ones do not hold a block; bytes an owner keeps past the runtime stay valid.
#include "vunt/vunt_channel_fixture.h"

#include <event2/buffer.h>

#include <algorithm>
#include <cstring>
#include <string>

using namespace vt;

namespace {

class VuntBufferPool : public ChannelFixture {
 protected:
  size_t outstanding() {
    size_t n = 0;
    rt().run([&] { n = intern_block_pool_outstanding(rt().get()->block_pool); });
    return n;
  }
};

// A block given back, or released by the buffer that held it once its bytes are drained, waits
// warm in the pool; the pool keeps a bounded number of idle blocks.
TEST_F(VuntBufferPool, BlocksComeBackWarmAndTheIdleSetIsBounded) {
  start_runtime();
  rt().run([&] {
    vunt_block_pool_t* pool = rt().get()->block_pool;
    unsigned char* a = intern_block_take(pool);
    ASSERT_NE(nullptr, a);
    const size_t idle = intern_block_pool_idle(pool);
    intern_block_give(pool, a);
    EXPECT_EQ(idle + 1, intern_block_pool_idle(pool));
    a = intern_block_take(pool);
    EXPECT_EQ(idle, intern_block_pool_idle(pool)) << "a warm block is handed out before a new one";

    struct evbuffer* buffer = evbuffer_new();
    std::memset(a, 'x', 1000);
    ASSERT_EQ(0, intern_block_append(buffer, pool, a, 1000));
    EXPECT_EQ(1u, intern_block_pool_outstanding(pool));
    evbuffer_drain(buffer, 400);
    EXPECT_EQ(1u, intern_block_pool_outstanding(pool)) << "the rest of its bytes are still queued";
    char rest[600];
    EXPECT_EQ(600, evbuffer_remove(buffer, rest, sizeof(rest)));
    EXPECT_TRUE(std::string(rest, sizeof(rest)) == std::string(600, 'x'));
    EXPECT_EQ(0u, intern_block_pool_outstanding(pool));
    EXPECT_EQ(idle + 1, intern_block_pool_idle(pool)) << "the drained block came back";
    evbuffer_free(buffer);

    std::vector<unsigned char*> many;
    for (size_t i = 0; i < VUNT_BLOCK_POOL_IDLE + 8; ++i) many.push_back(intern_block_take(pool));
    for (unsigned char* b : many) intern_block_give(pool, b);
    EXPECT_EQ(VUNT_BLOCK_POOL_IDLE, intern_block_pool_idle(pool));
    EXPECT_EQ(0u, intern_block_pool_outstanding(pool));
  });
}

// Writes of every size through a write cipher arrive as one continuous cipher stream: small ones
// in the buffer's own memory, large ones split over blocks, each byte transformed once. A cipher
// that can transform while copying does so for every write (small ones into the buffer's tail).
TEST_F(VuntBufferPool, WritesOfEverySizeThroughTheWriteCipher) {
  for (const vunt_cipher_ops_t* ops : {&XorStream::ops, &XorStream::copy_ops}) {
    SCOPED_TRACE(ops == &XorStream::ops ? "in place" : "while copying");
    start_runtime();
    vunt_channel_t* ch = nullptr;  // loop thread only
    ChannelProbe& probe = make_probe();
    int peer = connect_peer([&](vunt_channel_t* c, int error) {
      if (!c) return error;
      ch = c;
      vunt_channel_set_cipher_for_write(c, new XorStream(77), ops);
      vunt_channel_set_activity_handler(c, probe_read_all_handler, &probe);
      vunt_channel_set_cleanerup(c, probe_cleaner, &probe);
      return 0;
    });
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(wait_until([&] { return channel_count() == 1; }));

    const size_t sizes[] = {1, VUNT_BLOCK_MIN_PIECE - 1, VUNT_BLOCK_MIN_PIECE, VUNT_BLOCK_SIZE, VUNT_BLOCK_SIZE + 1,
                            3 * VUNT_BLOCK_SIZE + VUNT_BLOCK_MIN_PIECE - 1, 7, 300001};
    size_t total = 0;
    for (size_t n : sizes) total += n;
    const std::string plain = random_bytes(total, 3);
    const int copies_before = XorStream::copies.load();
    rt().run([&] {
      size_t off = 0;
      for (size_t n : sizes) {
        ASSERT_EQ(0, vunt_channel_write_into_buffer(ch, plain.data() + off, n));
        off += n;
      }
      // Large pieces sit in blocks until they are flushed.
      EXPECT_GT(intern_block_pool_outstanding(rt().get()->block_pool), 0u);
      ASSERT_EQ(0, vunt_channel_write_from_buffer(ch, ch));
    });
    // One transform_copy per block of the five large writes (1 + 1 + 2 + 4 + 3), and at least one
    // for each of the three small ones.
    if (ops == &XorStream::copy_ops) {
      EXPECT_GE(XorStream::copies.load() - copies_before, 11 + 3);
    } else {
      EXPECT_EQ(0, XorStream::copies.load() - copies_before);
    }
    std::string got = read_exact(peer, plain.size(), milliseconds(10000));
    ASSERT_EQ(plain.size(), got.size());
    XorStream stream(77);
    EXPECT_TRUE(stream.apply_copy(got) == plain) << "written bytes differ";
    EXPECT_TRUE(wait_until([&] { return outstanding() == 0; })) << "flushed blocks came back";
    stop_runtime();
  }
}

// A write cipher that fails while copying queues nothing, whatever the size of the write: the
// write is refused, never sent as it came, and the blocks go back; a channel whose cipher can
// still transform in place goes on.
TEST_F(VuntBufferPool, AWriteCipherFailingWhileCopyingQueuesNothing) {
  start_runtime();
  vunt_channel_t* ch = nullptr;  // loop thread only
  ChannelProbe& probe = make_probe();
  int peer = connect_peer([&](vunt_channel_t* c, int error) {
    if (!c) return error;
    ch = c;
    vunt_channel_set_cipher_for_write(c, new XorStream(9), &XorStream::failing_copy_ops);
    vunt_channel_set_activity_handler(c, probe_read_all_handler, &probe);
    vunt_channel_set_cleanerup(c, probe_cleaner, &probe);
    return 0;
  });
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(wait_until([&] { return channel_count() == 1; }));
  const std::string large = random_bytes(2 * VUNT_BLOCK_SIZE, 4);
  const std::string small = random_bytes(100, 5);
  rt().run([&] {
    EXPECT_EQ(-VUNT_ERR_BUFFER_HOOK, vunt_channel_write_into_buffer(ch, large.data(), large.size()));
    EXPECT_EQ(-VUNT_ERR_BUFFER_HOOK, vunt_channel_write_into_buffer(ch, small.data(), small.size()));
    EXPECT_EQ(0u, evbuffer_get_length(ch->write_buf));
    EXPECT_EQ(0u, intern_block_pool_outstanding(rt().get()->block_pool));
    // The same context behind an in-place transform takes the writes (its stream has not moved).
    ch->write_cipher_ops = &XorStream::ops;
    ASSERT_EQ(0, vunt_channel_write_into_buffer(ch, small.data(), small.size()));
    ASSERT_EQ(0, vunt_channel_write_from_buffer(ch, ch));
  });
  XorStream stream(9);
  EXPECT_TRUE(stream.apply_copy(read_exact(peer, small.size())) == small);
}

// A read batch of bulk size is held in its block until the owner consumes it; a small one is
// copied and holds none. The read cipher deciphers both in place.
TEST_F(VuntBufferPool, LargeReadsHoldABlockUntilConsumedSmallOnesNone) {
  start_runtime();
  struct Holder {
    std::mutex lock;
    long buffered = 0;
    vunt_channel_t* channel = nullptr;
  } holder;
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    holder.channel = ch;
    vunt_channel_set_cipher_for_read(ch, new XorStream(5), &XorStream::ops);
    vunt_channel_set_activity_handler(ch, [](vunt_channel_t* c, void* ctx) -> int {
      Holder* h = static_cast<Holder*>(ctx);
      std::lock_guard<std::mutex> guard(h->lock);
      h->buffered = vunt_channel_read_buffer_length(c);  // keeps everything
      return 0;
    }, &holder);
    return 0;
  });
  int peer = track(connect_tcp("127.0.0.1", port));
  ASSERT_GE(peer, 0);
  auto buffered = [&] {
    std::lock_guard<std::mutex> guard(holder.lock);
    return holder.buffered;
  };

  XorStream sender(5);
  const std::string small = random_bytes(100, 8);
  ASSERT_TRUE(write_all(peer, sender.apply_copy(small).data(), small.size()));
  ASSERT_TRUE(wait_until([&] { return buffered() == 100; }));
  EXPECT_EQ(0u, outstanding());

  const std::string large = random_bytes(2 * VUNT_BLOCK_SIZE, 9);
  ASSERT_TRUE(write_all(peer, sender.apply_copy(large).data(), large.size()));
  ASSERT_TRUE(wait_until([&] { return buffered() == static_cast<long>(100 + large.size()); }));
  EXPECT_GT(outstanding(), 0u);

  std::string got(100 + large.size(), '\0');
  rt().run([&] {
    ASSERT_EQ(static_cast<long>(got.size()), vunt_channel_read_from_buffer(holder.channel, &got[0], got.size()));
  });
  EXPECT_TRUE(got == small + large) << "deciphered bytes differ";
  EXPECT_EQ(0u, outstanding());
}

// An owner that moved received bytes into a buffer of its own may keep them after the runtime
// has ended: the blocks stay valid until that buffer lets them go.
TEST_F(VuntBufferPool, BytesKeptByTheOwnerOutliveTheRuntime) {
  start_runtime();
  struct Keeper {
    std::mutex lock;
    struct evbuffer* kept = evbuffer_new();
    size_t bytes = 0;
  } keeper;
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    vunt_channel_set_activity_handler(ch, [](vunt_channel_t* c, void* ctx) -> int {
      Keeper* k = static_cast<Keeper*>(ctx);
      std::lock_guard<std::mutex> guard(k->lock);
      k->bytes += static_cast<size_t>(vunt_channel_read_buffer_length(c));
      return evbuffer_add_buffer(k->kept, c->read_buf);
    }, &keeper);
    return 0;
  });
  int peer = track(connect_tcp("127.0.0.1", port));
  ASSERT_GE(peer, 0);
  const std::string data = random_bytes(3 * VUNT_BLOCK_SIZE, 12);
  ASSERT_TRUE(write_all(peer, data.data(), data.size()));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> guard(keeper.lock);
    return keeper.bytes == data.size();
  }));
  stop_runtime();

  std::string got(data.size(), '\0');
  EXPECT_EQ(static_cast<int>(data.size()), evbuffer_remove(keeper.kept, &got[0], got.size()));
  EXPECT_TRUE(got == data);
  evbuffer_free(keeper.kept);  // the last block goes back and takes the pool with it
}

}  // namespace
