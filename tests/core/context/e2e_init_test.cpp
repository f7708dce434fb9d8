// Initialisation end to end against the test gateway: agent information from its fixture
// generator, the runtime, "/createSession.htm" with its headers in order, the application session
// with its ticket, keys, settings and timers, and what reaches the host; the failures of the
// session creation, each reported once after the context is gone; a real proxy (squid with Basic)
// and TLS with the gateway's test CA.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/context/init_host.h"
#include "core/challenge/challenge_engine.h"
#include "support/test_context.h"
#include "core/context/initialize.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/session_records.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "core/postlogin/postlogin_state.h"
#include "gateway/gateway_test_support.h"
#include "support/peers.h"
#include "tunnels/tunnel_records.h"
#include "vunt/vunt.h"
#include "tunnels/tunnels.h"

namespace {

using inittest::Decoded;
using inittest::HostEvent;
using inittest::InitHost;
using std::chrono::milliseconds;

const char kSessionScenario[] = R"({
  "create_session": {
    "vunt_config": {"tunnel_config": {"proxy_port": 8123, "proxy_localhost_only": "false"},
                    "non_tunnel_config": {"default_access": "allow", "log_frequency": {"interval": 90, "size": 10}}},
    "general_config": {"dfp_time_interval": 120, "system_wide_proxy": 1, "session_idle_timeout": 300,
                       "session_timeout": 600, "req_resp_timeout": 20, "is_login_id_mandate": true},
    "app_settings": {"theme": "dark"},
    "sdk_app_settings": {"time_intervals_before_idle_timeout": [60, 30, 60],
                         "time_intervals_before_hard_timeout": [120],
                         "message_timeout_notification": "Ends in __SECONDS_LEFT__ s",
                         "MTLS_KEY_SIZE_IN_BITS": 4096}
  }
})";

const char kFingerprint[] = R"({"AppVersion":"4.2.0","AppName":"QoraTest","OsVersion":"Debian 12"})";

// A gateway started for one test, with the agent information of its fixtures.
struct Gateway {
  explicit Gateway(const gwt::TestGateway::Options& options) : gw(options) {}
  gwt::TestGateway gw;
  std::string agent_info() const { return inittest::fixture_agent_info(gw.fixtures()); }
  gwt::Json requests(const std::string& path) {
    gwt::Json answer = gw.command(R"({"cmd": "requests", "path": ")" + path + R"("})");
    json_object* list = answer.get("requests");
    return gwt::Json(list ? json_object_get(list) : nullptr);
  }
  bool wait_requests(const std::string& path, int count) {
    return gw.command(R"({"cmd": "wait", "what": "requests", "path": ")" + path + R"(", "count": )" +
                      std::to_string(count) + R"(, "timeout_s": 20})")
        .flag("ok");
  }
  bool reply(const std::string& rule) { return gw.command(R"({"cmd": "reply", "rule": )" + rule + "}").flag("ok"); }
  gwt::Json state() { return gw.command(R"({"cmd": "state"})"); }
};

std::vector<std::string> header_names(json_object* request) {
  std::vector<std::string> names;
  json_object* headers = nullptr;
  if (!json_object_object_get_ex(request, "headers", &headers)) return names;
  for (size_t i = 0; i < json_object_array_length(headers); ++i) {
    json_object* pair = json_object_array_get_idx(headers, i);
    names.emplace_back(json_object_get_string(json_object_array_get_idx(pair, 0)));
  }
  return names;
}

std::string header_value(json_object* request, const std::string& name) {
  json_object* headers = nullptr;
  if (!json_object_object_get_ex(request, "headers", &headers)) return "";
  for (size_t i = 0; i < json_object_array_length(headers); ++i) {
    json_object* pair = json_object_array_get_idx(headers, i);
    if (strcasecmp(json_object_get_string(json_object_array_get_idx(pair, 0)), name.c_str()) == 0) {
      return json_object_get_string(json_object_array_get_idx(pair, 1));
    }
  }
  return "";
}

std::string problems_of(json_object* request) {
  json_object* problems = nullptr;
  if (!json_object_object_get_ex(request, "problems", &problems) || json_object_array_length(problems) == 0) return "";
  return json_object_to_json_string(problems);
}

