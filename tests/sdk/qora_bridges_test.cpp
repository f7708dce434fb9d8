// The bridges from the core's callback table to QORACallbacksEx: status records by type, the end
// of the interface object, the challenge entries' conversions, exceptions that must not reach
// the core, and host functions called after the object has gone.
#include "core/challenge/challenge_model.h"
#include "core/context/status_payload.h"
#include "core/context/totp_context.h"
#include "base/pellar/core_log.h"
#include "sdk/host/host_services.h"
#include "sdk/host/host_context.h"
#include "sdk/qora_challenge_bridge.h"
#include "sdk/qora_error_info.h"
#include "sdk/qora_ex.h"
#include "sdk/qora_ex_internal.h"
#include "sdk/qora_status_bridge.h"
#include "sdk/recording_callbacks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

using sdktest::Call;
using sdktest::RecordingCallbacks;

char* dup(const char* text) { return text ? strdup(text) : nullptr; }

// A payload the core would hand over with a status.
struct Payload {
  core_status_payload_t* p = core_new_status_payload();
  Payload(int status_code, const char* message, const char* json) {
    p->status_code = status_code;
    p->message = dup(message);
    p->chlng_text = dup(json);
    p->chlng_text_len = json ? static_cast<int>(std::strlen(json)) : 0;
  }
  ~Payload() { core_free_status_payload(&p); }
};

core_ctx_t* fake_core(uintptr_t n) { return reinterpret_cast<core_ctx_t*>(n); }

// One interface object attached to a recording host, as initialize would leave it.
struct Attached {
  RecordingCallbacks cb;
  int app_marker = 0;
  QORAEx* object = QORAEx::GetInstance();
  bridge_ctx_t* host = QORAExAccess::attach(object, &cb, &app_marker);
  ~Attached() { QORAEx::DestroyInstance(); }

  core_status_t_ status(int type, unsigned error = 0, void* payload = nullptr, uintptr_t core = 0x1000) {
    core_status_t_ s{};
    s.core_ctx = fake_core(core);
    s.app_ctx = host;
    s.error = error;
    s.status_type = type;
    s.payload = payload;
    return s;
  }
  // Whether the object is still attached to this host context (DestroyInstance detaches it).
  bool alive() const {
    HostCall call(host);
    return call.object() == object && call.callbacks() == &cb;
  }
};

TEST(StatusBridge, StatusCodesAsTheRecordsCarryThem) {
  const int cases[][2] = {{100, 0},  {112, 12}, {113, 14}, {114, 15}, {116, 17}, {117, 18}, {118, 13},
                          {119, 19}, {141, 41}, {146, 46}, {147, 47}, {99, 47},  {0, 47},   {-100, 47}};
  for (const auto& c : cases) EXPECT_EQ(convertCoreStatusToQoraStatus(c[0]), c[1]) << c[0];
}

