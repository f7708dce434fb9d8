// The store callbacks against a real SQLite file in a temporary directory.
#include "sdk/host/sqlite_handler.h"
#include "sdk/host/store_callbacks.h"

#include "base/crypto/crypto_settings.h"
#include "platform/fixture_tree.h"
#include "platform/process_lookup.h"

#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A directory of our own for the store file; the store singleton points at it.
class Store : public ::testing::Test {
 protected:
  // The store is one process-wide singleton, so an instance left by an earlier test is dropped
  // before the path is set. The directory must end in a slash, because file() appends the file
  // name to it directly.
  void SetUp() override {
    SqliteHandler::DestroyInstance();
    dir = tree.root() + "/";
    SqliteHandler::GetInstance()->setDbPath(dir);
  }
  // Runs before the fixture's members are destroyed, so the instance is gone before the directory
  // tree object is.
  void TearDown() override { SqliteHandler::DestroyInstance(); }

  std::string file() const { return dir + "data.db"; }

  // Fetch through the callback: the text (or "<none>") and the result.
  std::pair<int, std::string> fetch(const char* key, int flag = 0) {
    char* out = nullptr;
    int rc = fn_fetch_data_cb_impl(nullptr, key, &out, flag);
    std::string text = out ? out : "<none>";
    std::free(out);
    return {rc, text};
  }

