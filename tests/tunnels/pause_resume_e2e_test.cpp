// Services across pause and resume (the older interface class, the one that pauses): a port
// forward that the application's thread started before the pause is stopped by the pause on the
// loop thread and runs again after the resume, on the same local port, and carries traffic; the
// local proxy's service that starts by itself does too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context/init_host.h"
#include "sdk/qora.h"
#include "sdk/recording_older_callbacks.h"
#include "tunnels/tunnel_e2e_support.h"
#include "vunt/vunt.h"

namespace {

using namespace tunneltest;
using sdktest::RecordingOlderCallbacks;

TEST(PauseResumeE2E, ServicesRunningAtPauseRunAgainAfterResume) {
  gwt::TestGateway gw(gwt::TestGateway::Options{false, "none", tunnel_scenario()});
  ASSERT_TRUE(gw.running());
  RecordingOlderCallbacks host;
  int marker = 0;
  QORA* qora = nullptr;
  ASSERT_TRUE(initialize_older(gw, &host, &qora, &marker));

  QORAService_s key;
  key.serviceName = "intranet";
  ASSERT_EQ(qora->serviceAccessStart(key), 0);
  const QORAService_s before = listed_service(qora, "intranet");
  ASSERT_TRUE(before.accessStarted);
  ASSERT_NE(before.localPort, 0);
  EXPECT_FALSE(before.autoStart);
  EXPECT_TRUE(listed_service(qora, "webmail").accessStarted);

  std::string saved;
  ASSERT_EQ(qora->pauseRuntime(saved), 0);
  ASSERT_TRUE(host.wait_for("onPauseRuntime"));
  EXPECT_EQ(host.last("onPauseRuntime").error, 0);
  // The pause stopped the listener.
  ASSERT_TRUE(inittest::wait_until([&] { return connect_local(before.localPort) < 0; }));

  QORA* resumed = nullptr;
  ASSERT_EQ(QORA::resumeRuntime(&resumed, saved, &host, nullptr, QORA_LOG_DEBUG, &marker), 0);
  ASSERT_TRUE(host.wait_for("onResumeRuntime"));
  ASSERT_EQ(host.last("onResumeRuntime").error, 0);
  const QORAService_s after = listed_service(resumed, "intranet");
  EXPECT_TRUE(after.accessStarted);
  EXPECT_TRUE(after.autoStart);  // it ran when the session was saved
  EXPECT_EQ(after.localPort, before.localPort);
  EXPECT_TRUE(listed_service(resumed, "webmail").accessStarted);
  EXPECT_FALSE(listed_service(resumed, "api").accessStarted);

  const std::string page = run("curl -s --max-time 10 http://127.0.0.1:" + std::to_string(after.localPort) + "/again");
  EXPECT_NE(page.find("/again"), std::string::npos) << page;

  // The application's thread stops and starts it again on the resumed core.
  EXPECT_EQ(resumed->serviceAccessStop(key), 0);
  EXPECT_EQ(resumed->serviceAccessStart(key), 0);
  ASSERT_EQ(resumed->terminate(), 0);
  ASSERT_TRUE(host.wait_for("onTerminate"));
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
}

}  // namespace
