// Local device authentication with a host that answers biometric, pattern and consent prompts:
// the answers the authenticators stand for, the consent prompt, the fall-back to the pattern or
// the password, the routing of failed answers; and the management after login: enabling behind
// the password step-up, its attempts and the lock, disabling, the pattern change and the
// re-store after a change of the login secret.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "challenge_test_support.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/local_device_auth.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "base/errors/core_error.h"
#include "tests/support/ctx_member.h"

namespace {

using Call = FakeHost::ChallengeCall;

const char kPassword[] = "Pw-alice-4711";
const char kPattern[] = "1-5-9-6";
// One password challenge in the gateway's JSON form. Its attempts_left of 4 is the number the
// fall-back test expects to see again in each prompt, and the management tests store the same text
// as the saved challenge.
const std::string kPassElement =
    R"({"chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "attempts_left": 4,
        "chlng_prompt": [["Password"]], "chlng_resp": [{"challenge": "Password", "response": ""}]})";

// Drives the challenge code directly against a FakeHost, with the context's work running on its
// own loop. The tests answer prompts through the public setters and then read the result from the
// context, the host's recorded calls or its stored records. host_ is declared before ctx_, so the
// context can use the host for its whole life.
class LdaTest : public ::testing::Test {
 protected:
  // The host's entries and capabilities are set before the context is built on that host. A test
  // that changes the entries later has to attach the host again, as the consent test does.
  void start(int state, int auth_type, const std::vector<std::string>& caps = {"Password", "FingerPrint", "Pattern"}) {
    host_.enable_lda_entries();
    host_.set_lda_capabilities(caps);
    ctx_ = std::make_unique<LoopContext>(&host_, state);
    core_ctx_lock_t guard(ctx());
    ctx()->chlng_auth_type = auth_type;
  }
  // The context ends here, before any member is destroyed, so a hook that captured the derived
  // fixture can't run on members that are already gone.
  void TearDown() override { ctx_.reset(); }
  core_ctx_t* ctx() const { return ctx_->get(); }

  // Stores an authenticator record that seals the password (as enabling it does).
  void store_authenticator(const char* name, const char* pattern = nullptr) {
    // The token store seals whatever login secret the context holds, so the current one is set
    // aside, kPassword takes its place for the one call, and the old value goes back afterwards.
    // If there was none, a null restores that state. The lock is held only around the two swaps,
    // not across the store itself.
    std::string kept;
    {
      core_ctx_lock_t guard(ctx());
      if (ctx()->encrypted_pass_response) kept = ctx()->encrypted_pass_response;
      core_replace_text(&ctx()->encrypted_pass_response, protect(kPassword).c_str());
    }
    char* none = nullptr;
    ASSERT_EQ(FetchOrGenerateToken(ctx(), &none, CORE_TOKEN_STORE_AUTH_SECRET, name, nullptr, pattern), 0);
    core_ctx_lock_t guard(ctx());
    core_replace_text(&ctx()->encrypted_pass_response, kept.empty() ? nullptr : kept.c_str());
  }

  // A batch of two password challenges, the first current (the second keeps the batch from being
  // sent when the first is answered).
  void login_batch(const char* workflow = "activeUserBoundState") {
    set_ctx_text(ctx(), &core_ctx_t::init_chlng, read_fixture("init_batch.json").c_str());
    // Parsing runs on the context's loop, as handle() does, so the batch is replaced and used on
    // the same thread.
    ctx_->run_on_loop([&] {
      {
        core_ctx_lock_t guard(ctx());
        // The old batch goes together with its count and index. A test can therefore load a batch
        // several times, and each time the first challenge is the current one again.
        core_free_challenge_list(&ctx()->engine->current_chlng_batch);
        ctx()->engine->current_chlng_count = 0;
        ctx()->engine->current_chlng_index = 0;
      }
      const std::string reply = std::string(R"({"status_code": 100, "workflow_name": ")") + workflow +
                                R"(", "user_id": "alice", "primary_user_Id": "puid-1", "is_user_pass_set": true, "chlng": [)" + kPassElement + ", " + kPassElement + "]}";
      char* chlng = nullptr;
      // parseChallenges takes the address of a context pointer, so it gets a local copy and the
      // fixture's own pointer stays out of its reach.
      core_ctx_t* holder = ctx();
      parseChallenges(reply.c_str(), &holder, &chlng, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 34);
      std::free(chlng);
    });
  }
  // Starts the current challenge on the loop and hands back its result. rc is captured by
  // reference, so it may only be read once run_on_loop has finished.
  int handle() {
    int rc = -1;
    ctx_->run_on_loop([&] { rc = HandleChallenge(ctx(), nullptr, 0, 0, 1, nullptr); });
    return rc;
  }

  // nth counts from 1 over all the calls of that entry the host has recorded, so a later prompt of
  // the same kind needs the next number. A timeout is a non-fatal failure and yields an empty
  // Call, so the test's remaining checks still run.
  Call wait_entry(const std::string& entry, size_t nth = 1) {
    Call c;
    if (!host_.wait_challenge_call(entry, nth, &c)) ADD_FAILURE() << "no call " << nth << " of " << entry;
    return c;
  }
  size_t count(const std::string& entry) const { return host_.challenge_count(entry); }
  // Draining the loop first lets work queued by a setter finish before the answer is read. The
  // response is stored protected and is turned back into plain text here. The marker text makes a
  // batch that has gone show up as a plain mismatch instead of a null access.
  std::string first_answer() {
    ctx_->drain();
    core_ctx_lock_t guard(ctx());
    if (!ctx()->engine->current_chlng_batch || ctx()->engine->current_chlng_count < 1) return "<no batch>";
    return unprotect(ctx()->engine->current_chlng_batch[0]->chlng_resp[0]->response);
  }
  // Reads one member of the context or of its engine state under the lock and returns a copy, so
  // the value stays valid after the lock is released. set() is the writing counterpart.
  template <typename Member>
  auto field(Member member) {
    core_ctx_lock_t guard(ctx());
    return ctx_member(ctx(), member);
  }
  template <typename Member, typename T>
  void set(Member member, T value) {
    core_ctx_lock_t guard(ctx());
    ctx_member(ctx(), member) = value;
  }

  FakeHost host_;
  std::unique_ptr<LoopContext> ctx_;
};

