// Channels on loopback: the pumps with in-place ciphers, graceful shut-down, the read-write
// time-out, the pool time-to-live, end of stream, accept without hooks, and the operations.
#include "vunt/vunt_channel_fixture.h"

#include <event2/buffer.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace vt;

namespace {

class VuntChannel : public ChannelFixture {};

// Appending ciphertext in odd-sized pieces to a buffer with a read cipher gives the plaintext of
// the whole stream; reading, draining and moving bytes out never run the transform; a moved
// stretch is encrypted once by the destination's write cipher.
TEST_F(VuntChannel, CipherHooksTransformEachAppendedByteOnce) {
  start_runtime();
  const std::string plain = random_bytes(300000, 11);
  XorStream sender(0x1234), receiver_check(0x5678);
  const std::string cipher_text = sender.apply_copy(plain);

  rt().run([&] {
    int err = 0;
    vunt_channel_t* a = intern_channel_alloc(rt().get(), nullptr, -1, true, &err);
    vunt_channel_t* b = intern_channel_alloc(rt().get(), nullptr, -1, true, &err);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(0, vunt_channel_set_cipher_for_read(a, new XorStream(0x1234), &XorStream::ops));
    ASSERT_EQ(0, vunt_channel_set_cipher_for_write(b, new XorStream(0x5678), &XorStream::ops));

    const size_t pieces[] = {1, 7, 13, 4093, 65537, 3, 2, 99991};
    size_t off = 0, i = 0;
    std::string got;
    while (off < cipher_text.size()) {
      size_t n = std::min(pieces[i++ % 8], cipher_text.size() - off);
      ASSERT_EQ(0, evbuffer_add(a->read_buf, cipher_text.data() + off, n));
      off += n;
      // Take some out in several ways as the stream goes on.
      if (i % 3 == 0) {
        char tmp[5000];
        long r = vunt_channel_read_from_buffer(a, tmp, sizeof(tmp));
        ASSERT_GT(r, 0);
        got.append(tmp, static_cast<size_t>(r));
      } else if (i % 3 == 1) {
        size_t len = evbuffer_get_length(a->read_buf);
        size_t move_from = got.size();
        ASSERT_EQ(0, vunt_channel_write_from_channel_buffer(a, b));
        // b's write buffer now holds those bytes encrypted under b's stream.
        std::string moved(evbuffer_get_length(b->write_buf), '\0');
        evbuffer_remove(b->write_buf, &moved[0], moved.size());
        ASSERT_EQ(len, moved.size());
        got += receiver_check.apply_copy(moved);
        ASSERT_EQ(plain.substr(move_from, len), got.substr(move_from)) << "after piece " << i;
      } else if (evbuffer_get_length(a->read_buf) > 10) {
        size_t before = got.size();
        ASSERT_EQ(0, vunt_channel_drain_from_buffer(a, 10));
        got += plain.substr(before, 10);  // drained bytes are plaintext we skip over
      }
    }
    std::string rest(evbuffer_get_length(a->read_buf), '\0');
    if (!rest.empty()) evbuffer_remove(a->read_buf, &rest[0], rest.size());
    got += rest;
    EXPECT_EQ(plain.size(), got.size());
    EXPECT_TRUE(plain == got) << "plaintext differs";

    // Taking the read cipher out hands the context back and stops decryption of later bytes;
    // the write direction is unaffected.
    void* taken = a->read_cipher;
    ASSERT_EQ(0, vunt_channel_set_cipher_for_read(a, nullptr, nullptr));
    evbuffer_add(a->read_buf, "abc", 3);
    char raw[3];
    vunt_channel_read_from_buffer(a, raw, 3);
    EXPECT_EQ(0, std::memcmp(raw, "abc", 3));
    EXPECT_NE(nullptr, b->write_cipher);
    int released_before = XorStream::released.load();
    intern_channel_cleanup(&a);
    intern_channel_cleanup(&b);
    EXPECT_EQ(released_before + 1, XorStream::released.load());  // b's; a's went back to us
    XorStream::ops.release(taken);
  });
}

// A relay over real sockets: peer 1 -> accepted channel (read cipher) -> moved into a connected
// channel (write cipher) -> peer 2. Large enough that reads come in many batches.
TEST_F(VuntChannel, RelayThroughCipheredChannels) {
  start_runtime();
  vunt_channel_t* out = nullptr;  // loop thread only
  ChannelProbe& out_probe = make_probe();
  int peer2 = connect_peer([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    out = ch;
    vunt_channel_set_cipher_for_write(ch, new XorStream(22), &XorStream::ops);
    vunt_channel_set_activity_handler(ch, probe_read_all_handler, &out_probe);
    vunt_channel_set_cleanerup(ch, probe_cleaner, &out_probe);
    return 0;
  });
  ASSERT_GE(peer2, 0);
  ASSERT_TRUE(wait_until([&] { return channel_count() == 1; }));

  auto relay = [](vunt_channel_t* ch, void* ctx) -> int {
    vunt_channel_t* dest = *static_cast<vunt_channel_t**>(ctx);
    if (vunt_channel_write_from_channel_buffer(ch, dest) != 0) return -1;
    return vunt_channel_write_from_buffer(dest, dest);
  };
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    vunt_channel_set_cipher_for_read(ch, new XorStream(11), &XorStream::ops);
    vunt_channel_set_activity_handler(ch, relay, &out);
    return 0;
  });
  int peer1 = track(connect_tcp("127.0.0.1", port));
  ASSERT_GE(peer1, 0);

  const std::string plain = random_bytes(8 * 1024 * 1024, 5);
  XorStream in(11);
  std::thread writer([&] {
    const size_t pieces[] = {1, 4093, 7, 65537, 13, 262147};
    size_t off = 0, i = 0;
    while (off < plain.size()) {
      size_t n = std::min(pieces[i++ % 6], plain.size() - off);
      std::string piece = in.apply_copy(plain.substr(off, n));
      if (!write_all(peer1, piece.data(), piece.size())) break;
      off += n;
    }
  });
  std::string got = read_exact(peer2, plain.size(), milliseconds(60000));
  writer.join();
  ASSERT_EQ(plain.size(), got.size());
  XorStream out_stream(22);
  EXPECT_TRUE(out_stream.apply_copy(got) == plain) << "relayed bytes differ";

  // A read batch takes more than one 4 KiB piece at a time (up to one pool block).
  int largest = 0;
  for (const auto& line : LogRecorder::instance().lines_with("bytes read from buffer")) {
    size_t at = line.text.find(") ", line.text.find("A-SSN"));
    if (at != std::string::npos) largest = std::max(largest, std::atoi(line.text.c_str() + at + 2));
  }
  EXPECT_GT(largest, 4096);
  EXPECT_LE(largest, static_cast<int>(VUNT_BLOCK_SIZE));
}

