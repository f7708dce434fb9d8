// QORA against the test gateway: a host on the older callback table starts a core, lists the
// services of the application and of the user session, answers the login's challenges as "chlng"
// lists, encrypts and decrypts HTTP carriers with the session's keys, pauses into the saved state
// and resumes from it with the same services; and the end of a QORA never reaches a core that a
// QORAEx owns.
#include "base/errors/core_error.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "core/context/privacy_scope.h"
#include "gateway/gateway_test_support.h"
#include "sdk/host/sqlite_handler.h"
#include "sdk/qora.h"
#include "sdk/qora_ex.h"
#include "sdk/qora_internal.h"
#include "sdk/recording_callbacks.h"
#include "sdk/recording_older_callbacks.h"
#include "vunt/vunt.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using inittest::decode;
using sdktest::OlderCall;
using sdktest::RecordingOlderCallbacks;

const char kPassword[] = "Older-pass-2468";

const char kScenario[] = R"({
  "users": {"alice": {"password": "Older-pass-2468", "state": "active"}},
  "login": {"flows": {"login": [["pass"]]}}
})";

class QoraGateway : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(gw_.running()); }
  void TearDown() override {
    EXPECT_EQ(problems(), "");
    // Every core of the test has ended its runtime before the next test starts.
    const bool ended = inittest::wait_until([] { return vunt_live_runtime_count() == 0; });
    EXPECT_TRUE(ended);
    EXPECT_EQ(QORAAccess::liveObjects(), 0);
    // A test that stopped half-way may leave a core running that still calls its hosts: they
    // are kept then, so the failure is reported instead of a call into a freed object.
    if (!ended) {
      for (auto& h : hosts_) h.release();
    }
  }

  // A host that outlives the test body (see TearDown).
  RecordingOlderCallbacks& new_host() {
    hosts_.push_back(std::make_unique<RecordingOlderCallbacks>());
    return *hosts_.back();
  }

  std::string agent_info() const { return inittest::fixture_agent_info(gw_.fixtures()); }

  // Both sessions list the services of the gateway's services scenario.
  void serve_services() {
    gwt::Json services =
        gwt::Json::parse(gwt::read_file(std::string(QORA_SOURCE_DIR) + "/tests/testgateway/scenarios/services.json"));
    ASSERT_NE(services.obj, nullptr);
    json_object_object_del(services.obj, "_about");
    ASSERT_TRUE(gw_.command(R"({"cmd": "configure", "set": )" + services.text() + "}").flag("ok"));
  }

  int count(const std::string& path) {
    gwt::Json answer = gw_.command(R"({"cmd": "requests", "path": ")" + path + R"("})");
    json_object* list = answer.get("requests");
    return list ? static_cast<int>(json_object_array_length(list)) : 0;
  }

  bool wait_requests(const std::string& path, int n) {
    gwt::Json answer = gw_.command(R"({"cmd": "wait", "what": "requests", "path": ")" + path +
                                   R"(", "count": )" + std::to_string(n) + R"(, "timeout_s": 30})");
    return answer.flag("ok");
  }

  // What the gateway found wrong in any request, but for what the older form cannot send: its
  // challenge objects carry only the members it writes (the gateway notes each member of its own
  // batch that the echo lacks), and without the store entries in its table the core has no
  // device tag for the device details.
  std::string problems() {
    static const char* const kOlderForm[] = {"DEVICE-DETAILS JSON without Device_Tag",
                                             "the echo changed sub_chlng_count of challenge",
                                             "the echo changed chlngs_per_batch of challenge",
                                             "the echo changed chlng_prompt of challenge",
                                             "the echo changed chlng_info of challenge",
                                             "the echo changed chlng_cipher_spec of challenge",
                                             "the echo changed chlng_cipher_salt of challenge"};
    gwt::Json answer = gw_.command(R"({"cmd": "requests"})");
    json_object* list = answer.get("requests");
    std::string out;
    for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
      json_object* request = json_object_array_get_idx(list, i);
      json_object* p = nullptr;
      if (!json_object_object_get_ex(request, "problems", &p)) continue;
      for (size_t k = 0; k < json_object_array_length(p); ++k) {
        const std::string problem = json_object_get_string(json_object_array_get_idx(p, k));
        bool known = false;
        for (const char* form : kOlderForm) known = known || problem.rfind(form, 0) == 0;
        if (!known) out += problem + "\n";
      }
    }
    return out;
  }

  int start(QORA** qora, RecordingOlderCallbacks& host) {
    return QORA::initialize(qora, agent_info(), &host, "127.0.0.1", gw_.port(), "", "", nullptr, nullptr, {},
                            QORA_LOG_DEBUG, &marker_);
  }

  // The challenges of a record with every response set to `answer`.
  static std::vector<QORAChallenge_s> answered(const std::vector<QORAChallenge_s>& challenges,
                                               const std::string& answer) {
    std::vector<QORAChallenge_s> out = challenges;
    for (QORAChallenge_s& c : out) c.response = answer;
    return out;
  }

  gwt::TestGateway gw_{gwt::TestGateway::Options{false, "none", kScenario}};
  int marker_ = 0;
  std::vector<std::unique_ptr<RecordingOlderCallbacks>> hosts_;
};