// Ends a context on its loop thread and waits until its runtime has gone.
void end_context(core_ctx_t** ctx) {
  if (*ctx) {
    vunt_runtime_t* runtime = inittest::runtime_of(*ctx);
    core_ctx_t* c = *ctx;
    *ctx = nullptr;
    inittest::run_on_loop(runtime, [&] { destroyCoreContext(&c); });
  }
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
}

std::string decrypt(const char* protected_text) {
  char* plain = nullptr;
  if (!protected_text || intern_decrypt_secret_data(protected_text, &plain, nullptr) != 0) return "";
  std::string out = plain;
  core_free_secret(&plain);
  return out;
}

// Host entries called while a context lock was held. The challenge parser's version line is
// written under the lock by the parser itself (not by the road tested here) and is left out.
std::string locked_calls(const InitHost& host) {
  std::string out;
  for (const auto& s : host.locked_entries()) {
    if (s.find("Server Version") == std::string::npos) out += s + "\n";
  }
  return out;
}

class E2eInit : public ::testing::Test {
 protected:
  // The engine reads the replies of the requests it sends.
  void SetUp() override {
    core_challenge_install();
    core_postlogin_install();
    tunnels_install_hooks();
  }
  // The context ends before the host and the gateway it talks to.
  void TearDown() override {
    end_context(&ctx_);
    core_log_clear();
  }
  Gateway& start_gateway(const gwt::TestGateway::Options& options) {
    gateway_ = std::make_unique<Gateway>(options);
    return *gateway_;
  }
  std::unique_ptr<Gateway> gateway_;
  InitHost host_;
  core_ctx_t* ctx_ = nullptr;
  totp_ctx_t* totp_ = nullptr;

  ~E2eInit() override {
    if (totp_) {
      std::free(totp_->app_uuid);
      std::free(totp_);
    }
  }
};

