// Scope-1 secrets, the user credential record in both forms (with a host that accepts or refuses
// secure storage), the old location and the user's stored secret.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "core/challenge/engine_records.h"
#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "base/crypto/storage_keys.h"
#include "base/pellar/pellar.h"
#include "support/fake_host.h"
#include "support/test_context.h"

namespace {

struct Text {
  char* p = nullptr;
  ~Text() { std::free(p); }
};

std::string token_name() { return FakeHost::name_of(kTestAppUuid, "puid-1", ":", "token"); }
std::string userdata_name(const char* authenticator) {
  return FakeHost::name_of(kTestAppUuid, "puid-1", "USERDATA", authenticator);
}
std::string random_key_name() { return FakeHost::name_of(kTestAppUuid, "puid-1", "SECURERANDOMKEY"); }

void set_user(core_ctx_t* ctx, int auth_type, int kind, int is_secure, int available) {
  core_ctx_lock_t guard(ctx);
  ctx->chlng_auth_type = auth_type;
  ctx->authenticated_with_type = kind;
  ctx->is_secure_storage = is_secure;
  ctx->secure_storage_available = available;
}

std::string decrypt(const std::string& protected_text) {
  char* plain = nullptr;
  if (intern_decrypt_secret_data(protected_text.c_str(), &plain, nullptr) != 0) return "<undecryptable>";
  std::string out = plain;
  core_free_secret(&plain);
  return out;
}

TEST(TunnelSecrets, RoundTripWithinOneSessionKey) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  Text sealed;
  ASSERT_EQ(encrypt_data(ctx.get(), "proxy-password", &sealed.p), 0);
  Text plain;
  ASSERT_EQ(decrypt_data(ctx.get(), sealed.p, &plain.p), 0);
  EXPECT_STREQ(plain.p, "proxy-password");

  // Once the user session's key applies, the text reads back as other bytes, not as an error.
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->core_state = CORE_CTX_STATE_SECONDARY;
  }
  Text other;
  ASSERT_EQ(decrypt_data(ctx.get(), sealed.p, &other.p), 0);
  EXPECT_STRNE(other.p, "proxy-password");

  Text out;
  EXPECT_EQ(encrypt_data(nullptr, "x", &out.p), 48);
  EXPECT_EQ(encrypt_data(ctx.get(), "", &out.p), 263);
  EXPECT_EQ(encrypt_data(ctx.get(), "x", nullptr), 27);
  EXPECT_EQ(decrypt_data(ctx.get(), "%%%", &out.p), 93);
  EXPECT_EQ(decrypt_data(ctx.get(), nullptr, &out.p), 263);
}

TEST(CredentialRecord, TypedUserForm) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  set_user(ctx.get(), CORE_CHLNG_AUTH_MANUAL_ONLY, CORE_LDA_PASSWORD, 1, 1);
  ASSERT_EQ(core_store_user_zavrid(ctx.get(), "user-data-blob", nullptr), 0);
  ASSERT_TRUE(host.has(token_name()));
  EXPECT_EQ(host.storage_class(token_name()), 0);
  EXPECT_EQ(decrypt(host.value(token_name())), "user-data-blob");  // protected text at rest
  EXPECT_EQ(core_check_is_cr_data_available(ctx.get()), 0);
  Text back;
  ASSERT_EQ(core_get_user_zavrid(ctx.get(), &back.p, nullptr), 0);
  EXPECT_STREQ(back.p, "user-data-blob");
  EXPECT_EQ(host.locked_calls(), 0);
}

TEST(CredentialRecord, UntypedUserFormWithSecureStorage) {
  FakeHost host;
  host.set_accept_secure(true);
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  set_user(ctx.get(), CORE_CHLNG_AUTH_NONE, CORE_LDA_FINGERPRINT, 1, 1);
  ASSERT_EQ(core_store_user_zavrid(ctx.get(), "first", nullptr), 0);
  ASSERT_TRUE(host.has(random_key_name()));
  EXPECT_EQ(host.storage_class(random_key_name()), 1);
  const std::string key_record = host.value(random_key_name());
  EXPECT_EQ(decrypt(key_record).size(), 32u);
  ASSERT_TRUE(host.has(userdata_name("FingerPrint")));
  const std::string first_record = host.value(userdata_name("FingerPrint"));

  // A second store reuses the random key.
  ASSERT_EQ(core_store_user_zavrid(ctx.get(), "second", nullptr), 0);
  EXPECT_EQ(host.value(random_key_name()), key_record);
  Text back;
  ASSERT_EQ(core_get_user_zavrid(ctx.get(), &back.p, nullptr), 0);
  EXPECT_STREQ(back.p, "second");

  // The first record still decrypts with the same key.
  host.put(userdata_name("FingerPrint"), first_record);
  Text first;
  ASSERT_EQ(core_get_user_zavrid(ctx.get(), &first.p, nullptr), 0);
  EXPECT_STREQ(first.p, "first");

  // Any changed byte of the record fails the tag: no output.
  size_t raw_len = 0;
  unsigned char* raw = base64_decode(&raw_len, first_record.c_str(), static_cast<long>(first_record.size()));
  raw[raw_len / 2] ^= 0x40;
  size_t b64_len = 0;
  char* tampered = base64_encode(&b64_len, raw, raw_len);
  host.put(userdata_name("FingerPrint"), tampered);
  std::free(raw);
  std::free(tampered);
  Text none;
  EXPECT_EQ(core_get_user_zavrid(ctx.get(), &none.p, nullptr), 112);
  EXPECT_EQ(none.p, nullptr);

  // Without the random key the record cannot be read.
  host.put(userdata_name("FingerPrint"), first_record);
  host.set_accept_secure(false);
  EXPECT_EQ(core_get_user_zavrid(ctx.get(), &none.p, nullptr), 384);
  EXPECT_EQ(host.locked_calls(), 0);
}