// ---- the answers an authenticator stands for ---------------------------------------------------------------

TEST_F(LdaTest, RegisteredFingerprintAnswersWithTheSealedPassword) {
  start(CORE_CTX_STATE_PRIMARY, CORE_CHLNG_AUTH_MANUAL_LDA);
  login_batch();
  store_authenticator("FingerPrint");
  ASSERT_EQ(handle(), 0);
  const Call prompt = wait_entry("get_lda_auth");
  EXPECT_EQ(prompt.lda_type, CORE_LDA_FINGERPRINT);
  EXPECT_EQ(prompt.op_mode, 0);
  ASSERT_EQ(SetBioLocalAuthStatus(ctx(), 0, nullptr, CORE_LDA_FINGERPRINT, 0), 0);
  wait_entry("get_lda_auth", 2);  // the next challenge of the batch
  EXPECT_EQ(first_answer(), kPassword);
  EXPECT_EQ(field(&core_ctx_t::authenticated_with_type), CORE_LDA_FINGERPRINT);
}

TEST_F(LdaTest, RejectedFingerprintAndWrongPatternLeaveTheVerdictToTheGateway) {
  start(CORE_CTX_STATE_PRIMARY, CORE_CHLNG_AUTH_MANUAL_LDA);
  login_batch();
  // The record is sealed with the pattern as well, so only the same drawing opens it: "1-5-9-6"
  // gives the password below, while "1-2-3" does not.
  store_authenticator("Pattern", kPattern);
  ASSERT_EQ(handle(), 0);
  EXPECT_EQ(wait_entry("get_lda_auth").lda_type, CORE_LDA_PATTERN);
  // Status 1 is a rejection, not a host error: the setter still returns 0 and the challenge is
  // answered with "AUTH_FAILED", so it is the gateway that counts the attempt. Compare status 89
  // in the next test, which sends no answer and asks for the password.
  ASSERT_EQ(SetBioLocalAuthStatus(ctx(), 1, nullptr, CORE_LDA_FINGERPRINT, 0), 0);
  EXPECT_EQ(first_answer(), "AUTH_FAILED");

  // The first challenge has been answered and the second is now current, so each further try needs
  // a fresh batch for first_answer() to show its own result.
  login_batch();
  ASSERT_EQ(handle(), 0);
  ASSERT_EQ(SetPatternAuthStatus(ctx(), 0, "1-2-3", 0), 0);
  EXPECT_EQ(first_answer(), "AUTH_FAILED");
  login_batch();
  ASSERT_EQ(handle(), 0);
  ASSERT_EQ(SetPatternAuthStatus(ctx(), 0, kPattern, 0), 0);
  EXPECT_EQ(first_answer(), kPassword);
  EXPECT_EQ(field(&core_ctx_t::authenticated_with_type), CORE_LDA_PATTERN);
}

