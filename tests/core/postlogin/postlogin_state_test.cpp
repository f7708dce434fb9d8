// The post-login record's life in a context: what the end of a login clears and what it keeps,
// and that the record and its step-up go with the context (the sanitizer build sees a leak).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/context/core_context.h"
#include "core/context/lifecycle_hooks.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_state.h"

namespace {

core_stepup_auth_t* stepup_record() {
  auto* s = static_cast<core_stepup_auth_t*>(std::calloc(1, sizeof(core_stepup_auth_t)));
  s->payload = static_cast<unsigned char*>(std::malloc(4));
  std::memcpy(s->payload, "data", 4);
  s->payload_len = 4;
  s->reason = core_strdup("pay");
  return s;
}

// A context holding every kind of post-login state, the way a logged-in session leaves it.
core_postlogin_state_t* fill(core_ctx_t* ctx) {
  core_postlogin_state_t* s = core_postlogin_state(ctx);
  s->stepup_auth = stepup_record();
  s->notification_stepup_uuid = core_strdup("note-1");
  s->notification_stepup_response = core_strdup("ACCEPT");
  s->notification_stepup_level = 3;
  s->stepup_flags = 1;
  s->signing_flags = 1;
  s->dm_cooling_status = 146;
  s->dm_cooling_end_time = 1234;
  s->dm_message = core_strdup("cooling");
  s->dsig_waiting_work = static_cast<char**>(std::calloc(2, sizeof(char*)));
  s->dsig_waiting_work[0] = core_strdup("{}");
  s->cert_upload_retries = 2;
  s->cert_upload_state = 1;
  return s;
}

TEST(PostLoginState, StartsAtRestAndLoginResetClearsTheLoginsState) {
  core_postlogin_install();
  core_ctx_t* ctx = core_ctx_new();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->postlogin, nullptr);  // nothing until the services use it
  EXPECT_EQ(core_postlogin_state(ctx)->dm_cooling_status, 100);

  core_postlogin_state_t* s = fill(ctx);
  core_run_login_reset_hooks(ctx);
  EXPECT_EQ(core_postlogin_state(ctx), s);  // the record stays with the context
  EXPECT_EQ(s->stepup_auth, nullptr);
  EXPECT_EQ(s->notification_stepup_uuid, nullptr);
  EXPECT_EQ(s->notification_stepup_response, nullptr);
  EXPECT_EQ(s->notification_stepup_level, 0);
  EXPECT_EQ(s->stepup_flags, 0);
  EXPECT_EQ(s->signing_flags, 0);
  EXPECT_EQ(s->dm_cooling_status, 100);
  EXPECT_EQ(s->dm_cooling_end_time, 0);
  EXPECT_EQ(s->dm_message, nullptr);
  EXPECT_EQ(s->dsig_waiting_work, nullptr);
  // The certificate upload is the next user session's to reset.
  EXPECT_EQ(s->cert_upload_retries, 2);
  EXPECT_EQ(s->cert_upload_state, 1);

  core_run_user_session_created_hooks(ctx);
  EXPECT_EQ(s->cert_upload_retries, 0);
  EXPECT_EQ(s->cert_upload_state, 0);
  core_ctx_delete(ctx);
}

TEST(PostLoginState, GoesWithTheContextWithEverythingItHolds) {
  core_ctx_t* ctx = core_ctx_new();
  ASSERT_NE(ctx, nullptr);
  fill(ctx);  // made here, the record brings its own release hook
  core_ctx_delete(ctx);

  // A context the services never touched has no record to release.
  ctx = core_ctx_new();
  core_ctx_delete(ctx);
}

}  // namespace
