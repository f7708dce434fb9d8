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
      {"start_kesp_service", [](core_ctx_t* x) { return start_kesp_service(x); }},
      {"start_all_auto_services", [](core_ctx_t* x) { return start_all_auto_services(x); }},
      {"send_non_tunnel_access_log_on_new_chan", [](core_ctx_t* x) { return send_non_tunnel_access_log_on_new_chan(x); }},
      {"borrow_and_send_non_tunnel_access_log", [](core_ctx_t* x) { return borrow_and_send_non_tunnel_access_log(x); }},
      {"updateCertificate", [](core_ctx_t* x) { return updateCertificate(x, nullptr); }},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.call(c), CORE_ERR_NOT_AVAILABLE) << k.name;
    EXPECT_EQ(k.call(nullptr), 48) << k.name << " without a context";
  }
  EXPECT_EQ(terminateAllServices(nullptr), CORE_ERR_NOT_AVAILABLE) << "nothing was stopped";

  // Where there is nothing to undo, the clean-up steps have done their work.
  EXPECT_EQ(stop_kesp_service(c->primary_session), 0);
  EXPECT_EQ(free_channel_pool(c->primary_session), 0);
  EXPECT_EQ(clear_iwa_request_map(c->primary_session), 0);
  EXPECT_EQ(stop_kesp_service(nullptr), 61);
  internClearStepUpAuthState(c);  // nothing to clear, nothing to report
}

}  // namespace
