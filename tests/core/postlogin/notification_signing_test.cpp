// Notification answers and the user's signing key in the core, with canned gateway replies and a
// host that records every call of its key store: the answer's look-up in the kept fetch (296,
// 297, 298, letter case), what an unsigned answer carries, the certificate uploads (three
// failures leave signing "not supported" and the answer goes out as "DS_NOT_SUPPORTED"; a success
// resets the count and stores the key; a valid key uploads nothing), a stored key of another
// device or an expired one is cleared and replaced, and a refused signature that starts one new
// upload and one re-send. The key is made off the loop thread: the login's upload lets the
// session's requests through while it is made, and a log-off or an ended login meanwhile drops it.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "core/context/request_path.h"
#include "core/context/session_records.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/signing_key_job.h"
#include "core/context/saved_state.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/session_end.h"
#include "postlogin_fixture.h"
#include "support/test_context.h"

namespace {

using pltest::b64_decode;
using pltest::b64_encode;
using pltest::core_word;
using pltest::verifies;

const char* const kFetch =
    R"({"status_code": 100, "message": "ok", "notification_details": {"start": 1, "total": 2, "count": 2, )"
    R"("notifications": [)"
    R"({"notification_uuid": "n-plain", "ds_required": false, "actions": [{"action": "OK", "authlevel": 0}, )"
    R"({"action": "BIO", "authlevel": 4, "authenticator": "Password"}, {"action": "ODD", "authlevel": 3, )"
    R"("authenticator": "Pin"}]}, )"
    R"({"notification_uuid": "n-signed", "ds_required": true, "actions": [{"action": "OK"}]}]}})";

const char* text_of(const gwt::Json& doc, const char* key) {
  json_object* v = doc.get(key);
  return v ? json_object_get_string(v) : nullptr;
}

class NotificationSigning : public pltest::PostLoginCore {
 protected:
  // Whether the gateway saw the connection closed, waiting up to the time given.
  bool connection_closed(long long id, int within_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(within_ms);
    for (;;) {
      gwt::Json all = gateway_->command(R"({"cmd": "connections"})");
      json_object* list = all.get("connections");
      for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
        json_object* rec = json_object_array_get_idx(list, i);
        json_object* conn = nullptr;
        json_object* closed = nullptr;
        json_object_object_get_ex(rec, "conn", &conn);
        json_object_object_get_ex(rec, "closed", &closed);
        if (conn && json_object_get_int64(conn) == id && closed && !json_object_is_type(closed, json_type_null)) {
          return true;
        }
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Fetches the canned notifications (the nth type-14 report).
  void fetch(int nth) {
    ASSERT_TRUE(reply_once("/getNotifications.htm", kFetch));
    ASSERT_EQ(coreGetNotifications(ctx_, 0, nullptr, 1, nullptr, nullptr), 0);
    ASSERT_TRUE(wait_status(14, nth));
  }
  // Answers with the gateway accepting; the body of the nth answer sent and its element.
  gwt::Json answer(const char* uuid, const char* action, int nth, gwt::Json* element) {
    EXPECT_TRUE(reply_once("/updateNotification.htm",
                           R"({"status_code": 100, "message": "done", "notification_uuid": "n-plain"})"));
    EXPECT_EQ(coreUpdateNotification(ctx_, uuid, action), 0);
    EXPECT_TRUE(wait_status(15, nth));
    std::vector<gwt::Json> sent = bodies("/updateNotification.htm");
    if (sent.size() < static_cast<size_t>(nth)) return gwt::Json(json_object_new_object());
    gwt::Json body = std::move(sent[nth - 1]);
    if (element) *element = gwt::Json::parse(b64_decode(text_of(body, "notifications")));
    return body;
  }
};

TEST_F(NotificationSigning, AnswerLooksUpTheLastFetch) {
  start();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* uuid;
    const char* action;
    int operation, error;
  } cases[] = {
      {"no fetch", [] {}, "n-plain", "OK", 0, 296},
      {"empty answer", [] {}, "n-plain", "", 0, 27},
      {"not in the fetch", [this] { fetch(1); }, "n-other", "OK", 0, 298},
      {"level 4 with a password", [] {}, "n-plain", "BIO", 0, 489},
      {"level 3 with an unknown authenticator", [] {}, "n-plain", "odd", 0, 489},
      {"fetch without details",
       [this] {
         ASSERT_TRUE(reply_once("/getNotifications.htm", R"({"status_code": 100, "message": "none"})"));
         ASSERT_EQ(coreGetNotifications(ctx_, 0, nullptr, 1, nullptr, nullptr), 0);
         ASSERT_TRUE(wait_status(14, 2));
       },
       "n-plain", "OK", 0, 297},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    EXPECT_EQ(coreUpdateNotification(ctx_, c.uuid, c.action), core_word(49, c.operation, c.error));
  }
  // The kept copy is not the reply in the clear.
  {
    core_ctx_lock_t guard(ctx_);
    ASSERT_NE(ctx_->notification_resp, nullptr);
    EXPECT_EQ(std::strstr(ctx_->notification_resp, "notification"), nullptr);
  }
  settle();
  EXPECT_EQ(json_object_array_length(requests("/updateNotification.htm").obj), 0u);
  EXPECT_TRUE(statuses(15).empty());
}

// An action that asks for the password again is never answered without it: a host that cannot
// prompt for the password and a local authenticator gets the answer refused (489), nothing goes
// out and no step-up waits; a host that can prompt starts the step-up.
TEST_F(NotificationSigning, StepUpActionNeedsAHostThatCanPrompt) {
  const char* const fetch_with_stepup =
      R"({"status_code": 100, "message": "ok", "notification_details": {"start": 1, "total": 1, "count": 1, )"
      R"("notifications": [{"notification_uuid": "n-step", "ds_required": false, "actions": [)"
      R"({"action": "APPROVE", "authlevel": 3, "authenticator": "Password"}]}]}})";
  struct Case {
    const char* name;
    const char* removed;  // host entry left out, or nullptr
    int word;
  } cases[] = {
      {"no password prompt", "get_password", core_word(49, 0, 489)},
      {"no local authenticator prompt", "get_lda_auth", core_word(49, 0, 489)},
      {"both prompts", nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    if (HasFatalFailure()) return;
    if (c.removed) {
      host_->remove_entry(c.removed);
      host_->attach(ctx_);
    }
    ASSERT_TRUE(reply_once("/getNotifications.htm", fetch_with_stepup));
    ASSERT_EQ(coreGetNotifications(ctx_, 0, nullptr, 1, nullptr, nullptr), 0);
    ASSERT_TRUE(wait_status(14));
    EXPECT_EQ(coreUpdateNotification(ctx_, "n-step", "approve"), c.word);
    if (c.word == 0) {
      // The step-up runs on the core's own thread: it asks the gateway whether the password is
      // there, and this fixture scripts no answer, so the step-up ends in a reported failure and
      // stops waiting. Whether it still waits when this line runs is a matter of timing.
      EXPECT_TRUE(wait_requests("/postLoginAuthentication.htm"));
      EXPECT_TRUE(wait_status(15));
    } else {
      core_ctx_lock_t guard(ctx_);
      EXPECT_EQ(core_postlogin_state(ctx_)->notification_stepup_uuid, nullptr);
    }
    settle();
    EXPECT_EQ(json_object_array_length(requests("/updateNotification.htm").obj), 0u);
    if (c.word != 0) {
      EXPECT_EQ(json_object_array_length(requests("/postLoginAuthentication.htm").obj), 0u);
      EXPECT_TRUE(statuses(15).empty());
    }
    end();
  }
}

// A notification fetch (plain or extended) and an answer end their channel with their reply; a
// history fetch gives its channel back to the session's pool, open.
TEST_F(NotificationSigning, FetchAndAnswerEndTheirChannelHistoryKeepsIt) {
  struct Case {
    const char* name;
    const char* path;
    std::function<void()> run;
    bool closes;
    const char* line;  // the reply's log line, which names the channel
  } cases[] = {
      {"fetch", "/getNotifications.htm", [this] { fetch(1); }, true, "handle_get_notifications_cb resp rcvd"},
      {"fetch without extending the session", "/getNotificationsNoSessExt.htm",
       [this] {
         ASSERT_TRUE(reply_once("/getNotificationsNoSessExt.htm", kFetch));
         ASSERT_EQ(coreGetNotificationsEx(ctx_, 0, nullptr, 1, nullptr, nullptr), 0);
         ASSERT_TRUE(wait_status(22));
       },
       true, "handle_get_notifications_cb resp rcvd"},
      {"answer", "/updateNotification.htm",
       [this] {
         fetch(1);
         answer("n-plain", "OK", 1, nullptr);
       },
       true, "handle_update_notification_cb resp rcvd"},
      {"history", "/getNotificationHistory.htm",
       [this] {
         ASSERT_TRUE(reply_once("/getNotificationHistory.htm",
                                   R"({"status_code": 100, "message": "ok", "notification_history_details": {}})"));
         ASSERT_EQ(coreGetNotificationHistory(ctx_, 0, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr),
                   0);
         ASSERT_TRUE(wait_status(16));
       },
       false, "handle_get_notification_history_cb resp rcvd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    if (HasFatalFailure()) return;
    host_->set_log_enabled(true);
    core_log_set_level(CORE_LOG_REQRESP);
    c.run();
    core_log_set_level(CORE_LOG_DEBUG);
    if (HasFatalFailure()) return;
    bool named = false;
    for (const std::string& line : host_->log_lines()) {
      if (line.find(c.line) == std::string::npos) continue;
      EXPECT_NE(line.find("( ## C-SSN-"), std::string::npos) << line;
      named = true;
    }
    EXPECT_TRUE(named) << c.line;
    gwt::Json sent = requests(c.path);
    ASSERT_GT(json_object_array_length(sent.obj), 0u);
    json_object* conn = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(sent.obj, json_object_array_length(sent.obj) - 1), "conn",
                              &conn);
    ASSERT_NE(conn, nullptr);
    if (c.closes) {
      EXPECT_TRUE(connection_closed(json_object_get_int64(conn), 10000));
    } else {
      settle();
      EXPECT_FALSE(connection_closed(json_object_get_int64(conn), 0));
    }
    end();
  }
}

TEST_F(NotificationSigning, UnsignedAnswerCarriesTheElementAndIsReportedOnce) {
  start();
  fetch(1);
  gwt::Json element;
  const gwt::Json body = answer("N-PLAIN", "ok", 1, &element);
  EXPECT_EQ(body.get("sign_data"), nullptr);
  EXPECT_STREQ(text_of(element, "notification_uuid"), "n-plain");
  EXPECT_STREQ(text_of(element, "action_performed"), "ok");
  const pltest::HostEvent report = statuses(15).at(0);
  EXPECT_EQ(report.error, 0);
  EXPECT_NE(std::string(report.chlng_text).find("n-plain"), std::string::npos);
  settle();
  EXPECT_EQ(statuses(15).size(), 1u);
  EXPECT_EQ(uploads(), 0);
}

TEST_F(NotificationSigning, ThreeFailedUploadsAnswerWithoutSignature) {
  start();
  give_user_session();
  ASSERT_TRUE(reply(R"({"path": "/updateCertificate.htm", "body": {}, "return_code": 1, "times": 3})"));
  upload_now();
  ASSERT_TRUE(wait_requests("/updateCertificate.htm", 3));
  ASSERT_TRUE(inittest::wait_until([&] { return get(&core_postlogin_state_t::cert_upload_state) == 1; }));
  settle();
  EXPECT_EQ(uploads(), 3);
  EXPECT_EQ(stored_blob(), "");
  fetch(1);
  gwt::Json element;
  const gwt::Json body = answer("n-signed", "OK", 1, &element);
  EXPECT_EQ(body.get("sign_data"), nullptr);
  EXPECT_STREQ(text_of(element, "action_performed"), "DS_NOT_SUPPORTED");
  EXPECT_EQ(uploads(), 3);
}

TEST_F(NotificationSigning, UploadStoresTheKeyAndTheAnswerIsSignedWithIt) {
  start();
  give_user_session();
  char* uuid = nullptr;
  ASSERT_EQ(getUserUUID(ctx_, &uuid), 0);
  std::free(uuid);
  // Two earlier failures: the success resets the count.
  set(&core_postlogin_state_t::cert_upload_retries, 2);
  ASSERT_TRUE(accept_uploads());
  // A "ds_required" answer with no key: it waits for the upload, then goes out signed.
  fetch(1);
  const gwt::Json answer_body = answer("n-signed", "OK", 1, nullptr);
  EXPECT_EQ(get(&core_postlogin_state_t::cert_upload_retries), 0);
  EXPECT_EQ(get(&core_postlogin_state_t::cert_upload_state), 0);
  EXPECT_NE(stored_blob(), "");
  ASSERT_EQ(uploads(), 1);
  const gwt::Json upload = std::move(bodies("/updateCertificate.htm").at(0));
  const std::string cert = b64_decode(text_of(upload, "certificate"));
  EXPECT_TRUE(verifies(cert, text_of(upload, "certificate"), text_of(upload, "sign_data")));
  ASSERT_NE(answer_body.get("sign_data"), nullptr);
  EXPECT_TRUE(verifies(cert, text_of(answer_body, "notifications"), text_of(answer_body, "sign_data")));
  // The stored key is never the key in the clear.
  EXPECT_EQ(b64_decode(stored_blob()).find("PRIVATE KEY"), std::string::npos);

  // A valid key: the login's upload sends nothing.
  upload_now();
  settle();
  EXPECT_EQ(uploads(), 1);
  EXPECT_EQ(coreFetchAndValidatePrivateKey(ctx_, nullptr, nullptr), 0);
}

// After a step-up, a "ds_required" answer with no signing key waits for the upload like a direct
// answer does, and the host hears one outcome: the answer's, not an error before it.
TEST_F(NotificationSigning, AnswerAfterAStepUpWaitsForTheKeyAndIsReportedOnce) {
  start();
  give_user_session();
  ASSERT_TRUE(accept_uploads());
  fetch(1);
  {
    core_ctx_lock_t guard(ctx_);
    core_replace_text(&core_postlogin_state(ctx_)->notification_stepup_uuid, "n-signed");
    core_replace_text(&core_postlogin_state(ctx_)->notification_stepup_response, "OK");
    core_postlogin_state(ctx_)->notification_stepup_level = 1;
  }
  ASSERT_TRUE(reply_once("/updateNotification.htm",
                         R"({"status_code": 100, "message": "done", "notification_uuid": "n-signed"})"));
  // The user was authorised.
  core_task_record_t* authorised = core_new_task_record(49, nullptr);
  ASSERT_NE(authorised, nullptr);
  ASSERT_EQ(queue_req_onto_vunt_channel(&update_notification_post_stepup_auth, ctx_, authorised), 0);
  ASSERT_TRUE(wait_status(15));
  const pltest::HostEvent report = statuses(15).at(0);
  EXPECT_EQ(report.error, 0);
  EXPECT_EQ(report.payload_status, 100);
  EXPECT_EQ(uploads(), 1);
  std::vector<gwt::Json> sent = bodies("/updateNotification.htm");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].get("sign_data"), nullptr);
  settle();
  EXPECT_EQ(statuses(15).size(), 1u);
}

TEST_F(NotificationSigning, KeyOfAnotherDeviceOrExpiredIsClearedAndReplaced) {
  start();
  give_user_session();
  ASSERT_TRUE(accept_uploads());
  upload_now();
  ASSERT_TRUE(inittest::wait_until([&] { return !stored_blob().empty(); }));
  const std::string device = [&] {
    core_ctx_lock_t guard(ctx_);
    return std::string(ctx_->device_id);
  }();
  // Another device id: the checksum no longer matches.
  set_text(&core_ctx_t::device_id, "another-device");
  EXPECT_EQ(coreFetchAndValidatePrivateKey(ctx_, nullptr, nullptr), 1);
  EXPECT_EQ(stored_blob(), "");
  set_text(&core_ctx_t::device_id, device.c_str());

  // An expired certificate, otherwise sound.
  char* checksum = nullptr;
  ASSERT_EQ(compute_ds_blob_checksum(ctx_, &checksum, nullptr), 0);
  const std::string inner = std::string(R"({"checksum": ")") + checksum +
                            R"(", "start_date": "200101000000Z", "end_date": "200201000000Z", "data": "AAAA"})";
  std::free(checksum);
  unsigned char* packet = nullptr;
  int32_t packet_len = 0;
  ASSERT_EQ(coreEncryptDataPacket(ctx_, 10, nullptr, nullptr, reinterpret_cast<const unsigned char*>(inner.data()),
                                  static_cast<int32_t>(inner.size()), &packet, &packet_len),
            0);
  host_->set_signing_blob("puid-1", b64_encode(std::string(reinterpret_cast<char*>(packet), packet_len)));
  std::free(packet);
  EXPECT_EQ(coreFetchAndValidatePrivateKey(ctx_, nullptr, nullptr), 1);
  EXPECT_EQ(stored_blob(), "");

  // The next signer uploads a new key.
  fetch(1);
  EXPECT_NE(answer("n-signed", "OK", 1, nullptr).get("sign_data"), nullptr);
  EXPECT_EQ(uploads(), 2);
  EXPECT_NE(stored_blob(), "");
}

