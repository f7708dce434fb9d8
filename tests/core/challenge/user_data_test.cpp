// The user data: the user's key information closed under a secret with the gateway's cipher
// specification and salt, checked against the same construction made here with OpenSSL (PBKDF2
// over the secret and the salt, the salt as IV, AES-256-CFB, Base64), and opened again.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_submit.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/session_records.h"
#include "base/pellar/pellar.h"
#include "support/fake_host.h"
#include "support/test_context.h"
#include "challenge_test_support.h"
#include "tests/support/ctx_member.h"

namespace {

const std::vector<unsigned char> kSalt = {0x51, 0xa8, 0x57, 0xfb, 0x9b, 0x78, 0x50, 0x65,
                                          0xb6, 0x57, 0x4f, 0x7f, 0x69, 0x93, 0x62, 0x8e};

std::string b64(const std::vector<unsigned char>& bytes) {
  size_t len = 0;
  char* text = base64_encode(&len, bytes.data(), bytes.size());
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

std::string protect(const std::string& text) {
  char* out = nullptr;
  intern_encrypt_secret_data(text.c_str(), &out);
  std::string s = out ? out : "";
  std::free(out);
  return s;
}

// The gateway's side: PBKDF2-HMAC-SHA-256 (5000 iterations) over the secret and the salt, the salt
// as the IV, AES-256-CFB over the key text, Base64.
std::string close_here(const std::string& secret, const std::string& key_text) {
  unsigned char key[32];
  PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), kSalt.data(), static_cast<int>(kSalt.size()), 5000,
                    EVP_sha256(), sizeof(key), key);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  std::vector<unsigned char> out(key_text.size() + 32);
  int len = 0, fin = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_cfb128(), nullptr, key, kSalt.data());
  EVP_EncryptUpdate(c, out.data(), &len, reinterpret_cast<const unsigned char*>(key_text.data()),
                    static_cast<int>(key_text.size()));
  EVP_EncryptFinal_ex(c, out.data() + len, &fin);
  EVP_CIPHER_CTX_free(c);
  out.resize(static_cast<size_t>(len + fin));
  return b64(out);
}

class UserData : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = make_test_context(&host_, CORE_CTX_STATE_PRIMARY);
    core_ctx_lock_t guard(ctx());
    core_replace_text(&ctx()->zavrid_cipher_spec, "AES/256/CFB/NoPadding:SHA-256");
    core_replace_text(&ctx()->zavrid_cipher_salt, b64(kSalt).c_str());
    ctx()->secondary_session = core_session_new();
    ctx()->secondary_session->zavrid_info = core_strdup(protect(key_text_).c_str());
  }
  core_ctx_t* ctx() const { return ctx_.get(); }
  template <typename Member>
  void set(Member field, const std::string& value) {
    core_ctx_lock_t guard(ctx());
    char*& place = ctx_member(ctx(), field);
    core_free_secret(&place);
    place = value.empty() ? nullptr : core_strdup(value.c_str());
  }
  template <typename Member>
  std::string field(Member f) {
    core_ctx_lock_t guard(ctx());
    const char* v = ctx_member(ctx(), f);
    return v ? v : "";
  }

  FakeHost host_;
  core_ctx_ptr ctx_;
  const std::string key_text_ = make_split_key_text("11111111-2222-3333-4444-555555555555", "user-id");
};

TEST_F(UserData, ClosedAsTheGatewayClosesItAndOpenedAgain) {
  set(&core_engine_state_t::pending_credential, protect("Pw-alice-4711"));
  char* closed = nullptr;
  ASSERT_EQ(encryptUserData(ctx(), &closed), 0);
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(std::string(closed), close_here("Pw-alice-4711", key_text_));

  // Opened with the right secret: the key information lands in the user session, protected.
  {
    core_ctx_lock_t guard(ctx());
    core_free_secret(&ctx()->secondary_session->zavrid_info);
  }
  set(&core_ctx_t::user_data, closed);
  EXPECT_EQ(decryptUserData(ctx(), protect("Pw-alice-4711").c_str()), 0);
  {
    core_ctx_lock_t guard(ctx());
    EXPECT_EQ(unprotect(ctx()->secondary_session->zavrid_info), key_text_);
    EXPECT_EQ(ctx()->secondary_session->zavrid_ver, 2);
    EXPECT_EQ(ctx()->is_r_upgrade_required, 0);  // the same version as the agent's key
  }
  core_free_secret(&closed);
}

TEST_F(UserData, RefusalsOfOpening) {
  set(&core_ctx_t::user_data, close_here("right", key_text_));
  EXPECT_EQ(decryptUserData(ctx(), protect("wrong").c_str()), 257);
  EXPECT_EQ(decryptUserData(ctx(), ""), 254);
  EXPECT_EQ(decryptUserData(nullptr, protect("right").c_str()), 48);
  set(&core_ctx_t::user_data, "not*base64");
  EXPECT_EQ(decryptUserData(ctx(), protect("right").c_str()), 92);
  set(&core_ctx_t::user_data, "");
  EXPECT_EQ(decryptUserData(ctx(), protect("right").c_str()), 248);
  // Without a salt there is no key to derive.
  set(&core_ctx_t::user_data, close_here("right", key_text_));
  set(&core_ctx_t::zavrid_cipher_salt, "");
  EXPECT_EQ(decryptUserData(ctx(), protect("right").c_str()), 27);
}

// Users with an authentication type close their data under a fresh device token, which the
// context keeps (protected) for the user session to store.
TEST_F(UserData, AuthenticationTypeClosesUnderTheDeviceToken) {
  {
    core_ctx_lock_t guard(ctx());
    ctx()->chlng_auth_type = CORE_CHLNG_AUTH_MANUAL_ONLY;
  }
  char* closed = nullptr;
  ASSERT_EQ(encryptUserData(ctx(), &closed), 0);
  const std::string token = unprotect(field(&core_ctx_t::user_token).c_str());
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(field(&core_engine_state_t::user_secret_entropy), field(&core_ctx_t::user_token));
  EXPECT_EQ(std::string(closed), close_here(token, key_text_));
  core_free_secret(&closed);
  // Without it, a user without an authentication type has nothing to close with.
  {
    core_ctx_lock_t guard(ctx());
    ctx()->chlng_auth_type = 0;
  }
  set(&core_engine_state_t::pending_credential, "");
  EXPECT_EQ(encryptUserData(ctx(), &closed), 254);
}

}  // namespace
