// The kernel relay of two plain channels: peer 1 <-> accepted channel A <-> connected channel C <->
// peer 2. Bytes in both directions and in order (also what waited before the relay began), the
// end of one side's stream, a peer that resets its connection, a peer that stops reading, and the
// pairs that must stay with the relay through the buffers.
#include "vunt/vunt_channel_fixture.h"

#include <event2/buffer.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <thread>

using namespace vt;

namespace {

// The two channels of a relay and what their hooks saw. The owner's cleaners work as a relay's
// owner does: when one side ends, the other sends what it still holds and then ends its sending
// direction.
struct Relay {
  vunt_channel_t* a = nullptr;  // loop thread only
  vunt_channel_t* c = nullptr;
  ChannelProbe a_probe, c_probe;
  int joined = -1;

  static int keep_unread(vunt_channel_t*, void* ctx) {
    ++static_cast<ChannelProbe*>(ctx)->handler_calls;  // loop thread; read after the loop ran it
    return 0;
  }
  // One side ended: recorded, and the other side sends what it holds and ends its direction.
  void side_ended(vunt_channel_t*& ended, ChannelProbe& probe, vunt_channel_t* other, int error) {
    ended = nullptr;
    probe.add_cleaned(error);
    if (other) vunt_channel_shutdown(other, VUNT_SHUTDOWN_HALF_CLOSE);
  }
  static int a_cleaner(vunt_channel_t*, void* ctx, int error) {
    Relay* r = static_cast<Relay*>(ctx);
    r->side_ended(r->a, r->a_probe, r->c, error);
    return 0;
  }
  static int c_cleaner(vunt_channel_t*, void* ctx, int error) {
    Relay* r = static_cast<Relay*>(ctx);
    r->side_ended(r->c, r->c_probe, r->a, error);
    return 0;
  }
};

class SpliceRelay : public ChannelFixture {
 protected:
  // Peer 2 and C first, then peer 1 and A; A's accept joins the two unless join is false. Before
  // the join, `reply` is queued on A (an owner's answer that must reach peer 1 first) and what
  // peer 1 sent so far stays in A's read buffer.
  void open(Relay& r, const std::string& reply = "", bool join = true) {
    peer2 = connect_peer([&r](vunt_channel_t* ch, int error) {
      if (!ch) return error;
      r.c = ch;
      vunt_channel_set_activity_handler(ch, Relay::keep_unread, &r.c_probe);
      vunt_channel_set_cleanerup(ch, Relay::c_cleaner, &r);
      return 0;
    });
    ASSERT_GE(peer2, 0);
    ASSERT_TRUE(wait_until([&] { return channel_count() == 1; }));
    uint16_t port = listen([&r](vunt_channel_t* ch, int error) {
      if (!ch) return error;
      r.a = ch;
      vunt_channel_set_activity_handler(ch, Relay::keep_unread, &r.a_probe);
      vunt_channel_set_cleanerup(ch, Relay::a_cleaner, &r);
      return 0;
    });
    peer1 = track(connect_tcp("127.0.0.1", port));
    ASSERT_GE(peer1, 0);
    ASSERT_TRUE(wait_until([&] { return channel_count() == 2; }));
    if (!join) return;
    rt().run([&] {
      if (!reply.empty()) {
        ASSERT_EQ(0, vunt_channel_write_into_buffer(r.a, reply.data(), reply.size()));
      }
      r.joined = vunt_channel_splice(r.a, r.c);
    });
    ASSERT_EQ(0, r.joined);
  }
  // A relay's record outlives the runtime (its cleaners run while the runtime ends).
  Relay& relay() { return relays_.emplace_back(); }

  int peer1 = -1;
  int peer2 = -1;

 private:
  // A relay left without traffic ends at the channels' read-write time-out (15 s by default);
  // here it must not end one while a slow build makes or compares its bytes.
  SettingsOverride no_idle_end_{{{"vunt_req_resp_timeout_ms", "600000"}}};
  std::deque<Relay> relays_;
};

// Pipes this process holds open.
size_t open_pipes() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) {
      char target[64] = {};
      const std::string path = std::string("/proc/self/fd/") + entry->d_name;
      if (readlink(path.c_str(), target, sizeof(target) - 1) > 0 && std::strncmp(target, "pipe:", 5) == 0) ++n;
    }
    closedir(dir);
  }
  return n;
}