TEST_F(LdaTest, HostErrorDuringLoginAsksForThePasswordWithTheError) {
  start(CORE_CTX_STATE_PRIMARY, CORE_CHLNG_AUTH_MANUAL_LDA);
  login_batch();
  store_authenticator("FingerPrint");
  ASSERT_EQ(handle(), 0);
  wait_entry("get_lda_auth");
  // The setter hands the host's error back to the caller, and the same number reaches the password
  // prompt.
  EXPECT_EQ(SetBioLocalAuthStatus(ctx(), 89, nullptr, CORE_LDA_FINGERPRINT, 0), 89);
  const Call password = wait_entry("get_password");
  EXPECT_EQ(password.error, 89);
  // With this flag set the password is asked although the fingerprint is still registered, which
  // is why the count of authenticator prompts below stays at one.
  EXPECT_EQ(field(&core_engine_state_t::force_password), 1);
  EXPECT_EQ(count("get_lda_auth"), 1u);
}

TEST_F(LdaTest, PasswordlessRejectionInANormalLoginRestarts) {
  start(CORE_CTX_STATE_PRIMARY, CORE_CHLNG_AUTH_PASSWORDLESS);
  login_batch();
  ASSERT_EQ(handle(), 0);
  // The same status 1 that becomes "AUTH_FAILED" for a manual user restarts the login of a
  // passwordless user. The code returned here is also the error shown in the new get_user prompt.
  const int rc = SetBioLocalAuthStatus(ctx(), 1, nullptr, CORE_LDA_DEVICE, 0);
  EXPECT_EQ(rc, word(60, 0, 1));
  const Call restart = wait_entry("get_user");
  EXPECT_EQ(restart.error, rc);
  // Without a stored device token the authenticator cannot answer; a user with a password falls
  // back to it.
  set(&core_ctx_t::chlng_auth_type, static_cast<int32_t>(CORE_CHLNG_AUTH_PASSWORDLESS));  // the restart cleared it
  login_batch();
  ASSERT_EQ(handle(), 0);
  EXPECT_EQ(SetBioLocalAuthStatus(ctx(), 0, nullptr, CORE_LDA_DEVICE, 0), 0);
  EXPECT_EQ(wait_entry("get_password").error, 0);
  EXPECT_EQ(field(&core_engine_state_t::force_password), 1);
  // Still the one restart from the rejection above: an authenticator that cannot answer leads to
  // the password inside the same login, not to a new one.
  EXPECT_EQ(count("get_user"), 1u);
}

// ---- consent -----------------------------------------------------------------------------------------------

