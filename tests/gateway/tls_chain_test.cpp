// The chain of TLS and the gateway handshake against the test gateway behind TLS: the TLS step
// completes, the gateway handshake runs inside the TLS session, and HTTP flows over both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/errors/core_error.h"
#include "gateway/auther.h"
#include "gateway/gateway_test_support.h"
#include "gateway/split_key.h"

namespace {

using gwt::ChainChannelPtr;
using gwt::ChainConfig;
using gwt::Json;

// A missing section or key gives an empty string. The value belongs to the parsed manifest, so it
// is copied into the returned string before the manifest goes out of scope.
std::string manifest_value(const std::string& fixtures, const char* section, const char* key) {
  Json manifest = Json::parse(gwt::read_file(fixtures + "/manifest.json"));
  json_object* s = manifest.get(section);
  json_object* v = nullptr;
  if (!s || !json_object_object_get_ex(s, key, &v)) return std::string();
  return json_object_get_string(v);
}

// The tests call start themselves instead of using SetUp, because the gateway's demand for a
// client certificate and the certificate given to the runtime differ between them.
class TlsChain : public ::testing::Test {
 protected:
  // The order matters: the running gateway supplies the CA file, the port and the split key.
  // SSL_CERT_FILE, from which OpenSSL takes its default trusted certificates, is set before the
  // runtime starts.
  void start(const char* client_cert_mode, bool with_client_cert) {
    gq_initialize();
    gwt::TestGateway::Options options;
    options.tls = true;
    options.client_cert = client_cert_mode;
    gateway_ = std::make_unique<gwt::TestGateway>(options);
    ASSERT_TRUE(gateway_->running());
    // The server's certificate comes from the fixtures' test CA.
    setenv("SSL_CERT_FILE", gateway_->ca_cert().c_str(), 1);
    if (with_client_cert) {
      const std::string p12 = gwt::read_file(gateway_->fixtures() + "/" +
                                             manifest_value(gateway_->fixtures(), "tls", "client_p12_file"));
      const std::string password = manifest_value(gateway_->fixtures(), "tls", "client_p12_password");
      loop_ = std::make_unique<gwt::Loop>(p12.c_str(), password.c_str());
    } else {
      loop_ = std::make_unique<gwt::Loop>("EMPTY");
    }
    ASSERT_TRUE(loop_->started()) << "runtime start-up failed with " << loop_->start_error();
    ctx_ = gwt::make_context(gateway_->agent_split_key(), "127.0.0.1", gateway_->port());
    ASSERT_NE(ctx_, nullptr);
  }

  // The loop goes first because its channels were configured with ctx_; the context is freed after
  // it, and the gateway stops last.
  void TearDown() override {
    loop_.reset();
    gwt::free_context(&ctx_);
    gateway_.reset();
  }

  ChainConfig config() {
    ChainConfig c;
    c.ctx = ctx_;
    // The order of the list is the order of the steps: TLS comes first, so that the gateway
    // handshake travels inside the TLS session.
    c.chain = {AUTHER_TLS, AUTHER_GATEWAY};
    c.server_name = gateway_->server_name();
    return c;
  }

  // Sends a plain HTTP request through both layers. Status 200 with a non-empty session ticket
  // shows that the gateway could read the request and that its answer came back readable, which a
  // finished handshake alone does not prove.
  void exchange_over(const ChainChannelPtr& ch) {
    const std::string request = gwt::http_request(
        "POST", "/createSession.htm", {{"HOST", "127.0.0.1:" + std::to_string(gateway_->port())}}, std::string());
    ASSERT_TRUE(loop_->write(ch, request));
    std::string head, body;
    ASSERT_TRUE(loop_->read_response(ch, &head, &body));
    EXPECT_EQ(gwt::status_of(head), 200) << head;
    EXPECT_FALSE(Json::parse(body).str("session_ticket").empty()) << body;
  }

