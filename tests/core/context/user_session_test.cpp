// The user session end to end against the test gateway: the request after the last login answer
// (headers in order, body, the time-based-code decision, the certificate signing request or the
// stored client certificate), the answer (ticket, tokens, the gateway-signed certificate as a
// PKCS#12, the push subscription, the switch to the user session), then log-off, termination and
// the access-token refresh.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "base/crypto/storage_keys.h"
#include "base/errors/core_error.h"
#include "base/pellar/pellar.h"
#include "core/context/life_host.h"
#include "core/context/pause_resume.h"
#include "core/context/record_store.h"
#include "core/context/session_end.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "core/context/token_refresh.h"
#include "core/context/user_records.h"
#include "support/fake_host.h"
#include "vunt/vunt.h"

namespace {

using inittest::decode;
using lifetest::body_of;
using lifetest::header_names;
using lifetest::header_of;
using lifetest::has_header;
using lifetest::LifeEvent;
using lifetest::LifeFixture;
using lifetest::LoginOptions;
using lifetest::problems_of;
using lifetest::request_at;
using std::chrono::milliseconds;

const char kUserSessionScenario[] = R"({
  "create_user_session": {
    "user_settings": {"theme": "blue", "PASS_EXP_INFO_DAYS": 30},
    "sdk_user_settings": {"stepup_retries": {"Password": 3, "DeviceLDA": 2}, "enable_data_digning": "false"},
    "config": {"portal": "https://portal.example.test"}
  }
})";

std::string app_uuid_of(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->app_uuid ? ctx->app_uuid : "";
}

std::string user_ssnid_of(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->secondary_session && ctx->secondary_session->ticket.ssnid ? ctx->secondary_session->ticket.ssnid : "";
}

std::string app_ssnid_of(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->primary_session && ctx->primary_session->ticket.ssnid ? ctx->primary_session->ticket.ssnid : "";
}

bool app_pool_exists(core_ctx_t* ctx) {
  core_ctx_lock_t guard(ctx);
  return ctx->primary_session && ctx->primary_session->channel_pool;
}

gwt::Json body_json(json_object* request) { return gwt::Json::parse(body_of(request)); }

// The subject's and the issuer's common names of the PKCS#12's certificate ("" when it does not
// open with the export password).
std::pair<std::string, std::string> p12_names(const std::string& b64) {
  size_t der_len = 0;
  unsigned char* der = base64_decode(&der_len, b64.c_str(), static_cast<long>(b64.size()));
  std::pair<std::string, std::string> names;
  if (!der) return names;
  const unsigned char* p = der;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der_len));
  std::free(der);
  size_t password_len = 0;
  char* password = core_pkcs12_export_password(&password_len);
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  if (p12 && PKCS12_parse(p12, password, &key, &cert, nullptr) == 1 && cert && key) {
    char buf[256];
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf) > 0) names.first = buf;
    if (X509_NAME_get_text_by_NID(X509_get_issuer_name(cert), NID_commonName, buf, sizeof buf) > 0) names.second = buf;
    // The key is the one whose request the gateway signed.
    if (X509_check_private_key(cert, key) != 1) names.first.clear();
  }
  std::free(password);
  EVP_PKEY_free(key);
  X509_free(cert);
  PKCS12_free(p12);
  return names;
}

std::string ca_common_name(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  std::string name;
  char buf[256];
  if (cert && X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf) > 0) name = buf;
  X509_free(cert);
  return name;
}

size_t index_of(const std::vector<std::string>& names, const std::string& name) {
  return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
}

class UserSession : public LifeFixture {};

