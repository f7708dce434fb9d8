// Upstream authentication of the local proxy against real web servers behind the gateway's
// tunnels: apache2 asking for Basic and Digest, and apache2 with a Kerberos realm of the test's own
// KDC offering Negotiate and Basic for a service with a realm, a principal name and a ticket
// fetcher, before and after a pause and resume whose saved session carries a Kerberos record.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context/credential_record.h"
#include "core/context/init_host.h"
#include "core/context/session_records.h"
#include "sdk/qora.h"
#include "sdk/recording_older_callbacks.h"
#include "support/peers.h"
#include "tunnels/kerberos.h"
#include "tunnels/local_proxy_e2e_support.h"
#include "tunnels/tunnels.h"
#include "tunnels/web_peers.h"
#include "vunt/vunt.h"

namespace {

using namespace proxytest;

const char kUser[] = "alice";
const char kPassword[] = "Alice-Pass-1";

// curl through a local proxy port: the body, then the status code on the last line.
std::string curl_via(uint16_t port, const std::string& url) {
  return run("curl -s --max-time 15 -w '\\n%{http_code}' -x http://127.0.0.1:" + std::to_string(port) + " " + url);
}

TEST(LocalProxyApacheE2E, BasicAndDigest) {
  const std::string site = R"(
<Location "/basic/">
  AuthType Basic
  AuthName "basic-realm"
  AuthBasicProvider file
  AuthUserFile @DIR@/htpasswd
  Require valid-user
</Location>
<Location "/digest/">
  AuthType Digest
  AuthName "digest-realm"
  AuthDigestProvider file
  AuthUserFile @DIR@/htdigest
  Require valid-user
</Location>)";
  webpeers::Apache apache({"authn_file", "auth_basic", "auth_digest"}, site,
                          {{"htpasswd", webpeers::htpasswd_line(kUser, kPassword)},
                           {"htdigest", webpeers::htdigest_line(kUser, "digest-realm", kPassword)},
                           {"www/basic/index.html", "basic page\n"},
                           {"www/digest/index.html", "digest page\n"}});
  if (!apache.running()) QORA_SKIP_WITHOUT_PEER("apache2", apache.why_not());

  // One service per case, so that no stored credential carries over.
  struct Case {
    const char* host;
    const char* path;
    const char* password;  // what the host gives
    const char* status;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"basic.example.test", "/basic/index.html", kPassword, "200", "basic page"},
      {"digest.example.test", "/digest/index.html", kPassword, "200", "digest page"},
      // The server refuses what the user gave twice: the browser is told so.
      {"wrong.example.test", "/digest/index.html", "Not-The-Password", "401", "Access is denied due to invalid credentials."},
  };
  Session::Options options = portal_options();
  for (const Case& c : cases) {
    options.add_services.push_back({"access-east", std::string(R"({"service_name": ")") + c.host +
                                                       R"(", "masked_hnip": ")" + c.host +
                                                       R"(", "masked_port": "80", "service_type": "proxy", )"
                                                       R"("start_mode": "auto"})"});
  }
  Session s(options);
  ASSERT_TRUE(s.ready());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ASSERT_TRUE(s.target(std::string(c.host) + ":80", apache.port()));
    s.host().set_iwa_answer(QORAIWACreds_s{kUser, c.password, 0});
    const std::string before = apache.access_log();
    const std::string out = curl(s, std::string("http://") + c.host + c.path);
    EXPECT_EQ(status_of(out), c.status) << out;
    EXPECT_NE(out.find(c.body), std::string::npos) << out;
    const std::string passed = std::string(kUser) + " GET " + c.path + " 200";
    if (std::string(c.status) == "200") {
      // The first try went without credentials, the second passed as the user.
      const std::string log = apache.access_log_with(passed, before.size());
      EXPECT_NE(log.find(std::string("- GET ") + c.path + " 401"), std::string::npos) << log;
      EXPECT_NE(log.find(passed), std::string::npos) << log;
    } else {
      const std::string log = apache.access_log().substr(before.size());
      EXPECT_EQ(log.find(" 200"), std::string::npos) << log;
    }
  }
  // The stored credentials serve the next request without asking the host.
  const int asked = s.host().count("getCredentials");
  EXPECT_EQ(status_of(curl(s, "http://basic.example.test/basic/index.html")), "200");
  EXPECT_EQ(s.host().count("getCredentials"), asked);
}

