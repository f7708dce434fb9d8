// The challenge engine's records in the host's store, read back under their record names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "support/fake_host.h"
#include "support/test_context.h"
#include "challenge_test_support.h"

namespace {

// Frees the text a core function hands out through p, also when an assertion leaves the test
// early. Reusing one for a second successful call would lose the first text.
struct Text {
  char* p = nullptr;
  ~Text() { std::free(p); }
};

// A failure comes back as a marker text, so a comparison shows it in its message instead of
// stopping the test. The plain text is copied before core_free_secret releases it.
std::string decrypt(const std::string& protected_text) {
  char* plain = nullptr;
  if (intern_decrypt_secret_data(protected_text.c_str(), &plain, nullptr) != 0) return "<undecryptable>";
  std::string out = plain;
  core_free_secret(&plain);
  return out;
}

TEST(LoginIdMapping, StoredUnderEveryIdAndReadBack) {
  // The host is declared before the context, so it is destroyed after it; the context still refers
  // to the host while it ends.
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
  {
    core_ctx_lock_t guard(ctx.get());
    // Three zeroed slots for two ids leave a null pointer at the end of the list.
    ctx->engine->login_ids = static_cast<char**>(std::calloc(3, sizeof(char*)));
    ctx->engine->login_ids[0] = core_strdup("alice@example.test");
    ctx->engine->login_ids[1] = core_strdup("+15550100");
  }
  ASSERT_EQ(SaveLID_PUID_mapping(ctx.get()), 0);
  // Two login ids give three records, because the mapping is also stored under the user's own id,
  // puid-1.
  EXPECT_EQ(host.record_count(), 3u);
  for (const char* id : {"puid-1", "alice@example.test", "+15550100"}) {
    const std::string name = FakeHost::name_of(kTestAppUuid, id, "LID");
    ASSERT_TRUE(host.has(name)) << id;
    EXPECT_EQ(decrypt(host.value(name)), "puid-1");
    EXPECT_EQ(host.storage_class(name), 0);
    Text puid;
    ASSERT_EQ(GetPUIDForLID(ctx.get(), id, &puid.p), 0);
    EXPECT_STREQ(puid.p, "puid-1");
  }
  // The five failing lookups below share this holder, so the one null check after them covers them
  // all. The codes tell the causes apart: 802 for no record, 48 for no context, 29 for no fetch
  // callback and 27 for no login id.
  Text none;
  EXPECT_EQ(GetPUIDForLID(ctx.get(), "never-stored", &none.p), 802);
  EXPECT_EQ(GetPUIDForLID(nullptr, "x", &none.p), 48);
  EXPECT_EQ(GetPUIDForLIDEx(nullptr, &host, kTestAppUuid, "x", &none.p), 29);
  EXPECT_EQ(GetPUIDForLIDEx(host.table().pfnFetchData, &host, kTestAppUuid, nullptr, &none.p), 27);
  // Without an application uuid no name can be formed: 0 and nothing handed out.
  EXPECT_EQ(GetPUIDForLIDEx(host.table().pfnFetchData, &host, nullptr, "x", &none.p), 0);
  EXPECT_EQ(none.p, nullptr);

  // The host now turns down every write, and the save has to pass that on as 449 instead of
  // returning 0.
  host.set_refuse_all_stores(true);
  EXPECT_EQ(SaveLID_PUID_mapping(ctx.get()), 449);
  EXPECT_EQ(host.locked_calls(), 0);
}

TEST(Tokens, GenerateFetchClear) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  Text user_token;
  ASSERT_EQ(FetchOrGenerateToken(ctx.get(), &user_token.p, CORE_TOKEN_GENERATE, "USERTOKEN", nullptr, nullptr), 0);
  EXPECT_EQ(std::strlen(user_token.p), 32u);
  EXPECT_EQ(host.count("store"), 0u);  // the caller stores the user token

  Text device;
  // Unlike USERTOKEN, generating DeviceLDA also writes the record, so the text handed out must
  // equal what the store holds once decrypted.
  ASSERT_EQ(FetchOrGenerateToken(ctx.get(), &device.p, CORE_TOKEN_GENERATE, "DeviceLDA", nullptr, nullptr), 0);
  const std::string name = FakeHost::name_of(kTestAppUuid, "puid-1", "DeviceLDA");
  ASSERT_TRUE(host.has(name));
  EXPECT_EQ(host.storage_class(name), 2);
  EXPECT_EQ(decrypt(host.value(name)), device.p);
  Text fetched;
  ASSERT_EQ(FetchOrGenerateToken(ctx.get(), &fetched.p, CORE_TOKEN_FETCH, "DeviceLDA", nullptr, nullptr), 0);
  EXPECT_STREQ(fetched.p, device.p);

