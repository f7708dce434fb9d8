// QORA without a gateway: the checks of its class-wide operations and of each operation, an
// object without a core context, the older callback table, and the object's life beside its core
// as the status bridge drives it (host contexts with made-up core pointers that are never used).
#include "core/context/status_payload.h"
#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "core/context/session_records.h"
#include "base/errors/core_error.h"
#include "sdk/core_call_log.h"
#include "sdk/host/host_context.h"
#include "sdk/host/host_services.h"
#include "sdk/host/sqlite_handler.h"
#include "sdk/qora.h"
#include "sdk/qora_callback_table.h"
#include "sdk/qora_ex.h"
#include "sdk/qora_internal.h"
#include "sdk/qora_status_bridge.h"
#include "sdk/recording_older_callbacks.h"
#include "support/fake_host.h"
#include "support/test_context.h"
#include "tunnels/tunnels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace {

using inittest::decode;
using sdktest::calls_of;
using sdktest::core;
using sdktest::CoreCall;
using sdktest::CoreCallLog;
using sdktest::kCoreAnswer;
using sdktest::not_built;
using sdktest::Reach;
using sdktest::OlderCall;
using sdktest::RecordingOlderCallbacks;

core_ctx_t* fake_core(uintptr_t n) { return reinterpret_cast<core_ctx_t*>(n); }

// one_answer() as the core receives it.
const char kOneAnswerJson[] =
    R"({ "chlng": [ { "chlng_type": 4, "chlng_idx": 1, "attempts_left": 0, "chlng_name": "checkuser", )"
    R"("chlng_response_validation": false, "chlng_resp": [ { "challenge": "checkuser", "response": "alice" } ] } ] })";

std::vector<QORAChallenge_s> one_answer() {
  std::vector<QORAChallenge_s> list(1);
  list[0].chlng_name = "checkuser";
  list[0].chlng_idx = 1;
  list[0].challenge = "checkuser";
  list[0].response = "alice";
  return list;
}

// ---- class-wide operations -------------------------------------------------------------------------

// The checks run in their order before anything is made; a failure empties the out place and
// never deletes what the caller held there.
TEST(QoraCreation, ChecksComeFirstAndTheCallersObjectIsLeftAlone) {
  RecordingOlderCallbacks cb;
  QORA* held = new QORA();
  const int objects = QORAAccess::liveObjects();
  struct Case {
    const char* name;
    bool out;
    const char* agent;
    bool callbacks;
    const char* host;
    uint16_t port;
    int expected;
  };
  const Case cases[] = {
      {"no out place, everything else wrong too", false, "", false, "", 0, QORA_ERR_INVALID_CORE_CONTEXT},
      {"no agent information, no callbacks", true, "", false, "", 0, QORA_ERR_INVALID_CONNECTION_SETTINGS},
      {"no callbacks", true, "agent", false, "", 0, QORA_ERR_INVALID_CALLBACKS},
      {"no host", true, "agent", true, "", 443, QORA_ERR_INVALID_HOST},
      {"port 0", true, "agent", true, "gw.example", 0, QORA_ERR_INVALID_PORT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QORA* out = held;
    EXPECT_EQ(QORA::initialize(c.out ? &out : nullptr, c.agent, c.callbacks ? &cb : nullptr, c.host, c.port, "", "",
                               nullptr, nullptr, {}, QORA_LOG_NONE, nullptr),
              c.expected);
    EXPECT_EQ(out, c.out ? nullptr : held);
    EXPECT_EQ(QORAAccess::liveObjects(), objects);
  }

  const Case resume_cases[] = {
      {"empty state, no callbacks", true, "", false, "", 0, QORA_ERR_INVALID_RESUME_DATA},
      {"empty state, no out place", false, "", true, "", 0, QORA_ERR_INVALID_RESUME_DATA},
      {"no callbacks", true, "state", false, "", 0, QORA_ERR_INVALID_CALLBACKS},
      {"no out place", false, "state", true, "", 0, QORA_ERR_INVALID_CORE_CONTEXT},
  };
  for (const Case& c : resume_cases) {
    SCOPED_TRACE(c.name);
    QORA* out = held;
    EXPECT_EQ(QORA::resumeRuntime(c.out ? &out : nullptr, c.agent, c.callbacks ? &cb : nullptr, nullptr,
                                  QORA_LOG_NONE, nullptr),
              c.expected);
    EXPECT_EQ(out, c.out ? nullptr : held);
    EXPECT_EQ(QORAAccess::liveObjects(), objects);
  }
  delete held;
}

// A core that refuses to start takes the new object along: nothing is handed out or left behind.
TEST(QoraCreation, ARefusedStartLeavesNoObject) {
  RecordingOlderCallbacks cb;
  const int objects = QORAAccess::liveObjects();
  QORA* out = nullptr;
  const int started = QORA::initialize(&out, "not an agent's information", &cb, "127.0.0.1", 9, "", "", nullptr,
                                       nullptr, {"opt-a"}, QORA_LOG_NONE, nullptr);
  EXPECT_NE(started, 0);
  EXPECT_EQ(decode(started).api, CORE_API_INITIALIZE);
  EXPECT_EQ(out, nullptr);
  const int resumed = QORA::resumeRuntime(&out, "%%% not a saved state %%%", &cb, nullptr, QORA_LOG_NONE, nullptr);
  EXPECT_EQ(decode(resumed).api, CORE_API_RESUME_RUNTIME);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QORAAccess::liveObjects(), objects);
  EXPECT_TRUE(cb.calls().empty());
}