// The main road: profile -> runtime -> "/createSession.htm" -> application session -> primary.
TEST_F(E2eInit, NewerTableSetsUpTheApplicationSession) {
  Gateway& g = start_gateway({false, "none", kSessionScenario});
  ASSERT_TRUE(g.gw.running());
  InitHost& host = host_;
  host.set_accept_secure(true);
  host.set_fingerprint(kFingerprint);
  host.set_wrapper_value(CORE_WRAPPER_IDV_SDK_VERSION, "NA");
  host.set_wrapper_value(CORE_WRAPPER_SDK_FRAMEWORK, "QT");
  host.enable_challenge_entries();
  const core_callbacks_t table = host.newer_table();
  const std::string agent = g.agent_info();

  const int rc = coreInitializeEx(&ctx_, &totp_, agent.c_str(), nullptr, &table, "127.0.0.1", g.gw.port(), nullptr,
                                  nullptr, nullptr, nullptr, nullptr, CORE_LOG_REQRESP, host.app_ctx(), nullptr);
  ASSERT_EQ(rc, 0);
  ASSERT_NE(ctx_, nullptr);
  ASSERT_NE(totp_, nullptr);
  EXPECT_EQ(totp_->core_ctx, ctx_);
  EXPECT_EQ(totp_->state, 1);

  // Primary, with the initial channel as the first pooled channel.
  ASSERT_TRUE(inittest::wait_until([&] {
    return inittest::state_of(ctx_) == CORE_CTX_STATE_PRIMARY && inittest::pool_size_of(ctx_) == 1;
  }));
  EXPECT_EQ(host.count_entry("init_failure"), 0);

  // The request, headers in order.
  ASSERT_TRUE(g.wait_requests("/createSession.htm", 1));
  gwt::Json requests = g.requests("/createSession.htm");
  ASSERT_EQ(json_object_array_length(requests.obj), 1u);
  json_object* request = json_object_array_get_idx(requests.obj, 0);
  EXPECT_EQ(header_names(request),
            (std::vector<std::string>{"DEVICE-DETAILS", "HOST", "APP-UUID", "CLIENT-TIMESTAMP", "API-SDK-VERSION",
                                      "AUTH-SERVER", "APP-ID", "ZAVRID-VERSION", "IDV-SDK-VERSION", "OS-PLATFORM",
                                      "APP-VERSION", "SDK-FRAMEWORK", "APP-NAME", "OS-VERSION", "HASHF"}));
  EXPECT_EQ(problems_of(request), "");
  EXPECT_EQ(header_value(request, "HOST"), "127.0.0.1:" + std::to_string(g.gw.port()));
  EXPECT_EQ(header_value(request, "ZAVRID-VERSION"), "V6");
  EXPECT_EQ(header_value(request, "OS-PLATFORM"), "MACOS");
  EXPECT_EQ(header_value(request, "APP-NAME"), "QoraTest");
  EXPECT_EQ(header_value(request, "HASHF"), "[MD4,MD5,MD5-SHA1,SHA-1,SHA-224,SHA-256,SHA-384,SHA-512]");
  gwt::Json details = gwt::Json::parse(header_value(request, "DEVICE-DETAILS"));
  EXPECT_EQ(details.str("Device_Tag"), "NOT_AVAILABLE");
  EXPECT_EQ(details.str("AppVersion"), "4.2.0");

  // What the session holds matches what the gateway issued.
  gwt::Json state = g.state();
  json_object* sessions = state.get("sessions");
  ASSERT_NE(sessions, nullptr);
  ASSERT_EQ(json_object_array_length(sessions), 1u);
  gwt::Json session(json_object_get(json_object_array_get_idx(sessions, 0)));
  gwt::Json keys(json_object_get(session.get("privacy_keys")));
  {
    core_ctx_lock_t guard(ctx_);
    ASSERT_NE(ctx_->primary_session->ticket.ssnid, nullptr);
    EXPECT_EQ(session.str("ssnid"), ctx_->primary_session->ticket.ssnid);
    EXPECT_EQ(session.str("rnnc"), ctx_->primary_session->ticket.rnnc);
    ASSERT_NE(ctx_->auth_server_name, nullptr);
    EXPECT_EQ(std::string(ctx_->auth_server_name), g.gw.server_name());
    ASSERT_NE(ctx_->device_id, nullptr);
    EXPECT_EQ(session.str("device_id"), ctx_->device_id);
    EXPECT_EQ(keys.str("session"), decrypt(ctx_->app_session_key));
    EXPECT_EQ(keys.str("device"), decrypt(ctx_->device_key));
    EXPECT_EQ(keys.str("agent"), decrypt(ctx_->agent_key));
    EXPECT_EQ(ctx_->session_idle_timeout, 300);
    EXPECT_EQ(ctx_->session_timeout, 600);
    EXPECT_EQ(ctx_->dfp_time_interval, 120);
    EXPECT_EQ(ctx_->login_id_mandatory, 1);
    EXPECT_EQ(ctx_->mtls_key_size, 4096);
    EXPECT_EQ(ctx_->secure_storage_available, 1);
    ASSERT_NE(ctx_->hard_notice_text, nullptr);
    EXPECT_STREQ(ctx_->hard_notice_text, "Ends in __SECONDS_LEFT__ s");
    ASSERT_NE(ctx_->idle_notice_text, nullptr);  // the default text
    EXPECT_NE(std::string(ctx_->idle_notice_text).find("__SECONDS_LEFT__"), std::string::npos);
    ASSERT_NE(ctx_->init_chlng, nullptr);
    EXPECT_NE(std::string(ctx_->init_chlng).find("checkuser"), std::string::npos);
    EXPECT_STREQ(ctx_->platform, "MACOS");
    EXPECT_EQ(tunnels_of(ctx_->primary_session)->local_proxy.port, 8123);
    EXPECT_EQ(tunnels_of(ctx_->primary_session)->non_tunnel.log_interval, 90);
  }
  EXPECT_EQ(vunt_req_resp_timeout_ms(), 20000);

  // Timers with their periods: idle, session, device details, access log, idle and hard notices.
  EXPECT_EQ(inittest::timers_of(inittest::runtime_of(ctx_)),
            (std::vector<std::pair<int, int>>{{3, 300}, {2, 600}, {1, 120}, {0, 90}, {4, 240}, {4, 270}, {5, 480}}));

  // The host's store: the address family, the storage self-test record gone, the device tag.
  EXPECT_EQ(host.value(VUNT_DNS_PROTO_PREF_RECORD), "IPV4");
  EXPECT_FALSE(host.has("DUMMY"));
  std::string app_uuid, device_id;
  {
    core_ctx_lock_t guard(ctx_);
    app_uuid = ctx_->app_uuid;
    device_id = ctx_->device_id;
  }
  const std::string tag_name = FakeHost::name_of(app_uuid.c_str(), "DEVICETAG");
  ASSERT_TRUE(host.has(tag_name));
  EXPECT_EQ(host.storage_class(tag_name), 1);
  EXPECT_EQ(decrypt(host.value(tag_name).c_str()), device_id);

  // The challenge engine's status handler tells the host once, then hands over the first
  // challenge: the login id of the gateway's initial batch.
  EXPECT_TRUE(host.wait_entry("initialized", 1));
  auto login_id_prompts = [&] {
    std::vector<FakeHost::ChallengeCall> out;
    for (const auto& c : host.challenge_calls()) {
      if (c.entry == "get_user") out.push_back(c);
    }
    return out;
  };
  ASSERT_TRUE(inittest::wait_until([&] { return !login_id_prompts().empty(); }));
  inittest::run_on_loop(inittest::runtime_of(ctx_), [] {});
  EXPECT_EQ(host.count_entry("initialized"), 1);
  const std::vector<FakeHost::ChallengeCall> prompts = login_id_prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].error, 0);
  EXPECT_EQ(prompts[0].status_code, 100);
  EXPECT_EQ(host.count_entry("init_failure"), 0);
  EXPECT_EQ(locked_calls(host), "");
  EXPECT_EQ(host.locked_calls(), 0);
}