TEST(StatusBridge, EachForwardedTypeReachesItsOperation) {
  Attached a;
  {
    Payload config(100, "ok", R"({"theme": "dark"})");
    EXPECT_EQ(onVuntStatusUpdate_cb(a.status(5, 0, config.p)), 0);
    Call c = a.cb.last("onConfigReceived");
    EXPECT_EQ(c.config.config, R"({"theme": "dark"})");
    EXPECT_EQ(c.config.methodID, 5);
    EXPECT_EQ(c.config.runtimeCtx, a.object);
    EXPECT_EQ(c.config.appContext, &a.app_marker);
    EXPECT_EQ(a.object->currentCoreContext(), fake_core(0x1000));  // refreshed from the record
  }
  {
    // The configuration text goes out even with an error.
    Payload config(100, "ok", "{}");
    onVuntStatusUpdate_cb(a.status(5, 77, config.p));
    EXPECT_EQ(a.cb.last("onConfigReceived").config.errorCode, 77);
    EXPECT_EQ(a.cb.last("onConfigReceived").config.config, "{}");
  }
  {
    Payload devices(0, "listed", R"({"Permanent": [{"devUUID": "d1", "status": "Active"}], "Temporary": []})");
    onVuntStatusUpdate_cb(a.status(12, 0, devices.p));
    Call c = a.cb.last("onGetRegistredDeviceDetails");
    EXPECT_EQ(c.devices.status.statusCode, 0);  // 0 stays 0 for this record
    EXPECT_EQ(c.devices.status.statusMessage, "listed");
    ASSERT_EQ(c.devices.devices.size(), 1u);
    EXPECT_EQ(c.devices.devices[0].status, 1);
    Payload broken(113, "x", "{not json");
    onVuntStatusUpdate_cb(a.status(12, 0, broken.p));
    EXPECT_EQ(a.cb.last("onGetRegistredDeviceDetails").devices.errorCode, 70);
    EXPECT_EQ(a.cb.last("onGetRegistredDeviceDetails").devices.status.statusCode, 14);
  }
  {
    Payload update(118, "expired", nullptr);
    onVuntStatusUpdate_cb(a.status(13, 5, update.p));  // message and status whatever the error
    Call c = a.cb.last("onUpdateDeviceDetails");
    EXPECT_EQ(c.device_update.status.statusCode, 13);
    EXPECT_EQ(c.device_update.errorCode, 5);
  }
  {
    Payload list(0, "none", R"({"total": 1, "notifications": [{"notification_uuid": "n-1"}]})");
    onVuntStatusUpdate_cb(a.status(22, 0, list.p));
    Call c = a.cb.last("onGetNotifications");
    EXPECT_EQ(c.notifications.methodID, 18);
    EXPECT_EQ(c.notifications.status.statusCode, 47);  // 0 maps like any other code here
    ASSERT_EQ(c.notifications.notifications.size(), 1u);
    EXPECT_EQ(c.notifications.errorCode, 0);
  }
  {
    Payload answer(100, "done", R"({"notification_uuid": "n-9"})");
    onVuntStatusUpdate_cb(a.status(15, 0, answer.p));
    Call c = a.cb.last("onUpdateNotification");
    EXPECT_EQ(c.notification_update.notification_uuid, "n-9");
    EXPECT_EQ(c.notification_update.status.statusCode, 100);  // raw
  }
  {
    Payload history(100, "ok", R"({"total_count": 2, "history": [{}]})");
    onVuntStatusUpdate_cb(a.status(16, 0, history.p));
    EXPECT_EQ(a.cb.last("onGetNotificationHistory").history.errorCode, 83);
    EXPECT_EQ(a.cb.last("onGetNotificationHistory").history.status.statusCode, 0);
  }
  // Types the newer interface has no operation for: built and dropped, or refused.
  const size_t calls_before = a.cb.calls().size();
  for (int type : {0, 1, 3, 6, 7, 8, 9, 11}) EXPECT_EQ(onVuntStatusUpdate_cb(a.status(type)), 0) << type;
  for (int type : {10, 17, 18, 21, 23, -1}) EXPECT_EQ(onVuntStatusUpdate_cb(a.status(type)), -1) << type;
  EXPECT_EQ(a.cb.calls().size(), calls_before);
  EXPECT_TRUE(a.alive());
}

TEST(StatusBridge, AFailedNotificationRequestStaysAFailure) {
  Attached a;
  const int word = 0x12345;  // any packed error
  Payload empty(100, "Success", R"({"total": 0, "notifications": []})");
  onVuntStatusUpdate_cb(a.status(14, word, empty.p));
  Call c = a.cb.last("onGetNotifications");
  EXPECT_EQ(c.notifications.errorCode, word);
  EXPECT_TRUE(c.notifications.notifications.empty());
  // Without an error the record is a success.
  onVuntStatusUpdate_cb(a.status(14, 0, empty.p));
  EXPECT_EQ(a.cb.last("onGetNotifications").notifications.errorCode, 0);
}