// ---- Kerberos ----------------------------------------------------------------------------------

// The older interface's host, answering every credentials request with the user's.
class KerberosHost : public sdktest::RecordingOlderCallbacks {
 public:
  QORAIWACreds_s getCredentials(std::string url) override {
    asked_for = url;
    ++asked;
    return QORAIWACreds_s{kUser, kPassword, 0};
  }
  std::atomic<int> asked{0};
  std::string asked_for;
};

struct LoopCall {
  core_ctx_t* core;
  int result = -1;
};

// Puts a Kerberos record for the service's realm and principal into the application session's
// store, as a session saved after a Kerberos login would hold it (the password encrypted).
int plant_kerberos_record(void* arg) {
  auto* call = static_cast<LoopCall*>(arg);
  core_ctx_t* core = call->core;
  core_session_t* session = core->primary_session;
  if (!session || !tunnels_of(session)->kb_cred_store) return 0;
  krb_creds_t* creds = nullptr;
  char* sealed = nullptr;
  if (createCredsStruct(&creds) != 0 || encrypt_data(core, kPassword, &sealed) != 0) return 0;
  auto text = [](const char* t) { return reinterpret_cast<const unsigned char*>(t); };
  kesp_buffer_append(&creds->realm, text("EXAMPLE.TEST"), 12);
  kesp_buffer_append(&creds->user_name, text(kUser), static_cast<uint32_t>(std::strlen(kUser)));
  kesp_buffer_append(&creds->password, text(sealed), static_cast<uint32_t>(std::strlen(sealed)));
  std::free(sealed);
  krb_spn_entry_t* spn = nullptr;
  if (core_krb_next_spn_entry(creds, &spn) != 0) return 0;
  kesp_buffer_append(&spn->spn, text("HTTP/sso.example.test"), 21);
  const unsigned char ticket[] = {0x61, 0x03, 0x02, 0x01, 0x05};
  kesp_buffer_append(&spn->ticket.ticket, ticket, sizeof ticket);
  std::strcpy(spn->ticket.expiry, "20991231235959Z");
  spn->ticket.enc_type = 18;
  call->result = core_krb_store_append(tunnels_of(session)->kb_cred_store, creds);
  return 0;
}

// Looks the record up again as the proxy does.
int look_up_kerberos_record(void* arg) {
  auto* call = static_cast<LoopCall*>(arg);
  krb_creds_t* creds = nullptr;
  call->result = getKrbCredentials(call->core, "example.test", "http/SSO.example.test", &creds);
  freeCredsStruct(&creds);
  return 0;
}

int on_loop(core_ctx_t* core, int (*fn)(void*)) {
  LoopCall call{core};
  vunt_runtime_t* runtime = nullptr;
  {
    core_ctx_lock_t guard(core);
    runtime = core->runtime;
  }
  int unused = 0;
  if (!runtime || vunt_call_on_loop(runtime, fn, &call, &unused) != 0) return -1;
  return call.result;
}