// A store that keeps secure records but refuses the device tag: the warning is logged and the
// initialisation still succeeds (the session is up; the tag is only a hint for the next run).
TEST_F(E2eInit, DeviceTagThatCannotBeStoredIsOnlyLogged) {
  Gateway& g = start_gateway({});
  ASSERT_TRUE(g.gw.running());
  const std::string app_uuid = g.gw.command(R"({"cmd": "info"})").str("agent_uuid");
  ASSERT_FALSE(app_uuid.empty());
  const std::string tag_name = FakeHost::name_of(app_uuid.c_str(), "DEVICETAG");
  host_.set_accept_secure(true);
  host_.refuse_store_of(tag_name);
  host_.enable_challenge_entries();
  const core_callbacks_t table = host_.newer_table();
  const std::string agent = g.agent_info();
  ASSERT_EQ(coreInitializeEx(&ctx_, nullptr, agent.c_str(), nullptr, &table, "127.0.0.1", g.gw.port(), nullptr,
                             nullptr, nullptr, nullptr, nullptr, CORE_LOG_DEBUG, host_.app_ctx(), nullptr),
            0);
  ASSERT_TRUE(host_.wait_entry("initialized", 1));
  ASSERT_TRUE(inittest::wait_until([&] { return inittest::pool_size_of(ctx_) == 1; }));
  EXPECT_EQ(host_.count_entry("init_failure"), 0);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
  EXPECT_FALSE(host_.has(tag_name));
  {
    core_ctx_lock_t guard(ctx_);
    EXPECT_EQ(ctx_->secure_storage_available, 1);
  }
  bool warned = false;
  for (const auto& line : host_.log_lines()) {
    if (line.find("Unable to store the device tag") != std::string::npos) warned = true;
  }
  EXPECT_TRUE(warned);
}

// With the older table the host's own status entry hears of initialisation: status type 1 with
// its payload and the first challenge parsed for the host.
TEST_F(E2eInit, OlderTableStatusCarriesTheFirstChallenge) {
  Gateway& g = start_gateway({false, "none", kSessionScenario});
  ASSERT_TRUE(g.gw.running());
  InitHost& host = host_;
  const core_callbacks_legacy_t table = host.older_table();
  const std::string agent = g.agent_info();
  ASSERT_EQ(coreInitialize(&ctx_, nullptr, agent.c_str(), &table, nullptr, "127.0.0.1", g.gw.port(), nullptr, nullptr,
                           nullptr, nullptr, nullptr, CORE_LOG_DEBUG, host.app_ctx()),
            0);
  ASSERT_TRUE(host.wait_entry("status", 1));
  const HostEvent e = host.events().back();
  EXPECT_EQ(e.status_type, 1);
  EXPECT_EQ(e.error, 0);
  EXPECT_TRUE(e.had_context);
  ASSERT_TRUE(e.has_payload);
  EXPECT_EQ(e.payload_status, 100);
  EXPECT_NE(e.chlng_text.find("\"chlng_name\""), std::string::npos);
  EXPECT_NE(e.chlng_text.find("checkuser"), std::string::npos);
  // No access servers (bit 0), not loopback only (bit 1), bit 2 always; no local proxy is needed,
  // so the system-wide proxy value is 0.
  EXPECT_EQ(e.flags, 0x04);
  EXPECT_EQ(e.number_b, 0);
  EXPECT_EQ(e.number_c, 0);
  EXPECT_EQ(gwt::Json::parse(e.text_2).str("theme"), "dark");
  EXPECT_NE(e.text_5.find("time_intervals_before_idle_timeout"), std::string::npos);
  EXPECT_EQ(host.count_entry("status"), 1);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
  EXPECT_EQ(locked_calls(host), "");
  EXPECT_EQ(host.locked_calls(), 0);
}

}  // namespace

