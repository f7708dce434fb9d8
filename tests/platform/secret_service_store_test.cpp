// The Secret Service store on a keyring of the test's own, and the layered store that keeps
// finding what was saved in the sealed file.
#include "platform/credential_store.h"
#include "platform/credential_test_items.h"
#include "platform/session_test_support.h"

#include <gtest/gtest.h>

namespace {

// Runs only inside tests/platform/with_private_keyring.sh: never against the keyring of
// whoever runs the tests.
class SecretServiceStore : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("QORA_TEST_PRIVATE_KEYRING");
    if (!flag || std::string(flag) != "1") GTEST_SKIP() << "needs the private keyring of with_private_keyring.sh";
  }
};

TEST_F(SecretServiceStore, KeepsValuesInTheKeyring) {
  ASSERT_TRUE(platform_secret_service_reachable(2000));
  SecretServiceCredentialStore store("org.qora.client.Test");
  std::string error;
  for (const auto& item : kItems) {
    if (item.secret.find('\0') != std::string::npos) {
      // The keyring holds text: cutting the value short would lose it silently.
      EXPECT_FALSE(store.set(item.service, item.account, SecretText(item.secret), &error));
      continue;
    }
    ASSERT_TRUE(store.set(item.service, item.account, SecretText(item.secret), &error)) << error;
  }
  for (const auto& item : kItems) {
    if (item.secret.find('\0') != std::string::npos) continue;
    CredentialResult result;
    EXPECT_EQ(get_value(store, item.service, item.account, &result), item.secret) << item.service;
    EXPECT_EQ(result, CredentialResult::Found);
  }
  ASSERT_TRUE(store.remove("proxy", "alice", &error)) << error;
  CredentialResult result;
  get_value(store, "proxy", "alice", &result);
  EXPECT_EQ(result, CredentialResult::NotFound);
  EXPECT_TRUE(store.remove("proxy", "alice", &error));
  // Another schema's items are not ours.
  SecretServiceCredentialStore other("org.qora.client.Other");
  get_value(other, "long", "value", &result);
  EXPECT_EQ(result, CredentialResult::NotFound);
}

TEST_F(SecretServiceStore, ValuesSavedInTheFileMoveToTheKeyringWhenSavedAgain) {
  TempDir dir;
  CredentialStoreOptions options;
  options.app_dir = dir.path();
  options.schema_name = "org.qora.client.Moving";
  SealedFileCredentialStore file(dir / options.file_name, dir / options.key_file_name);
  std::string error;
  ASSERT_TRUE(file.set("proxy", "alice", SecretText(std::string("from the file")), &error)) << error;

  auto store = platform_open_credential_store(options);
  EXPECT_EQ(store->describe().rfind("secret service", 0), 0u) << store->describe();
  CredentialResult result;
  EXPECT_EQ(get_value(*store, "proxy", "alice", &result), "from the file");
  ASSERT_TRUE(store->set("proxy", "alice", SecretText(std::string("in the keyring")), &error)) << error;
  get_value(file, "proxy", "alice", &result);
  EXPECT_EQ(result, CredentialResult::NotFound);
  EXPECT_EQ(get_value(*store, "proxy", "alice", &result), "in the keyring");
  ASSERT_TRUE(store->remove("proxy", "alice", &error)) << error;
  get_value(*store, "proxy", "alice", &result);
  EXPECT_EQ(result, CredentialResult::NotFound);
}

}  // namespace