// Graceful shut-down sends everything still queued, then keeps the channel until the peer ends
// its side; the cleaner then sees 602.
// A responder that answers the first bytes with the payload and shuts its channel down with
// `mode` (0 graceful, VUNT_SHUTDOWN_HALF_CLOSE); its listener's port.
struct Responder {
  std::string payload;
  int mode;
};
int respond(vunt_channel_t* ch, void* ctx) {
  const Responder* r = static_cast<const Responder*>(ctx);
  vunt_channel_drain_from_buffer(ch, static_cast<size_t>(vunt_channel_read_buffer_length(ch)));
  for (size_t off = 0; off < r->payload.size(); off += 65536) {
    if (vunt_channel_write_into_buffer(ch, r->payload.data() + off, std::min<size_t>(65536, r->payload.size() - off)) !=
        0) {
      return -1;
    }
  }
  vunt_channel_write_from_buffer(ch, ch);
  vunt_channel_set_activity_handler(ch, nullptr, nullptr);
  return vunt_channel_shutdown(ch, r->mode) == 0 ? 0 : -1;
}

// Both graceful shut-downs flush what is queued and end only when the peer ends its side; the
// half-closing one ends its sending direction once flushed, so the peer reads the end of the stream
// first (a relay passing on its other side's end).
TEST_F(VuntChannel, GracefulShutdownsFlushThenWaitForThePeer) {
  start_runtime();
  for (int mode : {0, static_cast<int>(VUNT_SHUTDOWN_HALF_CLOSE)}) {
    SCOPED_TRACE(mode);
    Responder responder{random_bytes(4 * 1024 * 1024, 9 + mode), mode};
    ChannelProbe& probe = make_probe();
    uint16_t port = listen([&](vunt_channel_t* ch, int error) {
      if (!ch) return error;
      vunt_channel_set_activity_handler(ch, respond, &responder);
      vunt_channel_set_cleanerup(ch, probe_cleaner, &probe);
      return 0;
    });
    int peer = track(connect_tcp("127.0.0.1", port));
    ASSERT_TRUE(write_all(peer, "go", 2));
    std::this_thread::sleep_for(milliseconds(150));  // let the socket buffers fill up
    EXPECT_TRUE(probe.cleaned_copy().empty());
    std::string got = read_exact(peer, responder.payload.size(), milliseconds(30000));
    EXPECT_TRUE(got == responder.payload);
    // The stream's end follows the data only from a half-closing shut-down.
    EXPECT_EQ(wait_eof(peer, milliseconds(mode == 0 ? 100 : 5000)), mode != 0);
    EXPECT_TRUE(probe.cleaned_copy().empty()) << "removed before the peer ended its side";
    if (HasFailure()) LogRecorder::instance().dump("A-SSN");
    ASSERT_TRUE(write_all(peer, "late", 4));  // the peer may still send
    shutdown(peer, SHUT_WR);
    ASSERT_TRUE(probe.wait_cleaned());
    EXPECT_EQ(std::vector<int>{VUNT_ERR_SHUTDOWN_REQUESTED}, probe.cleaned_copy());
    EXPECT_TRUE(wait_eof(peer));
    EXPECT_EQ(0u, channel_count());
  }
}