TEST(QoraCreation, ErrorInfoAndVersion) {
  EXPECT_EQ(QORA::getErrorInfo(0), 0);
  EXPECT_EQ(QORA::getErrorInfo(QORA_ERR_USERID_EMPTY), QORA_ERR_USERID_EMPTY);
  EXPECT_EQ(QORA::getErrorInfo(QORA_ERR_FEATURE_NOT_SUPPORTED), QORA_ERR_FEATURE_NOT_SUPPORTED);
  EXPECT_EQ(QORA::getSdkVersion(), CORE_SDK_VERSION);
}

// ---- operations ------------------------------------------------------------------------------------

// An object without a core context (made by the application, or a copy of one) does nothing and
// says so: each operation reaches its own core function with its arguments (and a null context),
// answers what that call answered (an error: there is no context), and empties its out values.
TEST(QoraOperations, AnObjectWithoutACoreReachesEachCoreFunctionAndAnswersItsError) {
  QORA made;
  QORA copy(made);
  copy = made;
  for (QORA* q : {&made, &copy}) {
    EXPECT_EQ(q->currentCoreContext(), nullptr);
    std::string text = "stale";
    std::vector<QORAService_s> services(1);
    QORAService_s service;
    unsigned char* bytes = nullptr;
    char* chars = nullptr;
    int length = 0, id = 0;
    const unsigned char data[] = "data";
    const char request[] = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    QORAHTTPRequest_s http;
    http.url = "http://intranet/";
    QORAIWACreds_s creds;
    struct Call {
      const char* name;
      std::function<int()> op;
      Reach reach;
    };
    const std::vector<Call> calls = {
        {"pauseRuntime", [&] { return q->pauseRuntime(text); }, core("corePauseRuntime(null, ptr, ptr)")},
        {"terminate", [&] { return q->terminate(); }, core("coreTerminate(null)")},
        {"getServiceByServiceName", [&] { return q->getServiceByServiceName(" svc\t", service); },
         core("coreGetServiceByServiceName(null, 'svc', ptr)")},
        {"getServiceByTargetCoordinate", [&] { return q->getServiceByTargetCoordinate("h ", 80, services); },
         core("coreGetServiceByTargetCoordinate(null, 'h', 80, ptr)")},
        {"getAllServices", [&] { return q->getAllServices(services); }, core("coreGetAllServices(null, ptr)")},
        // Start and stop pass a temporary record that carries the service's name.
        {"serviceAccessStart", [&] { return q->serviceAccessStart(service); }, core("coreServiceAccessStart(null, ptr)")},
        {"serviceAccessStop", [&] { return q->serviceAccessStop(service); }, core("coreServiceAccessStop(null, ptr)")},
        {"serviceAccessStartAll", [&] { return q->serviceAccessStartAll(); }, core("coreServiceAccessStartAll(null)")},
        {"serviceAccessStopAll", [&] { return q->serviceAccessStopAll(); }, core("coreServiceAccessStopAll(null)")},
        {"getDefaultCipherSpec", [&] { return q->getDefaultCipherSpec(text); },
         core("coreGetDefaultCipherSpec(null, ptr)")},
        {"getDefaultCipherSalt", [&] { return q->getDefaultCipherSalt(text); },
         core("coreGetDefaultCipherSalt(null, ptr)")},
        {"getSessionID", [&] { return q->getSessionID(text); }, core("coreGetSessionID(null, ptr)")},
        {"getAgentID", [&] { return q->getAgentID(text); }, core("coreGetAgentID(null, ptr)")},
        {"getDeviceID", [&] { return q->getDeviceID(text); }, core("coreGetDeviceID(null, ptr)")},
        {"encryptDataPacket", [&] { return q->encryptDataPacket(2, "AES-256", "s1", data, 4, &bytes, &length); },
         core("coreEncryptDataPacket(null, 2, 'AES-256', 's1', ptr, 4, ptr, ptr)")},
        {"decryptDataPacket", [&] { return q->decryptDataPacket(8, "AES-128", "s2", data, 3, &bytes, &length); },
         core("coreDecryptDataPacket(null, 8, 'AES-128', 's2', ptr, 3, ptr, ptr)")},
        // An unknown privacy scope reaches the core as the session's (1).
        {"encryptHttpRequest",
         [&] { return q->encryptHttpRequest(7, "", "", request, sizeof(request) - 1, &chars, &length); },
         core("coreEncryptHttpRequest(null, 1, '', '', 'GET / HTTP/1.1\r\nHost: a\r\n\r\n', 27, ptr, ptr)")},
        {"decryptHttpResponse",
         [&] { return q->decryptHttpResponse(4, "", "", request, sizeof(request) - 1, &chars, &length); },
         core("coreDecryptHttpResponse(null, 4, '', '', 'GET / HTTP/1.1\r\nHost: a\r\n\r\n', 27, ptr, ptr)")},
        {"getConfig", [&] { return q->getConfig("alice"); }, not_built("coreGetConfig")},
        {"getAllChallenges", [&] { return q->getAllChallenges(" alice"); }, core("coreGetAllChallenges(null, 'alice', 5)")},
        {"checkChallengeResponse", [&] { return q->checkChallengeResponse(one_answer(), "alice "); },
         core("coreCheckChallenge(null, 'alice', 5, '" + std::string(kOneAnswerJson) + "')")},
        // The older entry of the credential update sends the answers in plain form (0).
        {"updateChallenges", [&] { return q->updateChallenges(one_answer(), "\talice"); },
         core("coreUpdateChallengeEx(null, 'alice', 5, '" + std::string(kOneAnswerJson) + "', 0)")},
        {"logOff", [&] { return q->logOff("alice"); }, core("coreLogOff(null, 'alice', 5)")},
        {"getPostLoginChallenges", [&] { return q->getPostLoginChallenges(" alice", "StepUp"); },
         core("coreGetPostLoginChallenges(null, 'alice', 'StepUp')")},
        {"getRegisteredDeviceDetails", [&] { return q->getRegisteredDeviceDetails("alice\t"); },
         core("coreGetRegistredDeviceDetails(null, 'alice')")},
        {"updateDeviceDetails",
         [&] { return q->updateDeviceDetails("alice", {QORADeviceDetails(0, 2, "mac", "", "", "d1", "a1", true)}); },
         core(R"(coreUpdateDeviceDetails(null, 'alice', '{ "Permanent": [ { "devName": "mac", "createdTs": "", )"
              R"("devUUID": "d1", "lastAccessedTs": "", "appUuid": "a1", "status": "Update" } ], "Temporary": [ ] }'))")},
        {"getNotifications", [&] { return q->getNotifications(10, 1, "bank", "", ""); },
         core("coreGetNotifications(null, 10, 'bank', 1, null, null)")},
        {"updateNotification", [&] { return q->updateNotification("n-1", "Accept"); },
         core("coreUpdateNotification(null, 'n-1', 'Accept')")},
        {"getNotificationHistory", [&] { return q->getNotificationHistory(10, "", 1, "", "", "", "", "", ""); },
         core("coreGetNotificationHistory(null, 10, null, 1, null, null, null, null, null, null)")},
        {"resetChallenge", [&] { return q->resetChallenge(); }, core("coreResetChallenge(null)")},
        {"openHttpConnection",
         [&] { return q->openHttpConnection(&http, [](QORAHttpStatus_s*) { return 0; }, nullptr, id); },
         core("coreOpenHttpConnection(null, ptr, 0, 'http://intranet/', null, 0, '', 0, ptr)")},
        {"setIWACredentials", [&] { return q->setIWACredentials("http://intranet/", creds); },
         core("coreSetIWACredentials(null, 'http://intranet/', '', '', 0)")},
    };
    CoreCallLog::instance().take();
    for (const Call& call : calls) {
      SCOPED_TRACE(call.name);
      text = "stale";
      services.assign(1, QORAService_s{});
      const int answer = call.op();
      const std::vector<CoreCall> seen = CoreCallLog::instance().take();
      EXPECT_EQ(calls_of(seen), std::vector<std::string>{call.reach.call});
      EXPECT_NE(answer, 0);
      if (call.reach.answer == kCoreAnswer) {
        ASSERT_EQ(seen.size(), 1u);
        ASSERT_TRUE(seen[0].answered);
        EXPECT_EQ(answer, seen[0].answer) << "the core's answer, handed on";
      } else {
        EXPECT_EQ(answer, call.reach.answer);
      }
    }
    // The out values of the last calls that had them were emptied.
    std::string out = "stale";
    EXPECT_NE(q->getSessionID(out), 0);
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_NE(q->getDefaultCipherSpec(out), 0);
    EXPECT_EQ(out, "");
    EXPECT_NE(q->getAllServices(services), 0);
    EXPECT_TRUE(services.empty());
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(chars, nullptr);
  }
}

