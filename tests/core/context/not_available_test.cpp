// Where there is nothing to undo, the clean-up steps the context calls at log-off have done
// their work: they report success and leave nothing behind.
#include <gtest/gtest.h>

#include "core/context/not_available.h"
#include "core/postlogin/postlogin.h"
#include "support/test_context.h"
#include "tunnels/tunnels.h"

namespace {

TEST(NotAvailable, CleanUpWithNothingToUndoSucceeds) {
  core_ctx_ptr ctx = make_test_context();
  ASSERT_NE(ctx, nullptr);
  core_ctx_t* c = ctx.get();
  EXPECT_EQ(free_channel_pool(c->primary_session), 0);
  EXPECT_EQ(clear_iwa_request_map(c->primary_session), 0);
  internClearStepUpAuthState(c);  // nothing to clear, nothing to report
}

}  // namespace
