// Channel TLS against real peers: `openssl s_server` for the outer session (chain and host-name
// checks, SNI, client certificates, record sizes) and an in-test OpenSSL server for the inner
// session over memory buffers. Every certificate comes from authorities the test makes; the
// runtime's default trust store is pointed at the test's root with SSL_CERT_FILE.
#include "vunt/test_pki.h"
#include "vunt/vunt_channel_fixture.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "support/peers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

extern char** environ;

using namespace vt;

namespace {

// ---- the test's certificates ---------------------------------------------------------------------

struct Pki {
  TestCert root, other_root, client;
  std::string root_pem_path;
  std::map<std::string, std::pair<std::string, std::string>> servers;  // name -> (cert, key) paths
};

Pki& pki() {
  static Pki p;
  return p;
}

void add_server(const std::string& name, const CertSpec& spec, const TestCert* issuer) {
  TestCert c = make_certificate(spec, issuer);
  pki().servers[name] = {write_scratch_file(name + ".crt", cert_pem(c)), write_scratch_file(name + ".key", key_pem(c))};
}

class PkiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Pki& p = pki();
    p.root = make_authority("Test Root CA");
    p.other_root = make_authority("Other Root CA");
    p.root_pem_path = write_scratch_file("root.pem", cert_pem(p.root));
    add_server("good", {"gw.test", {"gw.test"}, {"127.0.0.1"}}, &p.root);
    add_server("name_only", {"gw.test", {"gw.test"}, {}}, &p.root);
    CertSpec expired{"gw.test", {"gw.test"}, {"127.0.0.1"}};
    expired.valid_from_s = -2 * 86400;
    expired.valid_to_s = -86400;
    add_server("expired", expired, &p.root);
    add_server("other_name", {"other.test", {"other.test"}, {}}, &p.root);
    add_server("self_signed", {"gw.test", {"gw.test"}, {}}, nullptr);
    add_server("unknown_root", {"gw.test", {"gw.test"}, {}}, &p.other_root);
    p.client = make_certificate({"client.test", {}, {}}, &p.root);
    // The runtime's default trust store: the test's root and nothing else.
    std::string empty_dir = scratch_dir() + "/no-certs";
    mkdir(empty_dir.c_str(), 0700);
    setenv("SSL_CERT_FILE", p.root_pem_path.c_str(), 1);
    setenv("SSL_CERT_DIR", empty_dir.c_str(), 1);
  }
};

::testing::Environment* const kPki = ::testing::AddGlobalTestEnvironment(new PkiEnvironment);

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- openssl s_server -------------------------------------------------------------------------------

class SServer {
 public:
  explicit SServer(const std::vector<std::string>& options) {
    static int serial = 0;
    std::string base = scratch_dir() + "/s_server" + std::to_string(++serial);
    out_ = base + ".out";
    trace_ = base + ".trace";
    std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1",
                                     "-ign_eof", "-trace", "-msgfile", trace_};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its console stays open (an ended one makes s_server leave before any connection).
    if (pipe2(console_, O_CLOEXEC) == 0) posix_spawn_file_actions_adddup2(&actions, console_[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (console_[0] >= 0) close(console_[0]);
    const std::regex accept_line("ACCEPT 127\\.0\\.0\\.1:([0-9]+)");
    wait_until([&] {
      std::smatch m;
      std::string out = read_file(out_);
      if (std::regex_search(out, m, accept_line)) port_ = static_cast<uint16_t>(std::stoi(m[1]));
      return port_ != 0 || pid_ < 0;
    });
  }
  ~SServer() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (console_[1] >= 0) close(console_[1]);
  }
  uint16_t port() const { return port_; }
  // s_server leaves after its one connection; its trace is complete then.
  bool wait_exit(milliseconds timeout = milliseconds(10000)) {
    exited_ = wait_until([&] { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_; }, timeout);
    return exited_;
  }
  std::string trace() const { return read_file(trace_); }
  std::string output() const { return read_file(out_); }

