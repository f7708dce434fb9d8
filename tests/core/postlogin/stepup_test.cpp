// The step-up: which authenticator proves the user (the authentication type x the level x the
// user's configured authenticator x what the device lists), the password answer of a step-up
// (sealed for the gateway's check, or judged by the core), and the verdict on a notification
// answer or an authenticate-and-sign answer (local authenticator statuses 89 to 94, the pattern,
// a wrong password, the fall-back to the password).
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <string>
#include <vector>

#include "base/errors/error_state.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/local_device_auth.h"
#include "core/context/core_context.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"
#include "postlogin_fixture.h"

namespace {

using pltest::Call;
using pltest::core_word;
using pltest::decode;
using pltest::Identity;

constexpr const char* kPath = "/postLoginAuthentication.htm";
constexpr int kNone = -1;

class StepUp : public pltest::PostLoginCore {
 protected:
  // Queues the step-up of a flow (its operation mode) at a level, naming an authenticator.
  void step_up(int op_mode, int level, const char* authenticator) {
    core_task_record_t* record = core_new_task_record(0, authenticator);
    record->parameter = level;
    record->op_mode = op_mode;
    ASSERT_EQ(queue_req_onto_vunt_channel(&intern_handle_notf_stepup_auth, ctx_, record), 0);
  }
  // Registers an authenticator's record (the login secret sealed for it) and lists it again.
  void register_authenticator(const char* name, const char* pattern = nullptr) {
    char* out = nullptr;
    const int operation = std::string(name) == "DeviceLDA" ? CORE_TOKEN_GENERATE : CORE_TOKEN_STORE_AUTH_SECRET;
    ASSERT_EQ(FetchOrGenerateToken(ctx_, &out, operation, name, nullptr, pattern), 0) << name;
    core_free_secret(&out);
  }
  // The last check the gateway received, parsed.
  gwt::Json last_check() {
    std::vector<gwt::Json> all = bodies(kPath);
    return all.empty() ? gwt::Json(json_object_new_object()) : std::move(all.back());
  }
};

// ---- the choice ---------------------------------------------------------------------------------

struct ChoiceRow {
  const char* name;
  int activated;
  int configured;
  std::vector<std::string> capabilities;  // what the device offers
  std::vector<std::string> registered;    // authenticators with a record
  int op_mode;                            // the flow (6 opt-in reports to idv_bio_opt; 15 management)
  int level;
  const char* authenticator;
  // Expected: "check" (the gateway's presence check), "lda" (the host's prompt of lda_type),
  // "local" (the password prompt judged by the core), "error" (reported to the flow), "ended".
  const char* outcome;
  const char* auth_level;  // of the check
  bool cached_808;         // the check carries the "password instead" error
  int lda_type;            // of the prompt
  int error;               // the error reported
  bool bio_domain = false;  // the biometric domain of the enrolment is kept
};

std::vector<ChoiceRow> choice_rows() {
  const std::vector<std::string> pw = {"Password"};
  const std::vector<std::string> fp = {"Password", "FingerPrint"};
  const std::vector<std::string> dev = {"Password", "DeviceLDA"};
  return {
      {"level 2", 1, 4, pw, {}, 6, 2, nullptr, "error", nullptr, false, kNone, 489},
      {"level 5", 1, 4, pw, {}, 6, 5, nullptr, "error", nullptr, false, kNone, 489},
      {"type 3 is invalid", 3, 4, pw, {}, 6, 1, nullptr, "error", nullptr, false, kNone, 489},
      {"type 4 is invalid", 4, 4, pw, {}, 6, 1, nullptr, "error", nullptr, false, kNone, 489},
      {"type 0: level 3 naming DeviceLDA", 0, 4, pw, {}, 6, 3, "DeviceLDA", "error", nullptr, false, kNone, 489},
      {"type 0: nothing configured", 0, 0, pw, {}, 6, 1, nullptr, "error", nullptr, false, kNone, 489},
      {"type 1: the password", 1, 1, pw, {}, 6, 1, nullptr, "check", "1", false, kNone, 0},
      {"type 1: level 3 naming DeviceLDA", 1, 4, pw, {}, 6, 3, "deviceLDA", "error", nullptr, false, kNone, 489},
      {"type 2: level 3 naming the password", 2, 1, fp, {"FingerPrint"}, 6, 3, "password", "check", "3", false, kNone,
       0},
      {"type 2: level 3 naming the face", 2, 1, fp, {"FingerPrint"}, 6, 3, "FaceRecognition", "error", nullptr, false,
       kNone, 489},
      {"type 2: password configured", 2, 4, fp, {"FingerPrint"}, 6, 1, nullptr, "check", "1", false, kNone, 0},
      {"type 2: the enabled fingerprint", 2, 1, fp, {"FingerPrint"}, 6, 1, nullptr, "lda", nullptr, false, 1, 0},
      {"type 2: nothing enabled falls back to the password", 2, 1, fp, {}, 6, 1, nullptr, "check", "1", true, kNone,
       0},
      {"type 2: level 3 naming DeviceLDA, nothing enabled", 2, 1, fp, {}, 6, 3, "DeviceLDA", "error", nullptr, false,
       kNone, 489},
      {"type 2: the management is the core's password prompt", 2, 1, fp, {"FingerPrint"}, 15, 1, nullptr, "local",
       nullptr, false, kNone, 0},
      {"type 5: password configured", 5, 4, dev, {}, 6, 1, nullptr, "check", "1", false, kNone, 0},
      {"type 5: the device authenticator", 5, 9, dev, {"DeviceLDA"}, 6, 1, nullptr, "lda", nullptr, false, 9, 0},
      {"type 5: the device authenticator gone, level 1", 5, 9, dev, {}, 6, 1, nullptr, "check", "1", true, kNone, 0},
      {"type 5: the device authenticator gone, level 3", 5, 9, dev, {}, 6, 3, "DeviceLDA", "ended", nullptr, false,
       kNone, 807},
      // A device that lists no authenticator: at level 3 the session stays, with the gateway's
      // presence check and then the password; with the biometric domain kept it ends (482). At
      // level 1 the device listing itself already ends a passwordless session (807).
      {"type 5: the device lists nothing, level 3", 5, 9, pw, {}, 6, 3, "DeviceLDA", "fallback", nullptr, false,
       kNone, 0},
      {"type 5: the device lists nothing, biometric domain kept", 5, 9, pw, {}, 6, 3, "DeviceLDA", "ended", nullptr,
       false, kNone, 482, true},
      {"type 5: the device lists nothing, level 1", 5, 9, pw, {}, 6, 1, nullptr, "ended", nullptr, false, kNone, 807},
      {"type 5: level 3 naming the password", 5, 9, dev, {"DeviceLDA"}, 6, 3, "Password", "check", "3", false, kNone,
       0},
      {"type 5: level 3 naming nothing usable", 5, 9, dev, {"DeviceLDA"}, 6, 3, "Pattern", "error", nullptr, false,
       kNone, 489},
      {"level 4 names the server biometric", 5, 9, dev, {}, 6, 4, "IDVServerBiometric", "template", nullptr, false,
       kNone, 0},
      {"level 4 naming another authenticator", 5, 9, dev, {}, 6, 4, "Password", "error", nullptr, false, kNone, 489},
      {"level 1 of a server-biometric user", 5, 11, dev, {}, 6, 1, "IDVServerBiometric", "template", nullptr, false,
       kNone, 0},
  };
}

TEST_F(StepUp, AuthenticatorChoice) {
  for (const ChoiceRow& row : choice_rows()) {
    SCOPED_TRACE(row.name);
    Identity id;
    id.auth_type = row.activated;
    id.configured = row.configured;
    id.device_capabilities = row.capabilities;
    start(id);
    if (HasFatalFailure()) return;
    for (const std::string& name : row.registered) register_authenticator(name.c_str());
    if (row.activated == 0 && row.configured != 0) {
      ASSERT_EQ(save_configured_auth_for_user(ctx_), 0);
    }
    if (row.bio_domain) set(&core_engine_state_t::bio_domain_tracking, static_cast<int32_t>(1));
    set(&core_engine_state_t::lda_mgmt_op_mode, static_cast<int32_t>(CORE_LDA_OP_ENABLE));
    set(&core_engine_state_t::lda_mgmt_type, static_cast<int32_t>(CORE_LDA_FINGERPRINT));
    set(&core_engine_state_t::lda_mgmt_attempts_left, 3);
    ASSERT_TRUE(reply_once(kPath, R"({"use_case": "other", "status_code": 400})"));
    step_up(row.op_mode, row.level, row.authenticator);
    const std::string outcome = row.outcome;
    Call call;
    if (outcome == "check") {
      ASSERT_TRUE(wait_requests(kPath));
      gwt::Json body = last_check();
      EXPECT_EQ(body.str("use_case"), "check_if_password_present");
      EXPECT_EQ(body.str("reason"), row.op_mode == 15 ? "LDA_MANAGEMENT" : "BIO_OPT_IN_OUT");
      EXPECT_EQ(body.str("authenticated_with"), "USER_PSWD");
      EXPECT_EQ(body.str("auth_level"), row.auth_level);
      if (row.cached_808) {
        EXPECT_EQ(body.num("cached_error"), core_word(86, 0, 808));
      } else {
        EXPECT_EQ(body.get("cached_error"), nullptr);
      }
      EXPECT_TRUE(calls("get_lda_auth").empty());
    } else if (outcome == "fallback") {
      ASSERT_TRUE(wait_requests(kPath));
      gwt::Json body = last_check();
      EXPECT_EQ(body.str("use_case"), "check_if_password_present");
      EXPECT_EQ(body.str("reason"), "CORE_STEPUP_AUTH_FALLBACK_CHK_FROM_LDA");
      EXPECT_EQ(body.str("authenticated_with"), "USER_PSWD");
      EXPECT_EQ(body.get("auth_level"), nullptr);
      EXPECT_EQ(body.get("cached_error"), nullptr);
      EXPECT_TRUE(calls("get_lda_auth").empty());
      EXPECT_FALSE(ended());
    } else if (outcome == "lda") {
      ASSERT_TRUE(wait_call("get_lda_auth", 1, &call));
      EXPECT_EQ(call.lda_type, row.lda_type);
      EXPECT_EQ(call.op_mode, row.op_mode);
      EXPECT_EQ(call.attempts_left, -1);
    } else if (outcome == "local") {
      ASSERT_TRUE(wait_call("get_password", 1, &call));
      EXPECT_EQ(call.op_mode, row.op_mode);
      EXPECT_EQ(call.attempts_left, 3);
    } else if (outcome == "error") {
      ASSERT_TRUE(wait_call("idv_bio_opt", 1, &call));
      EXPECT_EQ(decode(call.error).api, 86);
      EXPECT_EQ(decode(call.error).error, row.error);
    } else if (outcome == "template") {
      // The server biometric starts with the selfie-template check of the operation.
      ASSERT_TRUE(wait_requests("/isUserOptInForIdvSelfieTemplate.htm"));
      EXPECT_EQ(bodies("/isUserOptInForIdvSelfieTemplate.htm").at(0).str("uri"), "/optInForIdvSelfieTemplate.htm");
    } else if (outcome == "ended") {
      ASSERT_TRUE(wait_ended());
      EXPECT_EQ(decode(gTerminateError.load()).error, row.error);
      gTerminateError.store(0);
    }
    if (outcome != "check" && outcome != "fallback" && outcome != "ended") {
      settle();
      EXPECT_EQ(requests(kPath).obj ? json_object_array_length(requests(kPath).obj) : 0u, 0u);
    }
    end();
  }
}

// A local authenticator the host cannot prompt for ends the step-up at once.
TEST_F(StepUp, LocalAuthenticatorWithoutTheHostsPromptEndsTheStepUp) {
  Identity id;
  id.auth_type = 5;
  id.configured = 9;
  id.device_capabilities = {"Password", "DeviceLDA"};
  start(id);
  register_authenticator("DeviceLDA");
  host_->remove_entry("get_lda_auth");
  host_->attach(ctx_);
  step_up(CORE_CHLNG_OP_IDV_BIO_OPT_IN, 1, nullptr);
  Call call;
  ASSERT_TRUE(wait_call("idv_bio_opt", 1, &call));
  EXPECT_EQ(decode(call.error).error, 489);
}

// A second server-biometric step-up while one runs.
TEST_F(StepUp, ServerBiometricAlreadyRunning) {
  start();
  set(&core_postlogin_state_t::idv_biometric_in_progress, 1);
  step_up(CORE_CHLNG_OP_IDV_BIO_OPT_OUT, 4, "IDVServerBiometric");
  Call call;
  ASSERT_TRUE(wait_call("idv_bio_opt", 1, &call));
  EXPECT_EQ(decode(call.error).error, 490);
  EXPECT_EQ(call.op_mode, CORE_CHLNG_OP_IDV_BIO_OPT_OUT);
}

// ---- the password answer of a step-up --------------------------------------------------------------

struct PasswordRow {
  const char* name;
  int auth_type;
  int mode;
  const char* password;
  int mgmt_op_mode;
  // The check it sends (use_case "" for none), or the setter's error.
  const char* use_case;
  const char* reason;
  const char* key;
  const char* action;
  int api;
  int error;  // the setter's result's error field
};

TEST_F(StepUp, PasswordAnswerGoesToTheGatewaysCheck) {
  const PasswordRow rows[] = {
      {"notification", 5, 3, "Pw-alice-4711", 2, "verify_password", "AUTHORIZE_NOTIFICATION", "current_password",
       "VERIFY", 49, 0},
      {"opt-in", 5, 6, "Pw-alice-4711", 2, "verify_password", "IDV_BIO_OPT_IN", "current_password", "VERIFY", 86, 0},
      {"opt-out", 1, 7, "Pw-alice-4711", 2, "verify_password", "IDV_BIO_OPT_OUT", "current_password", "VERIFY", 86, 0},
      {"sign", 5, 12, "Pw-alice-4711", 2, "verify_password", "STEP_UP_AUTH_AND_SIGN_DATA", "current_password",
       "VERIFY", 101, 0},
      {"enable", 5, 15, "Pw-alice-4711", 1, "verify_password", "ENABLE_DEVICE_AUTH", "current_password", "VERIFY", 78,
       0},
      {"disable", 5, 5, "Pw-alice-4711", 0, "verify_password", "DISABLE_DEVICE_AUTH", "current_password", "VERIFY",
       78, 0},
      {"set a password", 5, 14, "New-pw-2929", 1, "set_Password", "ENABLE_DEVICE_AUTH", "new_password", "ADD", 78, 0},
      {"no password", 5, 3, "", 2, "", nullptr, nullptr, nullptr, 0, 27},
      {"the update goes through UpdatePassword", 5, 2, "Pw-alice-4711", 2, "", nullptr, nullptr, nullptr, 0, 419},
  };
  for (const PasswordRow& row : rows) {
    SCOPED_TRACE(row.name);
    Identity id;
    id.auth_type = row.auth_type;
    start(id);
    if (HasFatalFailure()) return;
    host_->set_log_enabled(true);
    set(&core_engine_state_t::lda_mgmt_op_mode, static_cast<int32_t>(row.mgmt_op_mode));
    set_stepup(1, CORE_STEPUP_AUTH_PASSWORD, "pay", "why");
    set_pending_notification(1);
    ASSERT_TRUE(reply_once(kPath, R"({"use_case": "other", "status_code": 400})"));
    const int rc = SetPassword(ctx_, row.password, row.mode);
    EXPECT_EQ(decode(rc).error, row.error);
    if (*row.use_case) {
      ASSERT_TRUE(wait_requests(kPath));
      gwt::Json body = last_check();
      EXPECT_EQ(body.str("use_case"), row.use_case);
      EXPECT_EQ(body.str("reason"), row.reason);
      EXPECT_EQ(body.str("action"), row.action);
      EXPECT_EQ(body.str("authenticated_with"), "USER_PSWD");
      // Sealed, never the password itself; never in the log either.
      const std::string sealed = body.str(row.key);
      EXPECT_FALSE(sealed.empty());
      EXPECT_EQ(sealed.find(row.password), std::string::npos);
      for (const std::string& line : host_->log_lines()) {
        EXPECT_EQ(line.find(row.password), std::string::npos) << line;
        EXPECT_EQ(line.find(sealed), std::string::npos) << line;
      }
      // Members in order: the session's facts, then the use case and reason, then the payload.
      std::vector<std::string> names;
      json_object_object_foreach(body.obj, key, value) {
        (void)value;
        names.emplace_back(key);
      }
      const std::vector<std::string> head = {"user_id", "device_id", "app_id", "app_uuid", "session_id",
                                             "timestamp", "version", "use_case", "reason"};
      ASSERT_GE(names.size(), head.size() + 3);
      EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + head.size()), head);
      EXPECT_EQ(names[head.size()], row.key);
    } else {
      settle();
      EXPECT_EQ(json_object_array_length(requests(kPath).obj), 0u);
    }
    end();
  }
}