// ---- failures of the session creation --------------------------------------------------------------

struct FailureCase {
  const char* name;
  const char* rule;       // reply rule for "/createSession.htm"
  int layer, operation, error;
  bool timed_out;         // reported as a session time-out instead
};

// Each failure reaches the host exactly once, after the context has gone: the context-update
// entry comes first and the record names no context.
TEST_F(E2eInit, SessionCreationFailuresAreReportedOnceAfterTheContextIsGone) {
  const FailureCase cases[] = {
      {"no session_ticket", R"({"body_patch": {"session_ticket": null}})", 1, 6, 147, false},
      {"no vunt_config", R"({"body_patch": {"vunt_config": null}})", 1, 6, 134, false},
      {"no content-length", R"({"omit_headers": ["content-length"]})", 1, 93, 214, false},
      {"no return-code", R"({"omit_headers": ["return-code"]})", 1, 93, 215, false},
      {"return code 35", R"({"return_code": 35})", 0, 0, 31, true},
      {"return code 59", R"({"return_code": 59})", 0, 0, 31, true},
      {"return code 36", R"({"return_code": 36})", 3, 93, 452, false},
      {"return code 1114", R"({"return_code": 1114})", 3, 93, 451, false},
      {"return code 329", R"({"return_code": 329})", 3, 93, 813, false},
      {"return code 77", R"({"return_code": 77})", 3, 93, 77, false},
      {"HTTP 413", R"({"status": 413, "reason": "Too Large"})", 1, 93, 447, false},
      {"not JSON", R"({"body": "not json", "template": false})", 1, 6, 133, false},
      {"no auth-server-name", R"({"omit_headers": ["auth-server-name"]})", 1, 21, 216, false},
      {"gateway closes", R"({"action": "close"})", 2, 0, 601, false},
  };
  Gateway& g = start_gateway({});
  ASSERT_TRUE(g.gw.running());
  const std::string agent = g.agent_info();
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    g.gw.command(R"({"cmd": "clear", "what": "replies"})");
    std::string rule = c.rule;
    rule.insert(1, R"("path": "/createSession.htm", "times": 1, )");
    ASSERT_TRUE(g.reply(rule));
    auto host = std::make_unique<InitHost>();
    const core_callbacks_legacy_t table = host->older_table();
    core_ctx_t* ctx = nullptr;
    ASSERT_EQ(coreInitialize(&ctx, nullptr, agent.c_str(), &table, nullptr, "127.0.0.1", g.gw.port(), nullptr, nullptr,
                             nullptr, nullptr, nullptr, CORE_LOG_DEBUG, host->app_ctx()),
              0);
    // Everything has happened once the context's runtime is gone.
    ASSERT_TRUE(host->wait_entry(c.timed_out ? "session_timeout" : "status", 1));
    ASSERT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));

    const std::vector<HostEvent> events = host->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].entry, "update");
    const HostEvent& report = events[1];
    EXPECT_FALSE(report.had_context);
    if (c.timed_out) {
      EXPECT_EQ(report.entry, "session_timeout");
      EXPECT_EQ(report.error, 31);
      EXPECT_EQ(report.status_type, 0);
    } else {
      EXPECT_EQ(report.entry, "status");
      EXPECT_EQ(report.status_type, 1);
      const Decoded d = inittest::decode(report.error);
      EXPECT_EQ(d.layer, c.layer);
      EXPECT_EQ(d.api, CORE_API_INITIALIZE);
      EXPECT_EQ(d.operation, c.operation);
      EXPECT_EQ(d.error, c.error);
    }
    EXPECT_EQ(locked_calls(*host), "");
    core_log_clear();
  }
}

// Failures before the session-creation request: the host's initialisation-failure entry, once,
// after the context-update entry.
struct ConnectFailureCase {
  const char* name;
  int layer, operation, error;
};