  // The record exists but cannot be decrypted. The fetch then fails and also writes 92 to the slot
  // argument, which the other calls in this test pass as null.
  host.put(name, "garbage!", 2);
  uint16_t slot = 0;
  Text bad;
  EXPECT_NE(FetchOrGenerateToken(ctx.get(), &bad.p, CORE_TOKEN_FETCH, "DeviceLDA", &slot, nullptr), 0);
  EXPECT_EQ(slot, 92);

  Text unused;
  // Clearing removes the record and hands out nothing, so the fetch that follows reports 802, as
  // for a record that was never stored.
  EXPECT_EQ(FetchOrGenerateToken(ctx.get(), &unused.p, CORE_TOKEN_CLEAR, "DeviceLDA", nullptr, nullptr), 0);
  EXPECT_FALSE(host.has(name));
  EXPECT_EQ(unused.p, nullptr);
  EXPECT_EQ(FetchOrGenerateToken(ctx.get(), &unused.p, CORE_TOKEN_FETCH, "DeviceLDA", nullptr, nullptr), 802);
  // 5 is not an accepted operation and gives 460, while a missing output pointer or a missing
  // token name gives 804.
  EXPECT_EQ(FetchOrGenerateToken(ctx.get(), &unused.p, 5, "DeviceLDA", nullptr, nullptr), 460);
  EXPECT_EQ(FetchOrGenerateToken(ctx.get(), nullptr, CORE_TOKEN_FETCH, "DeviceLDA", nullptr, nullptr), 804);
  EXPECT_EQ(FetchOrGenerateToken(ctx.get(), &unused.p, CORE_TOKEN_FETCH, nullptr, nullptr, nullptr), 804);
  EXPECT_EQ(FetchOrGenerateToken(nullptr, &unused.p, CORE_TOKEN_FETCH, "x", nullptr, nullptr), 48);
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->callbacks.pfnStoreData = nullptr;
  }
  // A fetch writes nothing, yet it is refused with 29 as soon as the store callback is absent.
  EXPECT_EQ(FetchOrGenerateToken(ctx.get(), &unused.p, CORE_TOKEN_FETCH, "DeviceLDA", nullptr, nullptr), 29);
}

TEST(Tokens, AuthenticatorSecretsFollowSecureStorage) {
  // Both rounds run the same steps; only the storage class of the record differs, 1 with secure
  // storage and 0 without.
  for (bool secure : {false, true}) {
    FakeHost host;
    host.set_accept_secure(secure);
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    {
      core_ctx_lock_t guard(ctx.get());
      // The context's flag is set by hand and has to agree with what the host was told to accept a
      // few lines above.
      ctx->secure_storage_available = secure ? 1 : 0;
      ctx->encrypted_pass_response = core_strdup("protected-password-response");
    }
    Text none;
    // The secret to store is not an argument: it is taken from encrypted_pass_response in the
    // context, and the output stays null.
    ASSERT_EQ(FetchOrGenerateToken(ctx.get(), &none.p, CORE_TOKEN_STORE_AUTH_SECRET, "FingerPrint", nullptr, nullptr),
              0);
    EXPECT_EQ(none.p, nullptr);
    const std::string name = FakeHost::name_of(kTestAppUuid, "puid-1", "FingerPrint");
    ASSERT_TRUE(host.has(name));
    EXPECT_EQ(host.storage_class(name), secure ? 1 : 0);
    Text secret;
    ASSERT_EQ(FetchOrGenerateToken(ctx.get(), &secret.p, CORE_TOKEN_FETCH_AUTH_SECRET, "FingerPrint", nullptr,
                                   nullptr),
              0);
    EXPECT_STREQ(secret.p, "protected-password-response");

    // The pattern authenticator's secret is sealed under the pattern itself.
    ASSERT_EQ(FetchOrGenerateToken(ctx.get(), &none.p, CORE_TOKEN_STORE_AUTH_SECRET, "Pattern", nullptr, "1-5-9"), 0);
    // The pattern has to be given again on fetching: 1-5-9 opens the secret, 1-5-8 fails with 112,
    // and storing without a pattern is refused with 459.
    Text by_pattern;
    ASSERT_EQ(FetchOrGenerateToken(ctx.get(), &by_pattern.p, CORE_TOKEN_FETCH_AUTH_SECRET, "Pattern", nullptr,
                                   "1-5-9"),
              0);
    EXPECT_STREQ(by_pattern.p, "protected-password-response");
    Text wrong;
    EXPECT_EQ(FetchOrGenerateToken(ctx.get(), &wrong.p, CORE_TOKEN_FETCH_AUTH_SECRET, "Pattern", nullptr, "1-5-8"),
              112);
    EXPECT_EQ(FetchOrGenerateToken(ctx.get(), &none.p, CORE_TOKEN_STORE_AUTH_SECRET, "Pattern", nullptr, nullptr),
              459);
    // No secret was stored for FaceRecognition. This operation answers 458 for that, where the
    // plain token fetch answers 802.
    EXPECT_EQ(FetchOrGenerateToken(ctx.get(), &none.p, CORE_TOKEN_FETCH_AUTH_SECRET, "FaceRecognition", nullptr,
                                   nullptr),
              458);
  }
}

