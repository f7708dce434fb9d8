// The channel ciphers that end the gateway handshake: keys from the two MACs, the IV from their
// XOR, one ChaCha20 keystream per direction (checked against "openssl enc -chacha20"), and
// cipher choices the client does not speak.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "gateway/auther.h"
#include "gateway/gateway_handshake.h"
#include "gateway/gateway_test_support.h"
#include "gateway/handshake_vectors.h"
#include "support/test_context.h"

namespace {

using bytes = std::vector<unsigned char>;

class ChannelCiphers : public ::testing::Test {
 protected:
  void SetUp() override {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listen_fd_, 4), 0);
    socklen_t len = sizeof a;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    ctx_ = make_test_context();
    gwt::ChainConfig config;
    config.ctx = ctx_.get();
    config.chain = {AUTHER_PASS};
    ch_ = loop_.connect("127.0.0.1", ntohs(a.sin_port), config);
    peer_ = accept(listen_fd_, nullptr, nullptr);
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(ch_->wait_done());
  }
  void TearDown() override {
    close(peer_);
    close(listen_fd_);
  }

  int install(const bytes& gateway_mac, const bytes& client_mac, const char* choice) {
    int rc = -100;
    loop_.run([&] {
      rc = gq_set_channel_ciphers(gateway_mac.data(), static_cast<int32_t>(gateway_mac.size()), client_mac.data(),
                                  static_cast<int32_t>(client_mac.size()), choice, ch_->channel);
    });
    return rc;
  }

  std::string peer_read(size_t n) {
    std::string out;
    while (out.size() < n) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      char buf[4096];
      const ssize_t got = read(peer_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) break;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

  bool wait_received(size_t n) {
    std::unique_lock<std::mutex> guard(ch_->lock);
    return ch_->changed.wait_for(guard, std::chrono::seconds(10), [&] { return ch_->received.size() >= n; });
  }

  gwt::Vectors v_;
  gwt::Loop loop_;
  core_ctx_ptr ctx_;
  gwt::ChainChannelPtr ch_;
  int listen_fd_ = -1;
  int peer_ = -1;
};

TEST_F(ChannelCiphers, BothDirectionsAreOneChaCha20StreamEach) {
  // The gateway MAC gives the read key, the client MAC the write key.
  ASSERT_EQ(install(v_.hex("M1"), v_.hex("M2"), "CHACHA20_POLY1305-32"), 0);
  const bytes plain = v_.b64("channel_plain");
  const bytes write_stream = v_.b64("channel_write_stream");
  const bytes read_stream = v_.b64("channel_read_stream");

  // Written in three pieces of odd sizes: the wire carries one keystream.
  const std::string text(plain.begin(), plain.end());
  ASSERT_TRUE(loop_.write(ch_, text.substr(0, 7)));
  ASSERT_TRUE(loop_.write(ch_, text.substr(7, 50)));
  ASSERT_TRUE(loop_.write(ch_, text.substr(57)));
  const std::string wire = peer_read(text.size());
  EXPECT_EQ(wire, std::string(write_stream.begin(), write_stream.end()));

  // What the gateway enciphers with its write key (our read key) arrives in odd pieces too.
  const std::string incoming(read_stream.begin(), read_stream.end());
  for (size_t off = 0; off < incoming.size(); off += 13) {
    const std::string piece = incoming.substr(off, 13);
    ASSERT_EQ(write(peer_, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(wait_received(text.size()));
  std::lock_guard<std::mutex> guard(ch_->lock);
  EXPECT_EQ(ch_->received, text);
}

TEST_F(ChannelCiphers, ShortMacsRepeatFromTheirStart) {
  // A 20-byte MAC gives a 32-byte key made of its bytes again from the first one.
  bytes gateway_mac = v_.hex("M1");
  bytes client_mac = v_.hex("M2");
  gateway_mac.resize(20);
  client_mac.resize(20);
  ASSERT_EQ(install(gateway_mac, client_mac, "CHACHA20_POLY1305-32"), 0);
  ASSERT_TRUE(loop_.write(ch_, "hello"));
  const bytes expected = v_.b64("short_mac_write_stream");
  EXPECT_EQ(peer_read(5), std::string(expected.begin(), expected.end()));
}

TEST_F(ChannelCiphers, ChoicesTheClientDoesNotSpeak) {
  const bytes mac = v_.hex("M1");
  for (const char* choice : {"CHACHA20_POLY1305", "-32", "CHACHA20_POLY1305-", "CHACHA20_POLY1305-x2", "AES-32",
                             "CHACHA20_POLY1305-16", "CHACHA20_POLY1305-0"}) {
    SCOPED_TRACE(choice);
    EXPECT_EQ(install(mac, mac, choice), GQ_ERR_BAD_CIPHER_CHOICE);
  }
}

}  // namespace