TEST(StatusBridge, TerminateTellsThenEndsTheObject) {
  Attached a;
  Payload first(100, "ok", "{}");
  onVuntStatusUpdate_cb(a.status(5, 0, first.p, 0x1000));
  // A failed log-off forwards its destroyed context as a termination: the object never holds
  // that pointer, not even while the application hears of the end.
  core_ctx_t* seen = fake_core(1);
  a.cb.on_call = [&](const Call& c) {
    if (c.op == "onTerminate") seen = a.object->currentCoreContext();
  };
  EXPECT_EQ(onVuntStatusUpdate_cb(a.status(2, 0, nullptr, 0xdead)), 0);
  EXPECT_EQ(seen, nullptr);
  Call c = a.cb.last("onTerminate");
  EXPECT_EQ(c.terminate.runtimeCtx, nullptr);
  EXPECT_EQ(c.terminate.appContext, &a.app_marker);
  EXPECT_EQ(c.terminate.methodID, 2);
  EXPECT_FALSE(a.alive());
  // Everything later through that host context is dropped.
  Payload config(100, "ok", "{}");
  onVuntStatusUpdate_cb(a.status(5, 0, config.p));
  EXPECT_EQ(a.cb.count("onConfigReceived"), 1);  // only the one before the end

  // A throwing override ends it all the same.
  Attached b;
  b.cb.throw_from("onTerminate");
  EXPECT_EQ(onVuntStatusUpdate_cb(b.status(2)), 0);
  EXPECT_EQ(b.cb.count("onTerminate"), 1);
  EXPECT_FALSE(b.alive());
}

TEST(StatusBridge, PauseEndsTheObjectWithoutACall) {
  Attached a;
  EXPECT_EQ(onVuntStatusUpdate_cb(a.status(4)), 0);
  EXPECT_TRUE(a.cb.calls().empty());
  EXPECT_FALSE(a.alive());
}

TEST(StatusBridge, ContextUpdateForgetsTheCoreContext) {
  Attached a;
  Payload config(100, "ok", "{}");
  onVuntStatusUpdate_cb(a.status(5, 0, config.p, 0x2000));
  EXPECT_EQ(a.object->currentCoreContext(), fake_core(0x2000));
  UpdateCoreContext(a.status(0, 0, nullptr, 0));
  EXPECT_EQ(a.object->currentCoreContext(), nullptr);
  EXPECT_TRUE(a.alive());
}

TEST(StatusBridge, SessionTimeoutReleasesTheTotpContextTellsAndEnds) {
  Attached a;
  auto* totp = static_cast<totp_ctx_t*>(std::calloc(1, sizeof(totp_ctx_t)));
  totp->app_uuid = strdup("app-uuid");
  totp->cached_config = strdup("protected-config");
  *QORAExAccess::totpField(a.object) = totp;  // as the core's initialisation leaves it
  onSessionTimeout_cb(a.status(0, 31));
  EXPECT_EQ(a.cb.count("onSessionTimeout"), 1);
  EXPECT_EQ(a.cb.last("onSessionTimeout").app_ctx, &a.app_marker);
  EXPECT_FALSE(a.alive());  // (and the context is freed: the leak checker would say otherwise)
}

TEST(StatusBridge, SessionTerminatedTellsThenEnds) {
  Attached a;
  char message[] = "Your session was ended by the administrator";
  onVuntStatusUpdate_cb(a.status(0, 0, nullptr, 0x3000));
  fn_session_terminated_cb(a.host, core_request_status_t{143, message}, 0);
  Call c = a.cb.last("onSessionTerminated");
  EXPECT_EQ(c.status.statusCode, 143);
  EXPECT_EQ(c.status.statusMessage, message);
  EXPECT_EQ(c.error.errorCode, 0);
  EXPECT_FALSE(a.alive());

  Attached b;
  fn_session_terminated_cb(b.host, core_request_status_t{100, nullptr}, 0);
  EXPECT_EQ(b.cb.last("onSessionTerminated").status.statusMessage, "Success");
}