// The cleaner of a probe that also notes when it ran (on the loop thread).
struct TimedCleaner {
  ChannelProbe* probe;
  std::atomic<Clock::rep> at{0};
  static int clean(vunt_channel_t* channel, void* ctx, int error) {
    TimedCleaner* self = static_cast<TimedCleaner*>(ctx);
    self->at.store(Clock::now().time_since_epoch().count());
    return probe_cleaner(channel, self->probe, error);
  }
  Clock::time_point when() const { return Clock::time_point(Clock::duration(at.load())); }
};

// The read-write time-out ends a silent connected channel with 613, never sooner than the
// time-out after the last byte; bytes coming faster than that keep it alive. A byte comes ten
// times per time-out, so a test thread held up for most of a time-out still keeps the channel
// busy; the loop cannot end it early, only late.
TEST_F(VuntChannel, ReadWriteTimeoutEndsSilentChannel) {
  const milliseconds timeout(300);
  SettingsOverride settings({{"vunt_req_resp_timeout_ms", "300"}});
  start_runtime();
  ChannelProbe& probe = make_probe();
  TimedCleaner cleaner{&probe};
  int peer = connect_peer([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    vunt_channel_set_activity_handler(ch, probe_read_all_handler, &probe);
    vunt_channel_set_cleanerup(ch, TimedCleaner::clean, &cleaner);
    return 0;
  });
  ASSERT_GE(peer, 0);
  // Busy for two time-outs. Each byte's time is taken before it is sent: the channel receives it
  // later, so its time-out cannot end before that time plus the time-out.
  std::vector<Clock::time_point> sent;
  for (int i = 0; i < 20; ++i) {
    sent.push_back(Clock::now());
    ASSERT_TRUE(write_all(peer, "x", 1));
    std::this_thread::sleep_for(timeout / 10);
  }
  milliseconds longest_pause(0);
  for (size_t i = 1; i < sent.size(); ++i) {
    longest_pause = std::max(longest_pause, std::chrono::duration_cast<milliseconds>(sent[i] - sent[i - 1]));
  }
  EXPECT_TRUE(probe.cleaned_copy().empty())
      << "a busy channel timed out; longest pause between bytes " << longest_pause.count() << " ms";
  ASSERT_TRUE(probe.wait_cleaned());
  EXPECT_EQ(std::vector<int>{VUNT_ERR_RW_TIMEOUT}, probe.cleaned_copy());
  // The loop's clock may be coarse by a few milliseconds.
  EXPECT_GE(cleaner.when() - sent.back(), timeout - milliseconds(10)) << "the time-out counts from the last byte";
  EXPECT_TRUE(wait_eof(peer));
}

struct TtlCase {
  const char* name;
  const char* ttl_ms;
  bool pooled;
  bool cancel;
  bool expect_removed;
};

class VuntChannelTtl : public ChannelFixture, public ::testing::WithParamInterface<TtlCase> {};