TEST_F(LdaTest, ConsentPromptByTypeAndPlatform) {
  // kind is the authenticator asked for and shown_kind the one the host sees. They can differ: on
  // Android a biometric of kind 2 is shown as 10, and a passwordless registration asked for kind 1
  // is shown as 9, the device authenticator. entry tells whether the consent comes first or the
  // authenticator prompt is raised directly.
  struct Case {
    const char* name;
    int auth_type;
    const char* platform;
    int op_mode;
    int disabled;
    int kind;
    const char* entry;
    int shown_kind;
  };
  const Case cases[] = {
      {"manual with authenticators", CORE_CHLNG_AUTH_MANUAL_LDA, "MACOS", 0, 0, 1, "lda_consent", 1},
      {"android biometric", CORE_CHLNG_AUTH_MANUAL_LDA, "Android", 0, 0, 2, "lda_consent", 10},
      {"android pattern", CORE_CHLNG_AUTH_MANUAL_LDA, "android", 0, 0, 3, "lda_consent", 3},
      {"passwordless registration", CORE_CHLNG_AUTH_PASSWORDLESS, "MACOS", 16, 0, 1, "lda_consent", 9},
      {"passwordless login", CORE_CHLNG_AUTH_PASSWORDLESS, "MACOS", 0, 0, 9, "get_lda_auth", 9},
      {"consent switched off", CORE_CHLNG_AUTH_MANUAL_LDA, "MACOS", 16, 1, 1, "get_lda_auth", 1},
  };
  start(CORE_CTX_STATE_PRIMARY, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(&core_ctx_t::chlng_auth_type, c.auth_type);
    set(&core_engine_state_t::lda_consent_disabled, c.disabled);
    set(&core_engine_state_t::workflow_state, static_cast<int32_t>(CORE_WORKFLOW_BOUND));
    set_ctx_text(ctx(), &core_ctx_t::platform, c.platform);
    // Calls pile up over the cases, so each case is measured against the count just before it.
    const size_t before = count(c.entry);
    ASSERT_EQ(intern_handle_user_and_lda_prompt(ctx(), c.op_mode, c.kind, 2, nullptr, nullptr, 0), 0);
    ASSERT_EQ(count(c.entry), before + 1);
    EXPECT_EQ(host_.challenge_calls().back().lda_type, c.shown_kind);
    EXPECT_EQ(host_.challenge_calls().back().op_mode, c.op_mode);
  }
  // A host without the consent entry gets the authenticator prompt at once.
  host_.remove_entry("lda_consent");
  // Attaching again gives the context the host's entries without the consent. The user type is
  // still the manual one of the last case and consent is switched on again, so the missing entry
  // is the only reason left for going straight to the authenticator.
  host_.attach(ctx());
  set(&core_engine_state_t::lda_consent_disabled, 0);
  const size_t prompts = count("get_lda_auth");
  ASSERT_EQ(intern_handle_user_and_lda_prompt(ctx(), 16, 1, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(count("get_lda_auth"), prompts + 1);
}

TEST_F(LdaTest, DeclinedConsentFallsBackToThePasswordWithoutAnError) {
  start(CORE_CTX_STATE_PRIMARY, CORE_CHLNG_AUTH_MANUAL_LDA);
  login_batch();
  ASSERT_EQ(intern_handle_user_and_lda_prompt(ctx(), 0, 1, 4, nullptr, nullptr, 0), 0);
  wait_entry("lda_consent");
  ASSERT_EQ(SetUserConsentForLDA(ctx(), 0, 0, CORE_LDA_FINGERPRINT), 0);
  const Call password = wait_entry("get_password");
  // A declined consent is the user's choice, so the password prompt carries no error, unlike the
  // host error 89 in the earlier login test. The fall-back table below has the same rule in its
  // rows with status 494.
  EXPECT_EQ(password.error, 0);
  EXPECT_EQ(count("get_lda_auth"), 0u);
}

// ---- fall-back -----------------------------------------------------------------------------------------------

TEST_F(LdaTest, FallbackTargets) {
  // Each row is one failed authenticator answer and what the user is asked next. For example,
  // status 89 on kind 1 goes to the pattern (get_lda_auth, kind 3, error 89) if "Pattern" is among
  // the supported names, and kind 2 without it goes to the password. Status 92 falls under
  // on_cancel and 13 under on_error: with that flag at 0 the result is 461 and nothing is raised.
  // flags 0 stands for a user without a password, who gets 811.
  struct Case {
    const char* name;
    int status, kind, auth_type, on_error, on_cancel, flags, model;
    std::vector<std::string> supported;
    int result;
    const char* entry;  // nullptr: nothing raised
    int shown_kind;
    int shown_error;
  };
  const Case cases[] = {
      {"cancel without fall-back on cancel", 92, 1, 1, 1, 0, 1, 0, {}, 461, nullptr, 0, 0},
      {"declined consent with either flag", 494, 1, 1, 1, 0, 1, 0, {}, 0, "get_password", 0, 0},
      {"error without fall-back on error", 13, 1, 1, 0, 1, 1, 0, {}, 461, nullptr, 0, 0},
      {"fingerprint to pattern", 89, 1, 5, 1, 1, 1, 0, {"Pattern", "FingerPrint"}, 0, "get_lda_auth", 3, 89},
      {"fingerprint to password", 89, 2, 5, 1, 1, 1, 0, {"FingerPrint"}, 0, "get_password", 0, 89},
      {"declined fingerprint never asks the pattern", 494, 1, 5, 1, 1, 1, 0, {"Pattern"}, 0, "get_password", 0, 0},
      {"pattern to password", 13, 3, 1, 1, 1, 1, 0, {}, 0, "get_password", 0, 13},
      {"device authenticator cancelled", 95, 9, 5, 1, 1, 1, 0, {}, 0, "get_password", 0, 0},
      {"passwordless user without a password", 13, 9, 5, 1, 1, 0, 0, {}, 811, nullptr, 0, 0},
      {"authenticator-only model", 13, 9, 5, 1, 1, 1, 2, {}, 462, nullptr, 0, 0},
      {"unknown kind", 13, 7, 1, 1, 1, 1, 0, {}, 462, nullptr, 0, 0},
  };
  // The password challenge is made current through a manual-only user first, since the fall-back
  // needs a challenge to present.
  start(CORE_CTX_STATE_PRIMARY, CORE_CHLNG_AUTH_MANUAL_ONLY);
  login_batch();
  ASSERT_EQ(handle(), 0);  // the password challenge is the current one
  wait_entry("get_password");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      core_ctx_lock_t guard(ctx());
      ctx()->chlng_auth_type = c.auth_type;
      ctx()->engine->lda_fallback_on_error = c.on_error;
      ctx()->engine->lda_fallback_on_cancel = c.on_cancel;
      ctx()->auth_flags = c.flags;
      ctx()->engine->authenticator_model = c.model;
      // With consent switched off, a fall-back to the pattern appears as get_lda_auth directly and
      // not as lda_consent.
      ctx()->engine->lda_consent_disabled = 1;
      core_free_text_list(&ctx()->engine->supported_lda_names);
      // One slot more than the names, zeroed by calloc, ends the list. The list and its strings
      // belong to the engine from here on and are released by core_free_text_list in the next
      // case, so each name is a copy of its own.
      ctx()->engine->supported_lda_names = static_cast<char**>(std::calloc(c.supported.size() + 1, sizeof(char*)));
      for (size_t i = 0; i < c.supported.size(); ++i) ctx()->engine->supported_lda_names[i] = core_strdup(c.supported[i].c_str());
      ctx()->engine->supported_lda_count = static_cast<int32_t>(c.supported.size());
    }
    const size_t before = host_.challenge_calls().size();
    EXPECT_EQ(internAttemptLDAFallback(ctx(), c.status, c.kind, 0), c.result);
    const std::vector<Call> calls = host_.challenge_calls();
    if (!c.entry) {
      EXPECT_EQ(calls.size(), before);
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().entry, c.entry);
    EXPECT_EQ(calls.back().error, c.shown_error);
    // The attempts come from the current challenge, kPassElement, and not from the failed
    // authenticator.
    EXPECT_EQ(calls.back().attempts_left, 4);
    if (c.shown_kind) {
      EXPECT_EQ(calls.back().lda_type, c.shown_kind);
    }
  }
  // No challenge to fall back on (none current, none saved): 462 when allowed, 253 when not.
  host_.put(FakeHost::name_of(kTestAppUuid, "AUTHCHLNG"), "");
  ctx_->run_on_loop([&] {
    core_ctx_lock_t guard(ctx());
    core_free_challenge_list(&ctx()->engine->current_chlng_batch);
    ctx()->engine->current_chlng_count = 0;
  });
  set(&core_ctx_t::chlng_auth_type, 1);
  set(&core_engine_state_t::lda_fallback_on_error, 1);
  EXPECT_EQ(internAttemptLDAFallback(ctx(), 13, 1, 0), 462);
  set(&core_engine_state_t::lda_fallback_on_error, 0);
  // The same forbidden fall-back gave 461 in the table, where a challenge was current. Without one
  // the result is 253.
  EXPECT_EQ(internAttemptLDAFallback(ctx(), 13, 1, 0), 253);
}

