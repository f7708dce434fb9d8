// Transaction identifiers in the core: the fetch's body and report, the agent's identity check on
// another user (495/496), the host's own IDV error, a fetch during the login (reported, not
// dropped), a fetch of a signing step-up that fails, and the record (audit information that is
// not JSON goes out as null; a failure during the login restarts it).
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/postlogin/postlogin.h"
#include "postlogin_fixture.h"

namespace {

using pltest::Call;
using pltest::core_word;
using pltest::decode;

constexpr const char* kFetch = "/fetchIDVTransactionID.htm";
constexpr const char* kRecord = "/recordIDVRegulaTransaction.htm";

class Transactions : public pltest::PostLoginCore {
 protected:
  void start_agent() {
    start();
    set_text(&core_ctx_t::primary_user_name, "Alice Example");
    set_text(&core_ctx_t::user_role, "idv_agent");
    core_ctx_lock_t guard(ctx_);
    core_free_text_list(&ctx_->engine->login_ids);
    ctx_->engine->login_ids = static_cast<char**>(std::calloc(2, sizeof(char*)));
    ctx_->engine->login_ids[0] = core_strdup("al-2");
  }
  static std::vector<std::string> names_of(json_object* obj) {
    std::vector<std::string> names;
    json_object_object_foreach(obj, key, value) {
      (void)value;
      names.emplace_back(key);
    }
    return names;
  }
};

TEST_F(Transactions, FetchSendsTheUseCaseAndReportsTheId) {
  start_agent();
  ASSERT_TRUE(reply_once(kFetch, R"({"status_code": 100, "status_message": "ok", "idv_audit_transaction_id": "t-1", )"
                                 R"("reason": "kyc", "orchestration_use_case": "QORA_IDV_POSTLOGIN_KYC", )"
                                 R"("additional_info": "extra"})"));
  ASSERT_EQ(FetchTransactionIDForUsecase(ctx_, 0, nullptr, "kyc", "qora_idv_postlogin_kyc", nullptr, "extra"), 0);
  Call call;
  ASSERT_TRUE(wait_call("idv_transaction_id", 1, &call));
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(call.op_mode, 9);
  EXPECT_EQ(call.text, "t-1");
  EXPECT_EQ(call.request_status, 100);
  EXPECT_EQ(call.list, (std::vector<std::string>{"QORA_IDV_POSTLOGIN_KYC", "kyc", "", "extra"}));
  std::vector<gwt::Json> sent = bodies(kFetch);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(names_of(sent[0].obj),
            (std::vector<std::string>{"user_id", "device_id", "app_id", "device_uuid", "session_id", "app_uuid",
                                      "timestamp", "version", "reason", "orchestration_use_case", "additional_info"}));
  EXPECT_EQ(sent[0].str("device_uuid"), sent[0].str("device_id"));
  EXPECT_NE(sent[0].str("timestamp").find("UTC"), std::string::npos);
}

// An agent may check another user, under none of the agent's own names.
TEST_F(Transactions, AgentIdentityCheck) {
  start_agent();
  struct Case {
    const char* name;
    const char* role;
    const char* for_user;
    int error;  // 0: sent
  } cases[] = {
      {"another user", "IDV_AGENT", "bob", 0},
      {"the agent's own id in other letters", "IDV_AGENT", "ALICE", 496},
      {"the agent's primary name", "IDV_AGENT", "alice example", 496},
      {"the agent's primary id", "IDV_AGENT", "PUID-1", 496},
      {"the agent's login id", "IDV_AGENT", "al-2", 496},
      {"a login id compares exactly", "IDV_AGENT", "AL-2", 0},
      {"no user named", "IDV_AGENT", nullptr, 27},
      {"not an agent", "USER", "bob", 495},
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_text(&core_ctx_t::user_role, c.role);
    ASSERT_TRUE(reply_once(kFetch, R"({"status_code": 100, "status_message": "ok"})"));
    const int rc =
        FetchTransactionIDForUsecase(ctx_, 0, nullptr, "agent", "QORA_IDV_POSTLOGIN_AGENT_KYC", c.for_user, nullptr);
    EXPECT_EQ(rc, c.error == 0 ? 0 : core_word(97, 0, c.error));
    if (c.error == 0) {
      ++sent;
      ASSERT_TRUE(wait_call("idv_transaction_id", static_cast<size_t>(sent)));
      EXPECT_EQ(calls("idv_transaction_id").back().op_mode, 10);
      EXPECT_EQ(bodies(kFetch).back().str("for_user_id"), c.for_user);
    }
    gateway_->command(R"({"cmd": "clear", "what": "replies"})");
  }
  EXPECT_EQ(static_cast<int>(bodies(kFetch).size()), sent);
}

TEST_F(Transactions, RefusalsAndTheHostsOwnError) {
  start();
  set(&core_ctx_t::authenticated_with_type, static_cast<int32_t>(CORE_LDA_IDV_SERVER_BIOMETRIC));
  EXPECT_EQ(FetchTransactionIDForUsecase(ctx_, 0, nullptr, nullptr, "QORA_IDV_POSTLOGIN_OPTIN", nullptr, nullptr),
            core_word(97, 0, 497));
  EXPECT_EQ(FetchTransactionIDForUsecase(ctx_, 0, nullptr, nullptr, "", nullptr, nullptr), core_word(97, 0, 27));
  EXPECT_EQ(FetchTransactionIDForUsecase(nullptr, 0, nullptr, nullptr, "x", nullptr, nullptr), core_word(97, 0, 48));
  // The host's capture failed: its short error, and nothing is sent.
  EXPECT_EQ(FetchTransactionIDForUsecase(ctx_, 5, "camera", nullptr, "QORA_IDV_POSTLOGIN_KYC", nullptr, nullptr),
            intern_get_idv_error(5));
  EXPECT_EQ(RecordTransactionIDForUsecase(ctx_, nullptr), core_word(99, 0, 27));
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_TIMEDOUT));
  EXPECT_EQ(RecordTransactionIDForUsecase(ctx_, "{}"), core_word(99, 0, 31));
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_SECONDARY));
  settle();
  EXPECT_EQ(json_object_array_length(requests(kFetch).obj), 0u);
  EXPECT_TRUE(calls("idv_transaction_id").empty());
}

