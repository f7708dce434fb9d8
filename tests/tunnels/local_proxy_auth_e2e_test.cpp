// Authentication of the local proxy to protected web servers behind the tunnels: Basic, Digest,
// NTLM (checked by the origin's own NTLMv2 verification), Negotiate with Basic, a chunked 401,
// credentials the host gives later, and a Kerberos service that gives way to the next scheme.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "tunnels/local_proxy_e2e_support.h"

namespace {

using namespace proxytest;

// ---- upstream authentication ----------------------------------------------------------------------

struct AuthCase {
  const char* name;
  const char* auth;       // the origin's "auth" settings
  const char* scheme;     // the scheme of the request that passed
};

// curl is given no user or password in these cases, so the credentials can reach the origin just
// through the proxy, which gets them from the host's answer. The verdict comes from two sides: the
// status curl sees, and the origin's own record of the last request with the scheme it accepted.
TEST(LocalProxyE2E, UpstreamAuthenticationSchemes) {
  const std::vector<AuthCase> cases = {
      {"basic", R"({"offer": ["Basic"], "user": "alice", "password": "Alice-Pass-1"})", "basic"},
      {"digest", R"({"offer": ["Digest"], "user": "alice", "password": "Alice-Pass-1"})", "digest"},
      {"ntlm", R"({"offer": ["NTLM"], "user": "alice", "password": "Alice-Pass-1"})", "ntlm"},
      {"negotiate then basic",
       R"({"offer": ["Negotiate", "Basic"], "refuse": ["Negotiate"], "user": "alice", "password": "Alice-Pass-1"})",
       "basic"},
      {"chunked challenge",
       R"({"offer": ["Basic"], "user": "alice", "password": "Alice-Pass-1", )"
       R"("challenge": {"framing": "chunked", "chunks": [4], "body": "secret challenge body"}})",
       "basic"},
  };
  // Each case has a service of its own (auth0.example.test, ...) in front of an origin of its own,
  // so that no stored credential or pooled tunnel carries over.
  Session::Options options = portal_options();
  // The index ties service, host and origin together: i = 1 adds service auth1 for
  // auth1.example.test on port 80, and the loop below configures origin auth1 for it. The services
  // have to be in the options before the Session is built from them.
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string n = std::to_string(i);
    options.add_services.push_back(
        {"access-east", R"({"service_name": "auth)" + n + R"(", "masked_hnip": "auth)" + n +
                            R"(.example.test", "masked_port": "80", "service_type": "proxy", "start_mode": "auto"})"});
  }
  Session s(options);
  ASSERT_TRUE(s.ready());
  // Status 0 hands the credentials over at once. One answer is enough for all cases, because the
  // origins' settings all name the same user and password.
  s.host().set_iwa_answer(QORAIWACreds_s{"alice", "Alice-Pass-1", 0});
  for (size_t i = 0; i < cases.size(); ++i) {
    const AuthCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string origin = "auth" + std::to_string(i);
    const std::string host = origin + ".example.test";
    // One command both guards the origin and points the tunnel target at it. It has to succeed
    // before curl runs, or the request would meet no challenge. The target key carries the port
    // (auth0.example.test:80) while the origin is keyed by its bare name (auth0).
    gwt::Json answer = s.cmd(R"({"cmd": "configure", "set": {"origins": {")" + origin + R"(": {"auth": )" + c.auth +
                             R"(}}, "tunnels": {"targets": {")" + host + R"(:80": {"origin": ")" + origin + R"("}}}}})");
    ASSERT_TRUE(answer.flag("ok")) << answer.text();
    const std::string out = curl(s, "http://" + host + "/page");
    EXPECT_EQ(status_of(out), "200") << out;
    // This bites in the chunked case, whose 401 body holds these words: the proxy has to consume
    // that body itself and pass on the answer to the retry alone.
    EXPECT_EQ(out.find("challenge body"), std::string::npos) << out;
    std::vector<gwt::Json> seen = origin_requests(s, origin);
    ASSERT_FALSE(seen.empty());
    // Earlier records can be the challenged tries, so the last one is the request that got the
    // 200. It is a reference into seen, which must stay alive and unchanged while it is read.
    const gwt::Json& last = seen.back();
    EXPECT_EQ(last.num("authorization_count"), 1);
    json_object* auth = last.get("auth");
    // v is reused for one member after another. json-c lends these pointers without a new
    // reference, so nothing is released here and they are valid no longer than the record.
    json_object* v = nullptr;
    ASSERT_TRUE(auth && json_object_object_get_ex(auth, "scheme", &v));
    EXPECT_STREQ(json_object_get_string(v), c.scheme);
    ASSERT_TRUE(json_object_object_get_ex(auth, "ok", &v));
    EXPECT_TRUE(json_object_get_boolean(v));
    // A 200 alone would not show how the NTLM message was built, so its fields are pinned too. The
    // flags are compared as text, which makes the 0x prefix and the upper-case digits part of the
    // expectation.
    if (std::string(c.scheme) == "ntlm") {
      ASSERT_TRUE(json_object_object_get_ex(auth, "nt_ok", &v));
      EXPECT_TRUE(json_object_get_boolean(v));
      ASSERT_TRUE(json_object_object_get_ex(auth, "flags", &v));
      EXPECT_STREQ(json_object_get_string(v), "0xA2888205");
      ASSERT_TRUE(json_object_object_get_ex(auth, "lm_offset", &v));
      EXPECT_EQ(json_object_get_int(v), 64);
      ASSERT_TRUE(json_object_object_get_ex(auth, "domain", &v));
      EXPECT_STREQ(json_object_get_string(v), "");
    }
  }
}