TEST(LocalProxyApacheE2E, KerberosServiceGivesWayToBasicAlsoAfterResume) {
  webpeers::Kdc kdc("EXAMPLE.TEST", kUser, kPassword, "HTTP/sso.example.test");
  if (!kdc.running()) QORA_SKIP_WITHOUT_PEER("krb5kdc", kdc.why_not());
  // The realm knows the user.
  std::string why;
  const std::string tickets = kdc.kinit(std::string(kUser) + "@EXAMPLE.TEST", kPassword, &why);
  ASSERT_NE(tickets.find("krbtgt/EXAMPLE.TEST@EXAMPLE.TEST"), std::string::npos) << why << tickets;
  EXPECT_EQ(kdc.kinit(std::string(kUser) + "@EXAMPLE.TEST", "wrong", &why), "");

  // Negotiate, and Basic checked against the KDC.
  const std::string site = R"(
<Location "/">
  AuthType GSSAPI
  AuthName "Kerberos"
  GssapiCredStore keytab:)" + kdc.keytab() + R"(
  GssapiAcceptorName HTTP@sso.example.test
  GssapiAllowedMech krb5
  GssapiBasicAuth On
  GssapiBasicAuthMech krb5
  Require valid-user
</Location>)";
  std::vector<std::string> env = kdc.env();
  env.push_back("KRB5RCACHETYPE=none");
  webpeers::Apache apache({"auth_gssapi"}, site, {}, env);
  if (!apache.running()) QORA_SKIP_WITHOUT_PEER("apache2", apache.why_not());
  // What the server offers: both schemes.
  const std::string offer = run("curl -s -o /dev/null -D - http://127.0.0.1:" + std::to_string(apache.port()) + "/");
  ASSERT_NE(offer.find("WWW-Authenticate: Negotiate"), std::string::npos) << offer;
  ASSERT_NE(offer.find("WWW-Authenticate: Basic"), std::string::npos) << offer;

  gwt::TestGateway gw(gwt::TestGateway::Options{false, "none", tunnel_scenario()});
  ASSERT_TRUE(gw.running());
  ASSERT_TRUE(gw.command(R"({"cmd": "configure", "set": {"tunnels": {"targets": {"sso.example.test:80": )" +
                         std::to_string(apache.port()) + "}}}}")
                  .flag("ok"));
  KerberosHost host;
  int marker = 0;
  QORA* qora = nullptr;
  ASSERT_TRUE(initialize_older(gw, &host, &qora, &marker));
  const QORAService_s sso = listed_service(qora, "sso");
  ASSERT_TRUE(sso.accessStarted);
  ASSERT_NE(sso.localPort, 0);

  // The host gives the user's password; the Kerberos attempt gives way and Basic passes.
  std::string out = curl_via(sso.localPort, "http://sso.example.test/index.html");
  EXPECT_EQ(status_of(out), "200") << out << apache.error_log();
  EXPECT_NE(out.find("apache page"), std::string::npos) << out;
  EXPECT_EQ(host.asked.load(), 1);
  EXPECT_EQ(host.asked_for, "sso.example.test:80");
  const std::string passed = std::string(kUser) + "@EXAMPLE.TEST GET /index.html 200";
  const std::string first_log = apache.access_log_with(passed);
  EXPECT_NE(first_log.find(passed), std::string::npos) << first_log;

  // A session saved with a Kerberos record for the service's realm and principal.
  core_ctx_t* core = qora->currentCoreContext();
  ASSERT_EQ(on_loop(core, plant_kerberos_record), 0);
  std::string saved;
  ASSERT_EQ(qora->pauseRuntime(saved), 0);
  ASSERT_TRUE(host.wait_for("onPauseRuntime"));
  ASSERT_EQ(host.last("onPauseRuntime").error, 0);
  QORA* resumed = nullptr;
  ASSERT_EQ(QORA::resumeRuntime(&resumed, saved, &host, nullptr, QORA_LOG_DEBUG, &marker), 0);
  ASSERT_TRUE(host.wait_for("onResumeRuntime"));
  ASSERT_EQ(host.last("onResumeRuntime").error, 0);
  // The record came back and serves the service's realm and principal, in any letter case.
  EXPECT_EQ(on_loop(resumed->currentCoreContext(), look_up_kerberos_record), 0);

  const QORAService_s again = listed_service(resumed, "sso");
  ASSERT_TRUE(again.accessStarted);
  const std::string before = apache.access_log();
  out = curl_via(again.localPort, "http://sso.example.test/index.html");
  EXPECT_EQ(status_of(out), "200") << out << apache.error_log();
  // The Kerberos record yields no token; Basic goes on with the credentials the saved session kept.
  EXPECT_EQ(host.asked.load(), 1);
  const std::string log = apache.access_log_with(passed, before.size());
  EXPECT_NE(log.find(passed), std::string::npos) << log;

  ASSERT_EQ(resumed->terminate(), 0);
  ASSERT_TRUE(host.wait_for("onTerminate"));
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
}

}  // namespace