std::vector<std::string> names_of(const std::vector<QORAService_s>& services) {
  std::vector<std::string> out;
  for (const QORAService_s& s : services) out.push_back(s.serviceName);
  return out;
}

const QORAService_s* find(const std::vector<QORAService_s>& services, const std::string& name) {
  for (const QORAService_s& s : services) {
    if (s.serviceName == name) return &s;
  }
  return nullptr;
}

// The whole road of the older interface: initialisation with the first challenge in the status
// record and the application session's services, the login answered as "chlng" lists (a wrong
// password first), the user session's services, the credential update as far as the build has
// it, HTTP carriers under the session's keys, a pause into the saved state and a resume from it
// that keeps the user session and its services, log-off back to the application session's
// services, and the end.
TEST_F(QoraGateway, LoginCarriersPauseAndResume) {
  serve_services();
  RecordingOlderCallbacks& host = new_host();
  QORA* qora = nullptr;
  ASSERT_EQ(start(&qora, host), 0);
  ASSERT_NE(qora, nullptr);
  ASSERT_TRUE(host.wait_for("onInitializeCompleted"));
  const OlderCall init = host.last("onInitializeCompleted");
  EXPECT_EQ(init.error, 0);
  EXPECT_EQ(init.runtime, qora);
  EXPECT_EQ(init.app_ctx, &marker_);
  ASSERT_EQ(init.challenges.size(), 1u);
  EXPECT_EQ(init.challenges[0].chlng_name, "checkuser");
  EXPECT_NE(qora->currentCoreContext(), nullptr);

  // The application session's services as the gateway configured them; the status record lists
  // only those that run.
  for (const QORAService_s& s : init.services) EXPECT_TRUE(s.accessStarted) << s.serviceName;
  std::vector<QORAService_s> services(2);
  ASSERT_EQ(qora->getAllServices(services), 0);
  EXPECT_EQ(names_of(services), (std::vector<std::string>{"intranet", "webmail", "api"}));
  ASSERT_EQ(services.size(), 3u);
  EXPECT_EQ(services[0].targetHost, "intranet.example.test");
  EXPECT_EQ(services[0].targetPort, 8443);
  EXPECT_EQ(services[0].portType, 1);
  EXPECT_TRUE(services[0].localOnly);
  EXPECT_FALSE(services[0].autoStart);
  EXPECT_EQ(services[1].targetHost, "mail.example.test");
  EXPECT_EQ(services[1].targetPort, 443);
  EXPECT_EQ(services[1].portType, 0);
  EXPECT_TRUE(services[1].autoStart);
  EXPECT_EQ(services[2].portType, 2);
  QORAService_s found;
  ASSERT_EQ(qora->getServiceByServiceName(" api ", found), 0);
  EXPECT_EQ(found.targetHost, "api.example.test");
  EXPECT_EQ(found.targetPort, 8080);
  std::vector<QORAService_s> at;
  ASSERT_EQ(qora->getServiceByTargetCoordinate("mail.example.test", 443, at), 0);
  EXPECT_EQ(names_of(at), std::vector<std::string>{"webmail"});
  // Only the user session lists "reports".
  const int not_yet = qora->getServiceByServiceName("reports", found);
  EXPECT_NE(not_yet, 0);
  EXPECT_EQ(QORA::getErrorInfo(not_yet), QORA_ERR_INVALID_SERVICE);

  // The login id, with blanks around the user id that the call trims.
  ASSERT_EQ(qora->checkChallengeResponse(answered(init.challenges, "alice"), " alice\t"), 0);
  ASSERT_TRUE(host.wait_for("onCheckChallengeResponseStatus", 1));
  OlderCall step = host.last("onCheckChallengeResponseStatus");
  EXPECT_EQ(step.error, 0);
  EXPECT_EQ(step.status_code, 0);  // 100
  ASSERT_EQ(step.challenges.size(), 1u);
  EXPECT_EQ(step.challenges[0].chlng_name, "pass");
  const int attempts = step.challenges[0].attempts_left;

  // A wrong password: "Invalid credentials" (103 as 3) and the same challenge with one attempt less.
  ASSERT_EQ(qora->checkChallengeResponse(answered(step.challenges, "not-the-password"), "alice"), 0);
  ASSERT_TRUE(host.wait_for("onCheckChallengeResponseStatus", 2));
  step = host.last("onCheckChallengeResponseStatus");
  EXPECT_EQ(step.status_code, 3);
  ASSERT_EQ(step.challenges.size(), 1u);
  EXPECT_EQ(step.challenges[0].chlng_name, "pass");
  EXPECT_EQ(step.challenges[0].attempts_left, attempts - 1);

  // The password: the user session is reported with no further challenges.
  ASSERT_EQ(qora->checkChallengeResponse(answered(step.challenges, kPassword), "alice"), 0);
  ASSERT_TRUE(host.wait_for("onCheckChallengeResponseStatus", 3));
  step = host.last("onCheckChallengeResponseStatus");
  EXPECT_EQ(step.error, 0);
  EXPECT_EQ(step.status_code, 0);
  EXPECT_TRUE(step.challenges.empty());
  EXPECT_TRUE(step.session_flag);
  EXPECT_EQ(step.runtime, qora);
  std::string session;
  ASSERT_EQ(qora->getSessionID(session), 0);
  EXPECT_FALSE(session.empty());
  EXPECT_EQ(count("/createUserSession.htm"), 1);

  // The user session's services: one more, reachable from other machines too.
  std::vector<QORAService_s> user_services;
  ASSERT_EQ(qora->getAllServices(user_services), 0);
  EXPECT_EQ(names_of(user_services), (std::vector<std::string>{"intranet", "webmail", "api", "reports"}));
  const QORAService_s* reports = find(user_services, "reports");
  ASSERT_NE(reports, nullptr);
  EXPECT_EQ(reports->targetHost, "reports.example.test");
  EXPECT_EQ(reports->targetPort, 9443);
  EXPECT_EQ(reports->portType, 1);
  EXPECT_FALSE(reports->localOnly);
  ASSERT_EQ(qora->getServiceByServiceName("reports", found), 0);
  EXPECT_EQ(found.targetPort, 9443);

  // The credential update and its list: the updatable challenges are fetched, then the password
  // is updated through the older challenge-list form.
  ASSERT_EQ(qora->getAllChallenges("alice"), 0);
  ASSERT_TRUE(host.wait_for("onGetAllChallengeStatus"));
  EXPECT_EQ(host.last("onGetAllChallengeStatus").error, 0);
  std::vector<QORAChallenge_s> update(1);
  update[0].chlng_name = "pass";
  update[0].chlng_idx = 1;
  update[0].chlng_type = 1;
  update[0].challenge = "pass";
  update[0].response = "Newer-pass-1357";
  ASSERT_EQ(qora->updateChallenges(update, "alice"), 0);
  ASSERT_TRUE(host.wait_for("onUpdateChallengeStatus"));
  EXPECT_EQ(host.last("onUpdateChallengeStatus").error, 0);
  EXPECT_EQ(count("/updateCredentials.htm"), 2);  // the list, then the update

  // HTTP carriers. A request under scope 3 is sealed with the session key (3 is no single key).
  core_ctx_t* core = qora->currentCoreContext();
  const std::string request = "GET /inside HTTP/1.1\r\nHost: intranet:8080\r\nAccept: */*\r\n\r\n";
  char* carrier = nullptr;
  int carrier_len = 0;
  ASSERT_EQ(qora->encryptHttpRequest(3, "", "", request.c_str(), static_cast<int>(request.size()), &carrier,
                                     &carrier_len),
            0);
  ASSERT_NE(carrier, nullptr);
  const std::string carrier_text(carrier, static_cast<size_t>(carrier_len));
  std::free(carrier);
  EXPECT_EQ(carrier_text.rfind("POST /inside HTTP/1.1\r\n", 0), 0u) << carrier_text;
  EXPECT_NE(carrier_text.find("SSN-TOKEN"), std::string::npos);
  EXPECT_EQ(carrier_text.find("Accept"), std::string::npos);  // only inside, sealed
  const std::string body = carrier_text.substr(carrier_text.find("\r\n\r\n") + 4);
  char* opened = nullptr;
  int32_t opened_len = 0;
  ASSERT_EQ(coreDecryptHttpRequest(core, 1, "", "", body.c_str(), static_cast<int32_t>(body.size()), &opened,
                                   &opened_len),
            0);
  EXPECT_EQ(std::string(opened, static_cast<size_t>(opened_len)), request);
  std::free(opened);
  opened = nullptr;
  EXPECT_NE(coreDecryptHttpRequest(core, 2, "", "", body.c_str(), static_cast<int32_t>(body.size()), &opened,
                                   &opened_len),
            0);  // not the device key
  std::free(opened);

  // A carrier response sealed with the session key opens under scope 5 (no single key: session).
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  char* sealed = nullptr;
  int32_t sealed_len = 0;
  ASSERT_EQ(coreEncryptHttpResponse(core, 1, "", "", response.c_str(), static_cast<int32_t>(response.size()), &sealed,
                                    &sealed_len),
            0);
  char* plain = nullptr;
  int plain_len = 0;
  ASSERT_EQ(qora->decryptHttpResponse(5, "", "", sealed, sealed_len, &plain, &plain_len), 0);
  EXPECT_EQ(std::string(plain, static_cast<size_t>(plain_len)), response);
  std::free(plain);
  plain = nullptr;
  EXPECT_NE(qora->decryptHttpResponse(QORA_PRIVACY_SCOPE_DEVICE, "", "", sealed, sealed_len, &plain, &plain_len), 0);
  std::free(plain);
  std::free(sealed);

  // Pause. While the application hears of it the object still answers, without a core; once the
  // callback has returned the object is gone.
  const int objects = QORAAccess::liveObjects();
  std::atomic<int> terminate_after_pause{-1};
  host.set_hook([&](const OlderCall& c) {
    if (c.op == "onPauseRuntime") terminate_after_pause = qora->terminate();
  });
  std::string saved;
  ASSERT_EQ(qora->pauseRuntime(saved), 0);
  EXPECT_FALSE(saved.empty());
  EXPECT_EQ(saved.find("alice"), std::string::npos);  // encrypted
  ASSERT_TRUE(host.wait_for("onPauseRuntime"));
  const OlderCall paused = host.last("onPauseRuntime");
  EXPECT_EQ(paused.error, 0);
  EXPECT_EQ(paused.runtime, nullptr);
  EXPECT_EQ(paused.app_ctx, &marker_);
  ASSERT_TRUE(inittest::wait_until([&] { return QORAAccess::liveObjects() == objects - 1; }));
  host.set_hook(nullptr);
  EXPECT_EQ(decode(terminate_after_pause).error, CORE_ERR_NO_CONTEXT);
  qora = nullptr;

  // Resume: a new object with the same user session.
  QORA* resumed = nullptr;
  ASSERT_EQ(QORA::resumeRuntime(&resumed, saved, &host, nullptr, QORA_LOG_DEBUG, &marker_), 0);
  ASSERT_NE(resumed, nullptr);
  ASSERT_TRUE(host.wait_for("onResumeRuntime"));
  const OlderCall resume = host.last("onResumeRuntime");
  EXPECT_EQ(resume.error, 0);
  EXPECT_EQ(resume.runtime, resumed);
  EXPECT_TRUE(resume.session_flag);
  std::string resumed_session;
  ASSERT_EQ(resumed->getSessionID(resumed_session), 0);
  EXPECT_EQ(resumed_session, session);

  // The saved state kept the user session's services. The local proxy's service that ran when it
  // was saved (it starts by itself) runs again, on the same local port; nothing else starts.
  std::vector<QORAService_s> resumed_services;
  ASSERT_EQ(resumed->getAllServices(resumed_services), 0);
  ASSERT_EQ(names_of(resumed_services), names_of(user_services));
  for (size_t i = 0; i < user_services.size(); ++i) {
    SCOPED_TRACE(user_services[i].serviceName);
    EXPECT_EQ(resumed_services[i].targetHost, user_services[i].targetHost);
    EXPECT_EQ(resumed_services[i].targetPort, user_services[i].targetPort);
    EXPECT_EQ(resumed_services[i].portType, user_services[i].portType);
    EXPECT_EQ(resumed_services[i].localPort, user_services[i].localPort);
    EXPECT_EQ(resumed_services[i].localOnly, user_services[i].localOnly);
    const bool ran = user_services[i].serviceName == "webmail";
    EXPECT_EQ(user_services[i].accessStarted, ran);
    EXPECT_EQ(resumed_services[i].accessStarted, ran);
    EXPECT_EQ(resumed_services[i].autoStart, ran);
  }

  // The resumed session is the gateway's: its log-off is answered, then the core ends.
  ASSERT_EQ(resumed->logOff("alice"), 0);
  ASSERT_TRUE(host.wait_for("onLogOff"));
  EXPECT_EQ(host.last("onLogOff").error, 0);
  EXPECT_EQ(count("/invalidateUserSession.htm"), 1);
  // Back in the application session (kept in the saved state too): its own services.
  ASSERT_EQ(resumed->getAllServices(resumed_services), 0);
  EXPECT_EQ(names_of(resumed_services), (std::vector<std::string>{"intranet", "webmail", "api"}));
  ASSERT_EQ(resumed->terminate(), 0);
  ASSERT_TRUE(host.wait_for("onTerminate"));
  EXPECT_EQ(host.last("onTerminate").runtime, nullptr);
  EXPECT_TRUE(wait_requests("/invalidateAppSession.htm", 1));
  EXPECT_TRUE(inittest::wait_until([] { return QORAAccess::liveObjects() == 0; }));
}

