// Replies the post-login requests must survive, for every request kind: a reply in pieces is
// reported once; a body that is not JSON is reported at once and its channel closed; a close in
// the middle of the body reaches the clean-up and is reported once; a session that ran out at the
// gateway (return code 35 or 59, or a new channel refused with 7035 or 7059) ends the session and
// reports nothing else. Nothing waits for ever.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/context/core_context.h"
#include "core/postlogin/postlogin.h"
#include "postlogin_fixture.h"

namespace {

using pltest::Call;
using pltest::decode;

const char* const kPass =
    R"({"chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "attempts_left": 3, )"
    R"("chlng_prompt": [["Password"]], "chlng_resp": [{"challenge": "Password", "response": ""}]})";

// One kind of request: how to send it, what the gateway answers it with, and where its outcome
// reaches the host.
struct Op {
  const char* name;
  const char* path;
  std::function<int(core_ctx_t*)> fire;
  std::string body;       // a good reply
  const char* entry;      // host entry, or "status<N>" for a status record of type N
  int not_json_error;     // the error a body that is not JSON is reported with
  int cleanup_operation;  // the operation of the clean-up's report
};

std::vector<Op> ops() {
  return {
      {"device details", "/getDeviceDetails.htm", [](core_ctx_t* c) { return coreGetRegistredDeviceDetails(c, "alice"); },
       R"({"status_code": 100, "message": "ok", "device_details": {"Permanent": [], "Temporary": []}})", "status12",
       133, 81},
      {"device update", "/updateDeviceDetails.htm",
       [](core_ctx_t* c) {
         return coreUpdateDeviceDetails(c, "alice", R"({"Permanent": [{"devUUID": "d-2", "status": "Delete"}]})");
       },
       R"({"status_code": 100, "message": "ok"})", "status13", 133, 83},
      {"post-login check", "/postLoginAuthentication.htm",
       [](core_ctx_t* c) {
         uint16_t op = 0;
         return intern_handle_postlogin_request(c, "check_if_password_present", "CORE_STEPUP_AUTH_FALLBACK_CHK_FROM_LDA",
                                                "{}", 75, 2, &op);
       },
       R"({"use_case": "check_if_password_present", "status_code": 156, "message": "none"})", "update_creds", 133,
       136},
      {"login id", "/manageLoginIds.htm", [](core_ctx_t* c) { return AddAlternateLoginID(c, "al-2"); },
       R"({"status_code": 100, "message": "ok", "login_ids": ["al-2"]})", "login_id_status", 138, 119},
      {"transaction id", "/fetchIDVTransactionID.htm",
       [](core_ctx_t* c) {
         return FetchTransactionIDForUsecase(c, 0, nullptr, "kyc", "QORA_IDV_POSTLOGIN_KYC", nullptr, "x");
       },
       R"({"status_code": 100, "status_message": "ok", "idv_audit_transaction_id": "t-1"})", "idv_transaction_id",
       133, 136},
      {"transaction record", "/recordIDVRegulaTransaction.htm",
       [](core_ctx_t* c) { return RecordTransactionIDForUsecase(c, R"({"scan": 1})"); },
       R"({"status_code": 100, "status_message": "ok", "idv_audit_info": {"scan": 1}})", "idv_transaction_record",
       133, 136},
      {"post-login challenges", "/postLoginAuthentication.htm",
       [](core_ctx_t* c) { return coreGetPostLoginChallenges(c, "alice", "StepUp"); },
       std::string(R"({"status_code": 100, "message": "ok", "use_case": "StepUp", "chlng": [)") + kPass + "]}",
       "status11", 133, 65},
  };
}