TEST(LastLoggedInUser, SaveFetchClear) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  const std::string name = FakeHost::name_of(kTestAppUuid, "LAST_LOGGED_IN_USER");
  ASSERT_EQ(SaveLLUserInLocalStorage(ctx.get(), "Alice"), 0);
  EXPECT_EQ(decrypt(host.value(name)), "Alice");
  // The count is taken after the first save, so the comparison below shows whether the second save
  // reached the host at all.
  const size_t stores = host.count("store");
  EXPECT_EQ(SaveLLUserInLocalStorage(ctx.get(), "ALICE"), 0);  // same user, any case: nothing stored
  EXPECT_EQ(host.count("store"), stores);

  // A fresh context reads it back.
  core_ctx_ptr other = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  ASSERT_EQ(FetchLLUserFromLocalStorage(other.get()), 0);
  EXPECT_STREQ(other->engine->last_logged_in_user, "Alice");

  // Clearing drops both the host's record and the name cached in the engine. With the cache empty,
  // the save of "bob" cannot be skipped as the same user, so it reaches the refusing host and
  // gives 386.
  ASSERT_EQ(ClearLLUserFromLocalStorage(ctx.get()), 0);
  EXPECT_FALSE(host.has(name));
  EXPECT_EQ(ctx->engine->last_logged_in_user, nullptr);
  host.set_refuse_all_stores(true);
  EXPECT_EQ(SaveLLUserInLocalStorage(ctx.get(), "bob"), 386);
}

TEST(ConfiguredAuth, SaveAndRead) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  const std::string name = FakeHost::name_of(kTestAppUuid, "puid-1", "CONFIGUREDAUTH");
  {
    core_ctx_lock_t guard(ctx.get());
    // The face type is stored as the number 2 in the auths list, and it reads back below as kind 2
    // with the name FaceRecognition.
    ctx->authenticated_with_type = CORE_LDA_FACE;
    ctx->engine->lda_category_strong = 1;
  }
  ASSERT_EQ(save_configured_auth_for_user(ctx.get()), 0);
  EXPECT_EQ(decrypt(host.value(name)), R"({ "auths": [ 2 ] })");  // json-c's default form
  // Not the password: the category is stored too, in clear, class 2.
  const std::string category = FakeHost::name_of(kTestAppUuid, "puid-1", "LDA_CATEGORY");
  // The value is compared without decrypting, unlike the record above. The "1" is the
  // lda_category_strong set at the start.
  EXPECT_EQ(host.value(category), "1");
  EXPECT_EQ(host.storage_class(category), 2);

  const char* auth_name = nullptr;
  int kind = -1;
  get_configured_auth_for_user(ctx.get(), "puid-1", &auth_name, &kind);
  EXPECT_EQ(kind, 2);
  EXPECT_STREQ(auth_name, "FaceRecognition");

  // Each stored text is paired with the kind and name expected from it. In [7,3] the 7 does not
  // get in the way of 3, which gives Pattern; 7 alone gives kind 0 and no name, as do a missing
  // auths member and the broken list.
  struct Case {
    const char* stored;
    int kind;
    const char* name;
  } cases[] = {
      {R"({"auths":[7,3]})", 3, "Pattern"}, {R"({"auths":[9]})", 9, "DeviceLDA"}, {R"({"auths":[7]})", 0, nullptr},
      {R"({"other":1})", 0, nullptr},       {"[not json", 0, nullptr},
  };
  for (const Case& c : cases) {
    host.put(name, protect(c.stored));
    // The outputs start with values the function would not produce, so a reset to null and 0 can
    // be told from outputs that were not written.
    auth_name = "untouched";
    kind = -1;
    get_configured_auth_for_user(ctx.get(), "puid-1", &auth_name, &kind);
    EXPECT_EQ(kind, c.kind) << c.stored;
    // Whether a name is present is compared first; the text comparison then runs only when both
    // sides have one.
    EXPECT_EQ(auth_name == nullptr, c.name == nullptr) << c.stored;
    if (c.name && auth_name) {
      EXPECT_STREQ(auth_name, c.name);
    }
  }
  // Nothing usable stored: outputs untouched.
  host.put(name, protect("x"));
  // These start values must survive the call here, whereas the broken list in the table above
  // resets them to null and 0.
  auth_name = "untouched";
  kind = -1;
  get_configured_auth_for_user(ctx.get(), "puid-1", &auth_name, &kind);
  EXPECT_STREQ(auth_name, "untouched");
  EXPECT_EQ(kind, -1);

  // Outside the session states nothing is stored.
  FakeHost host2;
  core_ctx_ptr idle = make_test_context(&host2, CORE_CTX_STATE_PRIMARY);
  {
    core_ctx_lock_t guard(idle.get());
    // The paused state alone must prevent the write: the save returns 0, so only the store count
    // shows that it did nothing.
    idle->core_state = CORE_CTX_STATE_PAUSED;
    idle->authenticated_with_type = CORE_LDA_PASSWORD;
  }
  EXPECT_EQ(save_configured_auth_for_user(idle.get()), 0);
  EXPECT_EQ(host2.count("store"), 0u);
}