TEST(CredentialRecord, HostRefusingSecureStorage) {
  FakeHost host;  // class 1 refused, as the real host adapter does
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  set_user(ctx.get(), CORE_CHLNG_AUTH_NONE, CORE_LDA_PASSWORD, 1, 1);
  EXPECT_EQ(core_store_user_zavrid(ctx.get(), "data", nullptr), 803);
  EXPECT_FALSE(host.has(userdata_name("Password")));
  EXPECT_FALSE(host.has(random_key_name()));
}

TEST(CredentialRecord, OneConditionForStoreAndRead) {
  // Stored only where it can be read back: both flags for both directions.
  struct Case {
    int is_secure, available, store_rc, get_rc;
  } cases[] = {{1, 0, 48, 439}, {0, 1, 48, 439}, {0, 0, 48, 439}, {1, 1, 0, 0}};
  for (const Case& c : cases) {
    FakeHost host;
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    set_user(ctx.get(), CORE_CHLNG_AUTH_MANUAL_LDA, CORE_LDA_PASSWORD, c.is_secure, c.available);
    EXPECT_EQ(core_store_user_zavrid(ctx.get(), "d", nullptr), c.store_rc) << c.is_secure << c.available;
    EXPECT_EQ(host.has(token_name()), c.store_rc == 0);
    Text out;
    EXPECT_EQ(core_get_user_zavrid(ctx.get(), &out.p, nullptr), c.get_rc) << c.is_secure << c.available;
  }
  Text out;
  EXPECT_EQ(core_get_user_zavrid(nullptr, &out.p, nullptr), 439);
  EXPECT_EQ(core_store_user_zavrid(nullptr, "d", nullptr), 48);
}

TEST(CredentialRecord, NothingStored) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  set_user(ctx.get(), CORE_CHLNG_AUTH_NONE, CORE_LDA_PATTERN, 1, 1);
  EXPECT_EQ(core_check_is_cr_data_available(ctx.get()), 800);
  Text out;
  EXPECT_EQ(core_get_user_zavrid(ctx.get(), &out.p, nullptr), 385);  // no old location either
  set_user(ctx.get(), CORE_CHLNG_AUTH_MANUAL_ONLY, CORE_LDA_PASSWORD, 1, 1);
  EXPECT_EQ(core_get_user_zavrid(ctx.get(), &out.p, nullptr), 0);  // typed form: nothing, no error
  EXPECT_EQ(out.p, nullptr);
}

TEST(CredentialRecord, OldLocationFallbackAndMigration) {
  FakeHost host;
  host.set_old_location(true);
  host.set_old_record("puid-1", "legacy-data");
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  set_user(ctx.get(), CORE_CHLNG_AUTH_MANUAL_ONLY, CORE_LDA_PASSWORD, 1, 1);

  Text out;
  ASSERT_EQ(core_get_user_zavrid(ctx.get(), &out.p, nullptr), 0);
  EXPECT_STREQ(out.p, "legacy-data");
  // Moved: stored at the current location, then cleared at the old one.
  EXPECT_EQ(decrypt(host.value(token_name())), "legacy-data");
  EXPECT_FALSE(host.has_old_record("puid-1"));

  // The availability test accepts an old record and falls back to the password authenticator.
  FakeHost host2;
  host2.set_old_location(true);
  host2.set_old_record("puid-1", "legacy");
  core_ctx_ptr ctx2 = make_test_context(&host2, CORE_CTX_STATE_PRIMARY);
  set_user(ctx2.get(), CORE_CHLNG_AUTH_NONE, 0, 1, 1);
  EXPECT_EQ(core_check_is_cr_data_available(ctx2.get()), 0);
  EXPECT_EQ(ctx2->authenticated_with_type, CORE_LDA_PASSWORD);
  EXPECT_TRUE(host2.has(FakeHost::name_of(kTestAppUuid, "puid-1", "CONFIGUREDAUTH")));
  EXPECT_EQ(host.locked_calls() + host2.locked_calls(), 0);
}