  std::unique_ptr<gwt::TestGateway> gateway_;
  std::unique_ptr<gwt::Loop> loop_;
  core_ctx_t* ctx_ = nullptr;
};

TEST_F(TlsChain, TlsThenGatewayHandshakeThenHttp) {
  start("none", false);
  ChainChannelPtr ch = loop_->connect("127.0.0.1", gateway_->port(), config());
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;
  // The channel's success is the client's view; this record is the gateway's own account of the
  // same handshake, so both sides have to agree.
  Json record = gateway_->last_handshake();
  EXPECT_EQ(record.str("outcome"), "ok") << record.text();
  exchange_over(ch);
  Json connections = gateway_->command("{\"cmd\": \"connections\"}");
  json_object* list = connections.get("connections");
  ASSERT_NE(list, nullptr);
  // The array lends out its element, so json_object_get takes a reference of its own for the Json
  // object. The last entry of the list is the connection under test.
  Json last(json_object_get(json_object_array_get_idx(list, json_object_array_length(list) - 1)));
  EXPECT_TRUE(last.flag("tls")) << last.text();
}

// The gateway insists on a certificate here, so the exchange can succeed only if the runtime
// presented the one from the PKCS#12 data.
TEST_F(TlsChain, WithTheClientCertificateTheGatewayRequires) {
  start("required", true);
  ChainChannelPtr ch = loop_->connect("127.0.0.1", gateway_->port(), config());
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;
  exchange_over(ch);
}

// A server certificate that is refused fails the TLS step with its cause, so that the user can be
// told why: a name that is not the host's, a certificate of an authority the client does not
// trust, a self-signed one, an expired one. The certificates come from a CA of the test's own,
// made by python3-cryptography (the gateway's own dependency).
TEST(TlsRefusal, ARefusedCertificateNamesItsCause) {
  gq_initialize();
  const std::string dir = gwt::make_temp_dir("qora-certs");
  // The paths below are built from dir; with an empty one they would start at the root of the file
  // system.
  ASSERT_FALSE(dir.empty());
  const std::string script = R"(
import datetime, sys
from cryptography import x509
from cryptography.x509.oid import NameOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
import ipaddress
out = sys.argv[1]
def key():
    return ec.generate_private_key(ec.SECP256R1())
def save(name, cert, k):
    open(out + "/" + name + ".pem", "wb").write(cert.public_bytes(serialization.Encoding.PEM))
    if k is not None:
        open(out + "/" + name + ".key", "wb").write(k.private_bytes(serialization.Encoding.PEM,
            serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
def cert(subject, issuer, pub, signer, start, end, ca=False):
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(pub)
         .serial_number(x509.random_serial_number()).not_valid_before(start).not_valid_after(end))
    if ca:
        b = b.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
    else:
        b = b.add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost"),
                            x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
    return b.sign(signer, hashes.SHA256())
now = datetime.datetime.now(datetime.timezone.utc)
day = datetime.timedelta(days=1)
name = lambda cn: x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
ca_key = key()
ca = cert(name("qora test refusal CA"), name("qora test refusal CA"), ca_key.public_key(), ca_key, now - day, now + day, True)
save("ca", ca, None)
k = key()
save("expired", cert(name("localhost"), ca.subject, k.public_key(), ca_key, now - 10 * day, now - 5 * day), k)
k = key()
save("selfsigned", cert(name("localhost"), name("localhost"), k.public_key(), k, now - day, now + day), k)
)";
  gwt::write_file(dir + "/make.py", script);
  // The directory is passed as the script's argument and receives the PEM and key files used by
  // the cases.
  ASSERT_EQ(std::system(("/usr/bin/python3 " + dir + "/make.py " + dir).c_str()), 0);

  struct Case {
    const char* name;
    const char* cert;    // the gateway's certificate (empty: the fixtures' own)
    const char* trust;   // the file the client trusts ("fixtures": the fixtures' CA)
    const char* host;    // the name the certificate must prove
    int error;
  };
  // The first two cases use the gateway's own certificate: one trusts its CA but asks for a
  // foreign host name, the other has the right address but trusts the test's CA instead. The last
  // two trust the test's CA, so that the expired certificate fails by its dates and not by its
  // issuer.
  const Case cases[] = {
      {"another name", "", "fixtures", "gateway.elsewhere.test", CORE_ERR_CERT_OTHER_NAME},
      {"unknown authority", "", "ca", "127.0.0.1", CORE_ERR_CERT_UNKNOWN_CA},
      {"self-signed", "selfsigned", "ca", "127.0.0.1", CORE_ERR_CERT_SELF_SIGNED},
      {"expired", "expired", "ca", "127.0.0.1", CORE_ERR_CERT_EXPIRED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gateway, runtime and context are made anew for each case, so the certificate and the trusted
    // file of one case do not carry over to the next.
    gwt::TestGateway::Options options;
    options.tls = true;
    if (*c.cert) {
      // For the expired case this gives {"tls": {"cert": "<dir>/expired.pem", "key":
      // "<dir>/expired.key"}}. With an empty cert the scenario stays unset and the gateway uses
      // the fixtures' certificate.
      options.scenario = std::string(R"({"tls": {"cert": ")") + dir + "/" + c.cert + R"(.pem", "key": ")" + dir + "/" +
                         c.cert + R"(.key"}})";
    }
    gwt::TestGateway gateway(options);
    ASSERT_TRUE(gateway.running());
    const std::string trust = std::string(c.trust) == "fixtures" ? gateway.ca_cert() : dir + "/" + c.trust + ".pem";
    // Set after the gateway has started, since the trusted file may be its CA, and before the loop
    // is created.
    setenv("SSL_CERT_FILE", trust.c_str(), 1);
    auto loop = std::make_unique<gwt::Loop>("EMPTY");
    ASSERT_TRUE(loop->started());
    core_ctx_t* ctx = gwt::make_context(gateway.agent_split_key(), "127.0.0.1", gateway.port());
    ASSERT_NE(ctx, nullptr);
    ChainConfig config;
    config.ctx = ctx;
    config.chain = {AUTHER_TLS, AUTHER_GATEWAY};
    config.server_name = gateway.server_name();
    config.shost = c.host;
    config.sport = gateway.port();
    ChainChannelPtr ch = loop->connect("127.0.0.1", gateway.port(), config);
    EXPECT_FALSE(ch->wait_done());
    // The error fields are read once the channel has been cleaned up. error_param then names the
    // cause, different in each case, while clean_error is 600 for all of them.
    EXPECT_TRUE(ch->wait_cleaned());
    EXPECT_EQ(ch->error_param, c.error);
    EXPECT_EQ(ch->clean_error, 600);
    // The channel is released before its loop, and the loop before the context that the
    // configuration points to.
    ch.reset();
    loop.reset();
    gwt::free_context(&ctx);
  }
  // The variable may still name a file in dir, so it is cleared before the directory is removed
  // and does not affect later tests in the same process.
  unsetenv("SSL_CERT_FILE");
  gwt::remove_tree(dir);
}

}  // namespace
