/*
 * Adapts the core's store calls to the shared key-value store: an entry runs inside WithInstance,
 * opens the store if it is closed, then issues one fetch, store or clear. The registry lock is
 * held until the lambda returns, so the instance pointer must not be kept beyond it. Three entries
 * pass on the caller's key; the private-key entries derive theirs from the user and application
 * ids.
 */
#include "sdk/host/store_callbacks.h"

#include "sdk/host/sqlite_handler.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Opens the store when it is closed. 0 when it is open, else the (non-zero) code of the failure.
int ensure_open(SqliteHandler* store) {
  if (store->IsDatabaseInitialized()) return 0;
  if (store->OpenDatabase()) return 0;
  int rc = store->lastOpenError();
  // A failed open with a recorded code of 0 would read as success to the callers, which would then
  // query a closed store.
  return rc != 0 ? rc : SQLITE_CANTOPEN;
}

char* heap_copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// A fetch of key into *out_text.
int fetch_into(SqliteHandler* store, const std::string& key, char** out_text) {
  std::string found;
  int rc = store->QueryDatabase(QUERY_FETCH, key, std::string(), found);
  // Trimming comes before the emptiness test, so a value of only blanks and tabs counts as not
  // found. An SQLite error of the fetch also becomes 1 here, and *out_text stays untouched.
  found = kvstore::trim(found, kvstore::kTrimSet);
  if (rc != 0 || found.empty()) return 1;
  char* copy = heap_copy(found);
  if (!copy) return 1;
  *out_text = copy;
  return 0;
}

}  // namespace

int fn_store_data_cb_impl(void* /*host*/, const char* key, const char* value, int storage_flag) {
  if (storage_flag == 1) return 1;
  if (!key || !value) return 1;
  return SqliteHandler::WithInstance([&](SqliteHandler* store) {
    int rc = ensure_open(store);
    if (rc != 0) return rc;
    std::string unused;
    return store->QueryDatabase(QUERY_STORE, key, value, unused);
  });
}

int fn_fetch_data_cb_impl(void* /*host*/, const char* key, char** out_text, int storage_flag) {
  if (storage_flag == 1) return 1;
  if (!key || !out_text) return 1;
  return SqliteHandler::WithInstance([&](SqliteHandler* store) {
    int rc = ensure_open(store);
    if (rc != 0) return rc;
    return fetch_into(store, key, out_text);
  });
}

int fn_clear_data_cb_impl(void* /*host*/, const char* key) {
  if (!key) return 1;
  return SqliteHandler::WithInstance([&](SqliteHandler* store) {
    int rc = ensure_open(store);
    if (rc != 0) return rc;
    std::string unused;
    return store->QueryDatabase(QUERY_CLEAR, key, std::string(), unused);
  });
}

int onStorePrivateKey_cb_impl(core_ctx_t* /*core*/, void* /*host*/, const char* user_id, const char* app_id,
                              const char* value) {
  return SqliteHandler::WithInstance([&](SqliteHandler* store) {
    int rc = ensure_open(store);
    if (rc != 0) return rc;
    std::string row_key;
    // Tested only after the open, so a null value with an unopenable store gives the SQLite code,
    // not 1. The null test must precede the conversion to std::string below.
    if (kvstore::computeKey(user_id, app_id, row_key) != 0 || !value) return 1;
    std::string unused;
    return store->QueryDatabase(QUERY_STORE, row_key, value, unused);
  });
}

int onFetchPrivateKey_cb_impl(core_ctx_t* /*core*/, void* /*host*/, const char* user_id, const char* app_id,
                              char** out_text) {
  return SqliteHandler::WithInstance([&](SqliteHandler* store) {
    int rc = ensure_open(store);
    if (rc != 0) return rc;
    std::string row_key;
    if (kvstore::computeKey(user_id, app_id, row_key) != 0 || !out_text) return 1;
    return fetch_into(store, row_key, out_text);
  });
}

int onClearPrivateKey_cb_impl(core_ctx_t* /*core*/, void* /*host*/, const char* user_id, const char* app_id) {
  return SqliteHandler::WithInstance([&](SqliteHandler* store) {
    int rc = ensure_open(store);
    if (rc != 0) return rc;
    std::string row_key;
    // The same ids give the row key used when storing; a digest error is reported as 1.
    if (kvstore::computeKey(user_id, app_id, row_key) != 0) return 1;
    std::string unused;
    return store->QueryDatabase(QUERY_CLEAR, row_key, std::string(), unused);
  });
}