TEST(Lifetime, AfterDestroyInstanceNoHostFunctionReachesTheGoneObjects) {
  // The callbacks live on the heap and go with the object, as an application would do it; every
  // entry of the table, raised late with the old host context, must touch neither.
  auto* cb = new RecordingCallbacks();
  QORAEx* object = QORAEx::GetInstance();
  bridge_ctx_t* host = QORAExAccess::attach(object, cb, cb);
  QORAEx::DestroyInstance();
  delete cb;

  core_status_t_ status{};
  status.app_ctx = host;
  Payload config(100, "ok", "{}");
  status.payload = config.p;
  for (int type : {2, 4, 5, 12, 13, 14, 15, 16}) {
    status.status_type = type;
    EXPECT_EQ(onVuntStatusUpdate_cb(status), 0);
  }
  onSessionTimeout_cb(status);
  UpdateCoreContext(status);
  fn_session_terminated_cb(host, core_request_status_t{100, nullptr}, 0);
  onPrintLogRequest(host, 1, "late line");
  EXPECT_EQ(fn_get_password_cb(host, "alice", CORE_CHLNG_OP_VERIFY, 3, nullptr, 0), 0);
  EXPECT_EQ(fn_init_failure_cb(host, 5), 0);
  EXPECT_EQ(fn_destroy_totp_ctx_cb(host), 0);
  fn_get_login_id_cb(host);
  // A new instance is not reached through the old host context either.
  RecordingCallbacks fresh;
  QORAEx* next = QORAEx::GetInstance();
  QORAExAccess::attach(next, &fresh, nullptr);
  status.status_type = 5;
  onVuntStatusUpdate_cb(status);
  fn_get_password_cb(host, "alice", CORE_CHLNG_OP_VERIFY, 3, nullptr, 0);
  EXPECT_TRUE(fresh.calls().empty());
  QORAEx::DestroyInstance();
}

TEST(Lifetime, DestroyInstanceWaitsForACallbackRunningOnAnotherThread) {
  // The application may delete its callbacks right after DestroyInstance returns: a callback
  // still running on the core's thread must have returned by then.
  auto* cb = new RecordingCallbacks();
  std::atomic<bool> entered{false}, left{false};
  cb->on_call = [&](const Call& c) {
    if (c.op != "getPassword") return;
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    left = true;
  };
  QORAEx* object = QORAEx::GetInstance();
  bridge_ctx_t* host = QORAExAccess::attach(object, cb, nullptr);
  std::thread loop([&] { fn_get_password_cb(host, "alice", CORE_CHLNG_OP_VERIFY, 3, nullptr, 0); });
  while (!entered) std::this_thread::yield();
  QORAEx::DestroyInstance();
  EXPECT_TRUE(left);
  delete cb;
  loop.join();

  // Once the SDK has ended the instance itself (here: from inside onTerminate on the core's
  // thread), DestroyInstance still returns only after that thread has left the callback.
  auto* ended = new RecordingCallbacks();
  std::atomic<bool> told{false}, done{false};
  ended->on_call = [&](const Call& c) {
    if (c.op != "onTerminate") return;
    QORAEx::DestroyInstance();  // gone already, while the callback still runs
    told = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
  };
  bridge_ctx_t* third = QORAExAccess::attach(QORAEx::GetInstance(), ended, nullptr);
  std::thread core_thread([&] {
    core_status_t_ status{};
    status.app_ctx = third;
    status.status_type = 2;
    onVuntStatusUpdate_cb(status);
  });
  while (!told) std::this_thread::yield();
  QORAEx::DestroyInstance();
  EXPECT_TRUE(done);
  delete ended;
  core_thread.join();

  // Destroying from inside a callback (the thread's own call) does not wait for itself.
  RecordingCallbacks inside;
  inside.on_call = [](const Call&) { QORAEx::DestroyInstance(); };
  bridge_ctx_t* second = QORAExAccess::attach(QORAEx::GetInstance(), &inside, nullptr);
  EXPECT_EQ(fn_init_failure_cb(second, 5), 0);
  EXPECT_EQ(inside.count("onInitializeError"), 1);
  HostCall after(second);
  EXPECT_EQ(after.callbacks(), nullptr);
}

TEST(Lifetime, AThrowingOverrideDoesNotReachTheCore) {
  Attached a;
  a.cb.throw_from("getPassword");
  a.cb.throw_from("onGetNotifications");
  EXPECT_EQ(fn_get_password_cb(a.host, "alice", CORE_CHLNG_OP_VERIFY, 3, nullptr, 0), 0);
  Payload list(100, "ok", "{}");
  EXPECT_EQ(onVuntStatusUpdate_cb(a.status(14, 0, list.p)), 0);
  EXPECT_EQ(a.cb.count("getPassword"), 1);
  // The bridge is still in service afterwards.
  EXPECT_EQ(fn_get_email_access_code_cb(a.host, "alice", "Code sent", 2, nullptr, 0), 0);
  EXPECT_EQ(a.cb.count("getEmailAccessCode"), 1);
  EXPECT_TRUE(a.alive());
}

