// Proxy authentication against a real proxy: a squid of the test's own (its own configuration in
// a temporary directory, a free loopback port) with Basic, Digest and NTLM helpers, tunnelling
// to the test gateway; chains proxy then gateway, and proxy then TLS then gateway.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "gateway/auther.h"
#include "gateway/gateway_test_support.h"
#include "gateway/proxy_auther.h"
#include "gateway/split_key.h"
#include "support/peers.h"

namespace {

using gwt::ChainChannelPtr;
using gwt::ChainConfig;
using gwt::Json;

const char kUser[] = "alice";
const char kPassword[] = "wonder land";

class SquidChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gq_initialize();
    plain_ = new gwt::TestGateway();
    gwt::TestGateway::Options tls;
    tls.tls = true;
    tls_ = new gwt::TestGateway(tls);
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete tls_;
  }

  void TearDown() override {
    loop_.reset();
    gwt::free_context(&ctx_);
    squid_.reset();
  }

  // Starts a squid offering the schemes; false (the test is skipped) when squid cannot run here.
  bool start_squid(const std::vector<std::string>& schemes, const char* password = kPassword) {
    squid_ = std::make_unique<gwt::Squid>(schemes, kUser, kPassword);
    if (!squid_->running()) return false;
    password_ = password;
    return true;
  }

  void start_client(gwt::TestGateway* gateway) {
    ASSERT_TRUE(gateway->running());
    if (gateway == tls_) {
      setenv("SSL_CERT_FILE", gateway->ca_cert().c_str(), 1);
      loop_ = std::make_unique<gwt::Loop>("EMPTY");
    } else {
      loop_ = std::make_unique<gwt::Loop>();
    }
    ASSERT_TRUE(loop_->started());
    ctx_ = gwt::make_context(gateway->agent_split_key(), "127.0.0.1", gateway->port(), "127.0.0.1", squid_->port(),
                             kUser, password_);
    ASSERT_NE(ctx_, nullptr);
    gateway_ = gateway;
  }

  ChainConfig config(std::vector<int> chain) {
    ChainConfig c;
    c.ctx = ctx_;
    c.chain = std::move(chain);
    c.server_name = gateway_->server_name();
    c.shost = "127.0.0.1";
    c.sport = gateway_->port();
    return c;
  }

  ChainChannelPtr connect(std::vector<int> chain, int* connections = nullptr) {
    return loop_->connect_with_reconnect("127.0.0.1", squid_->port(), config(std::move(chain)), 4, connections);
  }

  // One request through the tunnel and the channel ciphers.
  void exchange(const ChainChannelPtr& ch) {
    ASSERT_TRUE(loop_->write(
        ch, gwt::http_request("POST", "/createSession.htm",
                              {{"HOST", "127.0.0.1:" + std::to_string(gateway_->port())}}, std::string())));
    std::string head, body;
    ASSERT_TRUE(loop_->read_response(ch, &head, &body));
    EXPECT_EQ(gwt::status_of(head), 200) << head;
    EXPECT_FALSE(Json::parse(body).str("session_ticket").empty()) << body;
  }

  // Squid writes a tunnel's access-log line when the tunnel ends: close it and look for the user
  // squid authenticated it as.
  bool logged_with_user(const ChainChannelPtr& ch) {
    loop_->close(ch);
    for (int i = 0; i < 100; ++i) {
      if (squid_->access_log().find(std::string("CONNECT 127.0.0.1:") + std::to_string(gateway_->port()) + " " +
                                    kUser) != std::string::npos) {
        return true;
      }
      usleep(50000);
    }
    return false;
  }

  int proxy_scheme() {
    core_ctx_lock_t guard(ctx_);
    return ctx_->proxy_ctx.auth_scheme;
  }

  static gwt::TestGateway* plain_;
  static gwt::TestGateway* tls_;
  gwt::TestGateway* gateway_ = nullptr;
  std::unique_ptr<gwt::Squid> squid_;
  std::unique_ptr<gwt::Loop> loop_;
  core_ctx_t* ctx_ = nullptr;
  const char* password_ = kPassword;
};

gwt::TestGateway* SquidChain::plain_ = nullptr;
gwt::TestGateway* SquidChain::tls_ = nullptr;

#define START_SQUID(...) \
  if (!start_squid(__VA_ARGS__)) QORA_SKIP_WITHOUT_PEER("squid", squid_->why_not())