TEST_F(NotificationSigning, RefusedSignatureStartsOneUploadAndOneResend) {
  start();
  give_user_session();
  ASSERT_TRUE(accept_uploads());
  upload_now();
  ASSERT_TRUE(inittest::wait_until([&] { return !stored_blob().empty(); }));
  fetch(1);
  // Refused twice: the first starts a new key and a re-send, the second reaches the host.
  ASSERT_TRUE(reply(R"({"path": "/updateNotification.htm", "body": {"status_code": 3569, "message": "bad"}, )"
                    R"("times": 2})"));
  ASSERT_EQ(coreUpdateNotification(ctx_, "n-signed", "OK"), 0);
  ASSERT_TRUE(wait_status(15));
  settle();
  ASSERT_EQ(statuses(15).size(), 1u);
  EXPECT_NE(statuses(15)[0].chlng_text.find("3569"), std::string::npos);
  EXPECT_EQ(json_object_array_length(requests("/updateNotification.htm").obj), 2u);
  EXPECT_EQ(uploads(), 2);
  EXPECT_GE(host_->count("key_clear"), 1u);
}

// Holds the key's worker before it makes the key until the case lets it go, tells whether the key
// is made on the loop thread and when the worker is done.
struct KeyGate {
  static std::mutex mutex;
  static std::condition_variable changed;
  static bool entered;
  static bool open;
  static bool done;
  static std::atomic<vunt_runtime_t*> runtime;
  static std::atomic<bool> on_loop;

