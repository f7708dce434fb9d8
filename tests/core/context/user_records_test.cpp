// User lists, the clearing operations, the activated authentication type and the biometric
// domain, against the fake host's store.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/user_records.h"
#include "support/ctx_member.h"
#include "support/fake_host.h"
#include "support/test_context.h"

namespace {

// Gives the store name of a user list, which is made from the application and the list without a
// user id.
std::string list_name(const char* list = CORE_USER_LIST) { return FakeHost::name_of(kTestAppUuid, list); }

// Reads the list through the same function as the product code, so a test sees what a later caller
// would see. A missing or unreadable list leaves users null and gives an empty vector. The
// const_cast is needed because the callback context is passed as a non-const pointer.
std::vector<std::string> stored_users(const FakeHost& host, const char* list = CORE_USER_LIST) {
  char** users = nullptr;
  core_callbacks_t table = host.table();
  FetchUserListFromLocalStorage(const_cast<FakeHost*>(&host), kTestAppUuid, list, table.pfnFetchData, &users);
  std::vector<std::string> out;
  if (users) {
    // The list has no count and ends at the first null pointer.
    for (char** p = users; *p; ++p) out.emplace_back(*p);
    core_free_text_list(&users);
  }
  return out;
}

// Returns a marker instead of failing, so an EXPECT_EQ on the result shows plainly that decryption
// was the problem. The text is copied before the secret buffer is released.
std::string decrypt(const std::string& protected_text) {
  char* plain = nullptr;
  if (intern_decrypt_secret_data(protected_text.c_str(), &plain, nullptr) != 0) return "<undecryptable>";
  std::string out = plain;
  core_free_secret(&plain);
  return out;
}

void remove_user(FakeHost& host, const char* user, const char* list = CORE_USER_LIST) {
  RemoveUserFromUserList(user, kTestAppUuid, &host, list, host.table());
}

TEST(UserList, AddCaseInsensitivelyAndKeepOrder) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  EXPECT_TRUE(stored_users(host).empty());
  ASSERT_EQ(SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "Alice"), 0);
  ASSERT_EQ(SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "bob"), 0);
  // Taken after two real additions, so the comparison below isolates the effect of the third call.
  const size_t stores = host.count("store");
  EXPECT_EQ(SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "ALICE"), 0);
  EXPECT_EQ(host.count("store"), stores);  // already listed: nothing stored
  // The spelling stored first stays: saving "ALICE" does not turn "Alice" into the newer form.
  EXPECT_EQ(stored_users(host), (std::vector<std::string>{"Alice", "bob"}));
  // The record is protected text of {"USERS": [...]}.
  EXPECT_EQ(decrypt(host.value(list_name())), R"({"USERS":["Alice","bob"]})");
  EXPECT_EQ(host.storage_class(list_name()), 0);
  EXPECT_EQ(host.locked_calls(), 0);
}

TEST(UserList, RemoveAndClearOnLastRemoval) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "alice");
  SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "bob");

  // Drops the calls made while the list was filled, so the counts below belong to the removals
  // alone.
  host.clear_calls();
  remove_user(host, "carol");  // not listed: the same two entries are stored again
  EXPECT_EQ(host.count("store"), 1u);
  EXPECT_EQ(stored_users(host), (std::vector<std::string>{"alice", "bob"}));

  // Both removals use another case than the stored names, so removing ignores case just as adding
  // does.
  remove_user(host, "BOB");
  EXPECT_EQ(stored_users(host), (std::vector<std::string>{"alice"}));
  remove_user(host, "Alice");
  EXPECT_FALSE(host.has(list_name()));  // the last removal clears the record
  // The count runs from the reset before "carol", so neither that call nor the removal of "bob"
  // cleared the record.
  EXPECT_EQ(host.count("clear"), 1u);

  // Missing arguments or callbacks: nothing happens.
  host.clear_calls();
  RemoveUserFromUserList(nullptr, kTestAppUuid, &host, CORE_USER_LIST, host.table());
  // A copy of the callback table, so taking one entry out does not affect the host or the calls
  // above.
  core_callbacks_t no_clear = host.table();
  no_clear.pfnClearData = nullptr;
  RemoveUserFromUserList("alice", kTestAppUuid, &host, CORE_USER_LIST, no_clear);
  EXPECT_TRUE(host.calls().empty());
}