// ---- management after login -------------------------------------------------------------------------------

class LdaManagement : public LdaTest {
 protected:
  // Sets up a logged-in manual user whose prompts are answered by a hook, so a test only calls the
  // management function and waits for device_auth_management. The saved password challenge is what
  // the step-up is built from: without it the request is refused with 497.
  void SetUp() override {
    start(CORE_CTX_STATE_SECONDARY, CORE_CHLNG_AUTH_MANUAL_LDA);
    host_.put(FakeHost::name_of(kTestAppUuid, "AUTHCHLNG"), protect(kPassElement.c_str()));
    {
      core_ctx_lock_t guard(ctx());
      // The login secret is the same text that next_password() gives by default, so a step-up
      // succeeds unless a test scripts a wrong password.
      core_replace_text(&ctx()->encrypted_pass_response, protect(kPassword).c_str());
      ctx()->authenticated_with_type = CORE_LDA_PASSWORD;
      ctx()->engine->lda_mgmt_attempts_left = 3;
      ctx()->engine->lda_mgmt_attempts_default = 3;
      // A log-off ends quickly against a closed port.
      core_replace_text(&ctx()->auth_hnip, "127.0.0.1");
      ctx()->auth_port = 1;
    }
    core_device_auth_detail_t* list = nullptr;
    // Builds the list of authenticators that enabled() reads later. The host names three
    // capabilities, but "Password" is not an authenticator, which leaves the fingerprint and the
    // pattern.
    ASSERT_EQ(GetDeviceAuthenticationDetails(ctx(), &list), 0);
    ASSERT_EQ(core_device_auth_count(list), 2u);
    // The step-up, the consent and the prompt answered as a user would.
    host_.set_challenge_hook([this](const Call& c) {
      // Mode 15 is the first step-up prompt and mode 5 the one repeated after a wrong password.
      // Password prompts in other modes stay unanswered.
      if (c.entry == "get_password" && (c.op_mode == 15 || c.op_mode == 5)) {
        const std::string pw = next_password();
        setter_results_.push_back(SetPassword(ctx(), pw.c_str(), c.op_mode));
      } else if (c.entry == "lda_consent") {
        SetUserConsentForLDA(ctx(), 1, c.op_mode, c.lda_type);
      } else if (c.entry == "get_lda_auth" && c.op_mode == CORE_CHLNG_OP_SET) {
        if (c.lda_type == CORE_LDA_PATTERN) {
          SetPatternAuthStatus(ctx(), 0, kPattern, c.op_mode);
        } else {
          SetBioLocalAuthStatus(ctx(), 0, nullptr, c.lda_type, c.op_mode);
        }
      }
    });
  }
  // Hands out the scripted passwords in order and then the right one: with {"not-my-password"} the
  // first step-up fails and the second succeeds.
  std::string next_password() {
    if (passwords_.empty()) return kPassword;
    std::string pw = passwords_.front();
    passwords_.erase(passwords_.begin());
    return pw;
  }
  // The list ends at the entry whose kind is 0. A kind that is not listed gives -1, which keeps it
  // apart from a listed authenticator that is off (0).
  int enabled(int kind) {
    core_ctx_lock_t guard(ctx());
    const core_device_auth_detail_t* list = core_device_auth_details(ctx());
    for (size_t i = 0; list && list[i].kind != 0; ++i) {
      if (list[i].kind == kind) return list[i].registered;
    }
    return -1;
  }
  std::string record(const char* name) { return FakeHost::name_of(kTestAppUuid, "puid-1", name); }

