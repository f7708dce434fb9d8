// The authenticator chain: construction, the set-up of each auther from the channel and the
// core context, hand-over between authers, and a successor that cannot be prepared.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <string>

#include "core/context/session_records.h"
#include "gateway/auther.h"
#include "gateway/gateway_handshake.h"
#include "gateway/gateway_test_support.h"
#include "gateway/proxy_auther.h"
#include "gateway/split_key.h"
#include "support/test_context.h"

namespace {

using gwt::ChainChannelPtr;
using gwt::ChainConfig;

// A listening socket that the runtime connects to; nobody ever answers.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPeer() { close(fd_); }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

struct OnChannel {
  std::function<void(vunt_channel_t*)> fn;
  std::promise<void> done;
};

int run_and_close(vunt_channel_t* channel, void* user_data, int error) {
  OnChannel* on = static_cast<OnChannel*>(user_data);
  if (channel && error == 0) on->fn(channel);
  vunt_channel_set_authenticator(channel, nullptr, nullptr);
  on->done.set_value();
  return -1;  // the channel goes away at once
}

class AutherChain : public ::testing::Test {
 protected:
  void SetUp() override {
    gq_initialize();
    ASSERT_TRUE(loop_.started());
  }

  // Runs fn on the loop thread with a freshly connected channel.
  void on_channel(const std::function<void(vunt_channel_t*)>& fn) {
    OnChannel on{fn, {}};
    auto future = on.done.get_future();
    ASSERT_EQ(0, vunt_connect_to_server(loop_.get(), "127.0.0.1", peer_.port(), run_and_close, &on, 0));
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  }

  static std::string text_param(vunt_channel_t* ch, const char* name) {
    const char* v = auther_get_text_parameter(ch, name);
    return v ? v : "<absent>";
  }

  // Prepares a gateway auther on a channel with the given parameters; the channel's parameters
  // afterwards, read as texts.
  int setup_gateway(core_ctx_t* ctx, const char* server_name, bool use_primary, bool set_credential,
                    std::map<std::string, std::string>* params) {
    int rc = -100;
    on_channel([&](vunt_channel_t* ch) {
      vunt_channel_set_parameter(ch, "CORE_CTX", ctx, nullptr);
      if (server_name) vunt_channel_set_parameter(ch, "SERVERNAME", const_cast<char*>(server_name), nullptr);
      if (use_primary) vunt_channel_set_parameter(ch, "USE_PRIMARY", reinterpret_cast<void*>(1), nullptr);
      if (set_credential) vunt_channel_set_parameter(ch, "IS_SET_CREDENTIAL_CHLNG", reinterpret_cast<void*>(1), nullptr);
      auther_t* auther = nullptr;
      ASSERT_EQ(gq_alloc(&auther), 0);
      rc = auther_setup(ch, auther);
      for (const char* name : {"ssnid", "hashf", "rnnc", "ssntoken", "ADD-SSN-TOKEN"}) (*params)[name] = text_param(ch, name);
      (*params)["USE_PRIMARY"] = auther_get_int_parameter(ch, "USE_PRIMARY") ? "1" : "<absent>";
      (*params)["IS_SECONDARY_CHANNEL"] = std::to_string(auther_get_int_parameter(ch, "IS_SECONDARY_CHANNEL"));
      void* infor = nullptr;
      (*params)["INFOR"] = vunt_channel_get_parameter(ch, "INFOR", &infor) == 0 ? "set" : "<absent>";
      if (infor) {
        core_ctx_lock_t guard(ctx);
        const bool primary = ctx->primary_session && infor == ctx->primary_session->zavrid_info;
        (*params)["INFOR"] = primary ? "primary" : "secondary";
      }
      auther_release_channel_chain(ch);
      if (rc != 0) gq_release(&auther);
    });
    return rc;
  }

