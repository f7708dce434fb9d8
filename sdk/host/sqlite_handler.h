// The host's key-value store: one SQLite file "data.db" with one table, in which the core keeps
// its records through the store callbacks. Values are opaque texts to the store (the core
// encrypts what needs protection before handing it over); the store never logs them.
//
// One process-wide instance, opened lazily by the first callback that needs it. The instance is
// guarded: every operation takes its lock, and the callbacks hold the registry lock for the
// whole call so that DestroyInstance cannot pull the instance away under them.
#pragma once

#include <mutex>
#include <string>

struct sqlite3;

enum QUERYTYPE : int {
  QUERY_FETCH = 0,
  QUERY_STORE = 1,
  QUERY_CLEAR = 2,
};

class SqliteHandler {
 public:
  // The instance, created closed with the path "data.db" on first use.
  static SqliteHandler* GetInstance();
  // Closes and deletes the instance; nothing when there is none.
  static void DestroyInstance();

  // The file becomes directory + "data.db"; the caller supplies the trailing "/". An empty
  // directory, or "/" alone (what an empty answer for the application directory turns into),
  // falls back to the directory of the executable: the store never lands at the file-system root.
  void setDbPath(const std::string& directory);
  std::string dbPath();

  // Opens the file (created with mode 0600 when missing) and puts the schema in place.
  // 1 when open, else 0; lastOpenError() then tells the SQLite code of the failure.
  int OpenDatabase();
  // The SQLite code of the schema statements, 0 when both succeed.
  int InitializeDatabase();
  int IsDatabaseInitialized();
  void CloseDatabase();
  // True only when the table "apisdk" exists (nothing of the store relies on it).
  bool CheckIfTableExists();
  int lastOpenError();

  // 0 success (a fetch found a non-empty value); 1 refused, not found, empty value, store not
  // open or statement not preparable; otherwise the SQLite code of the failed step. The value is
  // read by QUERY_STORE only; out is written only by a QUERY_FETCH that finds a row.
  int QueryDatabase(QUERYTYPE type, const std::string& key, const std::string& value, std::string& out);

  // Runs fn(instance) with the registry lock held (the instance is created when missing).
  template <typename Fn>
  static auto WithInstance(Fn fn) -> decltype(fn(static_cast<SqliteHandler*>(nullptr))) {
    std::lock_guard<std::mutex> guard(registryLock());
    return fn(instanceLocked());
  }

  SqliteHandler(const SqliteHandler&) = delete;
  SqliteHandler& operator=(const SqliteHandler&) = delete;

 private:
  SqliteHandler() = default;
  ~SqliteHandler();

  static std::mutex& registryLock();
  static SqliteHandler* instanceLocked();
  int initializeDatabaseLocked();
  void closeLocked();

  static SqliteHandler* mSqliteHandler;

  sqlite3* db_ = nullptr;
  int initialised_ = 0;
  std::string path_ = "data.db";
  int openError_ = 0;
  std::mutex lock_;
};

namespace kvstore {

// The text without the leading and trailing characters that occur in set.
std::string trim(const std::string& text, const std::string& set);

// The characters the store trims from keys and values: blank and tab.
extern const char* const kTrimSet;

// The private-key row key: Base64 of SHA-256(user id ":" application id, then the 16 bytes of
// the core's IV string), 44 characters. 0 with the key set; 1 for a missing id; a digest error.
int computeKey(const char* user_id, const char* app_id, std::string& key);

}  // namespace kvstore

// Kept for the host interface; nothing calls it.
char* getDeviceSignatureEx();