TEST_F(SquidChain, BasicThenGateway) {
  START_SQUID({"basic"});
  start_client(plain_);
  int connections = 0;
  ChainChannelPtr ch = connect({AUTHER_PROXY, AUTHER_GATEWAY}, &connections);
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;
  EXPECT_EQ(connections, 2);  // Basic credentials go out on a new connection
  EXPECT_EQ(proxy_scheme(), PROXY_SCHEME_BASIC);
  exchange(ch);
  EXPECT_TRUE(logged_with_user(ch)) << squid_->access_log();

  // The next channel sends Basic credentials at once.
  ch = connect({AUTHER_PROXY, AUTHER_GATEWAY}, &connections);
  ASSERT_TRUE(ch->wait_done());
  EXPECT_EQ(connections, 1);
}

TEST_F(SquidChain, DigestThenGateway) {
  START_SQUID({"digest"});
  start_client(plain_);
  int connections = 0;
  ChainChannelPtr ch = connect({AUTHER_PROXY, AUTHER_GATEWAY}, &connections);
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;
  EXPECT_EQ(connections, 1);  // answered on the same connection after the 407 body
  EXPECT_EQ(proxy_scheme(), PROXY_SCHEME_DIGEST);
  exchange(ch);
}

TEST_F(SquidChain, NtlmThenGateway) {
  START_SQUID({"ntlm"});
  start_client(plain_);
  ChainChannelPtr ch = connect({AUTHER_PROXY, AUTHER_GATEWAY});
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;
  EXPECT_EQ(proxy_scheme(), PROXY_SCHEME_NTLM);
  exchange(ch);
  // The fake helper takes the user name out of the authenticate message.
  EXPECT_TRUE(logged_with_user(ch)) << squid_->access_log();
}

TEST_F(SquidChain, TheStrongestOfferedSchemeIsUsed) {
  START_SQUID({"basic", "digest", "ntlm"});
  start_client(plain_);
  ChainChannelPtr ch = connect({AUTHER_PROXY, AUTHER_GATEWAY});
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;
  EXPECT_EQ(proxy_scheme(), PROXY_SCHEME_NTLM);
  exchange(ch);

  loop_.reset();
  gwt::free_context(&ctx_);
  START_SQUID({"basic", "digest"});
  start_client(plain_);
  ch = connect({AUTHER_PROXY, AUTHER_GATEWAY});
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param;
  EXPECT_EQ(proxy_scheme(), PROXY_SCHEME_DIGEST);
}

// A wrong password is tried once: the proxy's refusal ends the channel with the credentials
// error, and squid's log shows the CONNECT without credentials and one refused attempt, never a
// series of them (which would lock the account at many proxies).
TEST_F(SquidChain, AWrongPasswordIsTriedOnce) {
  for (const char* scheme : {"basic", "digest"}) {
    SCOPED_TRACE(scheme);
    loop_.reset();
    gwt::free_context(&ctx_);
    START_SQUID({scheme}, "not the password");
    start_client(plain_);
    ChainChannelPtr ch = connect({AUTHER_PROXY, AUTHER_GATEWAY});
    EXPECT_FALSE(ch->wait_done());
    ASSERT_TRUE(ch->wait_cleaned());
    EXPECT_EQ(ch->error_param, PROXY_ERR_NO_CREDENTIALS) << "channel error " << ch->clean_error;
    const std::string denied = "TCP_DENIED/407";
    auto refusals = [&] {
      const std::string log = squid_->access_log();
      int n = 0;
      for (size_t at = log.find(denied); at != std::string::npos; at = log.find(denied, at + 1)) ++n;
      return n;
    };
    for (int i = 0; i < 100 && refusals() < 2; ++i) usleep(20000);
    usleep(200000);  // a further attempt would have been logged by now
    EXPECT_EQ(refusals(), 2) << squid_->access_log();
  }
}

TEST_F(SquidChain, ProxyThenTlsThenGateway) {
  START_SQUID({"digest"});
  start_client(tls_);
  ChainChannelPtr ch = connect({AUTHER_PROXY, AUTHER_TLS, AUTHER_GATEWAY});
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;
  exchange(ch);
  Json connections = gateway_->command("{\"cmd\": \"connections\"}");
  json_object* list = connections.get("connections");
  ASSERT_NE(list, nullptr);
  Json last(json_object_get(json_object_array_get_idx(list, json_object_array_length(list) - 1)));
  EXPECT_TRUE(last.flag("tls")) << last.text();
}

}  // namespace