// A pooled channel ends when its time-to-live runs out (no error of its own); one that left the
// pool, whose time-to-live was cancelled, or whose pool has it disabled stays.
TEST_P(VuntChannelTtl, PoolTimeToLive) {
  const TtlCase& c = GetParam();
  SettingsOverride settings({{"vunt_ssn_pool_ttl_ms", c.ttl_ms}, {"vunt_req_resp_timeout_ms", "20000"}});
  start_runtime();
  ChannelProbe& probe = make_probe();
  int ttl_result = -1;
  int peer = connect_peer([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    vunt_channel_set_activity_handler(ch, probe_read_all_handler, &probe);
    vunt_channel_set_cleanerup(ch, probe_cleaner, &probe);
    probe.channel = ch;
    return 0;
  });
  ASSERT_GE(peer, 0);
  ASSERT_TRUE(wait_until([&] { return channel_count() == 1; }));
  rt().run([&] {
    vunt_channel_t* ch = probe.channel;
    vunt_set_channel_in_pool(ch, c.pooled ? 1 : 0);
    ttl_result = vunt_add_ttl_on_pooled_channel(1, ch, 0);
    if (c.cancel) vunt_add_ttl_on_pooled_channel(0, ch, 0);
  });
  EXPECT_EQ(0, ttl_result);
  if (c.expect_removed) {
    ASSERT_TRUE(probe.wait_cleaned());
    EXPECT_EQ(std::vector<int>{0}, probe.cleaned_copy());
    EXPECT_TRUE(wait_eof(peer));
  } else {
    rt().quiet_period(milliseconds(400));
    EXPECT_TRUE(probe.cleaned_copy().empty());
    EXPECT_EQ(1u, channel_count());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VuntChannelTtl,
                         ::testing::Values(TtlCase{"Expires", "100", true, false, true},
                                           TtlCase{"NotInPool", "100", false, false, false},
                                           TtlCase{"Cancelled", "100", true, true, false},
                                           TtlCase{"Disabled", "0", true, false, false}),
                         [](const ::testing::TestParamInfo<TtlCase>& info) { return std::string(info.param.name); });

// End of stream reaches the cleaner as 601, after the data that came before it.
TEST_F(VuntChannel, PeerCloseReachesCleanerAs601) {
  start_runtime();
  ChannelProbe& probe = make_probe();
  int valid_in_cleaner = -1;
  struct Ctx {
    ChannelProbe* probe;
    int* valid;
  } ctx{&probe, &valid_in_cleaner};
  auto cleaner = [](vunt_channel_t* ch, void* raw, int error) -> int {
    Ctx* c = static_cast<Ctx*>(raw);
    *c->valid = vunt_channel_is_valid(ch);
    c->probe->add_cleaned(error);
    return 0;
  };
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    vunt_channel_set_activity_handler(ch, probe_read_all_handler, &probe);
    vunt_channel_set_cleanerup(ch, cleaner, &ctx);
    return 0;
  });
  int peer = connect_tcp("127.0.0.1", port);
  ASSERT_TRUE(write_all(peer, "hello", 5));
  ASSERT_TRUE(probe.wait_received(5));
  close_fd(peer);
  ASSERT_TRUE(probe.wait_cleaned());
  EXPECT_EQ("hello", probe.received_copy());
  EXPECT_EQ(std::vector<int>{VUNT_ERR_PEER_CLOSED}, probe.cleaned_copy());
  EXPECT_EQ(VUNT_ERR_PEER_CLOSED, valid_in_cleaner);
  EXPECT_EQ(0u, channel_count());
}

// An accept handler that installs neither authenticator nor activity handler gets the connection
// closed at once, with 604 for its cleaner.
TEST_F(VuntChannel, AcceptWithoutHooksIsClosedWith604) {
  start_runtime();
  ChannelProbe& probe = make_probe();
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    vunt_channel_set_cleanerup(ch, probe_cleaner, &probe);
    return 0;
  });
  int peer = track(connect_tcp("127.0.0.1", port));
  ASSERT_TRUE(probe.wait_cleaned());
  EXPECT_EQ(std::vector<int>{VUNT_ERR_NO_HANDLERS}, probe.cleaned_copy());
  EXPECT_TRUE(wait_eof(peer));
  EXPECT_EQ(0u, channel_count());
}