// The main road: request, answer, user session, then a log-off back to a fresh application session.
TEST_F(UserSession, LastAnswerLeadsToTheUserSessionAndLogOffBack) {
  ASSERT_TRUE(start(kUserSessionScenario));
  host_.set_device_token(R"({"deviceToken":"push-token-1","pnsType":"APNS"})");
  const std::string app_ssnid = app_ssnid_of(ctx_);

  ASSERT_TRUE(login());
  const std::vector<LifeEvent> reports = host_.of("status", 6);
  ASSERT_EQ(reports.size(), 1u);
  const LifeEvent& r = reports[0];
  EXPECT_EQ(r.error, 0) << decode(r.error).operation << "/" << decode(r.error).error;
  EXPECT_TRUE(r.had_context);
  ASSERT_TRUE(r.has_payload);
  EXPECT_EQ(r.status_code, 100);
  EXPECT_EQ(r.flags & 0x04, 0x04);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_SECONDARY);
  EXPECT_FALSE(user_ssnid_of(ctx_).empty());

  // The request: standard headers first, then the user session's own, in order.
  ASSERT_TRUE(gw_->wait_requests("/createUserSession.htm", 1));
  gwt::Json requests = gw_->requests("/createUserSession.htm");
  json_object* request = request_at(requests, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(problems_of(request), "");
  const std::vector<std::string> names = header_names(request);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"HOST", "CLIENT-TIMESTAMP", "API-SDK-VERSION", "SSN-TOKEN"}));
  const size_t details = index_of(names, "DEVICE-DETAILS");
  const size_t hashf = index_of(names, "HASHF");
  const size_t token = index_of(names, "DEVICE-TOKEN");
  const size_t pns = index_of(names, "PNS-TYPE");
  const size_t version = index_of(names, "ZAVRID-VERSION");
  const size_t platform = index_of(names, "OS-PLATFORM");
  EXPECT_LT(details, hashf);
  EXPECT_LT(hashf, token);
  EXPECT_LT(token, pns);
  EXPECT_LT(pns, version);
  EXPECT_LT(version, platform);
  EXPECT_LT(platform, names.size());
  EXPECT_FALSE(has_header(request, "GENERATE_SEED"));  // time-based codes are off
  EXPECT_EQ(header_of(request, "HASHF"), "[MD4,MD5,MD5-SHA1,SHA-1,SHA-224,SHA-256,SHA-384,SHA-512]");
  EXPECT_EQ(header_of(request, "DEVICE-TOKEN"), "push-token-1");
  EXPECT_EQ(header_of(request, "PNS-TYPE"), "APNS");
  EXPECT_EQ(header_of(request, "ZAVRID-VERSION"), "V6");
  EXPECT_EQ(header_of(request, "USER-ID"), "alice");
  gwt::Json device = gwt::Json::parse(header_of(request, "DEVICE-DETAILS"));
  EXPECT_NE(device.get("Device_Tag"), nullptr);

  gwt::Json body = body_json(request);
  ASSERT_NE(body.obj, nullptr) << body_of(request);
  EXPECT_EQ(body.get("user_data"), nullptr);
  EXPECT_EQ(body.get("sb_token"), nullptr);
  EXPECT_EQ(body.str("mtls_csr_info").rfind("-----BEGIN CERTIFICATE REQUEST-----", 0), 0u);
  EXPECT_EQ(gwt::Json::parse(json_object_to_json_string(body.get("sdk_logs"))).text(),
            gwt::Json::parse(R"({"sdk_logs":[
              {"tag":"user_workflow","details":[{"event_name":"workflow","events":[{"name":"NormalLogin"}]}]},
              {"tag":"chlng_auth","details":[{"event_name":"authentication","events":[{"authenticated_with":"Password"}]}]}]})")
                .text());

  // The answer: settings, tokens without the refresh token, the PKCS#12 of the signed request.
  EXPECT_EQ(gwt::Json::parse(r.text[2]).str("portal"), "https://portal.example.test");
  EXPECT_EQ(gwt::Json::parse(r.text[1]).str("theme"), "blue");
  EXPECT_NE(r.text[4].find("stepup_retries"), std::string::npos);
  gwt::Json tokens = gwt::Json::parse(r.text[3]);
  ASSERT_NE(tokens.obj, nullptr) << r.text[3];
  EXPECT_FALSE(tokens.str("access_token").empty());
  EXPECT_EQ(tokens.get("refresh_token"), nullptr);
  EXPECT_EQ(r.text[3].find("refresh_token"), std::string::npos);
  {
    core_ctx_lock_t guard(ctx_);
    ASSERT_NE(ctx_->jwt_tokens, nullptr);
    EXPECT_NE(ctx_->jwt_tokens->refresh_token, nullptr);
    EXPECT_EQ(ctx_->data_signing_enabled, 0u);
    ASSERT_NE(ctx_->stepup_retries, nullptr);
    EXPECT_STREQ(ctx_->stepup_retries[0]->name, "Password");
    EXPECT_EQ(ctx_->stepup_retries[1]->retries, 2);
    EXPECT_EQ(ctx_->stepup_retries[2], nullptr);
  }
  ASSERT_TRUE(r.has_text[0]);
  const auto cert_names = p12_names(r.text[0]);
  EXPECT_EQ(cert_names.first, "alice");
  EXPECT_EQ(cert_names.second, ca_common_name(gw_->ca_pem()));
  // ... kept for later logins of the user on this device, as a packet only this device opens.
  const std::string record_name =
      FakeHost::name_of(app_uuid_of(ctx_).c_str(), "alice", STORAGE_TAG_MTLS_P12_CERT_DATA);
  ASSERT_TRUE(host_.has(record_name));
  EXPECT_EQ(host_.storage_class(record_name), 2);
  gwt::Json stored = gwt::Json::parse(host_.value(record_name));
  EXPECT_EQ(stored.num("mtls_key_size"), 2048);
  EXPECT_FALSE(stored.str("cert_notbefore").empty());
  EXPECT_FALSE(stored.str("cert_notafter").empty());
  EXPECT_NE(stored.get("mtls_cert_signing_ts"), nullptr);
  // Not the PKCS#12 itself: sealed, it neither opens as one nor differs from the handed-out one
  // only by its encoding.
  EXPECT_NE(stored.str("signed_cert"), r.text[0]);
  EXPECT_EQ(p12_names(stored.str("signed_cert")).first, "");

  // The user list holds the user, and the push channel is open.
  char** users = nullptr;
  FetchUserListFromLocalStorage(host_.app_ctx(), app_uuid_of(ctx_).c_str(), CORE_USER_LIST,
                                host_.life_table().pfnFetchData, &users);
  ASSERT_NE(users, nullptr);
  EXPECT_STREQ(users[0], "alice");
  core_free_text_list(&users);
  EXPECT_TRUE(gw_->wait_push_channels(1));

  // Log-off: a user other than the session's is refused; the user's own ends the user session.
  const std::string user_ssnid = user_ssnid_of(ctx_);
  EXPECT_EQ(decode(coreLogOff(ctx_, "bob", 3)).error, 27);
  EXPECT_EQ(decode(coreLogOff(ctx_, "", 0)).error, 27);
  EXPECT_EQ(coreLogOff(ctx_, "ALICE", 5), 0);
  ASSERT_TRUE(host_.wait_life("status", 9, 1));
  const LifeEvent logoff = host_.of("status", 9)[0];
  EXPECT_EQ(logoff.error, 0);
  EXPECT_TRUE(logoff.had_context);
  EXPECT_EQ(logoff.flags & 0x04, 0x04);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
  EXPECT_TRUE(app_pool_exists(ctx_));
  EXPECT_EQ(inittest::pool_size_of(ctx_), 0);
  EXPECT_EQ(decode(coreLogOff(ctx_, "alice", 5)).error, 61);
  gwt::Json invalidations = gw_->requests("/invalidateUserSession.htm");
  json_object* invalidation = request_at(invalidations, 0);
  ASSERT_NE(invalidation, nullptr);
  EXPECT_EQ(header_of(invalidation, "SESSION-ID"), user_ssnid);
  EXPECT_EQ(header_of(invalidation, "ACCESS-TOKEN"), tokens.str("access_token"));
  EXPECT_EQ(problems_of(invalidation), "");
  {
    core_ctx_lock_t guard(ctx_);
    EXPECT_EQ(ctx_->secondary_session, nullptr);
    EXPECT_EQ(ctx_->user_id, nullptr);
    EXPECT_EQ(ctx_->jwt_tokens, nullptr);
    EXPECT_EQ(ctx_->sec_chnl_flag, 0);
  }
  EXPECT_EQ(app_ssnid_of(ctx_), app_ssnid);
  EXPECT_EQ(host_.of("status", 9).size(), 1u);
}