TEST(UserList, UnreadableListIsReplaced) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  host.put(list_name(), "this is not protected text");
  EXPECT_TRUE(stored_users(host).empty());
  remove_user(host, "alice");  // an unreadable list stays as it is
  EXPECT_EQ(host.value(list_name()), "this is not protected text");
  // Saving treats the unreadable record as an empty list and overwrites it, while removing, as
  // above, leaves it alone.
  ASSERT_EQ(SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "dave"), 0);
  EXPECT_EQ(stored_users(host), (std::vector<std::string>{"dave"}));

  // Protected JSON without "USERS" is replaced too.
  char* protected_text = nullptr;
  // Encrypting valid JSON gets past decryption and parsing, so the only thing wrong with this
  // record is the missing "USERS".
  intern_encrypt_secret_data(R"({"OTHER":[]})", &protected_text);
  host.put(list_name(), protected_text);
  std::free(protected_text);
  ASSERT_EQ(SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "erin"), 0);
  EXPECT_EQ(stored_users(host), (std::vector<std::string>{"erin"}));
}

// With manual LDA as the authentication type, three records outlive the clearing: the password
// user data, CONFIGUREDAUTH and SECURERANDOMKEY. The registration, fingerprint and TOTP records
// go, and the user leaves the list.
TEST(ClearLocalStorage, ManualLdaUserKeepsCredentialRecords) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->chlng_auth_type = CORE_CHLNG_AUTH_MANUAL_LDA;
    ctx->authenticated_with_type = CORE_LDA_FINGERPRINT;
  }
  // Records are named after the primary user id "puid-1", while the user list holds the login id
  // "alice". Clearing has to use the right one for each.
  const std::string userdata = FakeHost::name_of(kTestAppUuid, "puid-1", "USERDATA", "Password");
  const std::string configured = FakeHost::name_of(kTestAppUuid, "puid-1", "CONFIGUREDAUTH");
  const std::string random_key = FakeHost::name_of(kTestAppUuid, "puid-1", "SECURERANDOMKEY");
  const std::string lda_reg = FakeHost::name_of(kTestAppUuid, "puid-1", "LDA_REG");
  const std::string fingerprint = FakeHost::name_of(kTestAppUuid, "puid-1", "FingerPrint");
  const std::string totp = FakeHost::name_of(kTestAppUuid, "puid-1", "totpConfig");
  // Each record is put in beforehand, so a missing one afterwards was really removed. The content
  // plays no part in the checks.
  for (const std::string& n : {userdata, configured, random_key, lda_reg, fingerprint, totp}) host.put(n, "x");
  SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "alice");
  SaveUserInLocalStorage(ctx.get(), CORE_USER_LIST, "other");

  ClearLocalStorage(ctx.get());
  EXPECT_TRUE(host.has(userdata));
  EXPECT_TRUE(host.has(configured));
  EXPECT_TRUE(host.has(random_key));
  EXPECT_FALSE(host.has(lda_reg));
  EXPECT_FALSE(host.has(fingerprint));
  EXPECT_FALSE(host.has(totp));
  EXPECT_EQ(stored_users(host), (std::vector<std::string>{"other"}));  // login id "alice" removed
  EXPECT_EQ(host.count("clear_totp"), 1u);
  EXPECT_EQ(host.locked_calls(), 0);
}