  // The plaintext sizes of the application-data records the server received (TLS 1.3: the
  // record carries one byte of inner content type and a 16-byte tag).
  std::vector<int> received_data_records() const {
    std::vector<int> sizes;
    std::istringstream in(trace());
    std::string line;
    bool received = false;
    int length = -1;
    while (std::getline(in, line)) {
      if (line.rfind("Received Record", 0) == 0) received = true;
      if (line.rfind("Sent Record", 0) == 0) received = false;
      std::smatch m;
      if (std::regex_search(line, m, std::regex("^  Length = ([0-9]+)"))) length = std::stoi(m[1]);
      if (received && line.find("Inner Content Type = ApplicationData") != std::string::npos) sizes.push_back(length - 17);
    }
    return sizes;
  }
  // The host name the client announced, "" without the extension. The trace dumps the
  // extension in hex with its text beside it, where the five bytes of list length, name type and
  // name length show as dots.
  std::string announced_name() const {
    std::istringstream in(trace());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find("extension_type=server_name(0)") == std::string::npos) continue;
      if (!std::getline(in, line)) break;
      std::string text = line.substr(line.find_last_of(' ') + 1);
      return text.size() > 5 ? text.substr(5) : std::string();
    }
    return std::string();
  }

 private:
  pid_t pid_ = -1;
  int console_[2] = {-1, -1};
  bool exited_ = false;
  uint16_t port_ = 0;
  std::string out_, trace_;
};

bool have_openssl_cli() { return !qora_peers::find_program("openssl").empty(); }

// ---- the TLS step of a channel ----------------------------------------------------------------------

// What a TLS channel of a test saw.
struct TlsProbe : ChannelProbe {
  std::atomic<int> handshake{0};  // 1 done, -1 failed
  std::atomic<long> verify_result{-1};
  std::atomic<int> create_error{0};
  std::string first_write;        // sent once the handshake is done
  const char* shost = nullptr;    // "SHOST" parameter, as a proxy connect would set it
  virtual ~TlsProbe() = default;
};

// Drives the handshake like the chain's TLS step: -1 (the channel fails with 600) on failure.
int tls_step(vunt_channel_t* channel, void* ctx) {
  TlsProbe* probe = static_cast<TlsProbe*>(ctx);
  SSL* ssl = nullptr;
  int rc = vunt_get_channel_ssl_ctx(channel, &ssl);
  if (rc != 0) {
    probe->create_error = rc;
    return -1;
  }
  if (!SSL_is_init_finished(ssl)) {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    if (r != 1) {
      int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
      probe->verify_result = SSL_get_verify_result(ssl);
      probe->handshake = -1;
      ERR_clear_error();
      vunt_channel_set_parameter(channel, "error", reinterpret_cast<void*>(static_cast<intptr_t>(9)), nullptr);
      return -1;
    }
    vunt_set_channel_as_ssl_authenticated(channel);
  }
  probe->verify_result = SSL_get_verify_result(ssl);
  probe->handshake = 1;
  if (!probe->first_write.empty()) {
    vunt_channel_write_into_buffer(channel, probe->first_write.data(), probe->first_write.size());
    vunt_channel_write_from_buffer(channel, channel);
  }
  return 1;
}

int tls_on_connect(vunt_channel_t* channel, void* ctx, int error) {
  TlsProbe* probe = static_cast<TlsProbe*>(ctx);
  if (!channel) {
    probe->add_cleaned(error);
    return 0;
  }
  probe->channel = channel;
  if (probe->shost) vunt_channel_set_parameter(channel, "SHOST", const_cast<char*>(probe->shost), nullptr);
  vunt_channel_set_authenticator(channel, tls_step, probe);
  ChannelProbe* base = probe;  // the shared hooks take the base record
  vunt_channel_set_activity_handler(channel, probe_read_all_handler, base);
  vunt_channel_set_cleanerup(channel, probe_cleaner, base);
  return 0;
}

class VuntTls : public ChannelFixture {
 protected:
  void SetUp() override {
    if (!have_openssl_cli()) QORA_SKIP_WITHOUT_PEER("openssl", "no openssl command on PATH");
    LogRecorder::instance().clear();
  }