// A stored client certificate of the right key size is used as it is; one of another key size
// is replaced by a new one.
TEST_F(UserSession, StoredClientCertificateIsUsedOrReplaced) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(login());
  const LifeEvent first = host_.of("status", 6)[0];
  ASSERT_EQ(first.error, 0);
  ASSERT_TRUE(first.has_text[0]);
  const std::string record_name =
      FakeHost::name_of(app_uuid_of(ctx_).c_str(), "alice", STORAGE_TAG_MTLS_P12_CERT_DATA);
  const std::string first_record = host_.value(record_name);

  auto log_off = [&](size_t count) {
    ASSERT_EQ(coreLogOff(ctx_, "alice", 5), 0);
    ASSERT_TRUE(host_.wait_life("status", 9, count));
  };
  log_off(1);
  ASSERT_TRUE(login());
  const LifeEvent second = host_.of("status", 6)[1];
  EXPECT_EQ(second.error, 0);
  EXPECT_EQ(second.text[0], first.text[0]);  // the stored certificate, opened again
  ASSERT_TRUE(gw_->wait_requests("/createUserSession.htm", 2));
  gwt::Json requests = gw_->requests("/createUserSession.htm");
  EXPECT_EQ(body_json(request_at(requests, 1)).get("mtls_csr_info"), nullptr);
  EXPECT_EQ(host_.value(record_name), first_record);

  // The gateway's key size changed since: the record goes and a new certificate is made.
  log_off(2);
  LoginOptions bigger;
  bigger.mtls_key_size = 3072;
  ASSERT_TRUE(login(bigger));
  const LifeEvent third = host_.of("status", 6)[2];
  EXPECT_EQ(third.error, 0);
  requests = gw_->requests("/createUserSession.htm");
  EXPECT_FALSE(body_json(request_at(requests, 2)).str("mtls_csr_info").empty());
  EXPECT_NE(third.text[0], first.text[0]);
  EXPECT_EQ(p12_names(third.text[0]).first, "alice");
  EXPECT_EQ(gwt::Json::parse(host_.value(record_name)).num("mtls_key_size"), 3072);

  // Outside a normal login the stored record is not looked at: a request goes out again.
  log_off(3);
  LoginOptions activation;
  activation.inactive_user_state = 2;
  activation.mtls_key_size = 3072;
  ASSERT_TRUE(login(activation));
  requests = gw_->requests("/createUserSession.htm");
  gwt::Json body = body_json(request_at(requests, 3));
  EXPECT_FALSE(body.str("mtls_csr_info").empty());
  EXPECT_NE(body_of(request_at(requests, 3)).find("AdditionalDeviceActivation"), std::string::npos);
}