// ---- challenge entries -----------------------------------------------------------------------------

// A result-and-challenge object as the core builds one (heap texts, freed by the core's release).
struct CoreResponse {
  core_challenge_response_t* r = static_cast<core_challenge_response_t*>(std::calloc(1, sizeof(core_challenge_response_t)));
  ~CoreResponse() { core_free_challenge_response_obj(&r); }
};

char** text_list(std::initializer_list<const char*> texts) {
  char** list = static_cast<char**>(std::calloc(texts.size() + 1, sizeof(char*)));
  size_t i = 0;
  for (const char* t : texts) list[i++] = strdup(t);
  return list;
}

TEST(ChallengeBridge, TheResultObjectIsCopiedAsItIs) {
  CoreResponse core;
  core.r->status_code = 141;  // never mapped here
  core.r->status_message = strdup("Blocked");
  core.r->session_type = 1;
  core.r->payload_number_b = 8123;
  core.r->payload_flag = 2;
  core.r->payload_number_c = 0;
  core.r->is_ad_user = 1;
  core.r->payload_text_2 = strdup("B");
  core.r->payload_text_4 = strdup("A");
  core.r->workflow_name = strdup("activeUserBoundState");
  core.r->login_ids = text_list({"alice@example.test", "+1555"});
  core.r->secondary_group_names = text_list({"Cards"});  // no primary group: not carried over
  core.r->chlng_info = static_cast<core_challenge_info_t**>(std::calloc(2, sizeof(core_challenge_info_t*)));
  core.r->chlng_info[0] = static_cast<core_challenge_info_t*>(std::calloc(1, sizeof(core_challenge_info_t)));
  core.r->chlng_info[0]->key = strdup("AUTH_TYPE");

  QORAChallengeResponse_s out;
  convertCoreChlngToQoraChlng(core.r, out);
  EXPECT_EQ(out.status.statusCode, 141);
  EXPECT_EQ(out.status.statusMessage, "Blocked");
  EXPECT_EQ(out.sessionType, 2);  // no session id: the type is not taken either
  EXPECT_EQ(out.sessionID, "");
  EXPECT_EQ(out.responseValue, 8123);
  EXPECT_TRUE(out.responseFlagA);
  EXPECT_FALSE(out.responseFlagB);
  EXPECT_TRUE(out.isADUser);
  EXPECT_EQ(out.responseTextA, "A");
  EXPECT_EQ(out.responseTextB, "B");
  EXPECT_EQ(out.responseTextC, "");
  EXPECT_EQ(out.loginIDs, (std::vector<std::string>{"alice@example.test", "+1555"}));
  EXPECT_TRUE(out.secondaryGroupNames.empty());
  ASSERT_EQ(out.challengeInfo.size(), 1u);
  EXPECT_EQ(out.challengeInfo[0].key, "AUTH_TYPE");
  EXPECT_EQ(out.challengeInfo[0].value, "");

  core.r->session_id = strdup("ssn-1");
  core.r->primary_group_name = strdup("Retail");
  QORAChallengeResponse_s again;
  convertCoreChlngToQoraChlng(core.r, again);
  EXPECT_EQ(again.sessionType, 1);
  EXPECT_EQ(again.sessionID, "ssn-1");
  EXPECT_EQ(again.secondaryGroupNames, std::vector<std::string>{"Cards"});

  QORAChallengeResponse_s defaults;
  convertCoreChlngToQoraChlng(nullptr, defaults);
  EXPECT_EQ(defaults.status.statusCode, 100);
  EXPECT_TRUE(defaults.responseFlagA);
  EXPECT_TRUE(defaults.responseFlagB);
}

