// Data signing in the core, with canned gateway replies and a host that records its sign-data
// entries: the public checks (497 before the data, 27, 61, the authenticate-and-sign level table,
// 436 keeping the pending request, the reset), what "/SignDataRequest.htm" carries, a reply
// whose signature does not verify (3073, no signature or id handed over), the step-up's
// credential name, a request that waits for the key's upload, 301 once uploads are used up, and
// a refused key that is replaced and the request sent once more.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/crypto/crypto_ec.h"
#include "base/crypto/crypto_rsa.h"
#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "core/postlogin/data_signing.h"
#include "core/postlogin/notifications.h"
#include "core/postlogin/postlogin_common.h"
#include "core/postlogin/postlogin_state.h"
#include "postlogin_fixture.h"

namespace {

using pltest::b64_decode;
using pltest::b64_encode;
using pltest::Call;
using pltest::core_word;

const std::string kData = std::string("pay 100 EUR\0to bob", 18);  // bytes, not text
const char* const kPath = "/SignDataRequest.htm";

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

const char* text_of(const gwt::Json& doc, const char* key) {
  json_object* v = doc.get(key);
  return v ? json_object_get_string(v) : nullptr;
}

class DataSigning : public pltest::PostLoginCore {
 protected:
  // The stored key's public half (PEM) and a signature (Base64) over the bytes with it.
  void own_key(std::string* public_pem, const std::string& data, std::string* signature_b64) {
    char* key = nullptr;
    int key_len = 0;
    ASSERT_EQ(coreFetchAndValidatePrivateKey(ctx_, &key, &key_len), 0);
    char* pub = nullptr;
    int pub_len = 0;
    ASSERT_EQ(core_extract_public_key(key, &pub, &pub_len), 0);
    public_pem->assign(pub, pub_len);
    std::free(pub);
    ASSERT_EQ(intern_sign_to_base64(key, bytes(data), static_cast<int>(data.size()), signature_b64), 0);
    std::free(key);
  }
  // The gateway's acceptance as it echoes the request, with members replaced.
  std::string accepted(const std::string& public_pem, const std::string& signature, const char* id) {
    gwt::Json doc(json_object_new_object());
    json_object_object_add(doc.obj, "status_code", json_object_new_int(100));
    json_object_object_add(doc.obj, "message", json_object_new_string("recorded"));
    if (id) json_object_object_add(doc.obj, "signature_id", json_object_new_string(id));
    json_object_object_add(doc.obj, "pub_key", json_object_new_string(b64_encode(public_pem).c_str()));
    json_object_object_add(doc.obj, "signature", json_object_new_string(signature.c_str()));
    json_object_object_add(doc.obj, "signature_len", json_object_new_int(static_cast<int>(signature.size())));
    json_object_object_add(doc.obj, "reason", json_object_new_string("rent"));
    return doc.text();
  }
};

TEST_F(DataSigning, PublicChecks) {
  start();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<int()> call;
    int api, operation, error;
  } cases[] = {
      {"switched off comes before the data", [this] { set(&core_ctx_t::data_signing_enabled, 0u); },
       [this] { return SignData(ctx_, bytes(kData), 0, "r"); }, 100, 0, 497},
      {"no data", [this] { set(&core_ctx_t::data_signing_enabled, 1u); },
       [this] { return SignData(ctx_, bytes(kData), 0, "r"); }, 100, 0, 27},
      {"level 2", [] {}, [this] { return AuthenticateUserAndSignData(ctx_, 2, 0, bytes(kData), 3, "r"); }, 101, 0, 489},
      {"level 3 with the server biometric", [] {},
       [this] { return AuthenticateUserAndSignData(ctx_, 3, 1, bytes(kData), 3, "r"); }, 101, 0, 489},
      {"level 3 with none", [] {}, [this] { return AuthenticateUserAndSignData(ctx_, 3, 0, bytes(kData), 3, "r"); },
       101, 0, 489},
      {"level 1 with the password", [] {},
       [this] { return AuthenticateUserAndSignData(ctx_, 1, 2, bytes(kData), 3, "r"); }, 101, 0, 489},
      {"level 4 with the password", [] {},
       [this] { return AuthenticateUserAndSignData(ctx_, 4, 2, bytes(kData), 3, "r"); }, 101, 0, 489},
      {"authenticate without data", [] {},
       [this] { return AuthenticateUserAndSignData(ctx_, 3, 2, bytes(kData), 0, "r"); }, 101, 0, 27},
      {"one is pending", [this] { set_stepup(3, 2, "first", "r1"); },
       [this] { return AuthenticateUserAndSignData(ctx_, 3, 2, bytes(kData), 3, "r2"); }, 101, 0, 436},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    EXPECT_EQ(c.call(), core_word(c.api, c.operation, c.error));
  }
  // The pending one stayed as it was.
  {
    core_ctx_lock_t guard(ctx_);
    ASSERT_NE(core_postlogin_state(ctx_)->stepup_auth, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(core_postlogin_state(ctx_)->stepup_auth->payload), core_postlogin_state(ctx_)->stepup_auth->payload_len),
              "first");
  }
  EXPECT_EQ(ResetAuthenticateUserAndSignDataState(ctx_), 0);
  EXPECT_FALSE(has_stepup());
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_PRIMARY));
  EXPECT_EQ(SignData(ctx_, bytes(kData), 3, "r"), core_word(100, 0, 61));
  EXPECT_EQ(ResetAuthenticateUserAndSignDataState(ctx_), core_word(101, 139, 61));
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_SECONDARY));
  settle();
  EXPECT_EQ(json_object_array_length(requests(kPath).obj), 0u);
  EXPECT_TRUE(calls("sign_data").empty());
}