void expect_single_init_failure(const InitHost& host, const ConnectFailureCase& c) {
  const std::vector<HostEvent> events = host.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].entry, "update");
  EXPECT_EQ(events[1].entry, "init_failure");
  const Decoded d = inittest::decode(events[1].error);
  EXPECT_EQ(d.layer, c.layer);
  EXPECT_EQ(d.api, CORE_API_INITIALIZE);
  EXPECT_EQ(d.operation, c.operation);
  EXPECT_EQ(d.error, c.error);
}

// The initial connection fails: straight to the gateway (operation 4) or to the proxy in front
// of it (operation 24), each with the runtime's connect error in layer 2, once, after the context
// is gone.
TEST_F(E2eInit, UnreachableGatewayReportsTheConnectError) {
  const uint16_t closed_port = gwt::free_port();
  const std::string agent = inittest::make_agent_info(std::string(R"({"agent_uuid":"u-1","agent_zavrid":")") +
                                                      inittest::encrypt_agent_layer(0, make_split_key_text()) + "\"}");
  char proxy_host[] = "127.0.0.1";
  const core_proxy_settings_t proxy = {proxy_host, gwt::free_port(), nullptr, nullptr, nullptr};
  struct Case {
    const char* name;
    const core_proxy_settings_t* proxy;
    uint16_t gateway_port;
    int operation;
  };
  const Case cases[] = {
      {"gateway refuses", nullptr, closed_port, 4},
      {"proxy refuses", &proxy, 8443, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_unique<InitHost>();
    const core_callbacks_t table = host->newer_table();
    totp_ctx_t* totp = nullptr;
    core_ctx_t* ctx = nullptr;
    ASSERT_EQ(coreInitializeEx(&ctx, &totp, agent.c_str(), nullptr, &table, "127.0.0.1", c.gateway_port, nullptr,
                               nullptr, c.proxy, nullptr, nullptr, CORE_LOG_DEBUG, host->app_ctx(), nullptr),
              0);
    // The host forgets the context when it is told.
    ASSERT_TRUE(host->wait_entry("init_failure", 1, milliseconds(60000)));
    ASSERT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    expect_single_init_failure(*host, {c.name, 2, c.operation, VUNT_ERR_CONNREFUSED});
    if (totp) {
      std::free(totp->app_uuid);
      std::free(totp);
    }
    core_log_clear();
  }
}

TEST_F(E2eInit, GatewayHandshakeErrorIsReportedAsTheGatewaysStatus) {
  Gateway& g = start_gateway({});
  ASSERT_TRUE(g.gw.running());
  ASSERT_TRUE(g.gw.fault(R"({"fault": "error", "error": 16, "times": 1})"));
  const core_callbacks_t table = host_.newer_table();
  const std::string agent = g.agent_info();
  ASSERT_EQ(coreInitializeEx(&ctx_, nullptr, agent.c_str(), nullptr, &table, "127.0.0.1", g.gw.port(), nullptr,
                             nullptr, nullptr, nullptr, nullptr, CORE_LOG_DEBUG, host_.app_ctx(), nullptr),
            0);
  ctx_ = nullptr;
  ASSERT_TRUE(host_.wait_entry("init_failure", 1));
  ASSERT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  expect_single_init_failure(host_, {"status 16", 3, 14, 7016});
}

// ---- through a proxy and over TLS ------------------------------------------------------------------

bool any_line_contains(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

// Starts the core against the gateway and waits for the primary state with its first pooled
// channel; the host's failure entry must stay silent.
void initialise_and_wait(InitHost& host, core_ctx_t** ctx, const std::string& agent, const char* host_name,
                         uint16_t port, const core_proxy_settings_t* proxy, const core_ssl_certs_t* ssl) {
  const core_callbacks_t table = host.newer_table();
  ASSERT_EQ(coreInitializeEx(ctx, nullptr, agent.c_str(), nullptr, &table, host_name, port, nullptr, nullptr, proxy,
                             ssl, nullptr, CORE_LOG_REQRESP, host.app_ctx(), nullptr),
            0);
  ASSERT_TRUE(inittest::wait_until([&] {
    return host.count_entry("init_failure") > 0 ||
           (inittest::state_of(*ctx) == CORE_CTX_STATE_PRIMARY && inittest::pool_size_of(*ctx) == 1);
  })) << "no session";
  ASSERT_EQ(host.count_entry("init_failure"), 0) << inittest::decode(host.events().back().error).error;
}

TEST_F(E2eInit, ThroughSquidWithBasicAuthentication) {
  gwt::Squid squid({"basic"}, "proxyuser", "proxy-secret-7");
  if (!squid.running()) QORA_SKIP_WITHOUT_PEER("squid", squid.why_not());
  Gateway& g = start_gateway({false, "none", kSessionScenario});
  ASSERT_TRUE(g.gw.running());
  char proxy_host[] = "127.0.0.1";
  char user[] = "proxyuser";
  char password[] = "proxy-secret-7";
  const core_proxy_settings_t proxy = {proxy_host, squid.port(), user, password, nullptr};
  initialise_and_wait(host_, &ctx_, g.agent_info(), "127.0.0.1", g.gw.port(), &proxy, nullptr);

  // The first CONNECT is refused with 407 Basic; the session came through the new connection
  // whose CONNECT carried the credentials (squid logs that tunnel only once it closes).
  const std::string log = squid.access_log();
  EXPECT_NE(log.find("TCP_DENIED/407 "), std::string::npos) << log;
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(g.gw.port())), std::string::npos) << log;
  gwt::Json requests = g.requests("/createSession.htm");
  ASSERT_EQ(json_object_array_length(requests.obj), 1u);
  EXPECT_EQ(problems_of(json_object_array_get_idx(requests.obj, 0)), "");
  // The proxy account is masked like its password.
  const std::vector<std::string> lines = host_.log_lines();
  EXPECT_TRUE(any_line_contains(lines, "Proxy Username - " CORE_LOG_MASK));
  EXPECT_FALSE(any_line_contains(lines, "proxyuser"));
  EXPECT_FALSE(any_line_contains(lines, "proxy-secret-7"));
  EXPECT_EQ(locked_calls(host_), "");
}