TEST(ChallengeBridge, EntriesPassWhatTheCoreGave) {
  Attached a;
  CoreResponse core;
  core.r->status_code = 100;
  core.r->workflow_name = strdup("activation");

  char** users = text_list({"alice", "bob"});
  fn_get_user_cb(a.host, users, "alice", core.r, 0);
  Call c = a.cb.last("getUser");
  EXPECT_EQ(c.list, (std::vector<std::string>{"alice", "bob"}));
  EXPECT_EQ(c.text, "alice");
  EXPECT_EQ(c.response.workflowName, "activation");
  EXPECT_EQ(c.error.errorString, "Success");
  for (char** u = users; *u; ++u) std::free(*u);
  std::free(users);

  fn_get_user_cb(a.host, nullptr, nullptr, nullptr, 0);
  EXPECT_TRUE(a.cb.last("getUser").list.empty());
  EXPECT_EQ(a.cb.last("getUser").text, "");

  // The core passes attempts before the mode; the interface takes the mode first.
  fn_get_users_biometrics_cb(a.host, "alice", 3, CORE_CHLNG_OP_SET, core.r, 0);
  EXPECT_EQ(a.cb.last("getUserBiometric").op_mode, 1);
  EXPECT_EQ(a.cb.last("getUserBiometric").attempts, 3);

  fn_get_password_cb(a.host, nullptr, CORE_CHLNG_OP_EXPIRED_UPDATE, 2, core.r, 0);
  EXPECT_EQ(a.cb.last("getPassword").user, "");
  EXPECT_EQ(a.cb.last("getPassword").op_mode, 4);

  // Question groups: an empty inner list adds nothing and later groups move up.
  const char* g1[] = {"Pet?", "Car?", nullptr};
  const char* g2[] = {nullptr};
  const char* g3[] = {"City?", nullptr};
  const char* const* groups[] = {g1, g2, g3, nullptr};
  fn_select_secret_question_answer_cb(a.host, "alice", CORE_CHLNG_OP_SET, groups, 2, core.r, 0);
  c = a.cb.last("selectSecretQuestionAnswer");
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0], (std::vector<std::string>{"Pet?", "Car?"}));
  EXPECT_EQ(c.groups[1], std::vector<std::string>{"City?"});
  EXPECT_EQ(c.count, 2);

  char q[] = "Pet?";
  chlng_resp_t_ pair{q, nullptr};
  fn_get_secret_answer_cb(a.host, "alice", CORE_CHLNG_OP_VERIFY, 1, &pair, core.r, 0);
  EXPECT_EQ(a.cb.last("getSecretAnswer").list, (std::vector<std::string>{"Pet?", ""}));
  fn_get_secret_answer_cb(a.host, "alice", CORE_CHLNG_OP_VERIFY, 1, nullptr, core.r, 0);
  EXPECT_EQ(a.cb.last("getSecretAnswer").list, (std::vector<std::string>{"", ""}));

  // The custom challenge's status comes from the object's leading code and message.
  core.r->status_code = 102;
  core.r->status_message = strdup("More needed");
  fn_handle_custom_challenge_cb(a.host, "alice", R"({"x": 1})", core.r, 0);
  EXPECT_EQ(a.cb.last("onHandleCustomChallenge").status.statusCode, 102);
  EXPECT_EQ(a.cb.last("onHandleCustomChallenge").status.statusMessage, "More needed");

  // Errors arrive as their records.
  const int word = 0x20000000 | (34 << 21) | 512;
  fn_get_activation_code_cb(a.host, "alice", "Code sent to a...@example.test", 2, core.r, word);
  c = a.cb.last("getActivationCode");
  EXPECT_EQ(c.error.longErrorCode, word);
  EXPECT_EQ(c.error.errorCode, QORAErrorFromCode(word).errorCode);
  EXPECT_EQ(c.text, "Code sent to a...@example.test");

  core_request_status_t status{100, nullptr};
  fn_jwt_refreshed_token_received_cb(a.host, R"({"access_token": "t"})", &status, 0);
  EXPECT_EQ(a.cb.last("onNewJWTTokenReceived").status.statusMessage, "Success");
  fn_update_creds_response_cb(a.host, "alice", "Password", nullptr, 0);
  EXPECT_EQ(a.cb.last("UpdateCredentialResponse").status.statusCode, 100);
  EXPECT_EQ(a.cb.last("UpdateCredentialResponse").text, "Password");

  char** creds = text_list({"Password", "SecQA"});
  fn_creds_available_for_updation_cb(a.host, "alice", creds, 99);
  EXPECT_EQ(a.cb.last("credsAvailableForUpdate").list, (std::vector<std::string>{"Password", "SecQA"}));
  for (char** p = creds; *p; ++p) std::free(*p);
  std::free(creds);
}