  SilentPeer peer_;
  gwt::Loop loop_;
};

TEST_F(AutherChain, ConstructionErrors) {
  EXPECT_EQ(auther_alloc(nullptr, 1, AUTHER_PASS), AUTHER_ERR_NO_CHANNEL);
  core_ctx_ptr ctx = make_test_context();
  on_channel([&](vunt_channel_t* ch) {
    vunt_channel_set_parameter(ch, "CORE_CTX", ctx.get(), nullptr);
    EXPECT_EQ(auther_alloc(ch, 0), AUTHER_ERR_COUNT);
    EXPECT_EQ(auther_alloc(ch, 5, 0, 0, 0, 0, 0), AUTHER_ERR_COUNT);
    EXPECT_EQ(auther_alloc(ch, -1, 0), AUTHER_ERR_COUNT);
    EXPECT_EQ(auther_alloc(ch, 1, 9), AUTHER_ERR_FIRST);
    EXPECT_EQ(auther_alloc(ch, 2, AUTHER_PASS, 9), AUTHER_ERR_TYPE);
    // No proxy host in the context: the proxy auther cannot be prepared.
    EXPECT_EQ(auther_alloc(ch, 2, AUTHER_PROXY, AUTHER_GATEWAY), AUTHER_ERR_NO_PROXY_HOST);
    // Four is the longest chain.
    EXPECT_EQ(auther_alloc(ch, 4, AUTHER_PASS, AUTHER_PASS, AUTHER_PASS, AUTHER_PASS), 0);
    auther_release_channel_chain(ch);
  });
  on_channel([&](vunt_channel_t* ch) { EXPECT_EQ(auther_alloc(ch, 1, AUTHER_GATEWAY), AUTHER_ERR_NO_CORE_CTX); });
}

TEST_F(AutherChain, PassThroughAloneCompletesAtOnce) {
  core_ctx_ptr ctx = make_test_context();
  ChainConfig config;
  config.ctx = ctx.get();
  config.chain = {AUTHER_PASS};
  ChainChannelPtr ch = loop_.connect("127.0.0.1", peer_.port(), config);
  EXPECT_TRUE(ch->wait_done());
  config.chain = {AUTHER_PASS, AUTHER_PASS, AUTHER_PASS};
  ch = loop_.connect("127.0.0.1", peer_.port(), config);
  EXPECT_TRUE(ch->wait_done());
}

TEST_F(AutherChain, GatewaySetupTakesTheApplicationSession) {
  core_ctx_ptr ctx = make_test_context();
  std::map<std::string, std::string> p;
  ASSERT_EQ(setup_gateway(ctx.get(), kTestServerName, false, false, &p), 0);
  EXPECT_EQ(p["INFOR"], "primary");
  EXPECT_EQ(p["ssnid"], "app-ssn");
  EXPECT_EQ(p["hashf"], "SHA-256");
  EXPECT_EQ(p["rnnc"], "nonce-1");
  EXPECT_EQ(p["ssntoken"], "app-token");
  EXPECT_EQ(p["IS_SECONDARY_CHANNEL"], "0");
  EXPECT_EQ(p["ADD-SSN-TOKEN"], "<absent>");

  // The server name picks the token; none for another name, none without a name.
  EXPECT_EQ(setup_gateway(ctx.get(), "NO-SUCH-NODE", false, false, &p), AUTHER_ERR_NO_SESSION_TOKEN);
  EXPECT_EQ(setup_gateway(ctx.get(), nullptr, false, false, &p), AUTHER_ERR_NO_SERVERNAME);
}

TEST_F(AutherChain, GatewaySetupTakesTheUserSessionWhenAsked) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_SECONDARY);
  std::map<std::string, std::string> p;

  // Without the secondary-channel flag and outside the set-credential challenge: application.
  ASSERT_EQ(setup_gateway(ctx.get(), kTestServerName, false, false, &p), 0);
  EXPECT_EQ(p["INFOR"], "primary");
  EXPECT_EQ(p["ssnid"], "app-ssn");

  // The set-credential challenge: the user session.
  ASSERT_EQ(setup_gateway(ctx.get(), kTestServerName, false, true, &p), 0);
  EXPECT_EQ(p["INFOR"], "secondary");
  EXPECT_EQ(p["ssnid"], "user-ssn");
  EXPECT_EQ(p["IS_SECONDARY_CHANNEL"], "1");

  {
    core_ctx_lock_t guard(ctx.get());
    ctx->sec_chnl_flag = 1;
  }
  ASSERT_EQ(setup_gateway(ctx.get(), kTestServerName, false, false, &p), 0);
  EXPECT_EQ(p["INFOR"], "secondary");
  EXPECT_EQ(p["ssntoken"], "user-token");
  EXPECT_EQ(p["USE_PRIMARY"], "<absent>");

  // A request that must go over the application session; USE_PRIMARY is consumed.
  ASSERT_EQ(setup_gateway(ctx.get(), kTestServerName, true, false, &p), 0);
  EXPECT_EQ(p["INFOR"], "primary");
  EXPECT_EQ(p["ssntoken"], "app-token");
  EXPECT_EQ(p["USE_PRIMARY"], "<absent>");

  // A user session without a ticket yet: the channel asks for the SSN-TOKEN header instead.
  {
    core_ctx_lock_t guard(ctx.get());
    core_session_ticket_clear(&ctx->secondary_session->ticket);
  }
  ASSERT_EQ(setup_gateway(ctx.get(), kTestServerName, false, false, &p), 0);
  EXPECT_EQ(p["INFOR"], "secondary");
  EXPECT_EQ(p["ssnid"], "<absent>");
  EXPECT_EQ(p["ADD-SSN-TOKEN"], "true");
}