// A handler may shut its own channel down: the channel stays usable for the rest of the call
// (operations refuse it), and its cleaner runs once afterwards.
TEST_F(VuntChannel, HandlerMayShutItsOwnChannelDown) {
  start_runtime();
  ChannelProbe& probe = make_probe();
  int write_after = 0;
  auto handler = [](vunt_channel_t* ch, void* ctx) -> int {
    vunt_channel_shutdown(ch, 1);
    *static_cast<int*>(ctx) = vunt_channel_write_into_buffer(ch, "x", 1);
    return -1;  // a failure after the shut-down changes nothing
  };
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    vunt_channel_set_activity_handler(ch, handler, &write_after);
    vunt_channel_set_cleanerup(ch, probe_cleaner, &probe);
    return 0;
  });
  int peer = track(connect_tcp("127.0.0.1", port));
  ASSERT_TRUE(write_all(peer, "data", 4));
  ASSERT_TRUE(probe.wait_cleaned());
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(std::vector<int>{VUNT_ERR_SHUTDOWN_REQUESTED}, probe.cleaned_copy());
  rt().run([&] { EXPECT_EQ(-VUNT_ERR_CHANNEL_INVALID, write_after); });
  EXPECT_TRUE(wait_eof(peer));
}

// The operations' argument rules, parameters and socket information on a live channel.
TEST_F(VuntChannel, OperationsOnALiveChannel) {
  start_runtime();
  ChannelProbe& probe = make_probe();
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    probe.channel = ch;
    vunt_channel_set_activity_handler(ch, [](vunt_channel_t*, void*) { return 0; }, nullptr);
    return 0;
  });
  int peer = track(connect_tcp("127.0.0.1", port));
  ASSERT_TRUE(write_all(peer, "HEAD\r\n\r\nbody", 12));
  ASSERT_TRUE(wait_until([&] {
    long n = 0;
    rt().run([&] { n = probe.channel ? vunt_channel_read_buffer_length(probe.channel) : 0; });
    return n == 12;
  }));
  sockaddr_in local{};
  socklen_t len = sizeof(local);
  getsockname(peer, reinterpret_cast<sockaddr*>(&local), &len);

  rt().run([&] {
    vunt_channel_t* ch = probe.channel;
    int a = 1, b = 2;
    void* old = nullptr;
    EXPECT_EQ(0, vunt_channel_set_parameter(ch, "Error", &a, &old));
    EXPECT_EQ(nullptr, old);
    EXPECT_EQ(0, vunt_channel_set_parameter(ch, "error", &b, &old));
    EXPECT_EQ(&a, old);
    void* got = nullptr;
    EXPECT_EQ(0, vunt_channel_get_parameter(ch, "ERROR", &got));
    EXPECT_EQ(&b, got);
    EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_channel_set_parameter(ch, "zero", nullptr, nullptr));
    EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_channel_set_parameter(ch, "", &a, nullptr));
    EXPECT_EQ(VUNT_ERR_NO_PARAMETER, vunt_channel_get_parameter(ch, "zero", &got));
    EXPECT_EQ(0, vunt_channel_remove_parameter(ch, "eRRor", &got));
    EXPECT_EQ(&b, got);
    EXPECT_EQ(VUNT_ERR_NO_PARAMETER, vunt_channel_remove_parameter(ch, "error", &got));

    EXPECT_EQ(-VUNT_ERR_PATTERN_NOT_FOUND, vunt_channel_search_read_buffer(ch, "HEAD", 4));  // offset 0
    EXPECT_EQ(4, vunt_channel_search_read_buffer(ch, "\r\n\r\n", 4));
    EXPECT_EQ(-VUNT_ERR_PATTERN_NOT_FOUND, vunt_channel_search_read_buffer(ch, "none", 4));
    EXPECT_EQ(-VUNT_ERR_ARGUMENT, vunt_channel_search_read_buffer(ch, "x", 0));
    EXPECT_EQ(-VUNT_ERR_ARGUMENT, vunt_channel_drain_from_buffer(ch, 0));
    EXPECT_EQ(-VUNT_ERR_ARGUMENT, vunt_channel_write_from_buffer(ch, nullptr));
    EXPECT_EQ(VUNT_ERR_SHUTDOWN_NULL, vunt_channel_shutdown(nullptr, 1));
    EXPECT_EQ(VUNT_ERR_CHANNEL_INVALID, vunt_channel_is_valid(nullptr));
    EXPECT_EQ(0, vunt_channel_is_valid(ch));
    EXPECT_STREQ("NULL", vunt_get_channel_desc(nullptr));
    EXPECT_STREQ(" ## A-SSN-1 ## ", vunt_get_channel_desc(ch));
    EXPECT_EQ(ntohs(local.sin_port), vunt_get_channel_port(vunt_get_channel_fd(ch)));

    vunt_enable_keepalive(ch, 1);
    int fd = vunt_get_channel_fd(ch), v = 0;
    socklen_t l = sizeof(v);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, &l);
    EXPECT_EQ(1, v);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &v, &l);
    EXPECT_EQ(1, v);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &v, &l);
    EXPECT_EQ(1, v);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &v, &l);
    EXPECT_EQ(3, v);
  });
}

