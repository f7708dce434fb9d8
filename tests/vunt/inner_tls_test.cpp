// The inner TLS session carried inside a channel's data: plaintext written before the inner
// handshake has finished is kept and sent, in order, once it has; afterwards writes go straight
// through. The peer is an in-process OpenSSL server on loopback.
#include "vunt/vunt_channel_fixture.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <thread>

using namespace vt;

namespace {

// A one-connection TLS echo server: answers each line with "echo:" and the line.
class TlsEchoServer {
 public:
  // Builds a throwaway P-256 certificate in memory. Issuer and subject are the same name and the
  // key signs itself, so no files or CA are needed.
  TlsEchoServer() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    // X.509 versions count from zero, so 2 means v3.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509_sign(cert_, key_, EVP_sha256());
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert_);
    SSL_CTX_use_PrivateKey(ctx_, key_);
    // Listening starts before the thread does, so port() is valid once the constructor returns,
    // and a client that connects before serve() accepts waits in the backlog.
    listen_fd_ = listen_tcp("127.0.0.1", &port_);
    thread_ = std::thread([this] { serve(); });
  }
  // The join comes first because serve() still uses the listening socket and ctx_. It returns once
  // the accept fails or the client's connection ends.
  ~TlsEchoServer() {
    thread_.join();
    close_fd(listen_fd_);
    SSL_CTX_free(ctx_);
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  uint16_t port() const { return port_; }
  bool handshake_done() const { return handshake_done_.load(); }

 private:
  void serve() {
    int fd = accept_tcp(listen_fd_, milliseconds(10000));
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      handshake_done_.store(true);
      std::string pending;
      char buf[4096];
      for (;;) {
        int n = SSL_read(ssl, buf, sizeof(buf));
        if (n <= 0) break;
        // One read need not match one line: after "GET 1\nGE" the loop answers "GET 1" and keeps
        // "GE" for the next read.
        pending.append(buf, static_cast<size_t>(n));
        size_t eol;
        while ((eol = pending.find('\n')) != std::string::npos) {
          std::string reply = "echo:" + pending.substr(0, eol + 1);
          pending.erase(0, eol + 1);
          SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        }
      }
    }
    SSL_free(ssl);
    close_fd(fd);
  }

  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  // Atomic because the server thread sets it and the test thread reads it.
  std::atomic<bool> handshake_done_{false};
  std::thread thread_;
};

// The owner's handler: drives the inner handshake until it is done, then takes the plaintext.
int inner_handler(vunt_channel_t* ch, void* ctx) {
  SSL* ssl = nullptr;
  if (vunt_get_rest_channel_ssl_ctx(ch, &ssl) != 0) return -1;
  if (!SSL_is_init_finished(ssl)) {
    int r = SSL_do_handshake(ssl);
    if (r <= 0) {
      // WANT_READ and WANT_WRITE only mean that the handshake is waiting for the transport; any
      // other error ends it with -1.
      int e = SSL_get_error(ssl, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return -1;
    }
    // Reached both when the handshake wants more and when it has just finished, since either step
    // can leave output to send.
    return vunt_channel_write_from_buffer(ch, ch);
  }
  return probe_read_all_handler(ch, ctx);
}

class VuntInnerTls : public ChannelFixture {};

TEST_F(VuntInnerTls, PlaintextBeforeTheHandshakeIsKeptAndSentInOrder) {
  start_runtime();
  TlsEchoServer server;
  ChannelProbe& probe = make_probe();
  int early_writes[2] = {-1, -1};
  Installer install = [&](vunt_channel_t* ch, int error) {
    if (!ch) return error;
    probe.channel = ch;
    // The runtime would build its client context itself; here the test hands it one.
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    // The server's certificate is self-signed, so verifying it would fail the handshake.
    SSL_CTX_set_verify(client, SSL_VERIFY_NONE, nullptr);
    vunt_of_channel(ch)->ssl_ctx = client;
    SSL* ssl = nullptr;
    if (vunt_get_rest_channel_ssl_ctx(ch, &ssl) != 0) return -1;
    // Both writes come before inner_handler, which drives the handshake, is installed. The results
    // are checked later, and their initial -1 fails that check if this point is never reached.
    early_writes[0] = vunt_channel_write_into_buffer(ch, "GET 1\n", 6);
    early_writes[1] = vunt_channel_write_into_buffer(ch, "GET 2\n", 6);
    vunt_channel_set_activity_handler(ch, inner_handler, &probe);
    vunt_channel_set_cleanerup(ch, probe_cleaner, &probe);
    return 0;
  };
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "127.0.0.1", server.port(), installer_trampoline, &install, 0));

  // Each reply is 5 + 6 = 11 bytes, so 22 are awaited here.
  const std::string first = "echo:GET 1\necho:GET 2\n";
  if (!probe.wait_received(first.size())) LogRecorder::instance().dump("C-SSN");
  ASSERT_EQ(first.size(), probe.received_copy().size());
  EXPECT_EQ(first, probe.received_copy());
  EXPECT_TRUE(server.handshake_done());
  rt().run([&] {
    EXPECT_EQ(0, early_writes[0]);
    EXPECT_EQ(0, early_writes[1]);
    EXPECT_EQ(0, vunt_channel_write_into_buffer(probe.channel, "GET 3\n", 6));
    EXPECT_EQ(0, vunt_channel_write_from_buffer(probe.channel, probe.channel));
  });
  // The probe accumulates everything it received, so the third reply is checked as bytes 23 to 33
  // of the whole.
  const std::string all = first + "echo:GET 3\n";
  ASSERT_TRUE(probe.wait_received(all.size())) << "got: " << probe.received_copy();
  EXPECT_EQ(all, probe.received_copy());
  // The server's read loop lasts as long as the connection, and its destructor joins that thread,
  // so the channel is shut down before the test's locals go.
  rt().run([&] { vunt_channel_shutdown(probe.channel, 1); });
  ASSERT_TRUE(probe.wait_cleaned());
}

}  // namespace