// The "GENERATE_SEED" decision, one context per case against one gateway.
TEST_F(UserSession, GenerateSeedDecision) {
  gw_ = std::make_unique<lifetest::LifeGateway>();
  ASSERT_TRUE(gw_->running());
  struct Case {
    const char* name;
    int enabled;
    int reset;
    const char* stored_config;  // JSON of the stored configuration, or NULL
    double modified_ts;
    int expired;
    bool clear_totp_entry;  // the host has its clear-time-based-code entry
    const char* header;     // expected value, NULL when absent
    bool record_stays;
  };
  const Case cases[] = {
      {"disabled", 0, 0, nullptr, -1, 0, true, nullptr, true},
      {"no stored configuration", 1, 0, nullptr, 5, 0, true, "true", true},
      {"stored and current", 1, 0, R"({"s":"seed","mts":1700.0})", 1700.0, 0, true, "false", true},
      {"stored but changed at the gateway", 1, 0, R"({"s":"seed","mts":1700.0})", 1800.0, 0, true, "false", false},
      {"reset asked for", 1, 1, R"({"s":"seed","mts":1700.0})", 1700.0, 0, true, "true", false},
      {"password expired", 1, 0, nullptr, 5, 118, true, "false", true},
      {"host without the clear entry", 1, 0, nullptr, 5, 0, false, nullptr, true},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(init_context());
    if (!c.clear_totp_entry) {
      core_ctx_lock_t guard(ctx_);
      ctx_->callbacks.pfnClearTotpCtx = nullptr;
    }
    const std::string name =
        FakeHost::name_of(app_uuid_of(ctx_).c_str(), "alice", STORAGE_TAG_TOTP_CONFIG, "Password");
    if (c.stored_config) {
      // Stored the way the time-based-code registration stores it: under the login secret.
      const std::string secret = "Pw-alice";
      const std::string iv = core_iv_string();
      unsigned char* out = nullptr;
      int32_t out_len = 0;
      uint16_t operation = 0;
      ASSERT_EQ(core_encrypt_digest("AES/256/CFB/NoPadding:SHA-256", reinterpret_cast<const unsigned char*>(secret.data()),
                                    static_cast<int32_t>(secret.size()), reinterpret_cast<const unsigned char*>(iv.data()),
                                    static_cast<int32_t>(iv.size()),
                                    reinterpret_cast<const unsigned char*>(c.stored_config),
                                    static_cast<int32_t>(std::strlen(c.stored_config)), &operation, &out, &out_len, 1, 1),
                0);
      host_.put(name, std::string(reinterpret_cast<char*>(out), static_cast<size_t>(out_len)), 0);
      std::free(out);
    }
    LoginOptions o;
    o.is_totp_enabled = c.enabled;
    o.reset_totp_config = c.reset;
    o.totp_modified_ts = c.modified_ts;
    o.password_expired = c.expired;
    o.access_server = 0;  // no key pair needed here
    prepare_login(o);
    ASSERT_EQ(send_user_session(), 0);
    ++sent;
    ASSERT_TRUE(gw_->wait_requests("/createUserSession.htm", sent));
    gwt::Json requests = gw_->requests("/createUserSession.htm");
    json_object* request = request_at(requests, static_cast<size_t>(sent - 1));
    if (c.header) {
      EXPECT_EQ(header_of(request, "GENERATE_SEED"), c.header);
    } else {
      EXPECT_FALSE(has_header(request, "GENERATE_SEED"));
    }
    EXPECT_EQ(body_json(request).get("mtls_csr_info"), nullptr);
    if (c.stored_config) {
      EXPECT_EQ(host_.has(name), c.record_stays);
    }
    ASSERT_TRUE(host_.wait_life("status", 6, static_cast<size_t>(sent)));
    end_context();
    host_.clear_calls();
  }
}

