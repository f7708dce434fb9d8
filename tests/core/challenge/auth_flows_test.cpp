// The refusals of the forgot, reset, update, configuration and enrolment functions, one row each,
// on a test context without a runtime: a call that passes its checks reaches the queue, which
// answers 550 (no runtime), so a row also shows that the checks let the call through. Plus what
// a call changes in the context before it queues.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/crypto/protected_text.h"
#include "base/errors/core_error.h"
#include "challenge_test_support.h"
#include "core/challenge/auth_flows.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/config_requests.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "tests/support/ctx_member.h"

namespace {

// The error part of the packed word when a call has passed its checks. In a row it means "let
// through", not "refused": "config: queued" expects word(36, kQueue, kNoRuntime), while the
// refused "config: length 0" expects word(36, 0, 246).
constexpr int kNoRuntime = 550;
// The middle part of the word for many calls stopped at the queue. Calls that set a middle part of
// their own keep it there instead: the unblock row expects 133 with kNoRuntime, and ForgotPassword
// gives 126.
constexpr int kQueue = 77;

// Makes the challenge of a kind the current one (a batch of one).
void set_current(core_ctx_t* ctx, const std::string& kind) {
  // The batch is parsed into locals first, so a failed parse leaves the context as it was. An
  // ASSERT in a void helper returns from the helper only, so the test itself goes on after a
  // failure here.
  core_challenge_t** batch = nullptr;
  int count = 0;
  ASSERT_EQ(parseChallengesToStructure(nullptr, reply_with({kind_element(kind)}).c_str(), &batch, &count, 0), 0);
  ASSERT_EQ(count, 1);
  core_ctx_lock_t guard(ctx);
  // The old batch is freed before its pointer is overwritten, and from here the context holds the
  // new one. Batch, count, index and type change under one lock because they describe the same
  // challenge: index 0 goes with the type of batch[0].
  core_free_challenge_list(&ctx->engine->current_chlng_batch);
  ctx->engine->current_chlng_batch = batch;
  ctx->engine->current_chlng_count = count;
  ctx->engine->current_chlng_index = 0;
  ctx->engine->current_chlng_type = batch[0]->type;
}

// The login-id challenge as the current one (the initial batch's).
void set_checkuser(core_ctx_t* ctx) {
  // The same exchange as in set_current, but the fixture may hold several challenges. Only the
  // first is made current, so the count need only be 1 or more for batch[0] to exist.
  core_challenge_t** batch = nullptr;
  int count = 0;
  ASSERT_EQ(parseChallengesToStructure(nullptr, read_fixture("init_batch.json").c_str(), &batch, &count, 0), 0);
  ASSERT_GE(count, 1);
  core_ctx_lock_t guard(ctx);
  core_free_challenge_list(&ctx->engine->current_chlng_batch);
  ctx->engine->current_chlng_batch = batch;
  ctx->engine->current_chlng_count = count;
  ctx->engine->current_chlng_index = 0;
  ctx->engine->current_chlng_type = batch[0]->type;
}

// Puts an encrypted copy of a clear text into a context field named by a member pointer. The
// encryption runs before the lock is taken, so a failure there leaves the field unchanged.
template <typename Member>
void set_protected(core_ctx_t* ctx, Member field, const char* clear) {
  char* kept = nullptr;
  ASSERT_EQ(intern_encrypt_secret_data(clear, &kept), 0);
  core_ctx_lock_t guard(ctx);
  // A reference to the pointer itself, not a copy of it: the old secret is released through it and
  // the new one stored in the same place, which leaves no dangling pointer in the context.
  char*& place = ctx_member(ctx, field);
  core_free_secret(&place);
  place = kept;
}

// An update batch from the fixture, with its names offered.
void set_update_batch(core_ctx_t* ctx) {
  // The list's text and its parsed batch are both filled because the update calls check them
  // separately: no text gives 382, and a text of "{}" without a batch gives 414.
  const std::string text = read_fixture("update_challenges.json");
  core_challenge_t** batch = nullptr;
  int count = 0;
  ASSERT_EQ(parseChallengesToStructure(nullptr, text.c_str(), &batch, &count, 1), 0);
  core_ctx_lock_t guard(ctx);
  core_replace_text(&ctx->update_challenges, text.c_str());
  // Meant for a fresh context: the batch and name pointers are overwritten without releasing
  // earlier ones, unlike in set_current. Call it once per context.
  ctx->engine->update_chlng_batch = batch;
  ctx->engine->update_chlng_count = count;
  // Three zeroed slots for two names leave a null entry at the end, while the count of 2 leaves
  // that entry out. The names decide the rows below: "Pin" is not offered and gives 420.
  ctx->engine->supported_lda_names = static_cast<char**>(std::calloc(3, sizeof(char*)));
  ctx->engine->supported_lda_names[0] = core_strdup("Password");
  ctx->engine->supported_lda_names[1] = core_strdup("SecQA");
  ctx->engine->supported_lda_count = 2;
}

// One call with the context it needs: the state is given when the context is made, then setup
// runs, then call. The whole word is compared, so a refusal by the wrong check fails the row as
// well.
struct Row {
  const char* name;
  int state;
  std::function<void(core_ctx_t*)> setup;
  std::function<int(core_ctx_t*)> call;
  int expected;  // the packed word
};

// Stands in for an empty setup, since calling an empty std::function would throw.
void nothing(core_ctx_t*) {}

// The gateway has asked for a password update.
void password_update_asked(core_ctx_t* c) {
  // Without this mark UpdatePassword stops at 379, so the rows for its later checks need it. It
  // takes the lock itself, and the setup that combines it with set_protected holds no guard of its
  // own.
  core_ctx_lock_t guard(c);
  c->engine->update_auth_type = CORE_LDA_PASSWORD;
}

// Where a row breaks two rules at once, its expected error shows which check comes first. "forgot:
// after login" has no current challenge either, yet gives 61 and not 381, so the login state is
// checked before the challenge.
TEST(AuthFlows, RefusalsAndTheirOrder) {
  // The password rows follow the order of the checks. Mode 3 gives 419 although no update was
  // asked for, and "Secret-1" with "sECRET-1" gives 479 although no login password is kept, which
  // alone would give 450. Moving a check in UpdatePassword can change these words.
  const Row rows[] = {
      // forgot password
      {"forgot by id: no login id", CORE_CTX_STATE_PRIMARY, nothing,
       [](core_ctx_t* c) { return ForgotPasswordByUserID(c, ""); }, word(42, 0, 27)},
      {"forgot by id: after login", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return ForgotPasswordByUserID(c, "alice"); }, word(42, 0, 61)},
      {"forgot by id: another user", CORE_CTX_STATE_PRIMARY, nothing,
       [](core_ctx_t* c) { return ForgotPasswordByUserID(c, "bob"); }, word(42, 0, 258)},
      {"forgot by id: the user in other letters", CORE_CTX_STATE_PRIMARY, nothing,
       [](core_ctx_t* c) { return ForgotPasswordByUserID(c, "ALICE"); }, word(42, kQueue, kNoRuntime)},
      {"forgot: no current challenge", CORE_CTX_STATE_PRIMARY, nothing, [](core_ctx_t* c) { return ForgotPassword(c); },
       word(42, 126, 381)},
      {"forgot: at another challenge", CORE_CTX_STATE_PRIMARY, [](core_ctx_t* c) { set_current(c, "otp"); },
       [](core_ctx_t* c) { return ForgotPassword(c); }, word(42, 126, 381)},
      {"forgot: after login", CORE_CTX_STATE_SECONDARY, nothing, [](core_ctx_t* c) { return ForgotPassword(c); },
       word(42, 126, 61)},
      // unblock
      {"unblock: nobody blocked", CORE_CTX_STATE_PRIMARY, [](core_ctx_t* c) { set_checkuser(c); },
       [](core_ctx_t* c) { return ResetBlockedUserAccount(c); }, word(79, 133, 27)},
      {"unblock: not at the login id", CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) {
         // A blocked user is set so that the call gets past the 27 of the row before; what remains
         // wrong is the current challenge, an otp, hence 381.
         set_ctx_text(c, &core_engine_state_t::blocked_user_id, "bob");
         set_current(c, "otp");
       },
       [](core_ctx_t* c) { return ResetBlockedUserAccount(c); }, word(79, 133, 381)},
      {"unblock: at the login id", CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) {
         // Both conditions hold here, a blocked user and the login-id challenge, so the call gets
         // as far as the queue.
         set_ctx_text(c, &core_engine_state_t::blocked_user_id, "bob");
         set_checkuser(c);
       },
       [](core_ctx_t* c) { return ResetBlockedUserAccount(c); }, word(79, 133, kNoRuntime)},
      // resend
      {"resend: at a password", CORE_CTX_STATE_PRIMARY, [](core_ctx_t* c) { set_current(c, "secqa_login"); },
       [](core_ctx_t* c) { return ResendActivationCode(c); }, word(74, 0, 381)},
      {"resend: at an activation code", CORE_CTX_STATE_PRIMARY, [](core_ctx_t* c) { set_current(c, "actcode"); },
       [](core_ctx_t* c) { return ResendActivationCode(c); }, word(74, kQueue, kNoRuntime)},
      {"resend: at an e-mailed code", CORE_CTX_STATE_PRIMARY, [](core_ctx_t* c) { set_current(c, "emailotp"); },
       [](core_ctx_t* c) { return ResendActivationCode(c); }, word(74, kQueue, kNoRuntime)},
      // fall-back, previous, restart
      {"fall-back: after login", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return FallbackNewDeviceActivationFlow(c); }, word(69, 0, 61)},
      {"previous: no batch", CORE_CTX_STATE_PRIMARY, nothing,
       [](core_ctx_t* c) { return GoToPreviousAuthChallenge(c); }, word(40, 117, 381)},
      {"restart: no initial challenge", CORE_CTX_STATE_PRIMARY, nothing,
       [](core_ctx_t* c) { return ResetSDKAuthState(c); }, word(40, 115, 64)},
      {"restart: a SIM binding under way is only reported", CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) {
         // The initial batch is stored so that the missing-challenge error 64 of the row before
         // cannot be the answer. With sim_binding_state at 3 the call returns 0, where a restart
         // that reached the queue would end in 550.
         set_ctx_text(c, &core_ctx_t::init_chlng, read_fixture("init_batch.json").c_str());
         core_ctx_lock_t guard(c);
         c->engine->sim_binding_state = 3;
       },
       [](core_ctx_t* c) { return ResetSDKAuthState(c); }, 0},
      {"restart: after login outside an expired password", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return ResetSDKAuthState(c); }, word(40, 115, 61)},
      // the updatable credentials
      {"list: before login", CORE_CTX_STATE_PRIMARY, nothing,
       [](core_ctx_t* c) { return coreGetAllChallenges(c, "alice", 5); }, word(38, 0, 61)},
      {"list: length 0", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return coreGetAllChallenges(c, "alice", 0); }, word(38, 0, 27)},
      {"update: no list asked", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return InitiateUpdateFlowForCredential(c, "Password"); }, word(35, 0, 382)},
      {"update: list without batch", CORE_CTX_STATE_SECONDARY,
       [](core_ctx_t* c) { set_ctx_text(c, &core_ctx_t::update_challenges, "{}"); },
       [](core_ctx_t* c) { return InitiateUpdateFlowForCredential(c, "Password"); }, word(35, 0, 414)},
      {"update: unknown credential", CORE_CTX_STATE_SECONDARY, set_update_batch,
       [](core_ctx_t* c) { return InitiateUpdateFlowForCredential(c, "Pin"); }, word(35, 0, 420)},
      {"update: pattern like a password", CORE_CTX_STATE_SECONDARY, set_update_batch,
       [](core_ctx_t* c) { return InitiateUpdateFlowForCredential(c, "pattern"); }, word(35, kQueue, kNoRuntime)},
      {"update request: no list", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return coreUpdateChallenge(c, "alice", 5, R"({"chlng": []})"); }, word(35, 0, 63)},
      {"update request: not JSON", CORE_CTX_STATE_SECONDARY, set_update_batch,
       [](core_ctx_t* c) { return coreUpdateChallenge(c, "alice", 5, "{chlng"); }, word(35, 6, 138)},
      {"update request: no chlng", CORE_CTX_STATE_SECONDARY, set_update_batch,
       [](core_ctx_t* c) { return coreUpdateChallenge(c, "alice", 5, R"({"x": 1})"); }, word(35, 0, 253)},
      // the password update
      {"password: mode 3", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return UpdatePassword(c, "old", "new", 3); }, word(75, 0, 419)},
      {"password: not asked for", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return UpdatePassword(c, "old", "new", 2); }, word(75, 0, 379)},
      {"password: before login", CORE_CTX_STATE_PRIMARY,
       password_update_asked,
       [](core_ctx_t* c) { return UpdatePassword(c, "old", "new", 2); }, word(75, 0, 195)},
      {"password: equal in other letters", CORE_CTX_STATE_SECONDARY,
       password_update_asked,
       [](core_ctx_t* c) { return UpdatePassword(c, "Secret-1", "sECRET-1", 4); }, word(75, 0, 479)},
      {"password: no login password kept", CORE_CTX_STATE_SECONDARY,
       password_update_asked,
       [](core_ctx_t* c) { return UpdatePassword(c, "Secret-1", "Secret-2", 2); }, word(75, 0, 450)},
      {"password: the wrong current one logs off", CORE_CTX_STATE_SECONDARY,
       [](core_ctx_t* c) {
         // The kept password is "Secret-1" and the call gives "Secret-0" as the current one. The
         // mismatch is not refused with an error of its own: the call goes on to the queue, so 550
         // appears here too.
         set_protected(c, &core_ctx_t::encrypted_pass_response, "Secret-1");
         password_update_asked(c);
       },
       [](core_ctx_t* c) { return UpdatePassword(c, "Secret-0", "Secret-2", 2); }, word(75, kQueue, kNoRuntime)},
      // configuration and enrolment
      {"config: length 0", CORE_CTX_STATE_PRIMARY, nothing, [](core_ctx_t* c) { return coreGetConfig(c, "{}", 0); },
       word(36, 0, 246)},
      {"config: timed out", CORE_CTX_STATE_TIMEDOUT, nothing,
       [](core_ctx_t* c) { return coreGetConfig(c, "{}", 2); }, word(36, 0, 31)},
      {"config: no device id", CORE_CTX_STATE_SECONDARY,
       [](core_ctx_t* c) { set_ctx_text(c, &core_ctx_t::device_id, nullptr); },
       [](core_ctx_t* c) { return coreGetConfig(c, "{}", 2); }, word(36, 0, 54)},
      {"config: queued", CORE_CTX_STATE_SECONDARY, nothing, [](core_ctx_t* c) { return coreGetConfig(c, "{}", 2); },
       word(36, kQueue, kNoRuntime)},
      {"enrol: no login id", CORE_CTX_STATE_PRIMARY, nothing,
       [](core_ctx_t* c) { return enrollUser(c, "", "A", "B", "", "", nullptr); }, word(98, 0, 27)},
      {"enrol: logged in without a role", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return enrollUser(c, "erin", "A", "B", "", "", nullptr); }, word(98, 0, 495)},
      {"enrol: logged in with another role", CORE_CTX_STATE_SECONDARY,
       [](core_ctx_t* c) { set_ctx_text(c, &core_ctx_t::user_role, "TELLER"); },
       [](core_ctx_t* c) { return enrollUser(c, "erin", "A", "B", "", "", nullptr); }, word(98, 0, 495)},
      {"enrol: logged-in agent", CORE_CTX_STATE_SECONDARY,
       [](core_ctx_t* c) { set_ctx_text(c, &core_ctx_t::user_role, "idv_agent"); },
       [](core_ctx_t* c) { return enrollUser(c, "erin", "A", "B", "", "", nullptr); }, word(98, kQueue, kNoRuntime)},
      {"enrol: timed out", CORE_CTX_STATE_TIMEDOUT, nothing,
       [](core_ctx_t* c) { return enrollUser(c, "erin", "A", "B", "", "", nullptr); }, word(98, 0, 31)},
      {"user reset: sends nothing", CORE_CTX_STATE_PRIMARY, nothing,
       [](core_ctx_t* c) { return resetUser(c, "{}"); }, word(0, 0, 497)},
      {"user reset: after login", CORE_CTX_STATE_SECONDARY, nothing,
       [](core_ctx_t* c) { return resetUser(c, "{}"); }, word(0, 0, 61)},
  };
  // Each row gets a new host and context, so nothing a call changes reaches the next row.
  // EXPECT_EQ lets the remaining rows run after a failure, and the trace names the row that
  // failed.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Declared before the context, so it is destroyed after it; the context is made with a pointer
    // to this host.
    FakeHost host;
    core_ctx_ptr ctx = make_test_context(&host, row.state);
    row.setup(ctx.get());
    EXPECT_EQ(row.call(ctx.get()), row.expected);
  }
  // Without a context every public function says so.
  EXPECT_EQ(ForgotPassword(nullptr), word(42, 126, 48));
  EXPECT_EQ(UpdatePassword(nullptr, "a", "b", 2), word(75, 0, 48));
  EXPECT_EQ(coreGetConfig(nullptr, "{}", 2), word(36, 0, 48));
  // The name arguments are null as well, and the answer is still 48, the error for a missing
  // context.
  EXPECT_EQ(enrollUser(nullptr, "erin", nullptr, nullptr, nullptr, nullptr, nullptr), word(98, 0, 48));
}