  // A runtime with the given client certificate argument, "gw.test" cached as 127.0.0.1.
  void start(const char* client_cert = "EMPTY", const char* password = nullptr) {
    start_runtime(client_cert, password);
    ASSERT_NE(nullptr, rt().get());
    rt().run([&] { add_hostname_in_dns_cache(rt().get(), "gw.test", "127.0.0.1", 0); });
  }

  // Outlives the runtime: cleaners report into it while the runtime ends.
  template <typename Probe = TlsProbe>
  Probe& make_tls_probe() {
    auto probe = std::make_unique<Probe>();
    Probe& ref = *probe;
    tls_probes_.push_back(std::move(probe));
    return ref;
  }

  std::vector<std::string> server_files(const std::string& name) {
    const auto& files = pki().servers.at(name);
    return {"-cert", files.first, "-key", files.second};
  }

 private:
  std::deque<std::unique_ptr<TlsProbe>> tls_probes_;
};

// The server's chain and its name: accepted only for a chain to the trusted root that names the
// host the channel was opened for ("SHOST" behind a proxy). A host name is announced (SNI), an
// address is not. A refusal says why in the log: the verification's text, the depth, the
// certificate's subject and the name that was checked.
TEST_F(VuntTls, ServerCertificateChecks) {
  struct Case {
    const char* name;
    const char* server;
    const char* connect_host;
    const char* shost;
    bool accepted;
    long verify_result;
    const char* announced;
    const char* subject;  // of the refused certificate
  };
  const Case cases[] = {
      {"good chain", "good", "gw.test", nullptr, true, X509_V_OK, "gw.test", nullptr},
      {"address literal", "good", "127.0.0.1", nullptr, true, X509_V_OK, "", nullptr},
      {"expired leaf", "expired", "gw.test", nullptr, false, X509_V_ERR_CERT_HAS_EXPIRED, "gw.test", "/CN=gw.test"},
      {"wrong host name", "other_name", "gw.test", nullptr, false, X509_V_ERR_HOSTNAME_MISMATCH, "gw.test",
       "/CN=other.test"},
      {"self-signed leaf", "self_signed", "gw.test", nullptr, false, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "gw.test",
       "/CN=gw.test"},
      {"unknown root", "unknown_root", "gw.test", nullptr, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY,
       "gw.test", "/CN=gw.test"},
      {"proxy target", "name_only", "127.0.0.1", "gw.test", true, X509_V_OK, "gw.test", nullptr},
      {"proxy target not the certificate's", "good", "127.0.0.1", "other.test", false, X509_V_ERR_HOSTNAME_MISMATCH,
       "other.test", "/CN=gw.test"},
  };
  start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder::instance().clear();
    std::vector<std::string> options = server_files(c.server);
    options.push_back("-rev");
    SServer server(options);
    ASSERT_NE(0, server.port());
    TlsProbe& probe = make_tls_probe();
    probe.shost = c.shost;
    probe.first_write = "ping\n";
    ASSERT_EQ(0, vunt_connect_to_server(rt().get(), c.connect_host, server.port(), tls_on_connect, &probe, 0));
    if (c.accepted) {
      ASSERT_TRUE(probe.wait_received(5)) << "no answer through TLS";
      EXPECT_EQ("gnip\n", probe.received_copy());
      rt().run([&] { vunt_channel_shutdown(probe.channel, 1); });
    }
    ASSERT_TRUE(probe.wait_cleaned());
    EXPECT_EQ(c.accepted ? 1 : -1, probe.handshake.load());
    EXPECT_EQ(c.verify_result, probe.verify_result.load())
        << X509_verify_cert_error_string(probe.verify_result.load());
    const std::vector<LogRecorder::Line> refusals = LogRecorder::instance().lines_with("Server certificate refused");
    if (!c.accepted) {
      EXPECT_EQ(std::vector<int>{VUNT_ERR_AUTH_FAILED}, probe.cleaned_copy());
      EXPECT_TRUE(probe.received_copy().empty());
      ASSERT_EQ(refusals.size(), 1u);
      const std::string& line = refusals[0].text;
      EXPECT_EQ(refusals[0].level, CORE_LOG_WARN);
      EXPECT_NE(line.find(X509_verify_cert_error_string(c.verify_result)), std::string::npos) << line;
      EXPECT_NE(line.find("at depth 0"), std::string::npos) << line;
      EXPECT_NE(line.find(std::string("subject ") + c.subject + ","), std::string::npos) << line;
      EXPECT_NE(line.find(std::string("name checked ") + c.announced), std::string::npos) << line;
    } else {
      EXPECT_TRUE(refusals.empty());
    }
    ASSERT_TRUE(server.wait_exit());
    EXPECT_EQ(c.announced, server.announced_name());
  }
}