// What each operation refuses before the core is asked, and the codes the older form gives where
// QORAEx gives others (an empty configuration request 4, an empty user id 79).
TEST(QoraOperations, ArgumentsAreCheckedBeforeTheCore) {
  // A row whose call passes the checks: its result is the core's, not compared.
  constexpr int kReachesCore = -1;
  QORA q;
  QORAService_s service;
  std::vector<QORAService_s> services(1);
  unsigned char* bytes = nullptr;
  char* chars = nullptr;
  int length = 0, id = 0;
  const unsigned char data[] = "data";
  const char text[] = "text";
  QORAHTTPRequest_s blank_url;
  blank_url.url = " \t ";
  QORAHttpResponseCallback callback = [](QORAHttpStatus_s*) { return 0; };
  const std::vector<std::tuple<const char*, std::function<int()>, int>> cases = {
      {"service name of blanks", [&] { return q.getServiceByServiceName(" \t", service); }, QORA_ERR_INVALID_SERVICE},
      {"target host of blanks", [&] { return q.getServiceByTargetCoordinate("  ", 80, services); },
       QORA_ERR_INVALID_HOST},
      {"target port 0", [&] { return q.getServiceByTargetCoordinate("h", 0, services); }, QORA_ERR_INVALID_PORT},
      {"no plain packet", [&] { return q.encryptDataPacket(1, "", "", nullptr, 4, &bytes, &length); },
       QORA_ERR_PLAINTEXT_EMPTY},
      {"plain packet length 0", [&] { return q.encryptDataPacket(1, "", "", data, 0, &bytes, &length); },
       QORA_ERR_PLAINTEXT_LENGTH_INVALID},
      {"no sealed packet", [&] { return q.decryptDataPacket(1, "", "", nullptr, 4, &bytes, &length); },
       QORA_ERR_CIPHERTEXT_EMPTY},
      {"sealed packet length -1", [&] { return q.decryptDataPacket(1, "", "", data, -1, &bytes, &length); },
       QORA_ERR_CIPHERTEXT_LENGTH_INVALID},
      {"no request", [&] { return q.encryptHttpRequest(1, "", "", nullptr, 4, &chars, &length); },
       QORA_ERR_PLAINTEXT_EMPTY},
      {"request length 0", [&] { return q.encryptHttpRequest(1, "", "", text, 0, &chars, &length); },
       QORA_ERR_PLAINTEXT_LENGTH_INVALID},
      {"no response", [&] { return q.decryptHttpResponse(1, "", "", nullptr, 4, &chars, &length); },
       QORA_ERR_CIPHERTEXT_EMPTY},
      {"response length 0", [&] { return q.decryptHttpResponse(1, "", "", text, 0, &chars, &length); },
       QORA_ERR_CIPHERTEXT_LENGTH_INVALID},
      {"empty configuration request", [&] { return q.getConfig(""); }, QORA_ERR_INVALID_ARGS},
      {"configuration request of a blank (not trimmed)", [&] { return q.getConfig(" "); },
       QORA_ERR_FEATURE_NOT_SUPPORTED},
      {"challenge list of blanks", [&] { return q.getAllChallenges(" \t"); }, QORA_ERR_USERID_EMPTY},
      {"check: user id of blanks", [&] { return q.checkChallengeResponse(one_answer(), "\t "); },
       QORA_ERR_USERID_EMPTY},
      {"check: no challenges", [&] { return q.checkChallengeResponse({}, "alice"); }, QORA_ERR_CHALLENGE_EMPTY},
      {"update: user id of blanks", [&] { return q.updateChallenges(one_answer(), " "); }, QORA_ERR_USERID_EMPTY},
      {"update: no challenges", [&] { return q.updateChallenges({}, "alice"); }, QORA_ERR_CHALLENGE_EMPTY},
      {"log-off of blanks", [&] { return q.logOff(" \t "); }, QORA_ERR_USERID_EMPTY},
      {"post-login: user id of blanks", [&] { return q.getPostLoginChallenges(" ", "StepUp"); },
       QORA_ERR_USERID_EMPTY},
      {"post-login: no use case", [&] { return q.getPostLoginChallenges("alice", ""); }, QORA_ERR_USECASE_EMPTY},
      {"devices of blanks", [&] { return q.getRegisteredDeviceDetails(" "); }, QORA_ERR_USERID_EMPTY},
      {"device update without devices", [&] { return q.updateDeviceDetails("alice", {}); }, QORA_ERR_USERID_EMPTY},
      {"negative record count", [&] { return q.getNotifications(-1, 1, "", "", ""); }, QORA_ERR_INVALID_ARGS},
      {"start record 0", [&] { return q.getNotifications(10, 0, "", "", ""); }, QORA_ERR_INVALID_ARGS},
      // Passes its checks and reaches the core, which has no context here.
      {"record count 0 from record 1", [&] { return q.getNotifications(0, 1, "", "", ""); }, kReachesCore},
      {"no notification id", [&] { return q.updateNotification("", "Accept"); }, QORA_ERR_INVALID_ARGS},
      {"no notification answer", [&] { return q.updateNotification("n-1", ""); }, QORA_ERR_INVALID_ARGS},
      {"no HTTP request", [&] { return q.openHttpConnection(nullptr, callback, nullptr, id); },
       QORA_ERR_INVALID_ARGS},
      {"no HTTP callback", [&] { return q.openHttpConnection(&blank_url, nullptr, nullptr, id); },
       QORA_ERR_INVALID_ARGS},
      {"URL of blanks", [&] { return q.openHttpConnection(&blank_url, callback, nullptr, id); },
       QORA_ERR_INVALID_HTTP_URL},
  };
  CoreCallLog::instance().take();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::get<0>(c));
    const int result = std::get<1>(c)();
    if (std::get<2>(c) != kReachesCore) {
      EXPECT_EQ(result, std::get<2>(c));
    }
    // Refused before the core, or reaching it once with what was asked.
    const std::vector<std::string> seen = calls_of(CoreCallLog::instance().take());
    if (std::get<2>(c) == kReachesCore) {
      EXPECT_EQ(seen, std::vector<std::string>{"coreGetNotifications(null, 0, null, 1, null, null)"});
    } else if (std::get<2>(c) == QORA_ERR_FEATURE_NOT_SUPPORTED) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].rfind("core_log_not_available(", 0), 0u) << seen[0];
    } else {
      EXPECT_TRUE(seen.empty()) << seen[0];
    }
  }
  // Past the checks, the core answers that there is no context, and no list is left behind.
  EXPECT_EQ(decode(q.getServiceByTargetCoordinate("h", 80, services)).error, CORE_ERR_NO_CONTEXT);
  EXPECT_TRUE(services.empty());
}