class PostLoginFaults : public pltest::PostLoginCore {
 protected:
  // The outcomes of the op that reached the host so far: their error words.
  std::vector<int> outcomes(const Op& op) const {
    std::vector<int> out;
    const std::string entry = op.entry;
    if (entry.rfind("status", 0) == 0) {
      for (const pltest::HostEvent& e : statuses(std::stoi(entry.substr(6)))) out.push_back(e.error);
    } else {
      for (const Call& c : calls(entry)) out.push_back(c.error);
    }
    return out;
  }
  bool wait_outcome(const Op& op) const {
    return inittest::wait_until([&] { return !outcomes(op).empty(); }, std::chrono::milliseconds(10000));
  }
  // Fires the op with the rule in place; the op's own result is 0.
  void fire(const Op& op, const std::string& rule) {
    ASSERT_TRUE(reply(rule)) << rule << "\n" << gateway_->command(R"({"cmd": "reply", "rule": )" + rule + "}").text();
    ASSERT_EQ(op.fire(ctx_), 0);
  }
  std::string rule(const Op& op, const std::string& extra) {
    return std::string(R"({"path": ")") + op.path + R"(", "times": 1, )" + extra + "}";
  }
  // Every request kind answered once as the rule says (its members after "path" and "times"):
  // checks the report's error word, then that it stays the only report and the session goes on.
  void each_reported_once(const std::function<std::string(const Op&)>& reply,
                          const std::function<void(const Op&, int)>& check) {
    for (const Op& op : ops()) {
      SCOPED_TRACE(op.name);
      start();
      if (HasFatalFailure()) return;
      fire(op, rule(op, reply(op)));
      ASSERT_TRUE(wait_outcome(op));
      check(op, outcomes(op).front());
      settle();
      EXPECT_EQ(outcomes(op).size(), 1u);
      EXPECT_FALSE(ended());
      end();
    }
  }
};

TEST_F(PostLoginFaults, ReplyInPiecesIsReportedOnce) {
  each_reported_once([](const Op& op) { return R"("body": )" + op.body + R"(, "split": 7, "split_delay_ms": 20)"; },
                     [](const Op&, int word) { EXPECT_EQ(word, 0); });
}

TEST_F(PostLoginFaults, BodyThatIsNotJsonIsReportedAtOnceAndItsChannelCloses) {
  each_reported_once([](const Op&) { return std::string(R"("body": "not json at all")"); },
                     [this](const Op& op, int word) {
                       EXPECT_EQ(decode(word).error, op.not_json_error);
                       // The connection that carried it goes: the gateway sees it closed.
                       EXPECT_TRUE(gateway_
                                       ->command(R"({"cmd": "wait", "what": "closed_connections", "count": 1, )"
                                                 R"("timeout_s": 10})")
                                       .flag("ok"));
                     });
}

TEST_F(PostLoginFaults, CloseInTheMiddleOfTheBodyReachesTheCleanUpOnce) {
  each_reported_once(
      [](const Op& op) { return R"("body": )" + op.body + R"(, "content_length": 4096, "reset_after": true)"; },
      [](const Op& op, int word) {
        const inittest::Decoded d = decode(word);
        EXPECT_NE(d.error, 0);
        EXPECT_TRUE(d.operation == op.cleanup_operation || d.operation == 14) << d.operation;
      });
}

TEST_F(PostLoginFaults, SessionThatRanOutEndsTheSessionAndNothingElse) {
  struct Way {
    const char* name;
    int return_code;     // 0: a new channel refused by the gateway instead
    int refusal_status;  // the gateway's status for the refused session token
  } ways[] = {{"return code 35", 35, 0}, {"return code 59", 59, 0}, {"channel 7035", 0, 35}, {"channel 7059", 0, 59}};
  for (const Way& way : ways) {
    for (const Op& op : ops()) {
      SCOPED_TRACE(std::string(way.name) + ": " + op.name);
      start();
      if (HasFatalFailure()) return;
      if (way.return_code != 0) {
        fire(op, rule(op, R"("body": {}, "return_code": )" + std::to_string(way.return_code)));
      } else {
        gateway_->command(R"({"cmd": "configure", "set": {"unknown_session_status": )" +
                          std::to_string(way.refusal_status) + "}}");
        gateway_->command(R"({"cmd": "end_session", "kind": "app"})");
        gateway_->command(R"({"cmd": "close_connections", "which": "all"})");
        ASSERT_TRUE(inittest::wait_until([&] { return inittest::pool_size_of(ctx_) == 0; }));
        ASSERT_EQ(op.fire(ctx_), 0);
      }
      ASSERT_TRUE(host_->wait_entry("session_timeout", 1, std::chrono::milliseconds(10000)));
      ASSERT_TRUE(wait_ended());
      EXPECT_TRUE(outcomes(op).empty());
      end();
      gateway_->command(R"({"cmd": "configure", "set": {"unknown_session_status": 35}})");
    }
  }
}

}  // namespace