// Ends the peer's connection with a reset; the descriptor number stays taken (the fixture closes
// it at the end).
void reset_connection(int fd) {
  linger hard{1, 0};
  ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard)));
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  ASSERT_EQ(fd, dup2(null_fd, fd));  // the socket's last reference goes: the reset is sent
  ::close(null_fd);
}

// Sends data on fd from a thread of its own while the caller reads the other way.
std::thread send_in_background(int fd, const std::string& data, bool* ok) {
  return std::thread([fd, &data, ok] { *ok = write_all(fd, data.data(), data.size()); });
}

// Many megabytes both ways at once arrive whole and in order, behind what waited before the relay
// began (an answer queued for peer 1, bytes peer 1 had sent); the bytes never pass the channels'
// buffers or handlers; the pipes go with the runtime.
TEST_F(SpliceRelay, LargeTransfersBothWaysInOrder) {
  const std::string up = random_bytes(16 << 20, 21);
  const std::string down = random_bytes(16 << 20, 22);
  const size_t pipes_before = open_pipes();
  start_runtime();
  Relay& r = relay();
  const std::string early = "sent before the relay began";
  const std::string reply = "HTTP/1.1 200 Connection established\r\n\r\n";
  {
    // peer 1's early bytes must be in A's read buffer before the join: open without joining.
    open(r, "", false);
    ASSERT_TRUE(write_all(peer1, early.data(), early.size()));
    ASSERT_TRUE(wait_until([&] {
      long n = 0;
      rt().run([&] { n = vunt_channel_read_buffer_length(r.a); });
      return n == static_cast<long>(early.size());
    }));
    rt().run([&] {
      ASSERT_EQ(0, vunt_channel_write_into_buffer(r.a, reply.data(), reply.size()));
      r.joined = vunt_channel_splice(r.a, r.c);
    });
    ASSERT_EQ(0, r.joined);
  }
  int a_calls = 0, c_calls = 0;
  rt().run([&] {
    a_calls = r.a_probe.handler_calls;
    c_calls = r.c_probe.handler_calls;
  });

  bool up_ok = false, down_ok = false;
  std::thread up_sender = send_in_background(peer1, up, &up_ok);
  std::thread down_sender = send_in_background(peer2, down, &down_ok);
  std::string at_peer1, at_peer2;
  std::thread reader([&] { at_peer2 = read_exact(peer2, early.size() + up.size(), milliseconds(60000)); });
  at_peer1 = read_exact(peer1, reply.size() + down.size(), milliseconds(60000));
  reader.join();
  up_sender.join();
  down_sender.join();
  EXPECT_TRUE(up_ok && down_ok);
  ASSERT_EQ(early.size() + up.size(), at_peer2.size());
  ASSERT_EQ(reply.size() + down.size(), at_peer1.size());
  EXPECT_TRUE(at_peer2 == early + up) << "peer 2 got other bytes";
  EXPECT_TRUE(at_peer1 == reply + down) << "peer 1 got other bytes";
  rt().run([&] {
    EXPECT_EQ(a_calls, r.a_probe.handler_calls);
    EXPECT_EQ(c_calls, r.c_probe.handler_calls);
    EXPECT_EQ(0u, evbuffer_get_length(r.a->read_buf));
    EXPECT_EQ(0u, evbuffer_get_length(r.c->read_buf));
  });

  // The runtime ends with the relay running: both cleaners run, the pipes are closed.
  stop_runtime();
  EXPECT_EQ(1u, r.a_probe.cleaned_copy().size());
  EXPECT_EQ(1u, r.c_probe.cleaned_copy().size());
  EXPECT_EQ(pipes_before, open_pipes()) << "the relay's pipes were left open";
}