// ---- the older callback table -----------------------------------------------------------------------

TEST(QoraTable, TheOlderTableHoldsTheHostsEntriesAtTheirPositions) {
  std::unique_ptr<core_callbacks_legacy_t, decltype(&std::free)> t(initializeOlderCallbacks(), &std::free);
  ASSERT_NE(t, nullptr);
  auto slots = reinterpret_cast<const core_callback_slot_t*>(t.get());
  for (int i = 0; i < CORE_CALLBACKS_LEGACY_ENTRY_COUNT; ++i) {
    const bool served = i <= 5 || i == 7 || (i >= 9 && i <= 19);
    EXPECT_EQ(slots[i] != nullptr, served) << "position " << i;
  }
  EXPECT_EQ(t->pfnVuntStatusUpdate, &onVuntStatusUpdate_cb);
  EXPECT_EQ(t->pfnSessionTimeout, &onSessionTimeout_cb);
  EXPECT_EQ(t->pfnUpdateCoreContext, &UpdateCoreContext);
  EXPECT_EQ(t->pfnVuntHttpResponse, &on_Vunt_Http_Response_cb);
}

// ---- the object's life beside its core ---------------------------------------------------------------

// A payload the core would hand over with a status.
struct Payload {
  core_status_payload_t* p = core_new_status_payload();
  Payload(int status_code, const char* json) {
    p->status_code = status_code;
    p->message = strdup("Success");
    p->chlng_text = json ? strdup(json) : nullptr;
    p->chlng_text_len = json ? static_cast<int>(std::strlen(json)) : 0;
    p->flags = 0x04;
  }
  ~Payload() { core_free_status_payload(&p); }
};