// During the login a fetch is not sent, and the host hears of it.
TEST_F(Transactions, FetchDuringTheLoginIsReported) {
  start();
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_PRIMARY));
  ASSERT_EQ(FetchTransactionIDForUsecase(ctx_, 0, nullptr, "why", "QORA_IDV_POSTLOGIN_KYC", nullptr, "x"), 0);
  Call call;
  ASSERT_TRUE(wait_call("idv_transaction_id", 1, &call));
  EXPECT_EQ(call.error, core_word(97, 89, 61));
  EXPECT_EQ(call.request_status, -1);
  EXPECT_EQ(call.list[1], "why");
  EXPECT_EQ(json_object_array_length(requests(kFetch).obj), 0u);
}

// A reply without body reports the request's own values; a failed fetch of a signing step-up ends
// the step-up.
TEST_F(Transactions, ReplyWithoutBodyAndTheSigningStepUp) {
  start();
  ASSERT_TRUE(reply_once(kFetch, R"("")"));
  ASSERT_EQ(FetchTransactionIDForUsecase(ctx_, 0, nullptr, "r1", "QORA_IDV_POSTLOGIN_OPTOUT", "bob", "info"), 0);
  Call call;
  ASSERT_TRUE(wait_call("idv_transaction_id", 1, &call));
  EXPECT_FALSE(call.has_text);
  EXPECT_EQ(call.op_mode, 25);
  EXPECT_EQ(call.list, (std::vector<std::string>{"QORA_IDV_POSTLOGIN_OPTOUT", "r1", "bob", "info"}));

  set_stepup(1, CORE_STEPUP_AUTH_PASSWORD, "to-sign", "pay");
  ASSERT_TRUE(reply_once(kFetch, R"({"status_code": 400, "status_message": "no"})"));
  ASSERT_EQ(FetchTransactionIDForUsecase(ctx_, 0, nullptr, "r2", "QORA_IDV_POSTLOGIN_STEP_UP_AUTH_AND_SIGN_DATA",
                                         nullptr, nullptr),
            0);
  ASSERT_TRUE(wait_call("auth_and_sign", 1, &call));
  EXPECT_EQ(call.request_status, 400);
  EXPECT_EQ(call.text, "to-sign");
  settle();
  EXPECT_FALSE(has_stepup());
  EXPECT_EQ(calls("idv_transaction_id").size(), 1u);
}

TEST_F(Transactions, RecordAfterLogin) {
  start();
  ASSERT_TRUE(reply_once(kRecord, R"({"status_code": 100, "status_message": "Recorded", "idv_audit_info": {"a": 1}})"));
  ASSERT_EQ(RecordTransactionIDForUsecase(ctx_, "not json"), 0);
  Call call;
  ASSERT_TRUE(wait_call("idv_transaction_record", 1, &call));
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(call.request_status, 100);
  EXPECT_EQ(gwt::Json::parse(call.text).num("a"), 1);
  std::vector<gwt::Json> sent = bodies(kRecord);
  ASSERT_EQ(sent.size(), 1u);
  json_object* info = nullptr;
  EXPECT_TRUE(json_object_object_get_ex(sent[0].obj, "idv_audit_info", &info));
  EXPECT_EQ(info, nullptr);  // JSON null
  EXPECT_EQ(names_of(sent[0].obj).back(), "idv_audit_info");
}

// During the login a record that fails restarts the login at its first challenge; the public
// call that could not queue it answers 0 for the same reason.
TEST_F(Transactions, RecordThatFailsDuringTheLoginRestartsIt) {
  start();
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_PRIMARY));
  settle();
  const size_t prompts = calls("get_user").size();  // the first one came with the initialisation
  ASSERT_TRUE(reply_once(kRecord, R"({"status_code": 400, "status_message": "Refused"})"));
  ASSERT_EQ(RecordTransactionIDForUsecase(ctx_, R"({"scan": 1})"), 0);
  Call call;
  ASSERT_TRUE(wait_call("get_user", prompts + 1, &call));
  EXPECT_TRUE(calls("idv_transaction_record").empty());
  // Refused before queueing, still during the login: restarted too, and 0.
  EXPECT_EQ(RecordTransactionIDForUsecase(ctx_, ""), 0);
  Call again;
  ASSERT_TRUE(wait_call("get_user", prompts + 2, &again));
  EXPECT_EQ(decode(again.error).error, 27);
  // A record that goes well during the login is reported.
  ASSERT_TRUE(reply_once(kRecord, R"({"status_code": 100, "status_message": "ok"})"));
  ASSERT_EQ(RecordTransactionIDForUsecase(ctx_, R"({"scan": 2})"), 0);
  ASSERT_TRUE(wait_call("idv_transaction_record", 1, &call));
  EXPECT_EQ(call.request_status, 100);
  EXPECT_EQ(gwt::Json::parse(call.text).num("scan"), 2);
}

}  // namespace