TEST_F(DataSigning, ReplyIsVerifiedAgainstTheSignedBytes) {
  start();
  store_key();
  std::string public_pem, good, other;
  own_key(&public_pem, kData, &good);
  own_key(&public_pem, "other bytes", &other);
  struct Case {
    const char* name;
    std::string reply;
    int error;
  } cases[] = {
      {"verifies", accepted(public_pem, good, "sig-1"), 0},
      {"signature over other bytes", accepted(public_pem, other, "sig-2"), 3073},
      {"no signature id", accepted(public_pem, good, nullptr), 3075},
  };
  int nth = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(reply_once(kPath, c.reply));
    ASSERT_EQ(SignData(ctx_, bytes(kData), static_cast<int>(kData.size()), "rent"), 0);
    Call call;
    ASSERT_TRUE(wait_call("sign_data", ++nth, &call));
    EXPECT_EQ(pltest::decode(call.error).error, c.error);
    EXPECT_EQ(call.request_status, 100);
    EXPECT_EQ(call.list.at(0), c.error == 0 ? good : "");
    EXPECT_EQ(call.list.at(1), c.error == 0 ? "sig-1" : "");
  }
  // What was sent: the signature over the raw bytes with the stored key, its public key, and
  // no step-up; never the data.
  const gwt::Json sent = std::move(bodies(kPath).at(0));
  EXPECT_EQ(sent.text().find(b64_encode(kData)), std::string::npos);
  EXPECT_EQ(b64_decode(text_of(sent, "pub_key")), public_pem);
  EXPECT_STREQ(text_of(sent, "signature"), good.c_str());
  EXPECT_EQ(json_object_get_int(sent.get("signature_len")), static_cast<int>(good.size()));
  EXPECT_STREQ(text_of(sent, "reason"), "rent");
  EXPECT_EQ(json_object_get_int(sent.get("STEP_UP_AUTH_LEVEL")), 0);
  EXPECT_STREQ(text_of(sent, "STEP_UP_AUTH_CRED_NAME"), "NONE");
  EXPECT_EQ(sent.get("signing_payload"), nullptr);
  settle();
  EXPECT_EQ(calls("sign_data").size(), 3u);
}

TEST_F(DataSigning, AfterTheStepUpTheCredentialIsNamed) {
  start();
  store_key();
  struct Case {
    int level, credential, configured;
    const char* name;
  } cases[] = {
      {1, 0, CORE_LDA_PASSWORD, "Password"},
      {1, 0, CORE_LDA_DEVICE, "DeviceLDA"},
      {3, 3, CORE_LDA_PASSWORD, "DeviceLDA"},
      {3, 2, CORE_LDA_DEVICE, "Password"},
      {4, 1, CORE_LDA_PASSWORD, "IDVServerBiometric"},
  };
  std::string public_pem, good;
  own_key(&public_pem, kData, &good);
  int nth = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set(&core_ctx_t::authenticated_with_type, static_cast<int32_t>(c.configured));
    set_stepup(c.level, c.credential, kData, "rent");
    ASSERT_TRUE(reply_once(kPath, accepted(public_pem, good, "sig-9")));
    // What a successful step-up queues.
    core_task_record_t* record = core_new_task_record(101, nullptr);
    ASSERT_EQ(queue_req_onto_vunt_channel(&intern_handle_signing_request, ctx_, record), 0);
    Call call;
    ASSERT_TRUE(wait_call("auth_and_sign", ++nth, &call));
    EXPECT_EQ(call.error, 0);
    EXPECT_EQ(call.text, kData);
    EXPECT_EQ(call.count, c.level);
    EXPECT_EQ(call.list, (std::vector<std::string>{good, "sig-9"}));
    EXPECT_TRUE(inittest::wait_until([&] { return !has_stepup(); }));
    const gwt::Json sent = std::move(bodies(kPath).at(nth - 1));
    EXPECT_EQ(json_object_get_int(sent.get("STEP_UP_AUTH_LEVEL")), c.level);
    EXPECT_STREQ(text_of(sent, "STEP_UP_AUTH_CRED_NAME"), c.name);
  }
}

TEST_F(DataSigning, WaitsForTheKeyAndEndsWith301OnceUploadsAreUsedUp) {
  start();
  give_user_session();
  // No key yet: the request waits for the upload, then goes out.
  ASSERT_TRUE(accept_uploads());
  ASSERT_TRUE(reply(R"({"path": "/SignDataRequest.htm", "body": {"status_code": 3570, "message": "unknown"}, )"
                    R"("times": 2})"));
  ASSERT_EQ(SignData(ctx_, bytes(kData), static_cast<int>(kData.size()), "rent"), 0);
  // A key the gateway does not know: a new one, and the request once more; the second refusal
  // reaches the host.
  Call call;
  ASSERT_TRUE(wait_call("sign_data", 1, &call));
  EXPECT_EQ(call.error, 0);
  EXPECT_EQ(call.request_status, 3570);
  EXPECT_EQ(json_object_array_length(requests(kPath).obj), 2u);
  EXPECT_EQ(uploads(), 2);

  // Uploads used up: signing is not supported.
  set(&core_postlogin_state_t::cert_upload_state, 1);
  ASSERT_EQ(SignData(ctx_, bytes(kData), static_cast<int>(kData.size()), "rent"), 0);
  ASSERT_TRUE(wait_call("sign_data", 2, &call));
  EXPECT_EQ(call.error, core_word(100, 138, 301));
  EXPECT_EQ(call.text, b64_encode(kData));
  settle();
  EXPECT_EQ(json_object_array_length(requests(kPath).obj), 2u);
}

}  // namespace