  static void hook(int stage) {
    if (stage == 1) {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      changed.notify_all();
      return;
    }
    on_loop = vunt_is_loop_thread(runtime.load());
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [] { return open; });
  }
  static void install(vunt_runtime_t* rt) {
    std::lock_guard<std::mutex> lock(mutex);
    entered = false;
    open = false;
    done = false;
    runtime = rt;
    on_loop = false;
    core_set_signing_key_job_hook(&hook);
  }
  static bool wait_entered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [] { return entered; });
  }
  static bool wait_done() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [] { return done; });
  }
  static void release() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
  static void remove() {
    release();
    core_set_signing_key_job_hook(nullptr);
  }
};
std::mutex KeyGate::mutex;
std::condition_variable KeyGate::changed;
bool KeyGate::entered = false;
bool KeyGate::open = false;
bool KeyGate::done = false;
std::atomic<vunt_runtime_t*> KeyGate::runtime{nullptr};
std::atomic<bool> KeyGate::on_loop{false};

class SigningKeyOffLoop : public NotificationSigning {
 protected:
  void TearDown() override {
    KeyGate::remove();
    NotificationSigning::TearDown();
  }
  // The login's turn that schedules its upload (after 0 timer seconds: at once).
  void login_completes() {
    ASSERT_TRUE(core_settings_override("core_login_key_upload_delay_s", "0"));
    inittest::run_on_loop(runtime_, [&] { core_run_login_complete_hooks(ctx_); });
    core_settings_reset();
  }
  // A login whose key the worker is making, held there until KeyGate::release().
  void login_with_the_key_held() {
    start();
    give_user_session();
    ASSERT_TRUE(accept_uploads());
    KeyGate::install(runtime_);
    login_completes();
    ASSERT_TRUE(KeyGate::wait_entered());
  }
};