TEST_F(E2eInit, OverTlsWithAClientCertificate) {
  Gateway& g = start_gateway({true, "required", kSessionScenario});
  ASSERT_TRUE(g.gw.running());
  std::string p12 = inittest::fixture_file(g.gw.fixtures(), "tls/client.p12.b64");
  while (!p12.empty() && (p12.back() == '\n' || p12.back() == '\r')) p12.pop_back();
  std::string p12_password = inittest::fixture_p12_password(g.gw.fixtures());
  ASSERT_FALSE(p12.empty());
  const core_ssl_certs_t ssl = {&p12[0], &p12_password[0], 1};
  initialise_and_wait(host_, &ctx_, g.agent_info(), "127.0.0.1", g.gw.port(), nullptr, &ssl);

  gwt::Json requests = g.requests("/createSession.htm");
  ASSERT_EQ(json_object_array_length(requests.obj), 1u);
  EXPECT_EQ(problems_of(json_object_array_get_idx(requests.obj, 0)), "");
  // The client certificate carries its private key: it never reaches a log line.
  const std::vector<std::string> lines = host_.log_lines();
  EXPECT_TRUE(any_line_contains(lines, "Client Certificate - " CORE_LOG_MASK));
  EXPECT_FALSE(any_line_contains(lines, p12.substr(0, 32)));
  EXPECT_FALSE(any_line_contains(lines, p12_password));
}

TEST_F(E2eInit, ThroughSquidOverTlsTrustingTheTestCa) {
  gwt::Squid squid({"basic"}, "proxyuser", "proxy-secret-7");
  if (!squid.running()) QORA_SKIP_WITHOUT_PEER("squid", squid.why_not());
  Gateway& g = start_gateway({true, "none", kSessionScenario});
  ASSERT_TRUE(g.gw.running());
  // Without a client certificate the runtime trusts the platform store.
  setenv("SSL_CERT_FILE", g.gw.ca_cert().c_str(), 1);
  char proxy_host[] = "127.0.0.1";
  char user[] = "proxyuser";
  char password[] = "proxy-secret-7";
  const core_proxy_settings_t proxy = {proxy_host, squid.port(), user, password, nullptr};
  const core_ssl_certs_t ssl = {nullptr, nullptr, 1};
  initialise_and_wait(host_, &ctx_, g.agent_info(), "localhost", g.gw.port(), &proxy, &ssl);
  unsetenv("SSL_CERT_FILE");
  EXPECT_NE(squid.access_log().find("CONNECT localhost:" + std::to_string(g.gw.port())), std::string::npos);
  {
    core_ctx_lock_t guard(ctx_);
    ASSERT_NE(ctx_->ssl_settings, nullptr);
    EXPECT_STREQ(ctx_->ssl_settings->client_cert, "EMPTY");
  }
}