// Reading with no record succeeds and leaves the 5 in memory alone. The save does not write that
// 5, since the next read replaces it with 0; the record comes from lda_category_strong, as the "1"
// in the ConfiguredAuth test shows.
TEST(LdaCategory, KeptWhenNothingStored) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->engine->lda_category = 5;
  }
  ASSERT_EQ(intern_get_saved_lda_category(ctx.get()), 0);
  EXPECT_EQ(ctx->engine->lda_category, 5);
  ASSERT_EQ(intern_save_lda_category(ctx.get()), 0);
  ASSERT_EQ(intern_get_saved_lda_category(ctx.get()), 0);
  EXPECT_EQ(ctx->engine->lda_category, 0);
}

TEST(AuthTypeNames, BothDirections) {
  EXPECT_EQ(core_get_auth_type_enum("ZAVRID_MANUAL_ONLY"), 1);
  EXPECT_EQ(core_get_auth_type_enum("ZAVRID_MANUAL_LDA"), 2);
  EXPECT_EQ(core_get_auth_type_enum("ZAVRID_PASSWORDLESS"), 5);
  EXPECT_EQ(core_get_auth_type_enum("zavrid_manual_only"), 1);  // any letter case
  // A prefix of two known names is not a match, so it gives 0, the same as a null name.
  EXPECT_EQ(core_get_auth_type_enum("ZAVRID_MANUAL"), 0);
  EXPECT_EQ(core_get_auth_type_enum(nullptr), 0);
  // Besides the three known types the list holds 0, a gap (3) and a number far outside (99), which
  // all map to AUTH_TYPE_NONE.
  for (int t : {0, 1, 2, 3, 5, 99}) {
    char* name = core_get_auth_type_name(t);
    const char* expected = t == 1   ? "ZAVRID_MANUAL_ONLY"
                           : t == 2 ? "ZAVRID_MANUAL_LDA"
                           : t == 5 ? "ZAVRID_PASSWORDLESS"
                                    : "AUTH_TYPE_NONE";
    EXPECT_STREQ(name, expected);
    // Each name is a heap copy that the caller frees, the AUTH_TYPE_NONE fallback included.
    std::free(name);
  }
}

TEST(EngineSurfaces, SurfacesAnswerWithoutWhatTheyNeed) {
  FakeHost host;  // outlives the context, which tells it goodbye
  // The context starts without a host, and one is attached only before the saved challenge is
  // asked for, so that call has a store to look in.
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  core_ctx_t* raw = ctx.get();
  char* text = nullptr;
  EXPECT_EQ(encryptUserData(raw, &text), 61);  // no user session to close
  EXPECT_EQ(text, nullptr);
  core_status_t_ s = {};
  EXPECT_EQ(VuntStatusUpdate_cb_ex(s), 0);  // an empty record goes nowhere
  // The saved password challenge: nothing stored reads as a missing text; nothing is parsed.
  host.attach(raw);
  // A marker address that must not be dereferenced; finding it unchanged afterwards shows that the
  // failing call left the output alone.
  core_challenge_t* challenge = reinterpret_cast<core_challenge_t*>(0x1);
  EXPECT_EQ(core_get_saved_auth_chlng(raw, &challenge), 27);
  EXPECT_EQ(challenge, reinterpret_cast<core_challenge_t*>(0x1));
}

}  // namespace