// A server that demands a client certificate takes the bundle's; the bundle's authorities, when
// it carries any, are the only trust anchors; without a certificate the server refuses.
TEST_F(VuntTls, ClientCertificateFromPkcs12) {
  const Pki& p = pki();
  const std::string with_root = pkcs12_base64(p.client, {&p.root}, "s3cret");
  const std::string without_authorities = pkcs12_base64(p.client, {}, "s3cret");
  const std::string with_other_root = pkcs12_base64(p.client, {&p.other_root}, "s3cret");
  struct Case {
    const char* name;
    const std::string* bundle;  // NULL: "EMPTY"
    bool accepted;
    long verify_result;
  };
  const Case cases[] = {
      {"bundle with its root", &with_root, true, X509_V_OK},
      {"bundle without authorities: default trust store", &without_authorities, true, X509_V_OK},
      // The server sends its chain up to its root, which the client does not trust.
      {"bundle whose authority did not issue the server's", &with_other_root, false,
       X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      {"no client certificate", nullptr, false, X509_V_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.bundle ? c.bundle->c_str() : "EMPTY", c.bundle ? "s3cret" : nullptr);
    std::vector<std::string> options = server_files("good");
    for (const char* o : {"-Verify", "1", "-CAfile"}) options.push_back(o);
    options.push_back(p.root_pem_path);
    options.push_back("-verify_return_error");
    options.push_back("-rev");
    SServer server(options);
    ASSERT_NE(0, server.port());
    TlsProbe& probe = make_tls_probe();
    probe.first_write = "ping\n";
    ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "gw.test", server.port(), tls_on_connect, &probe, 0));
    if (c.accepted) {
      ASSERT_TRUE(probe.wait_received(5)) << "the server did not answer";
      EXPECT_EQ("gnip\n", probe.received_copy());
      rt().run([&] { vunt_channel_shutdown(probe.channel, 1); });
    }
    ASSERT_TRUE(probe.wait_cleaned());
    EXPECT_EQ(c.verify_result, probe.verify_result.load())
        << X509_verify_cert_error_string(probe.verify_result.load());
    ASSERT_TRUE(server.wait_exit());
    if (c.accepted) {
      EXPECT_NE(std::string::npos, server.output().find("Peer certificate: CN = client.test"));
    } else {
      EXPECT_TRUE(probe.received_copy().empty());
      EXPECT_NE(0, probe.cleaned_copy().at(0));
    }
    if (!c.bundle) {
      // The client's handshake ends first; the server's refusal arrives as the next read.
      EXPECT_EQ(std::vector<int>{VUNT_ERR_SSL_READ}, probe.cleaned_copy());
      EXPECT_NE(std::string::npos, server.output().find("peer did not return a certificate"));
    }
  }
}