// A body with nothing to carry is the bare event list.
TEST_F(UserSession, BodyWithoutLoginFactsIsTheEmptyEventList) {
  ASSERT_TRUE(start());
  LoginOptions o;
  o.inactive_user_state = 0;
  o.authenticated_with = 0;
  o.access_server = 0;
  ASSERT_TRUE(login(o));
  gwt::Json requests = gw_->requests("/createUserSession.htm");
  EXPECT_EQ(body_of(request_at(requests, 0)), R"({"sdk_logs":{"sdk_logs":[]}})");
}

// A request that cannot even be built is reported once as the user session's outcome.
TEST_F(UserSession, GatewayPathThatIsNotAPathIsRefused) {
  ASSERT_TRUE(start());
  LoginOptions o;
  o.access_server = 0;
  prepare_login(o);
  {
    core_ctx_lock_t guard(ctx_);
    core_replace_text(&ctx_->uri, "http://elsewhere.example/createUserSession.htm");
  }
  EXPECT_EQ(send_user_session(), -1);
  ASSERT_TRUE(host_.wait_life("status", 6, 1));
  const LifeEvent e = host_.of("status", 6)[0];
  EXPECT_EQ(decode(e.error).api, CORE_API_CHECK_CHALLENGE);
  EXPECT_EQ(decode(e.error).operation, 62);
  EXPECT_EQ(decode(e.error).error, 228);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
  EXPECT_EQ(gw_->request_count("/createUserSession.htm"), 0);
}

// An answer without its gateway configuration fails the user session (the ticket is already kept).
TEST_F(UserSession, AnswerWithoutGatewayConfigurationFails) {
  ASSERT_TRUE(start());
  ASSERT_TRUE(gw_->reply(R"({"path": "/createUserSession.htm", "body_patch": {"vunt_config": null}})"));
  LoginOptions o;
  o.access_server = 0;
  ASSERT_TRUE(login(o));
  const LifeEvent e = host_.of("status", 6)[0];
  EXPECT_EQ(decode(e.error).error, 134);
  EXPECT_EQ(decode(e.error).operation, 6);
  EXPECT_FALSE(e.has_payload);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
}

