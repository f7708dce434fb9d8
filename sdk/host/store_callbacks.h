// The core's six store entries over the key-value store. Texts handed out are heap copies the
// core releases with free(). Results: 0 success (a fetch found a value); 1 refused, not found
// or empty; otherwise an SQLite code. When the store cannot be opened, every entry answers with
// the SQLite code of that failure (never 0), does nothing, and the next call tries again.
#pragma once

typedef struct core_ctx_t core_ctx_t;

// storage_flag 1 asks for secure storage, which this host does not have: refused with 1. The
// flags 0 and 2 are stored alike.
int fn_store_data_cb_impl(void* host, const char* key, const char* value, int storage_flag);
int fn_fetch_data_cb_impl(void* host, const char* key, char** out_text, int storage_flag);
int fn_clear_data_cb_impl(void* host, const char* key);

// The signing-certificate record of a user and application, under the row key of
// kvstore::computeKey.
int onStorePrivateKey_cb_impl(core_ctx_t* core, void* host, const char* user_id, const char* app_id,
                              const char* value);
int onFetchPrivateKey_cb_impl(core_ctx_t* core, void* host, const char* user_id, const char* app_id,
                              char** out_text);
int onClearPrivateKey_cb_impl(core_ctx_t* core, void* host, const char* user_id, const char* app_id);