// One side ends its stream: everything it sent before arrives, then the end of the stream; the
// side that ended is told 601 and the other is shut down by its owner as after any end. Both
// directions, with bytes still on their way when the end comes.
TEST_F(SpliceRelay, TheEndOfOneSideFollowsItsLastBytes) {
  for (const bool peer1_ends : {true, false}) {
    SCOPED_TRACE(peer1_ends ? "peer 1 ends" : "peer 2 ends");
    const std::string data = random_bytes(6 << 20, peer1_ends ? 31 : 32);
    start_runtime();
    Relay& r = relay();
    open(r);
    const int ender = peer1_ends ? peer1 : peer2;
    const int reader = peer1_ends ? peer2 : peer1;
    bool ok = false;
    std::thread sender([&] {
      ok = write_all(ender, data.data(), data.size());
      shutdown(ender, SHUT_WR);
    });
    const std::string got = read_exact(reader, data.size(), milliseconds(60000));
    sender.join();
    EXPECT_TRUE(ok);
    ASSERT_EQ(data.size(), got.size());
    EXPECT_TRUE(got == data);
    EXPECT_TRUE(wait_eof(reader, milliseconds(10000))) << "the end of the stream follows the last byte";
    ChannelProbe& ended = peer1_ends ? r.a_probe : r.c_probe;
    ASSERT_TRUE(ended.wait_cleaned());
    EXPECT_EQ(std::vector<int>{VUNT_ERR_PEER_CLOSED}, ended.cleaned_copy());
    // The other side waits for its peer's end (a graceful end), then goes too.
    shutdown(peer1, SHUT_RDWR);
    shutdown(peer2, SHUT_RDWR);
    EXPECT_TRUE(wait_until([&] { return channel_count() == 0; }, milliseconds(10000)));
    stop_runtime();
  }
}

// A peer that resets its connection ends its side with the reset's error; the other peer reads
// the end of its stream, and nothing is left behind.
TEST_F(SpliceRelay, APeerResetEndsItsSideWithTheError) {
  const std::string data = random_bytes(1 << 20, 41);
  start_runtime();
  Relay& r = relay();
  open(r);
  ASSERT_TRUE(write_all(peer1, data.data(), 64 * 1024));
  ASSERT_EQ(64u * 1024, read_exact(peer2, 64 * 1024).size());
  reset_connection(peer2);
  // Whatever peer 1 still sends meets the reset.
  write_all(peer1, data.data(), data.size());
  ASSERT_TRUE(r.c_probe.wait_cleaned());
  const int error = r.c_probe.cleaned_copy().front();
  EXPECT_TRUE(error == VUNT_ERR_CONNRESET || error == VUNT_ERR_SOCKET_OTHER) << error;
  EXPECT_TRUE(wait_eof(peer1, milliseconds(10000)));
  shutdown(peer1, SHUT_RDWR);
  EXPECT_TRUE(wait_until([&] { return channel_count() == 0; }, milliseconds(10000)));
}