  std::vector<std::string> passwords_;
  std::vector<int> setter_results_;
};

TEST_F(LdaManagement, EnablingBehindTheStepUpCountsAWrongPassword) {
  passwords_ = {"not-my-password"};
  ASSERT_EQ(ManageDeviceAuthenticationModes(ctx(), CORE_LDA_OP_ENABLE, CORE_LDA_FINGERPRINT), 0);
  const Call step_up = wait_entry("get_password");
  EXPECT_EQ(step_up.op_mode, 15);
  EXPECT_EQ(step_up.attempts_left, 3);
  const Call again = wait_entry("get_password", 2);
  EXPECT_EQ(again.op_mode, 5);
  // The count goes from 3 to 2 with the wrong password. The right one that follows brings it back
  // to 3, both in the engine and in the user's stored record.
  EXPECT_EQ(again.attempts_left, 2);
  EXPECT_EQ(again.error, word(78, 129, 470));
  const Call done = wait_entry("device_auth_management");
  EXPECT_EQ(done.op_mode, CORE_LDA_OP_ENABLE);
  EXPECT_EQ(done.lda_type, CORE_LDA_FINGERPRINT);
  EXPECT_EQ(done.error, 0);
  EXPECT_EQ(count("lda_consent"), 1u);
  EXPECT_EQ(enabled(CORE_LDA_FINGERPRINT), 1);
  EXPECT_TRUE(host_.has(record("FingerPrint")));
  EXPECT_EQ(field(&core_engine_state_t::lda_mgmt_attempts_left), 3);  // a success restores them
  // The count is also kept on the device, as protected text, so it has to be opened before it can
  // be compared.
  EXPECT_EQ(unprotect(host_.value(record("lda_mgmt_attempts_left")).c_str()), "3");
  // The same request again: already in that state, and no step-up.
  const size_t prompts = count("get_password");
  EXPECT_EQ(ManageDeviceAuthenticationModes(ctx(), CORE_LDA_OP_ENABLE, CORE_LDA_FINGERPRINT), word(78, 0, 465));
  EXPECT_EQ(count("get_password"), prompts);

  // Disabling needs no step-up.
  ASSERT_EQ(ManageDeviceAuthenticationModes(ctx(), CORE_LDA_OP_DISABLE, CORE_LDA_FINGERPRINT), 0);
  const Call off = wait_entry("device_auth_management", 2);
  EXPECT_EQ(off.op_mode, CORE_LDA_OP_DISABLE);
  EXPECT_EQ(off.error, 0);
  EXPECT_EQ(count("get_password"), prompts);
  EXPECT_FALSE(host_.has(record("FingerPrint")));
  EXPECT_EQ(enabled(CORE_LDA_FINGERPRINT), 0);
  EXPECT_EQ(field(&core_ctx_t::authenticated_with_type), CORE_LDA_PASSWORD);
}

TEST_F(LdaManagement, TheLastWrongStepUpPasswordLocksTheManagement) {
  set(&core_engine_state_t::lda_mgmt_attempts_left, 1);
  passwords_ = {"wrong"};
  ASSERT_EQ(ManageDeviceAuthenticationModes(ctx(), CORE_LDA_OP_ENABLE, CORE_LDA_PATTERN), 0);
  const Call locked = wait_entry("device_auth_management");
  EXPECT_EQ(locked.error, word(78, 129, 464));
  EXPECT_EQ(locked.lda_type, CORE_LDA_PATTERN);
  EXPECT_EQ(count("get_password"), 1u);  // no second chance
  // This is the state that makes every later request fail with 469 before any prompt, as the
  // "locked" row of the next test shows.
  EXPECT_EQ(field(&core_engine_state_t::lda_toggle_state), 1);
  EXPECT_EQ(enabled(CORE_LDA_PATTERN), 0);
  EXPECT_EQ(unprotect(host_.value(record("lda_mgmt_attempts_left")).c_str()), "0");
}

