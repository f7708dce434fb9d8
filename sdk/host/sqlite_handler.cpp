/*
 * Keeps a small key-value table in an SQLite file behind one process-wide object. A caller sets
 * the directory, opens the database, which also creates the table and its index, and then fetches,
 * stores or clears through QueryDatabase, which refuses work until the open has succeeded.
 * registryLock guards the object's creation and deletion, while lock_ guards its path, connection
 * and state; methods ending in Locked expect their lock to be held already. The kvstore functions
 * trim texts and derive a hashed key from a user and an application id.
 */
#include "sdk/host/sqlite_handler.h"

#include "base/crypto/crypto_digest.h"
#include "base/crypto/crypto_settings.h"
#include "base/pellar/pellar.h"
#include "platform/private_dir.h"
#include "platform/process_lookup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kCreateTable[] = "create table if not exists dsdata(datakey text not null, datavalue text not null)";
// "insert or replace" relies on this unique index: without it a second store under the same key
// would add a row instead of replacing the first.
const char kCreateIndex[] = "create unique index if not exists key_index on dsdata(datakey)";
const char kFetch[] = "select datavalue from dsdata where datakey = ?1";
const char kStore[] = "insert or replace into dsdata(datakey, datavalue) values(?1, ?2)";
const char kClear[] = "delete from dsdata where datakey = ?1";

}  // namespace

SqliteHandler* SqliteHandler::mSqliteHandler = nullptr;

std::mutex& SqliteHandler::registryLock() {
  static std::mutex m;
  return m;
}

// Needs registryLock held. It does not take the lock itself because std::mutex is not recursive.
SqliteHandler* SqliteHandler::instanceLocked() {
  if (!mSqliteHandler) mSqliteHandler = new SqliteHandler();
  return mSqliteHandler;
}

// The lock covers creation only; the pointer stays valid until DestroyInstance.
SqliteHandler* SqliteHandler::GetInstance() {
  std::lock_guard<std::mutex> guard(registryLock());
  return instanceLocked();
}

void SqliteHandler::DestroyInstance() {
  std::lock_guard<std::mutex> guard(registryLock());
  // The destructor takes lock_ while registryLock is held, so code holding lock_ must not ask for
  // registryLock.
  delete mSqliteHandler;
  mSqliteHandler = nullptr;
}

SqliteHandler::~SqliteHandler() {
  std::lock_guard<std::mutex> guard(lock_);
  closeLocked();
}

void SqliteHandler::setDbPath(const std::string& directory) {
  std::string dir = directory;
  if (dir.empty() || dir == "/") {
    dir = platform_executable_dir();
    if (!dir.empty() && dir.back() != '/') dir += '/';
    std::printf("No application directory given; the store goes to \"%s\"\n", dir.empty() ? "." : dir.c_str());
  }
  std::lock_guard<std::mutex> guard(lock_);
  // The directory is joined as it stands, so it has to end in a slash: "/opt/x/" gives
  // "/opt/x/data.db". A connection already open stays on its old file until it is closed and
  // opened again.
  path_ = dir + "data.db";
}

std::string SqliteHandler::dbPath() {
  std::lock_guard<std::mutex> guard(lock_);
  return path_;
}