  // Reads the file with a second, independent connection.
  int count_rows(const char* where = "1") {
    sqlite3* db = nullptr;
    // A read-only open never creates the file, so a store that was not written fails here instead
    // of being counted as an empty database.
    EXPECT_EQ(sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string sql = std::string("select count(*) from dsdata where ") + where;
    sqlite3_stmt* stmt = nullptr;
    // Stays -1 if the query cannot be prepared or stepped, so a missing table is not mistaken for
    // one with 0 rows. The condition is pasted into the SQL as it is, so it has to be valid SQL
    // text.
    int n = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      n = sqlite3_column_int(stmt, 0);
    // The statement has to go before the connection, since sqlite3_close refuses with SQLITE_BUSY
    // while a statement is outstanding. Finalizing null is harmless.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }

  FixtureTree tree;
  std::string dir;
};

TEST_F(Store, StoreFetchReplaceAndClear) {
  EXPECT_EQ(fn_store_data_cb_impl(nullptr, " user.token", " value-1\t", 0), 0);
  EXPECT_EQ(fetch("user.token"), std::make_pair(0, std::string("value-1"))) << "key and value are trimmed";
  EXPECT_EQ(fetch("\tuser.token  "), std::make_pair(0, std::string("value-1"))) << "blanks around a key name the row";

  EXPECT_EQ(fn_store_data_cb_impl(nullptr, "user.token", "value-2", 2), 0);
  EXPECT_EQ(fetch("user.token", 2), std::make_pair(0, std::string("value-2"))) << "flags 0 and 2 are one table";
  EXPECT_EQ(count_rows(), 1) << "a store replaces the row";

  EXPECT_EQ(fn_clear_data_cb_impl(nullptr, "user.token"), 0);
  // A missing key gives result 1 and leaves the output null.
  EXPECT_EQ(fetch("user.token"), std::make_pair(1, std::string("<none>")));
  EXPECT_EQ(fn_clear_data_cb_impl(nullptr, "user.token"), 0) << "clearing a missing key is no error";
  EXPECT_EQ(count_rows(), 0);
}

TEST_F(Store, KeysAndValuesAreDataNeverStatementText) {
  // The single quote would end a text literal if the key were pasted into a statement, and the
  // rest would then run as SQL. The value adds a format specifier and a parameter mark. Neither
  // text begins or ends with a blank or tab, so trimming changes nothing and the round trip must
  // be exact.
  const char* key = "it's \"quoted\"; drop table dsdata; --";
  const char* value = "a'b\"c\\d %s ?1 ); delete from dsdata; --";
  EXPECT_EQ(fn_store_data_cb_impl(nullptr, key, value, 0), 0);
  // A second row shows that the clear below removes just the row whose key matches, taking the
  // count from 2 to 1.
  EXPECT_EQ(fn_store_data_cb_impl(nullptr, "other", "x", 0), 0);
  EXPECT_EQ(fetch(key), std::make_pair(0, std::string(value)));
  EXPECT_EQ(count_rows(), 2);
  EXPECT_EQ(fn_clear_data_cb_impl(nullptr, key), 0);
  EXPECT_EQ(count_rows(), 1);
}

TEST_F(Store, RefusedAndEmptyCases) {
  // The row has to exist first. A missing key also answers 1, so without it "secure fetch" and "no
  // output" would pass for the wrong reason.
  EXPECT_EQ(fn_store_data_cb_impl(nullptr, "k", "v", 0), 0);
  // The calls run in order while the array is being initialised. The loop afterwards only compares
  // their results.
  struct Case {
    const char* what;
    int rc;
  } cases[] = {
      {"secure store", fn_store_data_cb_impl(nullptr, "k", "v", 1)},
      {"secure fetch", fetch("k", 1).first},
      {"blank key store", fn_store_data_cb_impl(nullptr, " \t ", "v", 0)},
      {"blank key fetch", fetch(" \t").first},
      {"blank key clear", fn_clear_data_cb_impl(nullptr, "  ")},
      {"empty key", fn_store_data_cb_impl(nullptr, "", "v", 0)},
      {"missing key", fetch("nope").first},
      {"no key", fn_store_data_cb_impl(nullptr, nullptr, "v", 0)},
      {"no value", fn_store_data_cb_impl(nullptr, "k", nullptr, 0)},
      {"no output", fn_fetch_data_cb_impl(nullptr, "k", nullptr, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, 1) << c.what;
  EXPECT_EQ(fetch("k"), std::make_pair(0, std::string("v"))) << "a refused secure store left the row alone";

  // A value of blanks is kept as an empty text and reads as absent.
  EXPECT_EQ(fn_store_data_cb_impl(nullptr, "blank", " \t ", 0), 0);
  // Fetching this key gives the same 1 as a missing key, so only a direct look at the table can
  // show that the row was written.
  EXPECT_EQ(count_rows("datakey = 'blank' and datavalue = ''"), 1);
  // The output starts at a non-null address, so a failing fetch that reset it to null would be
  // noticed as well as one that stored a text.
  char sentinel[] = "untouched";
  char* out = sentinel;
  EXPECT_EQ(fn_fetch_data_cb_impl(nullptr, "blank", &out, 0), 1);
  EXPECT_EQ(out, sentinel);
}

TEST_F(Store, FileIsPrivateAndCarriesTheSchema) {
  ASSERT_EQ(fn_store_data_cb_impl(nullptr, "k", "v", 0), 0);
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // Descending order puts "table" before "index", which fixes the order of the rows compared
  // below. SQLite keeps the text of the column list as it was written, so even a change of spacing
  // there fails the comparison.
  ASSERT_EQ(sqlite3_prepare_v2(db, "select type, name, sql from sqlite_master order by type desc", -1, &stmt, nullptr),
            SQLITE_OK);
  std::vector<std::string> rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // The column pointers are valid only until the next step or finalize, so the texts are copied
    // into a string at once.
    rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) + "|" +
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)) + "|" +
                   reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "table|dsdata|CREATE TABLE dsdata(datakey text not null, datavalue text not null)",
                      "index|key_index|CREATE UNIQUE INDEX key_index on dsdata(datakey)"}));
}

// Computes the expected key separately from computeKey: SHA-256 over user, colon, app and the
// core's string, then Base64. The 32 digest bytes make 11 groups of 4, so 44 characters plus the
// terminator fit in the buffer.
std::string expected_row_key(const std::string& user, const std::string& app) {
  std::string input = user + ":" + app + core_iv_string();
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return reinterpret_cast<char*>(b64);
}