// While the key is made the loop thread serves the session: a notification fetch goes out and is
// answered before the key exists, and the upload follows with the same content as ever (a
// certificate of the user, signed with its key, the time and the version, in that order).
TEST_F(SigningKeyOffLoop, LoginUploadLetsTheSessionThroughWhileTheKeyIsMade) {
  login_with_the_key_held();
  if (HasFatalFailure()) return;
  EXPECT_FALSE(KeyGate::on_loop.load());
  fetch(1);
  settle();
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(get(&core_postlogin_state_t::cert_upload_state), 2);
  KeyGate::release();
  ASSERT_TRUE(wait_requests("/updateCertificate.htm"));
  // The key is stored first; the signing state turns ready a moment after that.
  ASSERT_TRUE(inittest::wait_until([&] { return !stored_blob().empty(); }));
  EXPECT_TRUE(inittest::wait_until([&] { return get(&core_postlogin_state_t::cert_upload_state) == 0; }));
  EXPECT_EQ(uploads(), 1);

  const gwt::Json upload = std::move(bodies("/updateCertificate.htm").at(0));
  std::vector<std::string> keys;
  json_object_object_foreach(upload.obj, key, value) {
    (void)value;
    keys.emplace_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"certificate", "sign_data", "timestamp", "version"}));
  const std::string cert = b64_decode(text_of(upload, "certificate"));
  EXPECT_NE(cert.find("BEGIN CERTIFICATE"), std::string::npos);
  EXPECT_TRUE(verifies(cert, text_of(upload, "certificate"), text_of(upload, "sign_data")));
  EXPECT_STREQ(text_of(upload, "version"), coreGetSdkVersion());
  // The stored key signs: the answer that needs it goes out signed.
  EXPECT_NE(answer("n-signed", "OK", 1, nullptr).get("sign_data"), nullptr);
  EXPECT_EQ(uploads(), 1);
}