// A log-off whose channel fails still ends on the application session, reported once; the next
// login works.
TEST_F(UserSession, LogOffWhoseChannelFailsStillEndsOnTheApplicationSession) {
  ASSERT_TRUE(start());
  LoginOptions o;
  o.access_server = 0;
  ASSERT_TRUE(login(o));
  ASSERT_TRUE(gw_->reply(R"({"path": "/invalidateUserSession.htm", "action": "close", "times": 1})"));
  ASSERT_EQ(coreLogOff(ctx_, "alice", 5), 0);
  ASSERT_TRUE(host_.wait_life("status", 9, 1));
  const LifeEvent e = host_.of("status", 9)[0];
  EXPECT_NE(e.error, 0);
  EXPECT_EQ(decode(e.error).api, CORE_API_LOG_OFF);
  EXPECT_TRUE(e.had_context);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_PRIMARY);
  EXPECT_TRUE(app_pool_exists(ctx_));
  inittest::quiet_period(ctx_, milliseconds(200));
  EXPECT_EQ(host_.of("status", 9).size(), 1u);

  ASSERT_TRUE(login(o));
  EXPECT_EQ(host_.of("status", 6)[1].error, 0);
  EXPECT_EQ(inittest::state_of(ctx_), CORE_CTX_STATE_SECONDARY);
}

// Termination: reported once after the context is gone, and the runtime's thread ends; also when
// the invalidation never gets an answer.
TEST_F(UserSession, TerminateEndsTheContextAndTheRuntime) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "invalidation fails" : "invalidation answered");
    gw_ = std::make_unique<lifetest::LifeGateway>();
    ASSERT_TRUE(gw_->running());
    ASSERT_TRUE(init_context());
    LoginOptions o;
    o.access_server = 0;
    ASSERT_TRUE(login(o));
    const std::string app_ssnid = app_ssnid_of(ctx_);
    if (fails) {
      ASSERT_TRUE(gw_->reply(R"({"path": "/invalidateAppSession.htm", "action": "close"})"));
    }
    const size_t before = host_.of("status", 2).size();
    const int updates = host_.count_entry("update");
    EXPECT_EQ(coreTerminate(ctx_), 0);
    ASSERT_TRUE(host_.wait_life("status", 2, before + 1));
    ctx_ = nullptr;  // gone: the status record does not name it
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    const LifeEvent e = host_.of("status", 2)[before];
    EXPECT_FALSE(e.had_context);
    if (fails) {
      EXPECT_EQ(decode(e.error).api, CORE_API_TERMINATE);
      EXPECT_NE(decode(e.error).error, 0);
    } else {
      EXPECT_EQ(e.error, 0);
      const gwt::Json list = gw_->requests("/invalidateAppSession.htm");
      json_object* request = request_at(list, 0);
      EXPECT_EQ(header_of(request, "SESSION-ID"), app_ssnid);
    }
    EXPECT_EQ(host_.count_entry("update"), updates + 1);
    EXPECT_EQ(host_.of("status", 2).size(), before + 1);
    EXPECT_EQ(host_.count_entry("session_timeout"), 0);
    gw_.reset();
  }
}