// A level-4 authenticate-and-sign step-up takes no password answer.
TEST_F(StepUp, PasswordRefusedForAServerBiometricSigningStepUp) {
  start();
  set_stepup(4, CORE_STEPUP_AUTH_IDV_SERVER_BIOMETRIC, "pay", "why");
  EXPECT_EQ(decode(SetPassword(ctx_, pltest::kPassword, CORE_CHLNG_OP_STEPUP_SIGN)).error, 256);
}

// ---- the verdict ---------------------------------------------------------------------------------

struct VerdictRow {
  const char* name;
  int activated;
  int lda_type;
  int status;
  const char* secret;
  int level;          // the pending level
  int notification;   // the error a notification answer gets (0: authorised, which goes on)
  int signing;        // the error an authenticate-and-sign answer gets
  bool falls_back;    // the password fall-back starts instead of a verdict
};

TEST_F(StepUp, Verdict) {
  const int mismatch49 = core_word(49, 122, 424), mismatch101 = core_word(101, 122, 424);
  const VerdictRow rows[] = {
      {"the password", 1, 4, 0, "Pw-alice-4711", 1, 0, 0, false},
      {"a wrong password", 1, 4, 0, "Pw-alice-4712", 1, mismatch49, mismatch101, false},
      {"no password", 1, 4, 0, nullptr, 1, core_word(49, 122, 27), core_word(101, 122, 27), false},
      {"fingerprint authorised", 1, 1, 0, nullptr, 1, 0, 0, false},
      {"fingerprint cancelled by the user", 1, 1, 89, nullptr, 1, 131, 184, false},
      {"fingerprint cancelled by the system", 1, 1, 90, nullptr, 1, 132, 185, false},
      {"fingerprint locked out", 1, 1, 91, nullptr, 1, 133, 186, false},
      {"face cancelled by the user", 1, 2, 92, nullptr, 1, 134, 187, false},
      {"face cancelled by the system", 1, 2, 93, nullptr, 1, 135, 188, false},
      {"face locked out", 1, 2, 94, nullptr, 1, 136, 189, false},
      {"device authenticator, unknown status", 1, 9, 7, nullptr, 1, core_word(49, 122, 423),
       core_word(101, 122, 423), false},
      {"pattern cancelled", 1, 3, 1, "1-2-3", 1, 137, 190, false},
      {"a pattern judged like the password", 1, 3, 0, "Pw-alice-4711", 1, 0, 0, false},
      {"an unknown authenticator", 1, 7, 0, "x", 1, core_word(49, 122, 423), core_word(101, 122, 423), false},
      {"type 2: the fingerprint locked out falls back", 2, 1, 91, nullptr, 1, 0, 0, true},
      {"type 2 at level 3: no fall-back", 2, 1, 91, nullptr, 3, 133, 186, false},
      {"type 2: a wrong pattern falls back silently", 2, 3, 0, "9-9-9", 1, 0, 0, true},
  };
  for (const VerdictRow& row : rows) {
    for (int mode : {CORE_CHLNG_OP_NOTIFICATION_AUTH, CORE_CHLNG_OP_STEPUP_SIGN}) {
      SCOPED_TRACE(std::string(row.name) + (mode == 3 ? " (notification)" : " (signing)"));
      Identity id;
      id.auth_type = row.activated;
      id.configured = 1;
      id.device_capabilities = {"Password", "FingerPrint", "Pattern"};
      start(id);
      if (HasFatalFailure()) return;
      set_pending_notification(row.level);
      set_stepup(row.level, CORE_STEPUP_AUTH_DEVICE_LDA, "pay-load", "transfer");
      set(&core_postlogin_state_t::cert_upload_state, 1);
      if (row.activated == 2) register_authenticator("Pattern", "1-2-3");
      // A fall-back's check stays unanswered: what the verdict alone does is in view.
      ASSERT_TRUE(reply(R"({"path": "/postLoginAuthentication.htm", "action": "silence"})"));
      EXPECT_EQ(core_authorize_notification_response(ctx_, row.secret, row.status, row.lda_type, mode), 0);
      if (row.falls_back) {
        ASSERT_TRUE(wait_requests(kPath));
        EXPECT_EQ(last_check().str("use_case"), "check_if_password_present");
        settle();
        EXPECT_TRUE(statuses(15).empty());
        EXPECT_TRUE(calls("auth_and_sign").empty());
      } else if (mode == CORE_CHLNG_OP_NOTIFICATION_AUTH) {
        ASSERT_TRUE(wait_status(15));
        // An authorised answer goes on to the answer, which reads the kept fetch (here a text
        // that no fetch left, which does not decode: 92).
        const int expected = row.notification == 0 ? core_word(49, 121, 92) : row.notification;
        EXPECT_EQ(statuses(15).front().error, expected);
      } else {
        Call call;
        ASSERT_TRUE(wait_call("auth_and_sign", 1, &call));
        // An authorised answer goes on to the signing, not supported here (uploads used up).
        const int expected = row.signing == 0 ? core_word(101, 138, 301) : row.signing;
        EXPECT_EQ(call.error, expected);
        EXPECT_EQ(call.text, "pay-load");
        settle();
        EXPECT_FALSE(has_stepup());
      }
      end();
    }
  }
}

TEST_F(StepUp, VerdictRefusedWithoutAPendingAnswer) {
  start();
  // No pending notification: 422; a pending one without its stored reply: 296.
  core_authorize_notification_response(ctx_, pltest::kPassword, 0, 4, CORE_CHLNG_OP_NOTIFICATION_AUTH);
  ASSERT_TRUE(wait_status(15, 1));
  EXPECT_EQ(statuses(15)[0].error, core_word(49, 122, 422));
  set_pending_notification(1);
  set_text(&core_ctx_t::notification_resp, nullptr);
  core_authorize_notification_response(ctx_, pltest::kPassword, 0, 4, CORE_CHLNG_OP_NOTIFICATION_AUTH);
  ASSERT_TRUE(wait_status(15, 2));
  EXPECT_EQ(statuses(15)[1].error, core_word(49, 122, 296));
  // Not logged in: refused, and nothing reaches a host that is not logged in.
  set_pending_notification(1);
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_PRIMARY));
  core_authorize_notification_response(ctx_, pltest::kPassword, 0, 4, CORE_CHLNG_OP_NOTIFICATION_AUTH);
  settle();
  EXPECT_EQ(statuses(15).size(), 2u);
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_SECONDARY));
}

}  // namespace