// A log-off, or a login that ends otherwise, while the key is being made: the key that arrives
// afterwards is dropped (no upload, and the answer that waited for it does not go out) and the context ends
// cleanly with the worker (the sanitizer builds see any touch of freed state or a leak).
struct EndDuringKeyCase {
  const char* name;
  bool log_off;  // the user logs off; otherwise the login is reset
};

class SigningKeyEnds : public SigningKeyOffLoop, public ::testing::WithParamInterface<EndDuringKeyCase> {};

TEST_P(SigningKeyEnds, KeyMadeAfterTheLoginEndedIsDropped) {
  const EndDuringKeyCase& c = GetParam();
  login_with_the_key_held();
  if (HasFatalFailure()) return;
  // Work that waits for the key goes with it.
  fetch(1);
  ASSERT_TRUE(reply_once("/updateNotification.htm",
                         R"({"status_code": 100, "message": "done", "notification_uuid": "n-signed"})"));
  ASSERT_EQ(coreUpdateNotification(ctx_, "n-signed", "OK"), 0);
  settle();
  if (c.log_off) {
    // The user session's invalidation is answered late: the session is still there when the key
    // arrives.
    {
      core_ctx_lock_t guard(ctx_);
      core_replace_text(&ctx_->secondary_session->ticket.ssnid, "ssn-user");
    }
    ASSERT_TRUE(reply(R"({"path": "/invalidateUserSession.htm", "body": {"status_code": 100, "message": "ok"}, )"
                      R"("delay_ms": 3000})"));
    ASSERT_EQ(coreLogOff(ctx_, "alice", 5), 0);
    ASSERT_TRUE(wait_requests("/invalidateUserSession.htm"));
  } else {
    inittest::run_on_loop(runtime_, [&] { clearCoreContext(ctx_); });
  }
  settle();
  KeyGate::release();
  ASSERT_TRUE(KeyGate::wait_done());
  // Whatever the worker handed to the loop thread has run by now; an upload it started would reach
  // the gateway within milliseconds.
  settle();
  EXPECT_FALSE(inittest::wait_until([&] { return uploads() > 0; }, std::chrono::milliseconds(2000)));
  // The context's end waits for any worker still there.
  end();
  EXPECT_EQ(uploads(), 0);
  EXPECT_EQ(json_object_array_length(requests("/updateNotification.htm").obj), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SigningKeyEnds,
                         ::testing::Values(EndDuringKeyCase{"LogOff", true}, EndDuringKeyCase{"LoginReset", false}),
                         [](const ::testing::TestParamInfo<EndDuringKeyCase>& info) { return info.param.name; });

}  // namespace