TEST(ChallengeBridge, EntriesThatAnswerTheCoreThemselves) {
  char** names = nullptr;
  int count = 0;
  EXPECT_EQ(fn_check_lda_capabilities_cb(nullptr, nullptr, &names, &count, CORE_CHLNG_AUTH_MANUAL_LDA,
                                         CORE_LDA_POLICY_BIOMETRIC_ONLY),
            0);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(names[0], "Password");
  EXPECT_EQ(names[1], nullptr);
  std::free(names[0]);
  std::free(names);

  Attached a;
  auto* totp = static_cast<totp_ctx_t*>(std::calloc(1, sizeof(totp_ctx_t)));
  totp->user_name = strdup("alice");
  totp->cached_config = strdup("protected-config");
  totp->state = 2;  // a pending unlock
  *QORAExAccess::totpField(a.object) = totp;
  EXPECT_EQ(fn_clear_totp_ctx_cb(a.host), 0);
  EXPECT_EQ(a.object->currentTotpContext(), totp);  // clearing keeps the context, not its user part
  EXPECT_EQ(totp->user_name, nullptr);
  EXPECT_EQ(totp->cached_config, nullptr);
  EXPECT_EQ(totp->state, 1);
  EXPECT_EQ(fn_destroy_totp_ctx_cb(a.host), 0);
  EXPECT_EQ(a.object->currentTotpContext(), nullptr);
  EXPECT_EQ(fn_destroy_totp_ctx_cb(a.host), 0);  // nothing left: nothing happens
  EXPECT_TRUE(a.cb.calls().empty());
}

// ---- the HTTP response entry ------------------------------------------------------------------------

QORAHttpStatus_s* g_seen = nullptr;
QORAHTTPResponse_s g_response;
QORAHttpStatus_s g_status;

int record_http(QORAHttpStatus_s* status) {
  g_status = *status;
  g_response = *status->response;
  g_seen = status;
  return 17;  // ignored
}

TEST(HttpResponseEntry, TheAnswerBecomesAStatusRecord) {
  QORAHTTPRequest_s request;
  request.url = "https://intranet.example.test/";
  int marker = 0;
  void* ctx = qora_new_http_response_ctx(&request, record_http, &marker);
  ASSERT_NE(ctx, nullptr);
  char n1[] = "Set-Cookie", v1[] = "a=1", n2[] = "Content-Type", v2[] = "text/html", v3[] = "b=2";
  char n3[] = "Set-Cookie";
  core_http_header headers[] = {{n1, v1}, {n2, v2}, {n3, v3}, {nullptr, nullptr}};
  const unsigned char body[] = "hello";
  on_Vunt_Http_Response_cb(ctx, 42, 200, nullptr, headers, 4, body, 5, 0);
  ASSERT_NE(g_seen, nullptr);
  EXPECT_EQ(g_status.requestID, 42);
  EXPECT_EQ(g_status.errorCode, 0);
  EXPECT_EQ(g_status.request, &request);
  EXPECT_EQ(g_status.appContext, &marker);
  EXPECT_EQ(g_response.httpVersion, "1.1");
  EXPECT_EQ(g_response.statusCode, 200);
  EXPECT_EQ(g_response.statusMessage, "");
  EXPECT_EQ(g_response.body, body);  // the core's bytes, not a copy
  EXPECT_EQ(g_response.bodyLength, 5);
  ASSERT_EQ(g_response.headers.size(), 2u);
  EXPECT_EQ(g_response.headers["Set-Cookie"], "b=2");  // the last value wins

  // A count of 0 means no headers, whatever the list holds; no context: nothing at all.
  g_seen = nullptr;
  void* second = qora_new_http_response_ctx(&request, record_http, nullptr);
  on_Vunt_Http_Response_cb(second, 43, 502, "Bad Gateway", headers, 0, nullptr, 0, 0x2000);
  ASSERT_NE(g_seen, nullptr);
  EXPECT_TRUE(g_response.headers.empty());
  EXPECT_EQ(g_response.statusMessage, "Bad Gateway");
  EXPECT_EQ(g_status.errorCode, 0x2000);
  on_Vunt_Http_Response_cb(nullptr, 44, 200, nullptr, nullptr, 0, nullptr, 0, 0);
}

}  // namespace