const char kBatch[] = R"({"chlng": [{"chlng_name": "pass", "chlng_idx": 1, "attempts_left": 3, "chlng_type": 1,
  "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_resp": [{"challenge": "pass", "response": ""}],
  "chlng_prompt": [["Enter your password"]]}]})";

// A QORA object as initialize leaves it, attached to a recording host, without a core.
struct Attached {
  RecordingOlderCallbacks cb;
  int app_marker = 0;
  QORA* object = new QORA();
  bridge_ctx_t* host = QORAAccess::attach(object, &cb, &app_marker);

  core_status_t_ status(int type, uintptr_t core = 0, void* payload = nullptr, unsigned error = 0) {
    core_status_t_ s{};
    s.core_ctx = fake_core(core);
    s.app_ctx = host;
    s.error = error;
    s.status_type = type;
    s.payload = payload;
    return s;
  }
  // Whether the host context still reaches the object.
  bool attached() const {
    HostCall call(host);
    return call.old_object() == object;
  }
};

// Every status reaches its operation of the older interface with the object as runtime context,
// and the object keeps the core context that reported last.
TEST(QoraLife, StatusesReachTheOlderInterfaceAndRefreshTheContext) {
  Attached a;
  Payload p(100, kBatch);
  const std::vector<std::pair<int, const char*>> types = {
      {1, "onInitializeCompleted"}, {3, "onResumeRuntime"},        {5, "onConfigReceived"},
      {6, "onCheckChallengeResponseStatus"}, {7, "onUpdateChallengeStatus"}, {8, "onGetAllChallengeStatus"},
      {9, "onLogOff"},
  };
  uintptr_t core = 0x1000;
  for (const auto& t : types) {
    SCOPED_TRACE(t.second);
    EXPECT_EQ(onVuntStatusUpdate_cb(a.status(t.first, core, p.p)), 0);
    const OlderCall c = a.cb.last(t.second);
    EXPECT_EQ(c.op, t.second);
    EXPECT_EQ(c.runtime, a.object);
    EXPECT_EQ(c.app_ctx, &a.app_marker);
    EXPECT_EQ(c.method, t.first);
    if (t.first != 5) {
      ASSERT_EQ(c.challenges.size(), 1u);
      EXPECT_EQ(c.challenges[0].chlng_name, "pass");
    }
    EXPECT_EQ(a.object->currentCoreContext(), fake_core(core));
    core += 0x100;
  }
  // The context is being destroyed: the object forgets it, and no later record brings it back.
  UpdateCoreContext(a.status(0));
  EXPECT_EQ(a.object->currentCoreContext(), nullptr);
  onVuntStatusUpdate_cb(a.status(5, 0x9000, p.p));
  EXPECT_EQ(a.object->currentCoreContext(), nullptr);
  EXPECT_TRUE(a.attached());
  delete a.object;  // no core: nothing to terminate
  EXPECT_FALSE(a.attached());
}