TEST(LocalProxyE2E, PendingCredentialsServeEveryParkedRequest) {
  // Two services in front of one guarded origin: one answered with credentials, one refused.
  Session::Options options = portal_options();
  options.add_services.push_back({"access-east", R"({"service_name": "vault", "masked_hnip": "vault.example.test", )"
                                                 R"("masked_port": "80", "service_type": "proxy", "start_mode": "auto"})"});
  Session s(options);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.configure(
      R"({"origins": {"guarded": {"auth": {"offer": ["Basic"], "user": "alice", "password": "Alice-Pass-1"}}}, )"
      R"("tunnels": {"targets": {"portal.example.test:80": {"origin": "guarded"}, )"
      R"("vault.example.test:80": {"origin": "guarded"}}}})"));
  // Status 2 with empty strings means that the credentials come later: the request stays parked
  // until setIWACredentials names its target.
  s.host().set_iwa_answer(QORAIWACreds_s{"", "", 2});

  const struct {
    const char* target;
    // The status given later through setIWACredentials: 0 delivers usable credentials and leads to
    // a 200, 1 refuses and leads to a 401.
    int status;
  } rounds[] = {{"portal.example.test:80", 0}, {"vault.example.test:80", 1}};
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.target);
    // The host's call counter runs on across rounds, so the wait below is relative to this value:
    // if two calls were counted before the vault round, it waits for the fourth.
    const int asked = s.host().count("getCredentials");
    const std::string host = std::string(round.target).substr(0, std::string(round.target).find(':'));
    std::string out[2];
    std::thread clients[2];
    for (int i = 0; i < 2; ++i) {
      // i is captured by value because the loop changes it while the thread runs. The threads
      // write to separate elements of out, which are read after both joins.
      clients[i] = std::thread([&, i] { out[i] = curl(s, "http://" + host + "/parked" + std::to_string(i)); });
    }
    // Both requests must have asked before the answer is given. A request that came later could be
    // served from the stored credentials and would not show that one answer releases several
    // parked requests.
    ASSERT_TRUE(s.host().wait_for("getCredentials", asked + 2));
    EXPECT_EQ(s.host().last("getCredentials").text, round.target);
    const QORAError_s e = s.q()->setIWACredentials(round.target, QORAIWACreds_s{"alice", "Alice-Pass-1", round.status});
    EXPECT_EQ(e.errorCode, 0);
    for (std::thread& t : clients) t.join();
    for (const std::string& o : out) {
      if (round.status == 0) {
        EXPECT_EQ(status_of(o), "200") << o;
      } else {
        EXPECT_EQ(status_of(o), "401") << o;
        EXPECT_NE(o.find("Access is denied due to invalid credentials."), std::string::npos) << o;
      }
    }
  }
  // The given credentials are kept for their target: the next request needs no answer.
  const int asked = s.host().count("getCredentials");
  // The host would still answer with status 2, so a proxy that asked again would park this request
  // until curl's 10 second limit. The vault refusal in between must not have dropped the portal's
  // credentials.
  EXPECT_EQ(status_of(curl(s, "http://portal.example.test/later")), "200");
  EXPECT_EQ(s.host().count("getCredentials"), asked);
  for (const gwt::Json& r : origin_requests(s, "guarded")) EXPECT_LE(r.num("authorization_count"), 1);
}

TEST(LocalProxyE2E, KerberosServiceFallsBackToTheNextScheme) {
  Session s(portal_options());
  ASSERT_TRUE(s.ready());
  // With Negotiate refused at the origin, that scheme cannot be the one that passes, so a 200
  // shows that the proxy went on to another.
  ASSERT_TRUE(s.configure(R"({"origins": {"sso": {"auth": {"refuse": ["Negotiate"]}}}})"));
  s.host().set_iwa_answer(QORAIWACreds_s{"alice", "Alice-Pass-1", 0});
  const std::string out = curl(s, "http://sso.example.test/app");
  EXPECT_EQ(status_of(out), "200") << out;
  std::vector<gwt::Json> seen = origin_requests(s, "sso");
  ASSERT_FALSE(seen.empty());
  json_object* auth = seen.back().get("auth");
  json_object* v = nullptr;
  ASSERT_TRUE(auth && json_object_object_get_ex(auth, "scheme", &v));
  EXPECT_STREQ(json_object_get_string(v), "basic");
}

}  // namespace
