// The post-login check ("/postLoginAuthentication.htm"): what each reply does to the operation
// that asked, by API (49 notification answer, 75 password update, 78 device-authentication
// management, 86 biometric opt-in/out, 101 authenticate and sign) x status x presence check x
// the request's "reason": the host entry it reaches (a new password prompt, the operation's
// result), or the log-off. Then the request itself (members in order, no password in the log) and
// its failures (a reply that is not JSON, one in pieces, a close mid-reply, a session that ran
// out, a request that cannot be sent).
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <string>
#include <vector>

#include "base/pellar/core_log.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/local_device_auth.h"
#include "core/context/core_context.h"
#include "core/postlogin/postlogin.h"
#include "postlogin_fixture.h"

namespace {

using pltest::Call;
using pltest::core_word;
using pltest::decode;
using pltest::Identity;

constexpr const char* kPath = "/postLoginAuthentication.htm";
constexpr const char* kPresence = "check_if_password_present";
constexpr const char* kVerify = "verify_password";
constexpr const char* kFallback = "CORE_STEPUP_AUTH_FALLBACK_CHK_FROM_LDA";
constexpr int kAny = -9999;

struct Row {
  const char* name;
  int api;
  int mode;
  const char* use_case;   // of the request and of the reply
  const char* reason;     // of the request
  const char* payload;    // request payload members (JSON object text)
  const char* reply;      // the gateway's body
  // What reaches the host: "get_password", "update_creds", "device_auth_management",
  // "idv_bio_opt", "auth_and_sign", "status15", "lda_prompt" or "" (nothing).
  const char* entry;
  int op_mode;            // of a prompt (kAny: not checked)
  int status;             // the prompt's or result's status (kAny: not checked; -1: none)
  int error;              // the packed error reported (kAny: not checked)
  bool device_lda;        // the prompt offers "DeviceLDA"
  bool logoff;
};

// The replies of the gateway's check, with the use case echoed.
std::string reply_of(const char* use_case, const std::string& members) {
  return std::string(R"({"use_case": ")") + use_case + R"(", "message": "gw says")" +
         (members.empty() ? "" : ", " + members) + "}";
}

std::vector<Row> rows() {
  const int w489 = core_word(49, 135, 489);
  const int w421 = core_word(101, 135, 421);
  return {
      // ---- 49: a notification answer
      {"49 status 102 asks again", 49, 3, kVerify, "AUTHORIZE_NOTIFICATION", "{}",
       R"("status_code": 102, "attempts_left": 2)", "get_password", 3, 102, 0, true, false},
      {"49 presence confirmed asks for the password", 49, 3, kPresence, "CORE_STEPUP_AUTH", "{}",
       R"("status_code": 100, "attempts_left": 3)", "get_password", 3, 100, 0, true, false},
      {"49 no password to step up with", 49, 3, kPresence, "CORE_STEPUP_AUTH", "{}", R"("status_code": 156)",
       "status15", kAny, -1, w489, false, false},
      {"49 no password after a failed authenticator logs off", 49, 3, kPresence, kFallback, "{}",
       R"("status_code": 156)", "", kAny, -1, kAny, false, true},
      // The answer reads the kept fetch, here a text no fetch left: 92, it does not decode.
      {"49 verified goes on to the answer", 49, 3, kVerify, "AUTHORIZE_NOTIFICATION", "{}",
       R"("status_code": 100, "result": "true")", "status15", kAny, -1, core_word(49, 121, 92), false, false},
      {"49 blocked logs off", 49, 3, kVerify, "AUTHORIZE_NOTIFICATION", "{}", R"("status_code": 141)", "status15",
       kAny, -1, kAny, false, true},
      {"49 status 110 logs off", 49, 3, kVerify, "AUTHORIZE_NOTIFICATION", "{}", R"("status_code": 110)",
       "status15", kAny, -1, kAny, false, true},
      // ---- 75: the password update
      {"75 wrong current password asks again", 75, 2, kVerify, "PASSWORD_UPDATE", "{}",
       R"("status_code": 100, "result": "false", "attempts_left": 2)", "get_password", 2, 100, 0, false, false},
      {"75 status 110 ends the update and the session", 75, 2, kVerify, "PASSWORD_UPDATE", "{}",
       R"("status_code": 110)", "update_creds", kAny, 110, 0, false, true},
      {"75 status 127 ends the update and the session", 75, 2, kVerify, "PASSWORD_UPDATE", "{}",
       R"("status_code": 127)", "update_creds", kAny, 127, 0, false, true},
      {"75 status 103 asks again", 75, 2, kVerify, "PASSWORD_UPDATE", "{}", R"("status_code": 103)",
       "get_password", 2, 103, 0, false, false},
      {"75 password present asks for current and new", 75, 2, kPresence, kFallback, "{}",
       R"("status_code": 100, "attempts_left": 3)", "get_password", 2, kAny, 0, false, false},
      {"75 cached status comes with the prompt", 75, 2, kPresence, kFallback,
       R"({"cached_status_code": 153, "cached_status_message": "expired soon"})", R"("status_code": 100)",
       "get_password", 2, 153, 0, false, false},
      {"75 no password", 75, 2, kPresence, kFallback, "{}", R"("status_code": 156)", "update_creds", kAny, 156, 0,
       false, false},
      // ---- 78: the device-authentication management (enable the device authenticator)
      {"78 verified enables: the authenticator is registered", 78, 15, kVerify, "ENABLE_DEVICE_AUTH", "{}",
       R"("status_code": 100, "result": "true")", "lda_prompt", 16, kAny, kAny, false, false},
      {"78 refused asks again", 78, 15, kVerify, "ENABLE_DEVICE_AUTH", "{}",
       R"("status_code": 103, "attempts_left": 1)", "get_password", 15, 103, 0, false, false},
      {"78 blocked ends the management, no log-off", 78, 15, kVerify, "ENABLE_DEVICE_AUTH", "{}",
       R"("status_code": 141)", "device_auth_management", 1, 141, 0, false, false},
      {"78 presence without password: set one", 78, 5, kPresence, "LDA_MANAGEMENT", "{}", R"("status_code": 156)",
       "get_password", 14, kAny, 0, false, false},
      {"78 presence with password: verify it", 78, 5, kPresence, "LDA_MANAGEMENT", "{}", R"("status_code": 100)",
       "get_password", 15, kAny, 0, false, false},
      {"78 presence refused", 78, 5, kPresence, "LDA_MANAGEMENT", "{}", R"("status_code": 400)",
       "device_auth_management", 1, 400, 0, false, false},
      // ---- 86: the biometric opt-in (mode 6)
      // The template check answers 600 (no template): the host is asked for the selfie.
      {"86 verified goes on to the template check", 86, 6, kVerify, "IDV_BIO_OPT_IN", "{}",
       R"("status_code": 100, "result": "true")", "idv_update_status", 6, 600, 0, false, false},
      {"86 refused", 86, 6, kVerify, "IDV_BIO_OPT_IN", "{}", R"("status_code": 400)", "idv_bio_opt", 6, 400, 0, false,
       false},
      {"86 status 102 asks again", 86, 6, kVerify, "IDV_BIO_OPT_IN", "{}", R"("status_code": 102, "attempts_left": 1)",
       "get_password", 6, 102, 0, true, false},
      {"86 presence confirmed, level 3: no DeviceLDA", 86, 6, kPresence, "BIO_OPT_IN_OUT", R"({"auth_level": "3"})",
       R"("status_code": 100)", "get_password", 6, 100, 0, false, false},
      {"86 presence without password", 86, 6, kPresence, "BIO_OPT_IN_OUT", "{}", R"("status_code": 156)",
       "idv_bio_opt", 6, 156, 0, false, false},
      {"86 status 166 logs off", 86, 6, kVerify, "IDV_BIO_OPT_IN", "{}", R"("status_code": 166)", "idv_bio_opt", 6,
       166, 0, false, true},
      // ---- 101: authenticate and sign (a level-1 step-up record)
      {"101 refused step-up", 101, 12, kPresence, "AUTH_AND_SIGN_DATA", "{}", R"("status_code": 156)",
       "auth_and_sign", kAny, 156, w421, false, false},
      {"101 no password after a failed authenticator logs off", 101, 12, kPresence, kFallback, "{}",
       R"("status_code": 156)", "", kAny, -1, kAny, false, true},
      {"101 status 102 asks again", 101, 12, kVerify, "STEP_UP_AUTH_AND_SIGN_DATA", "{}",
       R"("status_code": 102, "attempts_left": 2)", "get_password", 12, 102, 0, true, false},
      {"101 other status ends it", 101, 12, kVerify, "STEP_UP_AUTH_AND_SIGN_DATA", "{}", R"("status_code": 400)",
       "auth_and_sign", kAny, 400, 0, false, false},
      {"101 without status_code reports status 0", 101, 12, kVerify, "STEP_UP_AUTH_AND_SIGN_DATA", "{}", "",
       "auth_and_sign", kAny, 0, 0, false, false},
      // Signing is not supported here (uploads used up): the signing task ends it with 301.
      {"101 verified goes on to signing", 101, 12, kVerify, "STEP_UP_AUTH_AND_SIGN_DATA", "{}",
       R"("status_code": 100, "result": "true")", "auth_and_sign", kAny, -1, core_word(101, 138, 301), false,
       false},
      {"101 presence confirmed asks for the password", 101, 12, kPresence, "AUTH_AND_SIGN_DATA", "{}",
       R"("status_code": 100)", "get_password", 12, kAny, 0, true, false},
      {"101 status 153 logs off", 101, 12, kVerify, "STEP_UP_AUTH_AND_SIGN_DATA", "{}", R"("status_code": 153)",
       "auth_and_sign", kAny, 153, 0, false, true},
      // ---- an API without a continuation only logs off
      {"0 status 127 logs off", 0, 0, kPresence, "CORE_STEPUP_AUTH_FALLING_BACK", "{}", R"("status_code": 127)", "",
       kAny, -1, kAny, false, true},
      {"0 status 100 does nothing", 0, 0, kPresence, "CORE_STEPUP_AUTH_FALLING_BACK", "{}", R"("status_code": 100)",
       "", kAny, -1, kAny, false, false},
  };
}

class PostLoginCheck : public pltest::PostLoginCore {
 protected:
  // A passwordless user with a password and a registered device authenticator (capable of
  // "DeviceLDA"), managing that authenticator (enable).
  void start_user() {
    Identity id;
    id.device_capabilities = {"Password", "DeviceLDA"};
    start(id);
    char* token = nullptr;
    ASSERT_EQ(FetchOrGenerateToken(ctx_, &token, 0, "DeviceLDA", nullptr, nullptr), 0);
    core_free_secret(&token);
    core_device_auth_detail_t* details = nullptr;
    ASSERT_EQ(GetDeviceAuthenticationDetails(ctx_, &details), 0);
    set(&core_engine_state_t::lda_mgmt_op_mode, static_cast<int32_t>(CORE_LDA_OP_ENABLE));
    set(&core_engine_state_t::lda_mgmt_type, static_cast<int32_t>(CORE_LDA_DEVICE));
    set_stepup(1, CORE_STEPUP_AUTH_PASSWORD, "pay-load", "transfer 10");
    set_pending_notification(1);
    set(&core_postlogin_state_t::cert_upload_state, 1);
    ASSERT_TRUE(reply(R"({"path": "/isUserOptInForIdvSelfieTemplate.htm", "body": {"status_code": 600}})"));
  }
};

TEST_F(PostLoginCheck, ReplyContinuesTheOperationThatAsked) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    start_user();
    if (HasFatalFailure()) return;
    std::string members = row.reply;
    ASSERT_TRUE(reply_once(kPath, reply_of(row.use_case, members)));
    uint16_t operation = 0;
    ASSERT_EQ(intern_handle_postlogin_request(ctx_, row.use_case, row.reason, row.payload, row.api, row.mode,
                                              &operation),
              0);
    ASSERT_TRUE(wait_requests(kPath));
    if (row.logoff) {
      EXPECT_TRUE(wait_ended()) << "no log-off";
    }
    const std::string entry = row.entry;
    Call call;
    if (entry == "status15") {
      ASSERT_TRUE(wait_status(15));
      const pltest::HostEvent e = statuses(15).front();
      if (row.error != kAny) { EXPECT_EQ(e.error, row.error); }
    } else if (entry == "lda_prompt") {
      ASSERT_TRUE(inittest::wait_until([&] {
        return !calls("lda_consent").empty() || !calls("get_lda_auth").empty();
      }));
      const std::vector<Call> prompts = calls("lda_consent").empty() ? calls("get_lda_auth") : calls("lda_consent");
      EXPECT_EQ(prompts.front().op_mode, row.op_mode);
      EXPECT_EQ(prompts.front().lda_type, CORE_LDA_DEVICE);
    } else if (!entry.empty()) {
      ASSERT_TRUE(wait_call(entry, 1, &call));
      if (row.op_mode != kAny) { EXPECT_EQ(call.op_mode, row.op_mode); }
      if (row.error != kAny) { EXPECT_EQ(call.error, row.error); }
      const bool own_status = entry == "get_password" || entry == "device_auth_management";
      const int status = own_status ? call.status_code : call.request_status;
      if (row.status != kAny) { EXPECT_EQ(status, row.status); }
      if (entry == "get_password") {
        EXPECT_EQ(pltest::offers_device_lda(call), row.device_lda);
        // A cached status comes with its own message; the reply's otherwise.
        const bool cached = std::string(row.payload).find("cached_status_message") != std::string::npos;
        if (row.status != kAny && row.status != 100) {
          EXPECT_EQ(call.status_message, cached ? "expired soon" : "gw says");
        }
        if (std::string(row.reply).find("attempts_left") != std::string::npos) {
          json_object* r = json_tokener_parse(("{" + members + "}").c_str());
          json_object* n = nullptr;
          json_object_object_get_ex(r, "attempts_left", &n);
          EXPECT_EQ(call.attempts_left, json_object_get_int(n));
          json_object_put(r);
        }
      }
      if (entry == "auth_and_sign") {
        EXPECT_EQ(call.text, "pay-load");
        EXPECT_EQ(call.attempts_left, 8);
        EXPECT_EQ(call.text2, "transfer 10");
        EXPECT_EQ(call.count, 1);
        if (!row.logoff) {
          // Dropped right after the host was told.
          EXPECT_TRUE(inittest::wait_until([&] { return !has_stepup(); }))
              << "the step-up record stays after its end";
        }
      }
    }
    if (!row.logoff) {
      settle();
      EXPECT_FALSE(ended()) << "logged off";
    }
    if (entry.empty()) {
      EXPECT_TRUE(calls("get_password").empty());
      EXPECT_TRUE(calls("auth_and_sign").empty());
      EXPECT_TRUE(statuses(15).empty());
    }
    end();
  }
}

}  // namespace
