// The services the context calls before their own subsystems are part of the build: each one
// that is asked to do something answers "not available" (never success) and hands out nothing;
// without a context they answer the missing-context number.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/context/not_available.h"
#include "core/postlogin/postlogin.h"
#include "support/test_context.h"
#include "tunnels/tunnels.h"

namespace {

TEST(NotAvailable, ServicesOfLaterSubsystemsNeverReportSuccess) {
  core_ctx_ptr ctx = make_test_context();
  ASSERT_NE(ctx, nullptr);
  core_ctx_t* c = ctx.get();
  struct Case {
    const char* name;
    std::function<int(core_ctx_t*)> call;
  } cases[] = {
      {"updateCertificate", [](core_ctx_t* x) { return updateCertificate(x, nullptr); }},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.call(c), CORE_ERR_NOT_AVAILABLE) << k.name;
    EXPECT_EQ(k.call(nullptr), 48) << k.name << " without a context";
  }

  // Where there is nothing to undo, the clean-up steps have done their work.
  EXPECT_EQ(free_channel_pool(c->primary_session), 0);
  EXPECT_EQ(clear_iwa_request_map(c->primary_session), 0);
  internClearStepUpAuthState(c);  // nothing to clear, nothing to report
}

}  // namespace