// ---- what the session-creation request carries ----------------------------------------------------

// The device tag of an earlier run, the permission list, fingerprints that are not JSON or
// missing, and a stored tag that no longer decrypts.
TEST_F(E2eInit, SessionCreationRequestCarriesTagPermissionsAndFingerprint) {
  Gateway& g = start_gateway({});
  ASSERT_TRUE(g.gw.running());
  host_.set_accept_secure(true);
  const std::string agent = g.agent_info();
  core_permission_t camera = {1, 0, 2, const_cast<char*>("camera")};
  core_permission_t files = {0, 1, 1, const_cast<char*>("files")};
  core_permission_t* permissions[] = {&camera, &files, nullptr};

  struct Run {
    const char* fingerprint;
    core_permission_t** permissions;
    const char* expected_tag;  // "" when the details are not JSON
    const char* expected_details;  // exact value, or NULL to check the tag
  };
  std::string first_device_id;
  const Run runs[] = {
      {kFingerprint, permissions, "NOT_AVAILABLE", nullptr},
      {kFingerprint, nullptr, "<first device id>", nullptr},
      {"fingerprint-text", nullptr, "", "fingerprint-text"},
      {"", nullptr, "", "EMPTY"},
      {kFingerprint, nullptr, "TAG_DEC_FAILED", nullptr},
  };
  int index = 0;
  for (const Run& run : runs) {
    SCOPED_TRACE(index);
    if (index == 4) {
      // The stored tag no longer decrypts (protected text carries no tag of its own: only text
      // that is not Base64 fails).
      for (const auto& record : host_.records()) {
        if (record.second.storage_class == 1) host_.put(record.first, "%%not-base64%%", 1);
      }
    }
    host_.set_fingerprint(run.fingerprint);
    const core_callbacks_t table = host_.newer_table();
    ASSERT_EQ(coreInitializeEx(&ctx_, nullptr, agent.c_str(), nullptr, &table, "127.0.0.1", g.gw.port(), nullptr,
                               nullptr, nullptr, nullptr, nullptr, CORE_LOG_DEBUG, host_.app_ctx(), run.permissions),
              0);
    ASSERT_TRUE(inittest::wait_until([&] {
      return inittest::state_of(ctx_) == CORE_CTX_STATE_PRIMARY && inittest::pool_size_of(ctx_) == 1;
    }));
    gwt::Json requests = g.requests("/createSession.htm");
    ASSERT_EQ(json_object_array_length(requests.obj), static_cast<size_t>(index + 1));
    json_object* request = json_object_array_get_idx(requests.obj, index);
    const std::string details = header_value(request, "DEVICE-DETAILS");
    if (run.expected_details) {
      EXPECT_EQ(details, run.expected_details);
    } else {
      const std::string tag = gwt::Json::parse(details).str("Device_Tag");
      EXPECT_EQ(tag, std::string(run.expected_tag) == "<first device id>" ? first_device_id : run.expected_tag);
    }
    json_object* body = nullptr;
    json_object_object_get_ex(request, "body", &body);
    if (run.permissions) {
      gwt::Json logs = gwt::Json::parse(body ? json_object_get_string(body) : "");
      json_object* list = logs.get("event_logs");
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(json_object_array_length(list), 1u);
      EXPECT_STREQ(json_object_get_string(json_object_array_get_idx(list, 0)),
                   "Permission: camera | Required: 1 | Mandatory: 0 | Status: 2"
                   "Permission: files | Required: 0 | Mandatory: 1 | Status: 1");
    } else {
      EXPECT_TRUE(!body || *json_object_get_string(body) == 0);
    }
    {
      core_ctx_lock_t guard(ctx_);
      if (index == 0) first_device_id = ctx_->device_id;
      // A device tag the gateway issued keeps its device id.
      if (index == 1) {
        EXPECT_EQ(first_device_id, ctx_->device_id);
      }
    }
    end_context(&ctx_);
    ++index;
  }
  EXPECT_EQ(locked_calls(host_), "");
}