// Keepalive as the pool switches it around each request: on at once; off before the first probe
// could leave (1 s of silence), also when asked while it was on; an off followed by an on within
// that time leaves it on; a channel may end with a switch-off still to come.
TEST_F(VuntChannel, KeepaliveSwitchesOffBeforeTheFirstProbe) {
  start_runtime();
  std::vector<vunt_channel_t*> channels;  // loop thread
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    channels.push_back(ch);
    vunt_channel_set_activity_handler(ch, [](vunt_channel_t*, void*) { return 0; }, nullptr);
    return 0;
  });
  for (int i = 0; i < 3; ++i) ASSERT_GE(track(connect_tcp("127.0.0.1", port)), 0);
  ASSERT_TRUE(wait_until([&] { return channel_count() == 3; }));
  auto keepalive = [&](int index) {
    int v = -1;
    rt().run([&] {
      socklen_t l = sizeof(v);
      getsockopt(vunt_get_channel_fd(channels[static_cast<size_t>(index)]), SOL_SOCKET, SO_KEEPALIVE, &v, &l);
    });
    return v;
  };

  rt().run([&] {
    for (vunt_channel_t* ch : channels) vunt_enable_keepalive(ch, 1);
  });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(1, keepalive(i));
  const auto asked = Clock::now();
  rt().run([&] {
    vunt_enable_keepalive(channels[0], 0);  // stays out of the pool
    vunt_enable_keepalive(channels[1], 0);  // back within the moment
    vunt_enable_keepalive(channels[1], 1);
    vunt_enable_keepalive(channels[2], 0);  // ends with the switch-off still to come
    vunt_channel_shutdown(channels[2], 1);
  });
  ASSERT_TRUE(wait_until([&] { return keepalive(0) == 0; }, milliseconds(3000)));
  EXPECT_LT(Clock::now() - asked, milliseconds(1000)) << "off before the first probe is due";
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(1, keepalive(1));

  // Off while it is off, then on again: at once.
  rt().run([&] {
    vunt_enable_keepalive(channels[0], 0);
    vunt_enable_keepalive(channels[0], 1);
  });
  EXPECT_EQ(1, keepalive(0));
}

// Bulk clean-up removes every channel but the spared one, which keeps running with its error
// reset.
TEST_F(VuntChannel, BulkCleanupSparesOneChannel) {
  start_runtime();
  ChannelProbe& first = make_probe();
  ChannelProbe& second = make_probe();
  int accepted = 0;
  uint16_t port = listen([&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    ChannelProbe* p = accepted++ == 0 ? &first : &second;
    p->channel = ch;
    vunt_channel_set_activity_handler(ch, probe_read_all_handler, p);
    vunt_channel_set_cleanerup(ch, probe_cleaner, p);
    return 0;
  });
  int peer1 = track(connect_tcp("127.0.0.1", port));
  int peer2 = track(connect_tcp("127.0.0.1", port));
  ASSERT_TRUE(wait_until([&] { return channel_count() == 2; }));
  rt().run([&] {
    vunt_ignore_channel_cleanup(first.channel);
    EXPECT_EQ(VUNT_ERR_SPARED, vunt_channel_is_valid(first.channel));
    vunt_channels_cleanup(rt().get());
    EXPECT_EQ(0, vunt_channel_is_valid(first.channel));
    EXPECT_EQ(nullptr, rt().get()->spared_channel);
  });
  ASSERT_TRUE(second.wait_cleaned());
  EXPECT_TRUE(wait_eof(peer2));
  EXPECT_EQ(1u, channel_count());
  ASSERT_TRUE(write_all(peer1, "still", 5));
  EXPECT_TRUE(first.wait_received(5));
}

}  // namespace