// What the calls change in the context before they queue.
TEST(AuthFlows, ContextPreparedBeforeQueueing) {
  // One host serves all the blocks, while each block makes its own context and drops it at its
  // end, before the host goes.
  FakeHost host;
  {
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    // The result is ignored because the table already checks it. What counts here is that the
    // login id is taken over in the letters the caller gave, even though the queue then refuses
    // the call.
    ForgotPasswordByUserID(ctx.get(), "ALICE");
    // Taken after the call, for the reading only. Being declared after the context, the guard is
    // released before the context is destroyed.
    core_ctx_lock_t guard(ctx.get());
    EXPECT_STREQ(ctx->user_id, "ALICE");
  }
  {
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    set_current(ctx.get(), "secqa_login");  // any batch; the password is what ForgotPassword wants
    {
      core_ctx_lock_t guard(ctx.get());
      // Turns the parsed entry into a password challenge by changing its type and its name
      // together. The old name is freed and replaced by a heap copy, so the batch can later be
      // freed as usual. current_chlng_type keeps the value that set_current copied.
      ctx->engine->current_chlng_batch[0]->type = CORE_CHLNG_PASS;
      std::free(ctx->engine->current_chlng_batch[0]->chlng_name);
      ctx->engine->current_chlng_batch[0]->chlng_name = core_strdup("pass");
      // Set to 1 so that the 0 read after the call can only come from the call itself.
      ctx->engine->force_password = 1;
    }
    EXPECT_EQ(ForgotPassword(ctx.get()), word(42, 126, kNoRuntime));
    core_ctx_lock_t guard(ctx.get());
    // The flag is cleared although the request was not queued, so it changes before the queue is
    // reached.
    EXPECT_EQ(ctx->engine->force_password, 0);
  }
  {
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    set_ctx_text(ctx.get(), &core_engine_state_t::blocked_user_id, "bob");
    set_checkuser(ctx.get());
    ResetBlockedUserAccount(ctx.get());
    core_ctx_lock_t guard(ctx.get());
    // The unblock drops the context's login id; the blocked user is held apart from it, in
    // blocked_user_id.
    EXPECT_EQ(ctx->user_id, nullptr);
  }
  {
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
    set_update_batch(ctx.get());
    // "SECQA" finds the offered "SecQA", so names match whatever their letter case, and the
    // credential kind becomes 4.
    InitiateUpdateFlowForCredential(ctx.get(), "SECQA");
    {
      // The inner block releases the lock before the next public call is made on the same context.
      core_ctx_lock_t guard(ctx.get());
      EXPECT_EQ(ctx->engine->update_cred_kind, 4);
    }
    // A second call on the same context replaces the kind, 4 becoming 3, so the first one's
    // failure at the queue does not block it. "Pattern" is accepted although only "Password" and
    // "SecQA" are offered.
    InitiateUpdateFlowForCredential(ctx.get(), "Pattern");
    core_ctx_lock_t guard(ctx.get());
    EXPECT_EQ(ctx->engine->update_cred_kind, 3);
  }
  {
    // The expired password's prompt was given up: the session ends.
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
    {
      core_ctx_lock_t guard(ctx.get());
      // These two values let the restart through after login, where the table's row without them
      // gets 61. No initial challenge is stored either, and the call still does not stop at 64.
      ctx->engine->deferred_status_code = 118;
      ctx->engine->forced_logoff_state = 1;
    }
    EXPECT_EQ(ResetSDKAuthState(ctx.get()), word(40, 115, kNoRuntime));
    core_ctx_lock_t guard(ctx.get());
    // The step from 1 to 2 is made before queueing and is not taken back when the queue answers
    // 550.
    EXPECT_EQ(ctx->engine->forced_logoff_state, 2);
  }
}

}  // namespace
