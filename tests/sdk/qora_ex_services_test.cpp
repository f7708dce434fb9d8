// QORAEx against the test gateway: the services of the application session after initialisation,
// of the user session after the login, and of the application session again after the log-off,
// listed and looked up through the interface object.
#include "core/context/init_host.h"
#include "gateway/gateway_test_support.h"
#include "sdk/qora_ex.h"
#include "sdk/recording_callbacks.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kPassword[] = "Services-pass-1357";

const char kScenario[] = R"({
  "users": {"alice": {"password": "Services-pass-1357", "state": "active"}},
  "login": {"flows": {"login": [["pass"]]}}
})";

// Both sessions list the services of the gateway's services scenario.
std::string services_scenario() {
  gwt::Json scenario = gwt::Json::parse(kScenario);
  gwt::Json services =
      gwt::Json::parse(gwt::read_file(std::string(QORA_SOURCE_DIR) + "/tests/testgateway/scenarios/services.json"));
  json_object_object_foreach(services.obj, key, value) {
    if (std::string(key) != "_about") json_object_object_add(scenario.obj, key, json_object_get(value));
  }
  return scenario.text();
}

std::vector<std::string> names_of(const std::vector<QORAService_s>& services) {
  std::vector<std::string> out;
  for (const QORAService_s& s : services) out.push_back(s.serviceName);
  return out;
}

// getAllServices' list, taken over from the out pointer.
std::vector<QORAService_s> all_services(QORAEx* q, QORAError_s* error) {
  std::vector<QORAService_s>* list = nullptr;
  *error = q->getAllServices(&list);
  std::unique_ptr<std::vector<QORAService_s>> owned(list);
  return owned ? *owned : std::vector<QORAService_s>{};
}

TEST(QoraExServices, ListsTheServicesOfEachSession) {
  gwt::TestGateway gw(gwt::TestGateway::Options{false, "none", services_scenario()});
  ASSERT_TRUE(gw.running());
  const std::string dir = std::filesystem::temp_directory_path() / ("qora-ex-services-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  sdktest::RecordingCallbacks host;
  host.set_app_value(QORA_APP_DATA_DIR, dir);
  QORAEx* q = QORAEx::GetInstance();

  // Before initialisation there is no core to ask.
  QORAError_s error;
  EXPECT_TRUE(all_services(q, &error).empty());
  EXPECT_NE(error.errorCode, 0);

  ASSERT_EQ(q->initialize("127.0.0.1", gw.port(), inittest::fixture_agent_info(gw.fixtures()), "", "", {}, nullptr,
                          nullptr, QORA_LOG_DEBUG, &host, nullptr)
                .errorCode,
            0);
  ASSERT_TRUE(host.wait_for("onInitialized"));
  ASSERT_TRUE(host.wait_for("getUser"));

  // The application session's services.
  std::vector<QORAService_s> services = all_services(q, &error);
  ASSERT_EQ(error.errorCode, 0) << error.errorString;
  EXPECT_EQ(error.errorString, "Success");
  EXPECT_EQ(names_of(services), (std::vector<std::string>{"intranet", "webmail", "api"}));
  ASSERT_EQ(services.size(), 3u);
  struct Expect {
    const char* host;
    uint16_t port;
    int type;
    bool local_only;
    bool auto_start;
  } expected[] = {{"intranet.example.test", 8443, 1, true, false},
                  {"mail.example.test", 443, 0, true, true},
                  {"api.example.test", 8080, 2, false, false}};
  for (size_t i = 0; i < services.size(); ++i) {
    SCOPED_TRACE(services[i].serviceName);
    EXPECT_EQ(services[i].targetHost, expected[i].host);
    EXPECT_EQ(services[i].targetPort, expected[i].port);
    EXPECT_EQ(services[i].portType, expected[i].type);
    EXPECT_EQ(services[i].localOnly, expected[i].local_only);
    EXPECT_EQ(services[i].autoStart, expected[i].auto_start);
    // The local proxy's service that starts by itself runs; a listing starts nothing else.
    EXPECT_EQ(services[i].accessStarted, expected[i].auto_start);
  }

  // By name, without the blanks around it; the caller's localOnly and autoStart stay.
  QORAService_s intranet;
  intranet.localOnly = false;
  intranet.autoStart = true;
  ASSERT_EQ(q->getServiceByServiceName("\tintranet  ", intranet).errorCode, 0);
  EXPECT_EQ(intranet.serviceName, "intranet");
  EXPECT_EQ(intranet.targetHost, "intranet.example.test");
  EXPECT_EQ(intranet.targetPort, 8443);
  EXPECT_EQ(intranet.portType, 1);
  EXPECT_FALSE(intranet.localOnly);
  EXPECT_TRUE(intranet.autoStart);
  QORAService_s nothing;
  EXPECT_EQ(q->getServiceByServiceName("reports", nothing).errorCode, QORA_ERR_INVALID_SERVICE);
  EXPECT_EQ(q->getServiceByServiceName(" ", nothing).errorCode, QORA_ERR_INVALID_SERVICE);

  // By target; an unknown target empties the list.
  std::vector<QORAService_s> at;
  ASSERT_EQ(q->getServiceByTargetCoordinate(" api.example.test", 8080, at).errorCode, 0);
  EXPECT_EQ(names_of(at), std::vector<std::string>{"api"});
  EXPECT_NE(q->getServiceByTargetCoordinate("api.example.test", 8081, at).errorCode, 0);
  EXPECT_TRUE(at.empty());
  at.resize(1);
  EXPECT_EQ(q->getServiceByTargetCoordinate("api.example.test", 0, at).errorCode, QORA_ERR_INVALID_PORT);
  EXPECT_EQ(at.size(), 1u);  // refused before the core: left as it was

  // The login: the user session lists one more service.
  ASSERT_EQ(q->setUser("alice").errorCode, 0);
  ASSERT_TRUE(host.wait_for("getPassword"));
  ASSERT_EQ(q->setPassword(kPassword, static_cast<QORAChallengeOpMode>(host.last("getPassword").op_mode)).errorCode,
            0);
  ASSERT_TRUE(host.wait_for("onUserLoggedIn"));
  EXPECT_EQ(host.last("onUserLoggedIn").error.errorCode, 0);
  services = all_services(q, &error);
  ASSERT_EQ(error.errorCode, 0) << error.errorString;
  EXPECT_EQ(names_of(services), (std::vector<std::string>{"intranet", "webmail", "api", "reports"}));
  QORAService_s reports;
  ASSERT_EQ(q->getServiceByServiceName("reports", reports).errorCode, 0);
  EXPECT_EQ(reports.targetHost, "reports.example.test");
  EXPECT_EQ(reports.targetPort, 9443);
  EXPECT_EQ(reports.portType, 1);
  EXPECT_EQ(services.back().localOnly, false);

  // After the log-off, the application session's list again.
  ASSERT_EQ(q->logOff("alice").errorCode, 0);
  ASSERT_TRUE(host.wait_for("onUserLoggedOff"));
  services = all_services(q, &error);
  ASSERT_EQ(error.errorCode, 0) << error.errorString;
  EXPECT_EQ(names_of(services), (std::vector<std::string>{"intranet", "webmail", "api"}));

  ASSERT_EQ(q->terminate().errorCode, 0);
  ASSERT_TRUE(host.wait_for("onTerminate"));
  QORAEx::DestroyInstance();
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  std::filesystem::remove_all(dir);
}

}  // namespace