// A peer that stops reading holds the other back: peer 1's writes stall after what the sockets'
// buffers and one pipe hold, nothing piles up in the channels' buffers, and once peer 2 reads again
// every byte arrives. (The buffers of the relay's own sockets are fixed for the test, so that the
// bound does not depend on the system's autotuning.)
TEST_F(SpliceRelay, APeerThatStopsReadingHoldsTheOtherBack) {
  const std::string data = random_bytes(24 << 20, 51);
  start_runtime();
  Relay& r = relay();
  open(r);
  const int small = 256 * 1024;
  for (int fd : {peer1, peer2}) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  }
  rt().run([&] {
    setsockopt(r.a->fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    setsockopt(r.c->fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  });
  const int flags = fcntl(peer1, F_GETFL);
  ASSERT_EQ(0, fcntl(peer1, F_SETFL, flags | O_NONBLOCK));
  size_t sent = 0;
  auto quiet_since = Clock::now();
  while (sent < data.size() && Clock::now() - quiet_since < milliseconds(500)) {
    const ssize_t n = send(peer1, data.data() + sent, std::min<size_t>(1 << 20, data.size() - sent), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      quiet_since = Clock::now();
      continue;
    }
    ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << std::strerror(errno);
    pollfd p{peer1, POLLOUT, 0};
    poll(&p, 1, 50);
  }
  // Four socket buffers (the kernel doubles what is asked) and a pipe of at most 1 MiB.
  EXPECT_LT(sent, size_t{8} << 20) << "far more was taken than the buffers and the pipe hold";
  rt().run([&] {
    EXPECT_EQ(0u, evbuffer_get_length(r.a->read_buf));
    EXPECT_EQ(0u, evbuffer_get_length(r.c->write_buf));
  });
  ASSERT_EQ(0, fcntl(peer1, F_SETFL, flags));
  const std::string rest = data.substr(sent);
  bool ok = false;
  std::thread sender = send_in_background(peer1, rest, &ok);
  const std::string got = read_exact(peer2, data.size(), milliseconds(60000));
  sender.join();
  EXPECT_TRUE(ok);
  ASSERT_EQ(data.size(), got.size());
  EXPECT_TRUE(got == data);
}

// Pairs the kernel cannot relay stay as they are (the caller relays through the buffers): a side
// with a cipher, a side whose authenticator has not finished; arguments are checked. Bytes the
// owner writes on a joined side and a shut-down it asks for end the relay without losing a byte.
TEST_F(SpliceRelay, PairsThatMustSeeTheirBytesAreRefused) {
  const std::string more = random_bytes(3 << 20, 61);
  start_runtime();
  Relay& r = relay();
  open(r, "", false);
  ASSERT_TRUE(write_all(peer1, "abc", 3));
  ASSERT_TRUE(wait_until([&] {
    long n = 0;
    rt().run([&] { n = vunt_channel_read_buffer_length(r.a); });
    return n == 3;
  }));
  rt().run([&] {
    EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_channel_splice(nullptr, r.c));
    EXPECT_EQ(VUNT_ERR_ARGUMENT, vunt_channel_splice(r.a, r.a));
    ASSERT_EQ(0, vunt_channel_set_cipher_for_write(r.c, new XorStream(5), &XorStream::ops));
    EXPECT_EQ(1, vunt_channel_splice(r.a, r.c));
    void* taken = nullptr;
    taken = r.c->write_cipher;
    ASSERT_EQ(0, vunt_channel_set_cipher_for_write(r.c, nullptr, nullptr));
    XorStream::ops.release(taken);
    vunt_channel_set_authenticator(r.c, [](vunt_channel_t*, void*) { return 0; }, nullptr);
    EXPECT_EQ(1, vunt_channel_splice(r.a, r.c));
    EXPECT_EQ(3, vunt_channel_read_buffer_length(r.a)) << "a refused pair is left as it was";
    vunt_channel_set_authenticator(r.c, nullptr, nullptr);
    ASSERT_EQ(0, vunt_channel_splice(r.a, r.c));
    EXPECT_EQ(1, vunt_channel_splice(r.a, r.c)) << "already joined";
  });
  EXPECT_EQ("abc", read_exact(peer2, 3));
  bool ok = false;
  std::thread sender = send_in_background(peer2, more, &ok);
  // Part of it on its way through the relay when the owner writes and ends the side.
  ASSERT_TRUE(wait_until([&] {
    pollfd p{peer1, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }));
  const std::string tail = "owner's last words";
  rt().run([&] {
    vunt_channel_write_into_buffer(r.a, tail.data(), tail.size());
    vunt_channel_shutdown(r.a, VUNT_SHUTDOWN_HALF_CLOSE);
  });
  // The owner's bytes go out before what the relay still held for peer 1, behind what it had
  // already passed on; then the end of the stream. What peer 2 sent after the relay ended waits in
  // C's read buffer for its owner: with it, not a byte is lost.
  std::string got;
  ASSERT_TRUE(wait_until([&] {
    got += read_exact(peer1, more.size() + tail.size() - got.size(), milliseconds(200));
    pollfd p{peer1, POLLIN, 0};
    char c;
    return poll(&p, 1, 0) == 1 && recv(peer1, &c, 1, MSG_PEEK) == 0;
  }, milliseconds(30000))) << "no end of the stream after " << got.size() << " bytes";
  sender.join();
  EXPECT_TRUE(ok);
  const size_t at = got.find(tail);
  ASSERT_NE(std::string::npos, at);
  const std::string relayed = got.substr(0, at) + got.substr(at + tail.size());
  ASSERT_LE(relayed.size(), more.size());
  EXPECT_TRUE(more.compare(0, relayed.size(), relayed) == 0) << "peer 1 got other bytes";
  std::string kept;
  ASSERT_TRUE(wait_until([&] {
    long n = 0;
    rt().run([&] { n = vunt_channel_read_buffer_length(r.c); });
    return n == static_cast<long>(more.size() - relayed.size());
  }));
  rt().run([&] {
    kept.resize(more.size() - relayed.size());
    if (!kept.empty()) vunt_channel_read_from_buffer(r.c, &kept[0], kept.size());
  });
  EXPECT_TRUE(relayed + kept == more);
}

}  // namespace