TEST_F(LdaManagement, RefusalsBeforeAnyStepUp) {
  // expected is the error part of a code returned by the call itself, with operation 0; failures
  // inside the step-up arrive through device_auth_management with operation 129 instead. op_mode 1
  // enables and 0 disables. Kind 2 is not in the list built by SetUp, and kind 1 is listed but
  // off.
  struct Case {
    const char* name;
    int toggle, auth_type, op_mode, kind;
    int expected;
  };
  const Case cases[] = {
      {"locked", 1, 2, 1, 1, 469},
      {"toggling forbidden", 2, 2, 1, 1, 809},
      {"only manual users with authenticators and passwordless users", 0, 1, 1, 1, 453},
      {"kind the device lacks", 0, 2, 1, 2, 462},
      {"disabling what is off", 0, 2, 0, 1, 465},
  };
  for (const Case& c : cases) {
    set(&core_engine_state_t::lda_toggle_state, c.toggle);
    set(&core_ctx_t::chlng_auth_type, c.auth_type);
    EXPECT_EQ(ManageDeviceAuthenticationModes(ctx(), c.op_mode, c.kind), word(78, 0, c.expected)) << c.name;
  }
  set(&core_engine_state_t::lda_toggle_state, 0);
  set(&core_ctx_t::chlng_auth_type, 2);
  host_.clear_calls();
  host_.put(FakeHost::name_of(kTestAppUuid, "AUTHCHLNG"), "");
  EXPECT_EQ(ManageDeviceAuthenticationModes(ctx(), 1, 1), word(78, 0, 497));  // no saved password challenge
  EXPECT_EQ(count("get_password"), 0u);
}

TEST_F(LdaManagement, ThePatternIsNotKeptAndIsDisabledWhenThePasswordChanges) {
  ASSERT_EQ(ManageDeviceAuthenticationModes(ctx(), CORE_LDA_OP_ENABLE, CORE_LDA_PATTERN), 0);
  EXPECT_EQ(wait_entry("device_auth_management").error, 0);
  ASSERT_EQ(ManageDeviceAuthenticationModes(ctx(), CORE_LDA_OP_ENABLE, CORE_LDA_FINGERPRINT), 0);
  EXPECT_EQ(wait_entry("device_auth_management", 2).error, 0);
  EXPECT_TRUE(host_.has(record("Pattern")));
  // Neither a pattern record nor the pattern's plain text in any other record may remain on the
  // device. That is also why the pattern's record cannot be sealed again on its own when the
  // password changes.
  EXPECT_FALSE(host_.has(record("LDA_PATTERN_KEY")));
  for (const auto& r : host_.records()) EXPECT_EQ(r.second.value.find(kPattern), std::string::npos) << r.first;

  // The login secret changes: the fingerprint seals the new one, the pattern must be drawn again.
  set_ctx_text(ctx(), &core_ctx_t::encrypted_pass_response, protect("New-pw-1").c_str());
  EXPECT_EQ(internUpdateLdaAuthData(ctx()), 0);
  EXPECT_EQ(enabled(CORE_LDA_PATTERN), 0);
  EXPECT_FALSE(host_.has(record("Pattern")));
  EXPECT_EQ(enabled(CORE_LDA_FINGERPRINT), 1);
  char* sealed = nullptr;
  // Fetching gives back the secret still protected, in memory the caller has to release with
  // core_free_secret.
  ASSERT_EQ(FetchOrGenerateToken(ctx(), &sealed, CORE_TOKEN_FETCH_AUTH_SECRET, "FingerPrint", nullptr, nullptr), 0);
  EXPECT_EQ(unprotect(sealed), "New-pw-1");
  core_free_secret(&sealed);
}

