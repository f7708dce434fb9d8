// The protected credential store: the sealed file (values, permissions, tampering, damaged or
// missing files) and the choice of store.
#include "platform/credential_store.h"
#include "platform/fakes/memory_credential_store.h"
#include "platform/credential_test_items.h"
#include "platform/session_test_support.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

namespace {

// Exercises a credential store kept in two files, a sealed store and its key, by calling set, get
// and remove and then checking both the returned result and the bytes on disk. The fixture hands
// out store objects that share nothing but the two paths in a temporary directory, so a value seen
// through a second object must have come from the files. Some tests edit, damage or delete those
// files between calls to see which failures are reported and what is left untouched. The last two
// tests cover the choice of store when no session bus is found and the in-memory fake that
// installs itself process-wide.
mode_t mode_of(const std::string& path) {
  struct stat st;
  // A failed stat gives 0, so a missing file fails a comparison with 0600 instead of passing
  // unnoticed.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SealedFileStore : public ::testing::Test {
 protected:
  std::string store_path() const { return dir_ / "credentials.sealed"; }
  std::string key_path() const { return dir_ / "credentials.key"; }
  SealedFileCredentialStore open() const { return SealedFileCredentialStore(store_path(), key_path()); }
  // A failed ASSERT in here returns from fill alone; the calling test is marked as failed but
  // carries on with the entries stored so far.
  void fill(CredentialStore& store) const {
    for (const auto& item : kItems) {
      std::string error;
      ASSERT_TRUE(store.set(item.service, item.account, SecretText(item.secret), &error)) << error;
    }
  }

  TempDir dir_;
};

TEST_F(SealedFileStore, KeepsEveryValueUnderItsServiceAndAccount) {
  SealedFileCredentialStore store = open();
  fill(store);
  SealedFileCredentialStore reopened = open();  // another process would see the same
  for (const auto& item : kItems) {
    CredentialResult result;
    EXPECT_EQ(get_value(reopened, item.service, item.account, &result), item.secret) << item.service;
    EXPECT_EQ(result, CredentialResult::Found);
  }
  // An unknown account under a known service and a service differing just in case both give
  // NotFound, so names must match exactly.
  CredentialResult result;
  get_value(store, "proxy", "carol", &result);
  EXPECT_EQ(result, CredentialResult::NotFound);
  get_value(store, "Proxy", "alice", &result);
  EXPECT_EQ(result, CredentialResult::NotFound);

  std::string error;
  // Setting an existing entry replaces its value. The check reads through reopened, which was
  // created before this write, so a store that kept its first reading of the file would fail here.
  ASSERT_TRUE(store.set("proxy", "alice", SecretText(std::string("replaced")), &error)) << error;
  EXPECT_EQ(get_value(reopened, "proxy", "alice", &result), "replaced");
  // Removal takes out one account and leaves the other account of the same service in place.
  ASSERT_TRUE(reopened.remove("ssl-settings-1", "certificate", &error)) << error;
  get_value(store, "ssl-settings-1", "certificate", &result);
  EXPECT_EQ(result, CredentialResult::NotFound);
  EXPECT_EQ(get_value(store, "ssl-settings-1", "other", &result), kItems[1].secret);
  // Removing an entry that was never stored counts as success.
  EXPECT_TRUE(store.remove("never", "stored", &error));
}

TEST_F(SealedFileStore, FilesAreOwnerOnlyAndHoldNoValueInTheClear) {
  SealedFileCredentialStore store = open();
  fill(store);
  EXPECT_EQ(mode_of(store_path()), 0600u);
  EXPECT_EQ(mode_of(key_path()), 0600u);
  EXPECT_EQ(read_file(key_path()).size(), 32u);
  const std::string content = read_file(store_path());
  for (const auto& item : kItems) {
    // The empty secret has to be skipped: find of an empty string returns 0, not npos, and the
    // check would fail on a correct file.
    if (item.secret.size() < 4) continue;
    EXPECT_EQ(content.find(item.secret.substr(0, 8)), std::string::npos) << item.secret;
  }
  // The same value twice is sealed differently (a fresh nonce each time).
  std::string error;
  ASSERT_TRUE(store.set("a", "x", SecretText(std::string("same")), &error));
  ASSERT_TRUE(store.set("b", "x", SecretText(std::string("same")), &error));
  const std::string lines = read_file(store_path());
  // Picks the line that starts with the prefix and returns its last space-separated field, with
  // the leading space. If the prefix is absent, start is npos and substr throws, so a changed line
  // format cannot pass as two differing values.
  auto sealed_value_of = [&](const std::string& prefix) {
    const size_t start = lines.find(prefix);
    const std::string line = lines.substr(start, lines.find('\n', start) - start);
    return line.substr(line.rfind(' '));
  };
  EXPECT_NE(sealed_value_of("v1 YQ== "), sealed_value_of("v1 Yg== "));  // services "a" and "b"
}

// A missing store file reads as an empty store: get gives NotFound, not Failed, and remove
// succeeds. Neither call may create the store or a key as a side effect.
TEST_F(SealedFileStore, ReadingAndRemovingCreateNothing) {
  SealedFileCredentialStore store = open();
  CredentialResult result;
  get_value(store, "s", "a", &result);
  EXPECT_EQ(result, CredentialResult::NotFound);
  std::string error;
  EXPECT_TRUE(store.remove("s", "a", &error));
  EXPECT_FALSE(file_exists(store_path()));
  EXPECT_FALSE(file_exists(key_path()));
}

// Edits of the files: each must make the value fail to open (never open as something else).
TEST_F(SealedFileStore, TamperedValuesDoNotOpen) {
  // Each case edits the files through a plain function pointer, so the lambdas cannot capture and
  // get both paths as arguments.
  struct Case {
    const char* label;
    void (*tamper)(const std::string& store, const std::string& key);
  } cases[] = {
      {"values swapped between entries",
       [](const std::string& store, const std::string&) {
         std::string text = read_file(store);
         const size_t first_end = text.find('\n');
         std::string first = text.substr(0, first_end);
         std::string second = text.substr(first_end + 1, text.find('\n', first_end + 1) - first_end - 1);
         // Returns the last two fields with their leading space: the inner rfind finds the last
         // space and the outer one searches back from just before it. For "v1 s a n c" that is " n
         // c".
         auto sealed_of = [](const std::string& line) { return line.substr(line.rfind(' ', line.rfind(' ') - 1)); };
         const std::string a = sealed_of(first), b = sealed_of(second);
         // The service and account fields stay where they were and just the tails change places.
         // Both sealed values are intact and the key is right, so opening can fail only if a value
         // is bound to the entry it was sealed for.
         first.replace(first.size() - a.size(), a.size(), b);
         second.replace(second.size() - b.size(), b.size(), a);
         write_file(store, first + "\n" + second + "\n", 0600);
       }},
      {"one byte of the ciphertext flipped",
       [](const std::string& store, const std::string&) {
         std::string text = read_file(store);
         // This is the third character before the end of the first line, inside its last field.
         // Choosing between 'A' and 'B' guarantees a real change. The check below reads service-a,
         // so that entry has to be on the first line.
         const size_t at = text.find('\n') - 3;
         text[at] = text[at] == 'A' ? 'B' : 'A';
         write_file(store, text, 0600);
       }},
      {"another key",
       [](const std::string&, const std::string& key) { write_file(key, std::string(32, 'k'), 0600); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh directory for each case keeps one case's edits out of the next.
    TempDir dir;
    SealedFileCredentialStore store(dir / "s", dir / "k");
    std::string error;
    ASSERT_TRUE(store.set("service-a", "acct", SecretText(std::string("secret-a")), &error));
    ASSERT_TRUE(store.set("service-b", "acct", SecretText(std::string("secret-b")), &error));
    c.tamper(dir / "s", dir / "k");
    CredentialResult result;
    // A value that does not open must come back empty, as Failed with a reason; NotFound would
    // hide the tampering from the caller.
    EXPECT_EQ(get_value(store, "service-a", "acct", &result, &error), "");
    EXPECT_EQ(result, CredentialResult::Failed);
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(SealedFileStore, DamagedFilesAreReportedAndLeftAlone) {
  SealedFileCredentialStore store = open();
  fill(store);
  std::string error;
  CredentialResult result;

  // A key of the wrong size, or a link in place of the key, is not used.
  const std::string key = read_file(key_path());
  // One extra byte makes the key 33 bytes long.
  write_file(key_path(), key + "x", 0600);
  get_value(store, "proxy", "alice", &result, &error);
  EXPECT_EQ(result, CredentialResult::Failed);
  EXPECT_NE(error.find("32-byte"), std::string::npos) << error;
  ::unlink(key_path().c_str());
  write_file(dir_ / "elsewhere", key, 0600);
  // The link leads to a file with the correct key and mode, so the link itself is the one thing
  // left to refuse.
  ASSERT_EQ(::symlink((dir_ / "elsewhere").c_str(), key_path().c_str()), 0);
  get_value(store, "proxy", "alice", &result, &error);
  EXPECT_EQ(result, CredentialResult::Failed);
  ::unlink(key_path().c_str());
  // The good key is put back so that the failures below can come only from the store file.
  write_file(key_path(), key, 0600);

  // A line that cannot be read: every call fails and the file is not rewritten.
  const std::string damaged = read_file(store_path()) + "v1 not-base64!! x y z\n";
  // The bad line is added after intact ones, so even an entry whose own line is fine cannot be
  // read, replaced or removed.
  write_file(store_path(), damaged, 0600);
  get_value(store, "proxy", "alice", &result, &error);
  EXPECT_EQ(result, CredentialResult::Failed);
  EXPECT_NE(error.find("damaged"), std::string::npos) << error;
  EXPECT_FALSE(store.set("proxy", "alice", SecretText(std::string("new")), &error));
  EXPECT_FALSE(store.remove("proxy", "alice", &error));
  EXPECT_EQ(read_file(store_path()), damaged);
}

TEST_F(SealedFileStore, ALostKeyLosesTheOldValuesButNotTheNewOnes) {
  SealedFileCredentialStore store = open();
  fill(store);
  ::unlink(key_path().c_str());
  std::string error;
  CredentialResult result;
  get_value(store, "proxy", "alice", &result, &error);
  EXPECT_EQ(result, CredentialResult::Failed);
  EXPECT_NE(error.find("missing"), std::string::npos) << error;

  // Without a key, set makes a new one and succeeds. Entries sealed under the old key stay in the
  // file, which is why the certificate gives Failed below and not NotFound.
  ASSERT_TRUE(store.set("proxy", "alice", SecretText(std::string("fresh")), &error)) << error;
  EXPECT_EQ(get_value(store, "proxy", "alice", &result), "fresh");
  get_value(store, "ssl-settings-1", "certificate", &result);
  EXPECT_EQ(result, CredentialResult::Failed);
}

TEST(CredentialStoreChoice, WithoutASessionBusTheSealedFileIsUsed) {
  TempDir dir;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());  // holds no bus socket
  EXPECT_FALSE(platform_secret_service_reachable(500));
  CredentialStoreOptions options;
  options.app_dir = dir.path();
  auto store = platform_open_credential_store(options);
  // The description includes the path, which shows that app_dir decides where the store is kept.
  EXPECT_EQ(store->describe(), "sealed file " + (dir / "credentials.sealed"));
  std::string error;
  ASSERT_TRUE(store->set("s", "a", SecretText(std::string("v")), &error)) << error;
  EXPECT_TRUE(file_exists(dir / "credentials.key"));

  // A bus that does not answer is no Secret Service either.
  ScopedEnv dead("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-such-socket")).c_str());
  EXPECT_FALSE(platform_secret_service_reachable(500));
}

TEST(MemoryCredentialStoreFake, IsTheProcessWideStoreWhileItLives) {
  // Fails if an earlier test left a store installed. The inner block then bounds the fake's
  // lifetime, as its constructor installs it and its destructor resets the pointer to null.
  EXPECT_EQ(platform_credential_store(), nullptr);
  {
    MemoryCredentialStore fake;
    ASSERT_EQ(platform_credential_store(), &fake);
    std::string error;
    ASSERT_TRUE(platform_credential_store()->set("s", "a", SecretText(std::string("v")), &error));
    CredentialResult result;
    EXPECT_EQ(get_value(fake, "s", "a", &result), "v");
    fake.fail_with("locked");
    EXPECT_FALSE(fake.set("s", "a", SecretText(std::string("w")), &error));
    EXPECT_EQ(error, "locked");
    // The entry stored earlier is still in the map, but the failure is checked before the lookup,
    // so the caller gets Failed.
    get_value(fake, "s", "a", &result);
    EXPECT_EQ(result, CredentialResult::Failed);
  }
  EXPECT_EQ(platform_credential_store(), nullptr);
}

}  // namespace