// Counterpart of the test above: without manual LDA nothing is kept, and the credential records
// for all four authenticators go as well.
TEST(ClearLocalStorage, OtherUsersLoseTheirRecords) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->chlng_auth_type = CORE_CHLNG_AUTH_NONE;
    ctx->authenticated_with_type = CORE_LDA_PASSWORD;
    ctx->saved_auth_type = 2;
  }
  std::vector<std::string> names;
  for (const char* a : {"FingerPrint", "FaceRecognition", "Pattern", "Password"}) {
    names.push_back(FakeHost::name_of(kTestAppUuid, "puid-1", "USERDATA", a));
  }
  for (const char* tag : {"CONFIGUREDAUTH", "SECURERANDOMKEY", "DeviceLDA", "mtls_p12_cert_data",
                          "USER_ACTIVATED_AUTH_TYPE", "AUTHENTICATEDWITH", "attempts_left"}) {
    names.push_back(FakeHost::name_of(kTestAppUuid, "puid-1", tag));
  }
  // This record belongs to the application and has no user id in its name, but it is cleared along
  // with the user's own.
  names.push_back(FakeHost::name_of(kTestAppUuid, "LAST_LOGGED_IN_USER"));
  for (const std::string& n : names) host.put(n, "x");
  // The same kind of record for another user id shows that clearing stops at the user of this
  // context.
  const std::string unrelated = FakeHost::name_of(kTestAppUuid, "puid-2", "CONFIGUREDAUTH");
  host.put(unrelated, "keep");

  ClearLocalStorage(ctx.get());
  for (const std::string& n : names) EXPECT_FALSE(host.has(n)) << n;
  EXPECT_TRUE(host.has(unrelated));
}

TEST(ActivatedAuthType, SaveFetchClear) {
  // The stored name does not always follow the authenticator kind. With MANUAL_ONLY a fingerprint
  // kind is still saved as "Password", while the other two rows save the name of their kind.
  struct Case {
    int auth_type;
    int kind;
    const char* authenticator;
  } cases[] = {
      {CORE_CHLNG_AUTH_MANUAL_ONLY, CORE_LDA_FINGERPRINT, "Password"},
      {CORE_CHLNG_AUTH_PASSWORDLESS, CORE_LDA_FACE, "FaceRecognition"},
      {CORE_CHLNG_AUTH_NONE, CORE_LDA_PATTERN, "Pattern"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    {
      core_ctx_lock_t guard(ctx.get());
      ctx->chlng_auth_type = c.auth_type;
      ctx->authenticated_with_type = c.kind;
    }
    ASSERT_EQ(FetchClearSaveUserActivatedAuthType(ctx.get(), CORE_AUTH_TYPE_SAVE, nullptr, nullptr), 0);
    const std::string with = FakeHost::name_of(kTestAppUuid, "puid-1", "AUTHENTICATEDWITH");
    EXPECT_EQ(host.value(with), c.authenticator);  // plain text
    // Starts at a value that no row expects, so a fetch that leaves it untouched cannot pass.
    int type = -1;
    char* name = nullptr;
    ASSERT_EQ(FetchClearSaveUserActivatedAuthType(ctx.get(), CORE_AUTH_TYPE_FETCH, &type, &name), 0);
    EXPECT_EQ(type, c.auth_type);
    EXPECT_STREQ(name, c.authenticator);
    // The fetched name is a copy that the caller has to free.
    std::free(name);
    ASSERT_EQ(FetchClearSaveUserActivatedAuthType(ctx.get(), CORE_AUTH_TYPE_CLEAR, nullptr, nullptr), 0);
    // The store was empty at the start, so a count of 0 shows that clearing removes everything the
    // save wrote, and not just the authenticator name.
    EXPECT_EQ(host.record_count(), 0u);
  }
}

TEST(ActivatedAuthType, WithoutAuthenticatorKindTouchesNothing) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  int type = 0;
  char* name = nullptr;
  // All three operations give 48 while the context has no authenticator kind, and the empty call
  // list below shows that this is checked before the host is asked.
  for (int op : {CORE_AUTH_TYPE_SAVE, CORE_AUTH_TYPE_FETCH, CORE_AUTH_TYPE_CLEAR}) {
    EXPECT_EQ(FetchClearSaveUserActivatedAuthType(ctx.get(), op, &type, &name), 48);
  }
  EXPECT_TRUE(host.calls().empty());
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->authenticated_with_type = CORE_LDA_PASSWORD;
  }
  // A fetch needs both output pointers, although saving and clearing accept null for them.
  EXPECT_EQ(FetchClearSaveUserActivatedAuthType(ctx.get(), CORE_AUTH_TYPE_FETCH, &type, nullptr), 27);
  // With a kind set, the save now gets as far as the host, and the refused store comes back as
  // 480.
  host.set_refuse_all_stores(true);
  EXPECT_EQ(FetchClearSaveUserActivatedAuthType(ctx.get(), CORE_AUTH_TYPE_SAVE, nullptr, nullptr), 480);
}