int SqliteHandler::OpenDatabase() {
  std::lock_guard<std::mutex> guard(lock_);
  // An open database counts as success, whatever path_ says by now.
  if (initialised_) return 1;
  closeLocked();
  openError_ = 0;

  // The process may run as root: create the file readable by its owner only before SQLite
  // opens it (its journal files take the same mode), never through a link, and only a file of
  // this process's user is opened at all.
  const size_t slash = path_.find_last_of('/');
  // "/opt/x/data.db" gives the folder "/opt/x", "/data.db" gives "/", and a bare "data.db" gives
  // the working directory.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string refusal;
  // Without a slash, npos + 1 wraps to 0 and the whole path is the file name.
  const int fd = dirFd < 0 ? -1 : platform_open_private_file(dirFd, path_.substr(slash + 1), O_RDWR | O_CREAT, &refusal);
  if (dirFd >= 0) ::close(dirFd);
  // Closed before SQLite opens the file, because closing any descriptor of a file drops the POSIX
  // locks this process holds on it.
  if (fd >= 0) ::close(fd);
  if (fd < 0) {
    std::printf("Unable to open database, %s\n", refusal.empty() ? "its folder cannot be opened" : refusal.c_str());
    openError_ = SQLITE_CANTOPEN;
    initialised_ = 0;
    return 0;
  }

  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when the open fails; it carries the message and
    // must still be closed. Closing NULL does nothing.
    std::printf("Unable to open database, %s\n", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    openError_ = rc;
    initialised_ = 0;
    return 0;
  }
  // Has to be set before the schema step, which works on db_.
  db_ = db;
  rc = initializeDatabaseLocked();
  if (rc != SQLITE_OK) {
    // A file that is no database (or cannot take the schema): let the next call try afresh
    // instead of keeping a half-usable connection.
    closeLocked();
    openError_ = rc;
    initialised_ = 0;
    return 0;
  }
  initialised_ = 1;
  return 1;
}

// Answers an SQLite code, so 0 is success here, whereas OpenDatabase answers 1 for success.
int SqliteHandler::InitializeDatabase() {
  std::lock_guard<std::mutex> guard(lock_);
  return initializeDatabaseLocked();
}

int SqliteHandler::initializeDatabaseLocked() {
  if (!db_) return SQLITE_MISUSE;
  char* error = nullptr;
  int rc = sqlite3_exec(db_, kCreateTable, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::printf("Error while creating table: %s\n", error ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    return rc;
  }
  sqlite3_free(error);
  // Reset so that the second sqlite3_free cannot see the first pointer again.
  error = nullptr;
  // Fails when an existing table without the index already holds a key twice, and the open then
  // fails with it.
  rc = sqlite3_exec(db_, kCreateIndex, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) std::printf("Error while indexing table: %s\n", error ? error : sqlite3_errstr(rc));
  sqlite3_free(error);
  return rc;
}

int SqliteHandler::IsDatabaseInitialized() {
  std::lock_guard<std::mutex> guard(lock_);
  return initialised_;
}

void SqliteHandler::CloseDatabase() {
  std::lock_guard<std::mutex> guard(lock_);
  closeLocked();
}

// Needs lock_ held; repeating it is harmless. sqlite3_close refuses while a statement is
// unfinalised, so users of db_ finalise theirs before releasing the lock.
void SqliteHandler::closeLocked() {
  initialised_ = 0;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

int SqliteHandler::lastOpenError() {
  std::lock_guard<std::mutex> guard(lock_);
  return openError_;
}

bool SqliteHandler::CheckIfTableExists() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!db_) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, "select count(type) from sqlite_master where type = 'table' and name = 'apisdk'", -1,
                         &stmt, nullptr) != SQLITE_OK)
    return false;
  bool exists = false;
  if (sqlite3_column_count(stmt) == 1 && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    exists = text && std::strcmp(reinterpret_cast<const char*>(text), "1") == 0;
  }
  sqlite3_finalize(stmt);
  return exists;
}

