// The chain of TLS and the gateway handshake against the test gateway behind TLS: the TLS step
// completes, the gateway handshake runs inside the TLS session, and HTTP flows over both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "gateway/auther.h"
#include "gateway/gateway_test_support.h"
#include "gateway/split_key.h"

namespace {

using gwt::ChainChannelPtr;
using gwt::ChainConfig;
using gwt::Json;

std::string manifest_value(const std::string& fixtures, const char* section, const char* key) {
  Json manifest = Json::parse(gwt::read_file(fixtures + "/manifest.json"));
  json_object* s = manifest.get(section);
  json_object* v = nullptr;
  if (!s || !json_object_object_get_ex(s, key, &v)) return std::string();
  return json_object_get_string(v);
}

class TlsChain : public ::testing::Test {
 protected:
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

  void TearDown() override {
    loop_.reset();
    gwt::free_context(&ctx_);
    gateway_.reset();
  }

  ChainConfig config() {
    ChainConfig c;
    c.ctx = ctx_;
    c.chain = {AUTHER_TLS, AUTHER_GATEWAY};
    c.server_name = gateway_->server_name();
    return c;
  }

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
  Json record = gateway_->last_handshake();
  EXPECT_EQ(record.str("outcome"), "ok") << record.text();
  exchange_over(ch);
  Json connections = gateway_->command("{\"cmd\": \"connections\"}");
  json_object* list = connections.get("connections");
  ASSERT_NE(list, nullptr);
  Json last(json_object_get(json_object_array_get_idx(list, json_object_array_length(list) - 1)));
  EXPECT_TRUE(last.flag("tls")) << last.text();
}

TEST_F(TlsChain, WithTheClientCertificateTheGatewayRequires) {
  start("required", true);
  ChainChannelPtr ch = loop_->connect("127.0.0.1", gateway_->port(), config());
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;
  exchange_over(ch);
}

TEST_F(TlsChain, AServerThatIsNotTheHostFailsTheTlsStep) {
  start("none", false);
  ChainConfig c = config();
  // The name the server's certificate must prove (the target behind a proxy): not one of its.
  c.shost = "gateway.elsewhere.test";
  c.sport = gateway_->port();
  ChainChannelPtr ch = loop_->connect("127.0.0.1", gateway_->port(), c);
  EXPECT_FALSE(ch->wait_done());
  ASSERT_TRUE(ch->wait_cleaned());
  EXPECT_EQ(ch->error_param, AUTHER_ERR_TLS_HANDSHAKE);
  EXPECT_EQ(ch->clean_error, 600);
}

}  // namespace