// Start-up with a certificate argument: "EMPTY" in any case means none; a bundle that cannot be
// used fails start-up with its number. Neither the bundle nor its password reaches the log.
TEST_F(VuntTls, StartupCertificateArguments) {
  const Pki& p = pki();
  const std::string bundle = pkcs12_base64(p.client, {&p.root}, "right-password");
  size_t len = 0;
  char* not_pkcs12 = base64_encode(&len, reinterpret_cast<const unsigned char*>("certainly not DER"), 17);
  struct Case {
    const char* cert;
    const char* password;
    int result;
  };
  const Case cases[] = {
      {"EMPTY", nullptr, 0},
      {"empty", "x", 0},
      {"EmPtY", "x", 0},
      {bundle.c_str(), "right-password", 0},
      {bundle.c_str(), nullptr, 0},  // no password: no client certificate
      {bundle.c_str(), "wrong-password", VUNT_ERR_SSL_PKCS12_PARSE},
      {"%%% not base64 %%%", "x", VUNT_ERR_SSL_CERT_BASE64},
      {not_pkcs12, "x", VUNT_ERR_SSL_PKCS12_DER},
  };
  core_log_set_level(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cert).substr(0, 12) + " / " + (c.password ? c.password : "(none)"));
    vunt_runtime_t* runtime = nullptr;
    EXPECT_EQ(c.result, vunt_startup(&runtime, nullptr, c.cert, c.password, nullptr));
    EXPECT_EQ(c.result == 0, runtime != nullptr);
    if (runtime) {
      vunt_shutdown(runtime);
      EXPECT_TRUE(wait_until([] { return vunt_live_runtime_count() == 0; }));
    }
  }
  std::free(not_pkcs12);
  core_log_set_level(5);
  EXPECT_EQ(1, LogRecorder::instance().count("could not parse PKCS12 file, check password"));
  EXPECT_EQ(1, LogRecorder::instance().count("Error converting PKCS12 (DER format) raw buffer to ASN.1 encoding"));
  for (const char* secret : {"right-password", "wrong-password"}) EXPECT_EQ(0, LogRecorder::instance().count(secret));
  EXPECT_EQ(0, LogRecorder::instance().count(bundle.substr(0, 24)));
}

// 40,000 bytes in the write buffer leave as TLS records of 16,384, 16,384 and 7,232 bytes.
TEST_F(VuntTls, FlushGoesOutInRecordSizedPieces) {
  start();
  SServer server(server_files("good"));
  ASSERT_NE(0, server.port());
  TlsProbe& probe = make_tls_probe();
  ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "gw.test", server.port(), tls_on_connect, &probe, 0));
  ASSERT_TRUE(wait_until([&] { return probe.handshake.load() != 0; }));
  ASSERT_EQ(1, probe.handshake.load()) << X509_verify_cert_error_string(probe.verify_result.load()) << "\n"
                                       << server.output();
  const std::string data = random_bytes(40000, 7);
  rt().run([&] {
    EXPECT_EQ(0, vunt_channel_write_into_buffer(probe.channel, data.data(), data.size()));
    EXPECT_EQ(0, vunt_channel_write_from_buffer(probe.channel, probe.channel));
  });
  // s_server copies what it receives to its output unbuffered.
  ASSERT_TRUE(wait_until([&] { return server.output().find(data) != std::string::npos; }));
  rt().run([&] { vunt_channel_shutdown(probe.channel, 1); });
  ASSERT_TRUE(probe.wait_cleaned());
  ASSERT_TRUE(server.wait_exit());
  EXPECT_EQ((std::vector<int>{16384, 16384, 7232}), server.received_data_records());
  std::vector<int> flushed;
  for (const auto& line : LogRecorder::instance().lines_with("bytes flushed")) {
    std::smatch m;
    if (std::regex_search(line.text, m, std::regex("SSL_WRITE \\(.*\\) :: ([0-9]+) bytes flushed"))) {
      flushed.push_back(std::stoi(m[1]));
    }
  }
  EXPECT_EQ((std::vector<int>{16384, 16384, 7232}), flushed);
}

// ---- inner TLS ------------------------------------------------------------------------------------------