// Answers 0 for success and 1 for an empty key, a closed database or a fetch that finds nothing;
// store and clear may also pass on an SQLite code. value matters only to a store, and out is
// written only by a fetch that finds a row.
int SqliteHandler::QueryDatabase(QUERYTYPE type, const std::string& key, const std::string& value, std::string& out) {
  // Fetch, store and clear trim the key alike, so " id" and "id" name the same entry.
  const std::string k = kvstore::trim(key, kvstore::kTrimSet);
  std::lock_guard<std::mutex> guard(lock_);
  if (k.empty() || !initialised_ || !db_) return 1;

  // Keys and values only ever travel as bound parameters, never as part of the statement text.
  sqlite3_stmt* stmt = nullptr;
  int result = 1;
  switch (type) {
    case QUERY_FETCH: {
      if (sqlite3_prepare_v2(db_, kFetch, -1, &stmt, nullptr) != SQLITE_OK) return 1;
      sqlite3_bind_text(stmt, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
      if (sqlite3_column_count(stmt) == 1 && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        // Asked after sqlite3_column_text, so the length is that of the text form just fetched.
        int len = sqlite3_column_bytes(stmt, 0);
        std::string found = kvstore::trim(
            text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(len)) : std::string(),
            kvstore::kTrimSet);
        // A stored value that is blank after trimming counts as missing, though out is then
        // emptied.
        result = found.empty() ? 1 : 0;
        out = std::move(found);
      }
      break;
    }
    case QUERY_STORE: {
      const std::string v = kvstore::trim(value, kvstore::kTrimSet);
      if (sqlite3_prepare_v2(db_, kStore, -1, &stmt, nullptr) != SQLITE_OK) return 1;
      sqlite3_bind_text(stmt, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(stmt, 2, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      int rc = sqlite3_step(stmt);
      // A finished statement reports SQLITE_DONE rather than SQLITE_OK, so it is mapped to 0.
      result = rc == SQLITE_DONE ? 0 : rc;
      break;
    }
    case QUERY_CLEAR: {
      int rc = sqlite3_prepare_v2(db_, kClear, -1, &stmt, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
        rc = sqlite3_step(stmt);
        // Deleting an absent key also ends in SQLITE_DONE, so clearing twice succeeds both times.
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
      }
      if (rc != SQLITE_OK) std::printf("Error while deleting entry from table: %s\n", sqlite3_errmsg(db_));
      result = rc;
      break;
    }
    default:
      return 1;
  }
  // stmt is still NULL when the clear statement could not be prepared; finalising NULL does
  // nothing.
  sqlite3_finalize(stmt);
  return result;
}

namespace kvstore {

const char* const kTrimSet = " \t";

std::string trim(const std::string& text, const std::string& set) {
  size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(set);
  // For " a b" plus a tab, first is 1 and last is 3, so three characters, "a b", remain; inner
  // blanks stay.
  return text.substr(first, last - first + 1);
}

// The key is the Base64 text of a SHA-256 over "user:app" followed by the configured iv string, so
// changing that string makes earlier entries unreachable. key is cleared first and stays empty on
// failure.
int computeKey(const char* user_id, const char* app_id, std::string& key) {
  key.clear();
  if (!user_id || !app_id) return 1;

  digest_ctx_t* ctx = nullptr;
  int rc = digest_init("SHA-256", &ctx);
  if (rc != 0) return rc;

  char* joined = string_concatenate(nullptr, user_id);
  // Each join runs only if the one before gave a string, so any failure ends as NULL and sets rc
  // below.
  joined = joined ? string_concatenate(joined, ":") : nullptr;
  joined = joined ? string_concatenate(joined, app_id) : nullptr;
  const std::string iv = core_iv_string();
  unsigned char* digest = nullptr;
  uint32_t digest_len = 0;

  // From here a non-zero rc skips the remaining steps but still reaches the releases at the end.
  if (!joined) rc = 1;
  // An empty join cannot occur (":" is always there); the digest layer refuses empty input.
  if (rc == 0) rc = digest_update(ctx, reinterpret_cast<const unsigned char*>(joined),
                                  static_cast<int32_t>(std::strlen(joined)));
  if (rc == 0) rc = digest_update(ctx, reinterpret_cast<const unsigned char*>(iv.data()),
                                  static_cast<int32_t>(iv.size()));
  if (rc == 0) rc = digest_final(ctx, &digest, &digest_len);
  if (rc == 0 && digest && digest_len > 0) {
    size_t encoded_len = 0;
    char* encoded = base64_encode(&encoded_len, digest, digest_len);
    if (encoded) key.assign(encoded, encoded_len);
    std::free(encoded);
  }
  std::free(joined);
  std::free(digest);
  digest_free(&ctx);
  return rc;
}

}  // namespace kvstore

// Supplies no signature, so callers must accept NULL.
char* getDeviceSignatureEx() { return nullptr; }