// Destroying QORA objects while a QORAEx runs: none of them reaches the QORAEx's core, its
// callbacks or its store, whatever state the QORA was in; a QORA with a core terminates its own.
TEST_F(QoraGateway, TheEndOfAQoraNeverReachesTheCoreOfAQoraEx) {
  const std::string dir = std::filesystem::temp_directory_path() / ("qora-older-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);

  // A QORA whose start fails on the gateway: the core goes, and the object forgets it at once.
  gwt::Json rule = gw_.command(
      R"({"cmd": "reply", "rule": {"path": "/createSession.htm", "return_code": 36, "times": 1}})");
  ASSERT_TRUE(rule.flag("ok"));
  RecordingOlderCallbacks& failed_host = new_host();
  QORA* failed = nullptr;
  ASSERT_EQ(start(&failed, failed_host), 0);
  ASSERT_TRUE(failed_host.wait_for("onInitializeCompleted"));
  EXPECT_NE(failed_host.last("onInitializeCompleted").error, 0);
  EXPECT_EQ(failed->currentCoreContext(), nullptr);

  // The QORAEx, with its store in its own directory.
  struct ExHost : sdktest::RecordingCallbacks {
    std::string dir;
    std::string getApplicationSpecificValues(QORAApplicationValueType type) override {
      return type == QORA_APP_DATA_DIR ? dir : std::string();
    }
  } ex_host;
  ex_host.dir = dir;
  QORAEx* ex = QORAEx::GetInstance();
  ASSERT_EQ(ex->initialize("127.0.0.1", gw_.port(), agent_info(), "", "", {}, nullptr, nullptr, QORA_LOG_DEBUG,
                           &ex_host, nullptr)
                .errorCode,
            0);
  ASSERT_TRUE(ex_host.wait_for("onInitialized"));
  core_ctx_t* ex_core = ex->currentCoreContext();
  ASSERT_NE(ex_core, nullptr);
  const std::string store = SqliteHandler::GetInstance()->dbPath();
  EXPECT_EQ(store, dir + "/data.db");

  // A running QORA, a copy of it and a default one.
  RecordingOlderCallbacks& running_host = new_host();
  QORA* running = nullptr;
  ASSERT_EQ(start(&running, running_host), 0);
  ASSERT_TRUE(running_host.wait_for("onInitializeCompleted"));
  core_ctx_t* running_core = running->currentCoreContext();
  ASSERT_NE(running_core, nullptr);
  ASSERT_NE(running_core, ex_core);
  auto* copy = new QORA(*running);
  EXPECT_EQ(copy->currentCoreContext(), nullptr);
  auto* plain = new QORA();

  // A failed start with the running object in the out place leaves it alone.
  QORA* held = running;
  EXPECT_EQ(QORA::initialize(&held, "", &running_host, "127.0.0.1", gw_.port(), "", "", nullptr, nullptr, {},
                             QORA_LOG_DEBUG, nullptr),
            QORA_ERR_INVALID_CONNECTION_SETTINGS);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(running->currentCoreContext(), running_core);

  delete failed;
  delete copy;
  delete plain;
  // Nothing ended: no session was invalidated, the QORA and the QORAEx keep their cores.
  EXPECT_EQ(count("/invalidateAppSession.htm"), 0);
  EXPECT_EQ(running->currentCoreContext(), running_core);
  EXPECT_EQ(ex->currentCoreContext(), ex_core);
  EXPECT_EQ(SqliteHandler::GetInstance()->dbPath(), store);
  std::string ex_session;
  EXPECT_EQ(ex->getSessionID(ex_session).errorCode, 0);
  EXPECT_FALSE(ex_session.empty());

  // The running QORA's end terminates its own core only; its host hears nothing more.
  delete running;
  ASSERT_TRUE(wait_requests("/invalidateAppSession.htm", 1));
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 1; }));
  EXPECT_EQ(running_host.count("onTerminate"), 0);
  EXPECT_EQ(ex_host.count("onTerminate"), 0);
  EXPECT_EQ(ex->currentCoreContext(), ex_core);
  EXPECT_EQ(ex->getSessionID(ex_session).errorCode, 0);
  EXPECT_EQ(SqliteHandler::GetInstance()->dbPath(), store);

  ASSERT_EQ(ex->terminate().errorCode, 0);
  ASSERT_TRUE(ex_host.wait_for("onTerminate"));
  QORAEx::DestroyInstance();
  std::filesystem::remove_all(dir);
}