// The gateway answers either invalidation with return code 35: the session has run out there, so
// the host hears of it once through its session-time-out entry, not as a log-off or termination,
// and the context and its runtime are gone.
TEST_F(UserSession, InvalidationAnsweredWithTimeOutEndsAsASessionTimeOut) {
  struct Case {
    const char* path;
    bool log_off;  // else terminate
    int status_type;
  };
  const Case cases[] = {{"/invalidateUserSession.htm", true, 9}, {"/invalidateAppSession.htm", false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    gw_ = std::make_unique<lifetest::LifeGateway>();
    ASSERT_TRUE(gw_->running());
    ASSERT_TRUE(init_context());
    LoginOptions o;
    o.access_server = 0;
    ASSERT_TRUE(login(o));
    ASSERT_TRUE(gw_->reply(std::string(R"({"path": ")") + c.path + R"(", "return_code": 35, "times": 1})"));
    const size_t reports = host_.of("status", c.status_type).size();
    const int timeouts = host_.count_entry("session_timeout");
    EXPECT_EQ(c.log_off ? coreLogOff(ctx_, "alice", 5) : coreTerminate(ctx_), 0);
    ASSERT_TRUE(host_.wait_entry("session_timeout", timeouts + 1));
    ctx_ = nullptr;  // the host was told: the context is gone
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    const gwt::Json sent = gw_->requests(c.path);
    ASSERT_NE(sent.obj, nullptr);
    EXPECT_EQ(json_object_array_length(sent.obj), 1u);
    EXPECT_EQ(host_.count_entry("session_timeout"), timeouts + 1);
    EXPECT_EQ(host_.of("status", c.status_type).size(), reports);
    gw_.reset();
  }
}

// Token refresh: the new tokens are kept and the host gets them without the refresh token.
TEST_F(UserSession, TokenRefreshKeepsTheNewTokens) {
  ASSERT_TRUE(start());
  EXPECT_EQ(decode(RequestNewJWTToken(ctx_, "early")).error, 61);
  LoginOptions o;
  o.access_server = 0;
  ASSERT_TRUE(login(o));
  std::string old_refresh;
  {
    core_ctx_lock_t guard(ctx_);
    old_refresh = ctx_->jwt_tokens->refresh_token;
  }
  EXPECT_EQ(RequestNewJWTToken(ctx_, nullptr), 0);
  ASSERT_TRUE(host_.wait_life("jwt", -1, 1));
  const LifeEvent e = host_.of("jwt")[0];
  EXPECT_EQ(e.error, 0);
  ASSERT_TRUE(e.has_token);
  gwt::Json tokens = gwt::Json::parse(e.text[0]);
  EXPECT_EQ(tokens.get("refresh_token"), nullptr);
  EXPECT_EQ(e.text[0].find("refresh_token"), std::string::npos);
  EXPECT_EQ(e.status_code, 100);
  {
    core_ctx_lock_t guard(ctx_);
    EXPECT_STREQ(ctx_->jwt_tokens->access_token, tokens.str("access_token").c_str());
    EXPECT_STRNE(ctx_->jwt_tokens->refresh_token, old_refresh.c_str());
  }
  const gwt::Json refreshes = gw_->requests("/requestAccessTokenByRefreshToken.htm");
  json_object* request = request_at(refreshes, 0);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(problems_of(request), "");
  const std::vector<std::string> names = header_names(request);
  EXPECT_EQ(names[0], "HOST");
  EXPECT_EQ(names[1], "SSN-TOKEN");
  EXPECT_FALSE(has_header(request, "SESSION-ID"));
  gwt::Json body = body_json(request);
  EXPECT_EQ(body.str("refresh_token"), old_refresh);
  EXPECT_EQ(body.str("refresh_reason"), "UNSPECIFIED");
  EXPECT_EQ(body.str("session_id"), user_ssnid_of(ctx_));
  EXPECT_EQ(body.str("user_id"), "alice");

  // A second refresh goes out with the refresh token the gateway rotated to.
  std::string rotated;
  {
    core_ctx_lock_t guard(ctx_);
    rotated = ctx_->jwt_tokens->refresh_token;
  }
  EXPECT_EQ(RequestNewJWTToken(ctx_, "expired"), 0);
  ASSERT_TRUE(host_.wait_life("jwt", -1, 2));
  EXPECT_EQ(host_.of("jwt")[1].error, 0);
  const gwt::Json more = gw_->requests("/requestAccessTokenByRefreshToken.htm");
  json_object* second = request_at(more, 1);
  EXPECT_EQ(body_json(second).str("refresh_token"), rotated);
  EXPECT_EQ(body_json(second).str("refresh_reason"), "expired");

  // Without a refresh token there is nothing to ask with.
  {
    core_ctx_lock_t guard(ctx_);
    core_free_secret(&ctx_->jwt_tokens->refresh_token);
  }
  EXPECT_EQ(decode(RequestNewJWTToken(ctx_, "x")).error, 472);
}

}  // namespace