// The families of per-user records, each formed as its reader and writer form it, with the
// user known, unknown or empty: no two names are ever the same, and a name that would need the
// missing user is not formed at all.
TEST(RecordNames, FamiliesNeverShareANameWhenTheUserIsMissing) {
  struct Family {
    const char* label;
    const char* after_user[3];  // the parts after the user, up to three
  };
  const Family families[] = {
      {"credential token", {":", "token", nullptr}},
      {"user data of a kind", {"USERDATA", "FingerPrint", nullptr}},
      {"user data without a kind", {"USERDATA", nullptr, nullptr}},
      {"random key", {"SECURERANDOMKEY", nullptr, nullptr}},
      {"user token", {"USERTOKEN", nullptr, nullptr}},
      {"configured authenticators", {"CONFIGUREDAUTH", nullptr, nullptr}},
      {"mutual-TLS certificate", {"mtls_p12_cert_data", nullptr, nullptr}},
      {"time-based-code configuration", {"totpConfig", "Password", nullptr}},
      {"biometric domain", {"lda_bio_domain_value", "FaceRecognition", nullptr}},
  };
  std::set<std::string> seen;
  for (const char* user : {"puid-1", "puid-2", static_cast<const char*>(nullptr), ""}) {
    for (const Family& f : families) {
      SCOPED_TRACE(std::string(f.label) + " of " + (user ? "\"" + std::string(user) + "\"" : "no user"));
      const std::string name = core_record_name(kTestAppUuid, user, f.after_user[0], f.after_user[1], f.after_user[2]);
      if (!user || !*user) {
        EXPECT_EQ(name, "");
        continue;
      }
      EXPECT_EQ(name.size(), 44u);
      EXPECT_TRUE(seen.insert(name).second) << "shared name";
    }
  }
  // Families without a user part keep their names.
  EXPECT_EQ(core_record_name(kTestAppUuid, "USERLIST"), FakeHost::name_of(kTestAppUuid, "USERLIST"));
  EXPECT_TRUE(seen.insert(core_record_name(kTestAppUuid, "USERLIST")).second);

  // A context that has no user yet neither writes nor finds a user's credential record.
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  set_user(ctx.get(), CORE_CHLNG_AUTH_MANUAL_ONLY, CORE_LDA_PASSWORD, 1, 1);
  {
    core_ctx_lock_t guard(ctx.get());
    std::free(ctx->primary_user_id);
    ctx->primary_user_id = nullptr;
  }
  EXPECT_NE(core_store_user_zavrid(ctx.get(), "user-data-blob", nullptr), 0);
  EXPECT_EQ(host.count("store"), 0u);
  EXPECT_EQ(host.record_count(), 0u);
  EXPECT_NE(core_check_is_cr_data_available(ctx.get()), 0);
}

TEST(SecretEntropy, LookupKeepsTheCurrentUser) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  set_user(ctx.get(), CORE_CHLNG_AUTH_MANUAL_ONLY, CORE_LDA_PASSWORD, 0, 0);

  // No mapping for the login id: no secret and no error.
  Text none;
  EXPECT_EQ(interGetSecretEntropyForUser(ctx.get(), "bob", &none.p), 0);
  EXPECT_EQ(none.p, nullptr);

  // Map "bob" to "puid-bob" and store bob's token.
  char* protected_puid = nullptr;
  ASSERT_EQ(intern_encrypt_secret_data("puid-bob", &protected_puid), 0);
  host.put(FakeHost::name_of(kTestAppUuid, "bob", "LID"), protected_puid);
  std::free(protected_puid);
  Text secret;
  EXPECT_EQ(interGetSecretEntropyForUser(ctx.get(), "bob", &secret.p), 802);  // no token stored yet
  char* protected_token = nullptr;
  ASSERT_EQ(intern_encrypt_secret_data("bobs-32-character-user-secret!!!", &protected_token), 0);
  host.put(FakeHost::name_of(kTestAppUuid, "puid-bob", "USERTOKEN"), protected_token, 2);
  std::free(protected_token);
  ASSERT_EQ(interGetSecretEntropyForUser(ctx.get(), "bob", &secret.p), 0);
  EXPECT_STREQ(secret.p, "bobs-32-character-user-secret!!!");
  // The context's current user is the one it was before.
  EXPECT_STREQ(ctx->primary_user_id, "puid-1");

  set_user(ctx.get(), CORE_CHLNG_AUTH_NONE, CORE_LDA_PASSWORD, 0, 0);
  Text out;
  EXPECT_EQ(interGetSecretEntropyForUser(ctx.get(), "bob", &out.p), 471);
  EXPECT_EQ(interGetSecretEntropyForUser(ctx.get(), nullptr, &out.p), 27);
  EXPECT_EQ(interGetSecretEntropyForUser(nullptr, "bob", &out.p), 48);
  EXPECT_EQ(host.locked_calls(), 0);
}

}  // namespace