// Follows one context through its biometric-domain states, so the order matters: each step relies
// on the record and the host values left by the ones before.
TEST(BioDomain, StoreCompareAndLockOut) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  // Inert until the biometric-domain flag is set.
  EXPECT_EQ(manageBioDomainState(ctx.get(), 1, CORE_BIO_DOMAIN_STORE), 0);
  EXPECT_TRUE(host.calls().empty());
  {
    core_ctx_lock_t guard(ctx.get());
    // ctx_member reaches the flag, a field of core_engine_state_t, by way of the context.
    ctx_member(ctx.get(), &core_engine_state_t::bio_domain_tracking) = 1;
  }
  host.set_wrapper_value(CORE_WRAPPER_FINGERPRINT_DOMAIN, "domain-A");
  host.set_wrapper_value(CORE_WRAPPER_FINGERPRINT_LOCKOUT, "false");
  ASSERT_EQ(manageBioDomainState(ctx.get(), 1, CORE_BIO_DOMAIN_STORE), 0);
  const std::string name = FakeHost::name_of(kTestAppUuid, "puid-1", "lda_bio_domain_value", "FingerPrint");
  // The host's value is stored as it was reported. The disabled mark further down is protected
  // text and has to be decrypted for its check.
  EXPECT_EQ(host.value(name), "domain-A");
  EXPECT_EQ(manageBioDomainState(ctx.get(), 1, CORE_BIO_DOMAIN_COMPARE), 0);

  host.set_wrapper_value(CORE_WRAPPER_FINGERPRINT_DOMAIN, "domain-B");
  // The stored value is still "domain-A", so the change is noticed. It gives 482 here and 806 once
  // terminate_session_on_lda_change is 0.
  EXPECT_EQ(manageBioDomainState(ctx.get(), 1, CORE_BIO_DOMAIN_COMPARE), 482);
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->terminate_session_on_lda_change = 0;
  }
  EXPECT_EQ(manageBioDomainState(ctx.get(), 1, CORE_BIO_DOMAIN_COMPARE), 806);
  // Locked out ("TRUE" in any case): no comparison.
  host.set_wrapper_value(CORE_WRAPPER_FINGERPRINT_LOCKOUT, "TRUE");
  // Only the calls of the next comparison may be looked at, since the earlier ones did ask for the
  // domain. The host still reports "domain-B", so a result of 0 means that the difference was not
  // examined.
  host.clear_calls();
  EXPECT_EQ(manageBioDomainState(ctx.get(), 1, CORE_BIO_DOMAIN_COMPARE), 0);
  for (const auto& call : host.calls()) {
    if (call.entry == "wrapper") {
      // For wrapper calls the name holds the number of the requested value as text.
      EXPECT_NE(call.name, std::to_string(CORE_WRAPPER_FINGERPRINT_DOMAIN));
    }
  }
  // Nothing reported by the host: the disabled mark is stored.
  host.set_wrapper_value(CORE_WRAPPER_FACE_DOMAIN, "");
  ASSERT_EQ(manageBioDomainState(ctx.get(), 2, CORE_BIO_DOMAIN_STORE), 0);
  EXPECT_EQ(decrypt(host.value(FakeHost::name_of(kTestAppUuid, "puid-1", "lda_bio_domain_value", "FaceRecognition"))),
            "lda_bio_domain_state_disabled");
  // Clears the record for type 1, the fingerprint; the face record above was stored under type 2.
  ASSERT_EQ(manageBioDomainState(ctx.get(), 1, CORE_BIO_DOMAIN_CLEAR), 0);
  EXPECT_FALSE(host.has(name));
  EXPECT_EQ(manageBioDomainState(ctx.get(), 3, CORE_BIO_DOMAIN_STORE), 0);
  EXPECT_EQ(host.locked_calls(), 0);
}

}  // namespace