// Terminate, pause and a session time-out tell the application while the object still exists
// (already without its core context), then delete the object; whatever the old host context
// brings later is dropped.
TEST(QoraLife, TheEndOfTheCoreTellsThenDeletesTheObject) {
  struct Case {
    const char* name;
    int type;  // 0: session time-out
    const char* op;
  };
  const Case cases[] = {{"terminate", 2, "onTerminate"}, {"pause", 4, "onPauseRuntime"},
                        {"session time-out", 0, "onSessionTimeout"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a;
    Payload p(100, "{}");
    onVuntStatusUpdate_cb(a.status(5, 0x1000, p.p));
    const int objects = QORAAccess::liveObjects();
    core_ctx_t* seen = fake_core(1);
    int alive_while_told = -1;
    a.cb.set_hook([&](const OlderCall& call) {
      if (call.op != c.op) return;
      seen = a.object->currentCoreContext();
      alive_while_told = QORAAccess::liveObjects();
    });
    if (c.type == 0) {
      onSessionTimeout_cb(a.status(0, 0, nullptr, 31));
    } else {
      EXPECT_EQ(onVuntStatusUpdate_cb(a.status(c.type, 0xdead)), 0);
    }
    EXPECT_EQ(a.cb.count(c.op), 1);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(alive_while_told, objects);
    EXPECT_EQ(QORAAccess::liveObjects(), objects - 1);
    EXPECT_FALSE(a.attached());
    if (c.type != 0) {
      EXPECT_EQ(a.cb.last(c.op).runtime, nullptr);
      EXPECT_EQ(a.cb.last(c.op).app_ctx, &a.app_marker);
    }
    // A second report of the end, a status and a time-out through the old host context.
    const size_t calls = a.cb.calls().size();
    onVuntStatusUpdate_cb(a.status(2));
    onVuntStatusUpdate_cb(a.status(5, 0x2000, p.p));
    onSessionTimeout_cb(a.status(0));
    UpdateCoreContext(a.status(0));
    EXPECT_EQ(a.cb.calls().size(), calls);
    EXPECT_EQ(QORAAccess::liveObjects(), objects - 1);
  }
}

// An end that the core reports while an operation still runs on the object (a pause whose step
// ran before pauseRuntime returned) deletes the object only when that operation returns.
TEST(QoraLife, AnEndWaitsForTheOperationsStillRunning) {
  Attached a;
  const int objects = QORAAccess::liveObjects();
  {
    QORAOperation first(a.object);
    {
      QORAOperation second(a.object);
      onVuntStatusUpdate_cb(a.status(4));
      EXPECT_EQ(a.cb.count("onPauseRuntime"), 1);
      EXPECT_EQ(QORAAccess::liveObjects(), objects);
      EXPECT_EQ(second.core(), nullptr);
    }
    EXPECT_EQ(QORAAccess::liveObjects(), objects);
    EXPECT_FALSE(a.attached());
  }
  EXPECT_EQ(QORAAccess::liveObjects(), objects - 1);
}

// The application deletes an object: from then on the core's reports do not reach it or its
// callbacks, and the delete returns only after a callback running on another thread has left.
TEST(QoraLife, DeletingDetachesAndWaitsForACallbackOnAnotherThread) {
  auto* a = new Attached();
  std::atomic<bool> entered{false}, left{false};
  a->cb.set_hook([&](const OlderCall& c) {
    if (c.op != "onConfigReceived") return;
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    left = true;
  });
  Payload p(100, "{}");
  core_status_t_ config = a->status(5, 0, p.p);
  std::thread core_thread([&] { onVuntStatusUpdate_cb(config); });
  while (!entered) std::this_thread::yield();
  delete a->object;
  EXPECT_TRUE(left);
  core_thread.join();
  const int objects = QORAAccess::liveObjects();
  bridge_ctx_t* host = a->host;
  delete a;  // the callbacks go too

  core_status_t_ late{};
  late.app_ctx = host;
  for (int type : {1, 2, 3, 4, 5, 6}) {
    late.status_type = type;
    EXPECT_EQ(onVuntStatusUpdate_cb(late), 0);
  }
  onSessionTimeout_cb(late);
  UpdateCoreContext(late);
  onPrintLogRequest(host, 1, "late line");
  EXPECT_EQ(QORAAccess::liveObjects(), objects);
}

// Identity getters on a core that has the session but an empty id: the older form's own code and
// an empty text, never a success with nothing.
TEST(QoraLife, AnEmptySessionIdIsAnError) {
  FakeHost fake;
  core_ctx_ptr core = make_test_context(&fake, CORE_CTX_STATE_PRIMARY);
  {
    core_ctx_lock_t guard(core.get());
    std::free(core->primary_session->ticket.ssnid);
    core->primary_session->ticket.ssnid = strdup("");
  }
  Attached a;
  QORAAccess::setCoreContext(a.host, core.get());
  std::string id = "stale";
  EXPECT_EQ(a.object->getSessionID(id), QORA_ERR_GET_SESSION_ID);
  EXPECT_EQ(id, "");
  {
    core_ctx_lock_t guard(core.get());
    std::free(core->primary_session->ticket.ssnid);
    core->primary_session->ticket.ssnid = strdup("app-ssn");
  }
  EXPECT_EQ(a.object->getSessionID(id), 0);
  EXPECT_EQ(id, "app-ssn");
  UpdateCoreContext(a.status(0));  // the test's context goes with the test, not with the object
  delete a.object;
}

// The key-value store is the process's: a QORA that goes while a QORAEx exists leaves it (and the
// directory the QORAEx gave it) in place; the last user closes it.
TEST(QoraLife, TheStoreOutlivesAQoraWhileAQoraExExists) {
  const std::string dir = "/tmp/qora-store-" + std::to_string(::getpid());
  QORAEx::GetInstance();
  SqliteHandler::GetInstance()->setDbPath(dir + "/");
  delete new QORA();
  EXPECT_EQ(SqliteHandler::GetInstance()->dbPath(), dir + "/data.db");
  QORAEx::DestroyInstance();
  SqliteHandler::GetInstance()->setDbPath(dir + "/");
  delete new QORA();
  EXPECT_EQ(SqliteHandler::GetInstance()->dbPath(), "data.db");  // closed and made anew
  SqliteHandler::DestroyInstance();
}

// The service look-ups on a core's records: each converted from the session of the core's state,
// the name looked up without the blanks around it, and a look-up by name that leaves the record's
// localOnly and autoStart as the caller had them.
TEST(QoraOperations, ServiceLookupsConvertTheCoresRecords) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_SECONDARY);
  ASSERT_NE(ctx, nullptr);
  {
    core_ctx_lock_t guard(ctx.get());
    core_session_t* user = ctx->secondary_session;
    ASSERT_EQ(deserialize_tunnel_config(R"({"proxy_port": "3128", "proxy_localhost_only": "false",
        "tunnel_access": [{"access_name": "A", "tunnel_list": [
          {"service_name": "intranet", "masked_hnip": "10.0.0.5", "masked_port": "8443", "service_type": "portf",
           "portf_port": "9001"},
          {"service_name": "webmail", "masked_hnip": "mail.example.test", "masked_port": "443", "start_mode": "auto"},
          {"service_name": "api", "masked_hnip": "10.0.0.5", "masked_port": "8443", "service_type": "rest"}]}]})",
                                        &tunnels_of(user)->services, &tunnels_of(user)->access_servers, &tunnels_of(user)->local_proxy),
              0);
    tunnels_of(user)->services[0]->flags |= CORE_SERVICE_STARTED;  // as a start would leave it
  }
  Attached a;
  Payload p(100, nullptr);
  int count = 0;
  ASSERT_EQ(coreGetAllStartedServices(ctx.get(), &p.p->services, &count), 0);
  p.p->service_count = count;
  onVuntStatusUpdate_cb(a.status(6, reinterpret_cast<uintptr_t>(ctx.get()), p.p));
  ASSERT_EQ(a.object->currentCoreContext(), ctx.get());
  // The started services reach the host with the status record.
  const OlderCall status = a.cb.last("onCheckChallengeResponseStatus");
  ASSERT_EQ(status.services.size(), 1u);
  EXPECT_EQ(status.services[0].serviceName, "intranet");
  EXPECT_TRUE(status.services[0].accessStarted);

  std::vector<QORAService_s> all(5);
  ASSERT_EQ(a.object->getAllServices(all), 0);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].serviceName, "intranet");
  EXPECT_EQ(all[0].targetHost, "10.0.0.5");
  EXPECT_EQ(all[0].targetPort, 8443);
  EXPECT_EQ(all[0].portType, 1);
  EXPECT_EQ(all[0].localPort, 9001);
  EXPECT_TRUE(all[0].accessStarted);
  EXPECT_TRUE(all[0].localOnly);
  EXPECT_FALSE(all[0].autoStart);
  EXPECT_EQ(all[1].portType, 0);
  EXPECT_EQ(all[1].localPort, 3128);  // the local proxy's port and reach
  EXPECT_FALSE(all[1].localOnly);
  EXPECT_TRUE(all[1].autoStart);
  EXPECT_FALSE(all[1].accessStarted);
  EXPECT_EQ(all[2].portType, 2);

  QORAService_s webmail;
  webmail.localOnly = true;
  webmail.autoStart = false;
  ASSERT_EQ(a.object->getServiceByServiceName(" webmail\t", webmail), 0);
  EXPECT_EQ(webmail.serviceName, "webmail");
  EXPECT_EQ(webmail.targetHost, "mail.example.test");
  EXPECT_EQ(webmail.targetPort, 443);
  EXPECT_EQ(webmail.localPort, 3128);
  EXPECT_TRUE(webmail.localOnly);    // the caller's
  EXPECT_FALSE(webmail.autoStart);  // the caller's
  QORAService_s untouched;
  untouched.serviceName = "before";
  const int missing = a.object->getServiceByServiceName("Webmail", untouched);
  EXPECT_EQ(decode(missing).error, 69);
  EXPECT_EQ(QORA::getErrorInfo(missing), 17);
  EXPECT_EQ(untouched.serviceName, "before");

  std::vector<QORAService_s> at;
  ASSERT_EQ(a.object->getServiceByTargetCoordinate("\t10.0.0.5 ", 8443, at), 0);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].serviceName, "intranet");
  EXPECT_EQ(at[1].serviceName, "api");
  EXPECT_EQ(decode(a.object->getServiceByTargetCoordinate("10.0.0.5", 8444, at)).error, 69);
  EXPECT_TRUE(at.empty());

  // The user session is gone: the look-ups read the application session, which has none.
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->core_state = CORE_CTX_STATE_PRIMARY;
  }
  all.assign(2, QORAService_s{});
  EXPECT_EQ(decode(a.object->getAllServices(all)).error, 50);
  EXPECT_TRUE(all.empty());

  UpdateCoreContext(a.status(0));  // the object lets the test's context go
  delete a.object;
}

}  // namespace