TEST_F(LdaManagement, PasswordlessStepUpAsksTheGateway) {
  // The passwordless user's step-up is the gateway's password-presence check; here the gateway
  // cannot be reached, so the management ends with the check's channel failure, and nothing is
  // asked of the user.
  set(&core_ctx_t::chlng_auth_type, static_cast<int32_t>(CORE_CHLNG_AUTH_PASSWORDLESS));
  core_device_auth_detail_t* list = nullptr;
  // The list from SetUp was built for a manual user. Asked again after the change of user type, it
  // holds the device authenticator alone, in place of the fingerprint and the pattern.
  ASSERT_EQ(GetDeviceAuthenticationDetails(ctx(), &list), 0);
  ASSERT_EQ(core_device_auth_count(list), 1u);
  EXPECT_EQ(list[0].kind, CORE_LDA_DEVICE);
  EXPECT_EQ(list[0].registered, 0);
  ASSERT_EQ(ManageDeviceAuthenticationModes(ctx(), CORE_LDA_OP_ENABLE, CORE_LDA_DEVICE), 0);
  const Call ended = wait_entry("device_auth_management");
  uint16_t layer = 0, api = 0, operation = 0, error = 0;
  // The exact channel error depends on how the connection fails, so only its parts are checked:
  // the management's api number 78, some error, and not 497, which would mean a missing saved
  // challenge.
  core_decode_error(ended.error, &layer, &api, &operation, &error);
  EXPECT_EQ(api, 78);
  EXPECT_NE(error, 0);
  EXPECT_NE(error, 497);
  EXPECT_EQ(ended.op_mode, CORE_LDA_OP_ENABLE);
  EXPECT_EQ(ended.lda_type, CORE_LDA_DEVICE);
  EXPECT_EQ(count("get_password"), 0u);
  EXPECT_EQ(count("get_lda_auth"), 0u);
  // A failed check must leave no operation pending.
  EXPECT_EQ(field(&core_engine_state_t::lda_mgmt_op_mode), CORE_LDA_OP_IDLE);
}

TEST_F(LdaManagement, PatternUpdateComparesTheProtectedTextsExactly) {
  set(&core_engine_state_t::update_auth_type, static_cast<int32_t>(CORE_LDA_PATTERN));
  set_ctx_text(ctx(), &core_ctx_t::encrypted_pass_response, protect(kPattern).c_str());
  // The last argument is the mode: 1 is refused with 419. An unchanged pattern gives 479 and a
  // missing old one 27.
  EXPECT_EQ(UpdatePattern(ctx(), 0, kPattern, kPattern, 2), word(88, 0, 479));
  EXPECT_EQ(UpdatePattern(ctx(), 0, kPattern, "7-8-9", 1), word(88, 0, 419));
  EXPECT_EQ(UpdatePattern(ctx(), 0, nullptr, "7-8-9", 2), word(88, 0, 27));
  // The same text in other letter case is another pattern's text.
  std::string other_case = protect(kPattern);
  // Swaps the case of each letter and leaves other characters alone, so the stored text differs
  // from protect(kPattern) in letter case only. A comparison that ignored case would accept it;
  // the exact one gives 125.
  for (char& ch : other_case) ch = std::islower(static_cast<unsigned char>(ch)) ? std::toupper(ch) : std::tolower(ch);
  set_ctx_text(ctx(), &core_ctx_t::encrypted_pass_response, other_case.c_str());
  EXPECT_EQ(UpdatePattern(ctx(), 0, kPattern, "7-8-9", 2), word(88, 0, 125));
  set(&core_engine_state_t::update_auth_type, static_cast<int32_t>(CORE_LDA_PASSWORD));
  // The stored text is still the case-swapped one, yet the result is 379 and not 125, so the type
  // of the update is checked before the old pattern.
  EXPECT_EQ(UpdatePattern(ctx(), 0, kPattern, "7-8-9", 2), word(88, 0, 379));
}

TEST_F(LdaManagement, AutomaticRegistrationPrecedence) {
  struct Case {
    std::vector<std::string> caps;
    int result;
    int kind;
  };
  // The order of the names does not matter: the fingerprint wins over the face although it is
  // listed after the pattern, and the face wins over the pattern. A device passcode alone gives
  // 462, and no authenticator at all gives 461.
  const Case cases[] = {
      {{"Password", "Pattern", "FaceRecognition"}, 0, CORE_LDA_FACE},
      {{"Password", "Pattern", "FingerPrint", "FaceRecognition"}, 0, CORE_LDA_FINGERPRINT},
      {{"Password", "DevicePasscode"}, 462, 0},
      {{"Password"}, 461, 0},
  };
  // Without the hook the consent stays unanswered, so the registration stops at its prompt and the
  // chosen type can be read from the engine.
  host_.set_challenge_hook(nullptr);
  for (const Case& c : cases) {
    host_.set_lda_capabilities(c.caps);
    set(&core_engine_state_t::lda_mgmt_type, 0);
    const size_t before = count("lda_consent");
    EXPECT_EQ(intern_handle_auto_lda_registration(ctx(), CORE_CHLNG_OP_SET), c.result);
    if (c.result == 0) {
      ASSERT_EQ(count("lda_consent"), before + 1);
      EXPECT_EQ(host_.challenge_calls().back().lda_type, c.kind);
      EXPECT_EQ(field(&core_engine_state_t::lda_mgmt_type), c.kind);
      EXPECT_EQ(field(&core_engine_state_t::lda_auto_registration), 1);
    }
  }
}

}  // namespace
