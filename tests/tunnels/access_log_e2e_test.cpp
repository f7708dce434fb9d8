// The non-tunnel access log end to end: decisions recorded in a user session reach the gateway in
// one "/auditInfo.htm" at log-off, in order; a gateway that says the session is over on the audit
// request times the session out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnels/access_log.h"
#include "tunnels/tunnel_e2e_support.h"

namespace {

using namespace tunneltest;

std::vector<gwt::Json> access_log(Session& s) {
  gwt::Json answer = s.cmd(R"({"cmd": "access_log"})");
  std::vector<gwt::Json> out;
  json_object* list = answer.get("records");
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    out.emplace_back(json_object_get(json_object_array_get_idx(list, i)));
  }
  return out;
}

TEST(AccessLogE2E, TwoDecisionsGoOutTogetherAtLogOff) {
  nt_access_log_discard();
  Session s;
  ASSERT_TRUE(s.ready());
  core_ctx_t* core = s.q()->currentCoreContext();
  ASSERT_EQ(create_non_tunnel_access_log(core, "news.example", 443, 1), 0);
  ASSERT_EQ(create_non_tunnel_access_log(core, "ads.blocked.example", 80, 0), 0);
  s.log_off();
  ASSERT_TRUE(s.wait("access_log", 2));
  const std::vector<gwt::Json> records = access_log(s);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].str("hnip"), "news.example");
  EXPECT_EQ(records[0].str("port"), "443");
  EXPECT_EQ(records[0].str("access"), "ALLOW");
  EXPECT_EQ(records[1].str("hnip"), "ads.blocked.example");
  EXPECT_EQ(records[1].str("access"), "DENY");
  for (const gwt::Json& r : records) EXPECT_EQ(r.str("accessor_id"), "alice");
  EXPECT_EQ(records[0].num("request", -1), records[1].num("request", -2));  // one request carried both
  gwt::Json requests = s.cmd(R"({"cmd": "requests", "path": "/auditInfo.htm"})");
  json_object* list = requests.get("requests");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(json_object_array_length(list), 1u);
  gwt::Json request(json_object_get(json_object_array_get_idx(list, 0)));
  json_object* problems = request.get("problems");
  EXPECT_TRUE(!problems || json_object_array_length(problems) == 0) << request.text();
  EXPECT_EQ(nt_access_log_document(), "");  // nothing left to send
}

TEST(AccessLogE2E, SessionOverOnTheAuditRequestTimesOut) {
  nt_access_log_discard();
  Session::Options options;
  // The application session sends its log every second.
  options.extra = R"({"create_session": {"vunt_config": {"non_tunnel_config": {"log_frequency": {"interval": "1"}}}}})";
  Session s(options);
  ASSERT_TRUE(s.ready());
  ASSERT_TRUE(s.reply(R"({"path": "/auditInfo.htm", "return_code": 59, "times": 1})"));
  ASSERT_EQ(create_non_tunnel_access_log(s.q()->currentCoreContext(), "news.example", 443, 1), 0);
  ASSERT_TRUE(s.host().wait_for("onSessionTimeout"));
  EXPECT_EQ(s.host().count("onSessionTimeout"), 1);
  nt_access_log_discard();
}

}  // namespace