TEST_F(Store, PrivateKeyRowsLiveUnderTheirDerivedKey) {
  std::string key1, key2;
  ASSERT_EQ(kvstore::computeKey("alice", "app-1", key1), 0);
  ASSERT_EQ(kvstore::computeKey("alice", "app-1", key2), 0);
  EXPECT_EQ(key1.size(), 44u);
  EXPECT_EQ(key1, key2);
  EXPECT_EQ(key1, expected_row_key("alice", "app-1"));
  ASSERT_EQ(kvstore::computeKey("alice", "app-2", key2), 0);
  EXPECT_NE(key1, key2);
  ASSERT_EQ(kvstore::computeKey("bob", "app-1", key2), 0);
  EXPECT_NE(key1, key2);
  // key2 still holds bob's key here, so finding it empty proves that a failed computation clears
  // its output.
  EXPECT_EQ(kvstore::computeKey(nullptr, "app-1", key2), 1);
  EXPECT_TRUE(key2.empty());

  EXPECT_EQ(onStorePrivateKey_cb_impl(nullptr, nullptr, "alice", "app-1", " CERT-RECORD "), 0);
  // Base64 contains no single quote, so the key can be placed inside the SQL literal. The stored
  // value has lost its outer blanks.
  EXPECT_EQ(count_rows(("datakey = '" + key1 + "' and datavalue = 'CERT-RECORD'").c_str()), 1);

  char* out = nullptr;
  EXPECT_EQ(onFetchPrivateKey_cb_impl(nullptr, nullptr, "alice", "app-1", &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "CERT-RECORD");
  std::free(out);
  // The pointer was just freed. Resetting it lets the check after the next fetch show that a miss
  // hands out nothing.
  out = nullptr;
  EXPECT_EQ(onFetchPrivateKey_cb_impl(nullptr, nullptr, "alice", "app-2", &out), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(onFetchPrivateKey_cb_impl(nullptr, nullptr, nullptr, "app-1", &out), 1);
  EXPECT_EQ(onStorePrivateKey_cb_impl(nullptr, nullptr, "alice", nullptr, "x"), 1);
  EXPECT_EQ(onClearPrivateKey_cb_impl(nullptr, nullptr, "alice", nullptr), 1);

  EXPECT_EQ(onClearPrivateKey_cb_impl(nullptr, nullptr, "alice", "app-1"), 0);
  EXPECT_EQ(onFetchPrivateKey_cb_impl(nullptr, nullptr, "alice", "app-1", &out), 1);
  EXPECT_EQ(count_rows(), 0);
}

// Every callback reports a store that cannot be opened, does nothing, and tries again next time.
TEST_F(Store, AnUnopenableStoreIsAnErrorForEveryCallback) {
  struct Setup {
    const char* what;
    std::string directory;
    int expected;  // SQLite's code
  } setups[] = {
      {"missing directory", dir + "missing/", SQLITE_CANTOPEN},
      {"file is a directory", dir + "isdir/", SQLITE_CANTOPEN},
      {"file is no database", dir + "garbage/", SQLITE_NOTADB},
      // A link where the store should be is never followed: the file it leads to stays as it is.
      {"file is a link", dir + "link/", SQLITE_CANTOPEN},
  };
  tree.mkdir("/isdir/data.db");
  // SQLite does not read the header when it opens a file, so SQLITE_NOTADB appears only once a
  // statement touches the content.
  tree.write("/garbage/data.db", std::string(4096, 'x'));
  tree.mkdir("/link");
  tree.write("/elsewhere.txt", "not a store");
  ASSERT_EQ(::symlink((dir + "elsewhere.txt").c_str(), (dir + "link/data.db").c_str()), 0);
  // Size, mode and modification time are taken from the link's target before the callbacks run, so
  // a write or a permission change made through the link would show.
  struct stat linkTargetBefore {};
  ASSERT_EQ(::stat((dir + "elsewhere.txt").c_str(), &linkTargetBefore), 0);

  for (const Setup& s : setups) {
    SCOPED_TRACE(s.what);
    SqliteHandler::DestroyInstance();
    SqliteHandler::GetInstance()->setDbPath(s.directory);
    char sentinel[] = "untouched";
    char* out = sentinel;
    EXPECT_EQ(fn_store_data_cb_impl(nullptr, "k", "v", 0), s.expected);
    EXPECT_EQ(fn_fetch_data_cb_impl(nullptr, "k", &out, 0), s.expected);
    EXPECT_EQ(fn_clear_data_cb_impl(nullptr, "k"), s.expected);
    EXPECT_EQ(onStorePrivateKey_cb_impl(nullptr, nullptr, "u", "a", "v"), s.expected);
    EXPECT_EQ(onFetchPrivateKey_cb_impl(nullptr, nullptr, "u", "a", &out), s.expected);
    EXPECT_EQ(onClearPrivateKey_cb_impl(nullptr, nullptr, "u", "a"), s.expected);
    EXPECT_EQ(out, sentinel);
    // A failed open must not count as initialised, otherwise later calls would not try again.
    EXPECT_EQ(SqliteHandler::GetInstance()->IsDatabaseInitialized(), 0);
    // A secure-storage request is refused before the store is even touched.
    EXPECT_EQ(fn_store_data_cb_impl(nullptr, "k", "v", 1), 1);
  }

  struct stat linkTargetAfter {};
  ASSERT_EQ(::stat((dir + "elsewhere.txt").c_str(), &linkTargetAfter), 0);
  EXPECT_EQ(linkTargetAfter.st_size, linkTargetBefore.st_size);
  EXPECT_EQ(linkTargetAfter.st_mode, linkTargetBefore.st_mode);
  EXPECT_EQ(linkTargetAfter.st_mtim.tv_nsec, linkTargetBefore.st_mtim.tv_nsec);

  // Once the directory exists the next call opens the store.
  SqliteHandler::DestroyInstance();
  // The instance is kept between the failing call and the successful one, so the second call has
  // to retry the open by itself.
  SqliteHandler::GetInstance()->setDbPath(dir + "later/");
  EXPECT_EQ(fn_store_data_cb_impl(nullptr, "k", "v", 0), SQLITE_CANTOPEN);
  tree.mkdir("/later");
  EXPECT_EQ(fn_store_data_cb_impl(nullptr, "k", "v", 0), 0);
  char* out = nullptr;
  EXPECT_EQ(fn_fetch_data_cb_impl(nullptr, "k", &out, 0), 0);
  EXPECT_STREQ(out, "v");
  std::free(out);
}

TEST(StorePath, NoDirectoryMeansTheExecutablesDirectoryNeverTheRoot) {
  SqliteHandler::DestroyInstance();
  EXPECT_EQ(SqliteHandler::GetInstance()->dbPath(), "data.db") << "before a path is set";
  const std::string expected = platform_executable_dir() + "/data.db";
  // Simply appending the file name would give a path relative to the working directory for "" and
  // "/data.db" for "/".
  for (const char* answer : {"", "/"}) {
    SqliteHandler::GetInstance()->setDbPath(answer);
    EXPECT_EQ(SqliteHandler::GetInstance()->dbPath(), expected) << "answer \"" << answer << "\"";
  }
  SqliteHandler::GetInstance()->setDbPath("/var/lib/app/");
  EXPECT_EQ(SqliteHandler::GetInstance()->dbPath(), "/var/lib/app/data.db");
  SqliteHandler::DestroyInstance();
}

// Newlines are not in the trim set and inner blanks stay. A text made up entirely of blanks and
// tabs becomes empty.
TEST(StoreTrim, OnlyBlanksAndTabs) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" \tabc\t ", "abc"}, {"a b", "a b"}, {"\nabc\n", "\nabc\n"}, {" \t \t", ""}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(kvstore::trim(c.in, kvstore::kTrimSet), c.out) << c.in;
}

TEST_F(Store, CallersOnSeveralThreadsShareTheStore) {
  const int kThreads = 6, kRounds = 40;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread touches only its own element, so the counters
  // need no lock. They are read after the joins.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < kRounds; ++i) {
        std::string key = "k" + std::to_string(t) + "." + std::to_string(i);
        std::string value = "v" + std::to_string(i);
        if (fn_store_data_cb_impl(nullptr, key.c_str(), value.c_str(), 0) != 0) ++failures[t];
        char* out = nullptr;
        // Stored with flag 0 and fetched with flag 2, which share a table. The null test must come
        // before the comparison, because a string cannot be compared with a null pointer.
        if (fn_fetch_data_cb_impl(nullptr, key.c_str(), &out, 2) != 0 || !out || value != out) ++failures[t];
        std::free(out);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  // The thread and round numbers make every key distinct, so 6 threads of 40 rounds must leave 240
  // rows. A lost insert would lower the count.
  EXPECT_EQ(count_rows(), kThreads * kRounds);
}

}  // namespace