// A one-connection TLS server in the test: answers each line with "echo:" and the line.
class TlsEchoServer {
 public:
  explicit TlsEchoServer(const std::string& server) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    const auto& files = pki().servers.at(server);
    SSL_CTX_use_certificate_file(ctx_, files.first.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, files.second.c_str(), SSL_FILETYPE_PEM);
    listen_fd_ = listen_tcp("127.0.0.1", &port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsEchoServer() {
    thread_.join();
    close_fd(listen_fd_);
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    int fd = accept_tcp(listen_fd_, milliseconds(10000));
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string pending;
      char buf[4096];
      for (;;) {
        int n = SSL_read(ssl, buf, sizeof(buf));
        if (n <= 0) break;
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

  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

struct InnerProbe : TlsProbe {
  const char* inner_host = nullptr;
};

// The owner's handler: binds the inner session to the target host, drives its handshake, then
// takes the plaintext.
int inner_handler(vunt_channel_t* channel, void* ctx) {
  InnerProbe* probe = static_cast<InnerProbe*>(ctx);
  SSL* ssl = nullptr;
  if (vunt_get_rest_channel_ssl_ctx_ex(channel, probe->inner_host, &ssl) != 0) return -1;
  if (!SSL_is_init_finished(ssl)) {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl);
    if (r != 1) {
      int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return vunt_channel_write_from_buffer(channel, channel);
      probe->verify_result = SSL_get_verify_result(ssl);
      probe->handshake = -1;
      ERR_clear_error();
      return -1;
    }
    probe->verify_result = SSL_get_verify_result(ssl);
    probe->handshake = 1;
    return 0;
  }
  return probe_read_all_handler(channel, static_cast<ChannelProbe*>(probe));
}

// Inner TLS over the channel's memory buffers, through the runtime's own context: verified
// against the target host its owner names, with the context made on the spot when the runtime
// started without one.
TEST_F(VuntTls, InnerSessionVerifiesTheTargetHost) {
  struct Case {
    const char* name;
    const char* startup_cert;
    const char* inner_host;
    bool accepted;
    long verify_result;
  };
  const Case cases[] = {
      {"context made on first use", nullptr, "gw.test", true, X509_V_OK},
      {"address of the target", "EMPTY", "127.0.0.1", true, X509_V_OK},
      {"target host not the certificate's", "EMPTY", "other.test", false, X509_V_ERR_HOSTNAME_MISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_runtime(c.startup_cert);
    TlsEchoServer server("good");
    InnerProbe& probe = make_tls_probe<InnerProbe>();
    probe.inner_host = c.inner_host;
    Installer install = [&](vunt_channel_t* ch, int error) {
      if (!ch) return error;
      probe.channel = ch;
      SSL* ssl = nullptr;
      if (vunt_get_rest_channel_ssl_ctx_ex(ch, probe.inner_host, &ssl) != 0) return -1;
      if (vunt_channel_write_into_buffer(ch, "GET 1\n", 6) != 0) return -1;
      vunt_channel_set_activity_handler(ch, inner_handler, &probe);
      vunt_channel_set_cleanerup(ch, probe_cleaner, static_cast<ChannelProbe*>(&probe));
      return 0;
    };
    ASSERT_EQ(0, vunt_connect_to_server(rt().get(), "127.0.0.1", server.port(), installer_trampoline, &install, 0));
    if (c.accepted) {
      const std::string first = "echo:GET 1\n";
      ASSERT_TRUE(probe.wait_received(first.size())) << "got: " << probe.received_copy();
      EXPECT_EQ(first, probe.received_copy());
      rt().run([&] {
        EXPECT_NE(nullptr, rt().get()->ssl_ctx);
        EXPECT_EQ(0, vunt_channel_write_into_buffer(probe.channel, "GET 2\n", 6));
        EXPECT_EQ(0, vunt_channel_write_from_buffer(probe.channel, probe.channel));
      });
      ASSERT_TRUE(probe.wait_received(2 * first.size()));
      EXPECT_EQ("echo:GET 1\necho:GET 2\n", probe.received_copy());
      rt().run([&] { vunt_channel_shutdown(probe.channel, 1); });
      ASSERT_TRUE(probe.wait_cleaned());
    } else {
      ASSERT_TRUE(probe.wait_cleaned());
      EXPECT_EQ(std::vector<int>{VUNT_ERR_HANDLER_FAILED}, probe.cleaned_copy());
      EXPECT_TRUE(probe.received_copy().empty());
    }
    EXPECT_EQ(c.accepted ? 1 : -1, probe.handshake.load());
    EXPECT_EQ(c.verify_result, probe.verify_result.load())
        << X509_verify_cert_error_string(probe.verify_result.load());
    stop_runtime();
  }
}

}  // namespace