TEST_F(AutherChain, GatewaySetupWithoutKeyInfo) {
  core_ctx_ptr ctx = make_test_context();
  {
    core_ctx_lock_t guard(ctx.get());
    core_free_secret(&ctx->primary_session->zavrid_info);
  }
  std::map<std::string, std::string> p;
  EXPECT_EQ(setup_gateway(ctx.get(), kTestServerName, false, false, &p), AUTHER_ERR_NO_KEY_INFO);
}

TEST_F(AutherChain, ProxySetupPointsAtTheProxyBlock) {
  core_ctx_t* ctx = gwt::make_context(make_split_key_text(), "gw.example.test", 443, "127.0.0.1", 3128, "u", "p");
  ASSERT_NE(ctx, nullptr);
  on_channel([&](vunt_channel_t* ch) {
    vunt_channel_set_parameter(ch, "CORE_CTX", ctx, nullptr);
    auther_t* auther = nullptr;
    ASSERT_EQ(pa_alloc(&auther), 0);
    EXPECT_EQ(auther_setup(ch, auther), 0);
    void* value = nullptr;
    EXPECT_EQ(vunt_channel_get_parameter(ch, "PROXY_CTX", &value), 0);
    EXPECT_EQ(value, &ctx->proxy_ctx);
    auther_release_channel_chain(ch);
  });
  gwt::free_context(&ctx);
}

// A successor that cannot be prepared fails the chain with its own number: it never runs
// without its session parameters.
TEST_F(AutherChain, AFailedSuccessorSetupFailsTheChain) {
  core_ctx_ptr ctx = make_test_context();
  ChainConfig config;
  config.ctx = ctx.get();
  config.chain = {AUTHER_PASS, AUTHER_GATEWAY};
  config.server_name = "NO-SUCH-NODE";  // no token for this name
  ChainChannelPtr ch = loop_.connect("127.0.0.1", peer_.port(), config);
  EXPECT_FALSE(ch->wait_done());
  ASSERT_TRUE(ch->wait_cleaned());
  EXPECT_EQ(ch->error_param, AUTHER_ERR_NO_SESSION_TOKEN);
  EXPECT_EQ(ch->clean_error, 600);

  {
    core_ctx_lock_t guard(ctx.get());
    core_free_secret(&ctx->primary_session->zavrid_info);
  }
  config.server_name = kTestServerName;
  ch = loop_.connect("127.0.0.1", peer_.port(), config);
  EXPECT_FALSE(ch->wait_done());
  ASSERT_TRUE(ch->wait_cleaned());
  EXPECT_EQ(ch->error_param, AUTHER_ERR_NO_KEY_INFO);
}

TEST_F(AutherChain, TlsStepWithoutATlsContext) {
  // The runtime of this test was started without TLS: the step cannot get its TLS object.
  core_ctx_ptr ctx = make_test_context();
  ChainConfig config;
  config.ctx = ctx.get();
  config.chain = {AUTHER_TLS, AUTHER_GATEWAY};
  config.server_name = kTestServerName;
  ChainChannelPtr ch = loop_.connect("127.0.0.1", peer_.port(), config);
  EXPECT_FALSE(ch->wait_done());
  ASSERT_TRUE(ch->wait_cleaned());
  EXPECT_EQ(ch->error_param, 630);
  EXPECT_EQ(ch->clean_error, 600);
}

}  // namespace