// The post-login services through the older interface: the challenges of a post-login use case,
// the device list with this device marked, and a rename.
TEST_F(QoraGateway, PostLoginChallengesAndDevices) {
  RecordingOlderCallbacks& host = new_host();
  QORA* qora = nullptr;
  ASSERT_EQ(start(&qora, host), 0);
  ASSERT_TRUE(host.wait_for("onInitializeCompleted"));
  const OlderCall init = host.last("onInitializeCompleted");
  ASSERT_EQ(qora->checkChallengeResponse(answered(init.challenges, "alice"), "alice"), 0);
  ASSERT_TRUE(host.wait_for("onCheckChallengeResponseStatus", 1));
  OlderCall step = host.last("onCheckChallengeResponseStatus");
  ASSERT_EQ(qora->checkChallengeResponse(answered(step.challenges, kPassword), "alice"), 0);
  ASSERT_TRUE(host.wait_for("onCheckChallengeResponseStatus", 2));
  ASSERT_TRUE(host.last("onCheckChallengeResponseStatus").session_flag);

  // The challenges the use case needs (the gateway asks the password by default).
  EXPECT_EQ(qora->getPostLoginChallenges("alice", ""), QORA_ERR_USECASE_EMPTY);
  ASSERT_EQ(qora->getPostLoginChallenges(" alice ", "TransferFunds"), 0);
  ASSERT_TRUE(host.wait_for("onGetPostLoginChallenges"));
  const OlderCall challenges = host.last("onGetPostLoginChallenges");
  EXPECT_EQ(challenges.error, 0);
  EXPECT_EQ(challenges.status_code, 0);
  EXPECT_EQ(challenges.method, 11);
  ASSERT_EQ(challenges.challenges.size(), 1u);
  EXPECT_EQ(challenges.challenges[0].chlng_name, "pass");

  // The device list: this device, marked; a rename of it shows in the next list.
  ASSERT_EQ(qora->getRegisteredDeviceDetails("alice"), 0);
  ASSERT_TRUE(host.wait_for("onGetRegistredDeviceDetails"));
  OlderCall list = host.last("onGetRegistredDeviceDetails");
  EXPECT_EQ(list.error, 0);
  ASSERT_EQ(list.devices.size(), 1u);
  EXPECT_TRUE(list.devices[0].currentDevice);
  QORADeviceDetails renamed = list.devices[0];
  renamed.status = 2;
  renamed.devName = "Older laptop";
  ASSERT_EQ(qora->updateDeviceDetails("alice", {renamed}), 0);
  ASSERT_TRUE(host.wait_for("onUpdateDeviceDetails"));
  EXPECT_EQ(host.last("onUpdateDeviceDetails").error, 0);
  EXPECT_EQ(host.last("onUpdateDeviceDetails").status_code, 0);
  ASSERT_EQ(qora->getRegisteredDeviceDetails("alice"), 0);
  ASSERT_TRUE(host.wait_for("onGetRegistredDeviceDetails", 2));
  list = host.last("onGetRegistredDeviceDetails");
  ASSERT_EQ(list.devices.size(), 1u);
  EXPECT_EQ(list.devices[0].devName, "Older laptop");

  ASSERT_EQ(qora->terminate(), 0);
  ASSERT_TRUE(host.wait_for("onTerminate"));
}

}  // namespace
