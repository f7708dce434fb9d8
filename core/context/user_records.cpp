// Local records about the users of this device.
#include "core/context/user_records.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/context/core_context.h"
#include "core/context/engine_hooks.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "base/crypto/storage_keys.h"
#include "base/pellar/core_log.h"

namespace {

// Reads, rewrites and removes per-user records through the host's fetch, store and clear
// callbacks. Functions given a context first copy what they need into a view or a store reference,
// then call the host with the context's lock released, since a host callback must not run under
// it. User lists are read into a vector and written back whole, so changing one entry rewrites the
// record. ClearLocalStorage is the widest removal and is built from narrower ones: the
// time-based-code clearing, the list removal and the clearing of the activated type.
enum { kErrArgs = 27, kErrNoStoreCallback = 29, kErrNoContext = 48 };

const char kBioDisabled[] = "lda_bio_domain_state_disabled";
const char kBioUpdated[] = "lda_bio_domain_value_ru";

// Serves callers that hold no context. The reference's own UUID and user are not filled in here,
// so those callers pass both to core_record_name themselves.
core_store_ref_t ref_of_table(void* app_ctx, const core_callbacks_t& callbacks) {
  core_store_ref_t ref;
  ref.app_ctx = app_ctx;
  ref.fetch = callbacks.pfnFetchData;
  ref.store = callbacks.pfnStoreData;
  ref.clear = callbacks.pfnClearData;
  return ref;
}

// The list record's "USERS" entries, in stored order; false when the record is absent, does not
// decrypt, does not parse or has no "USERS" array.
bool read_user_list(const core_store_ref_t& ref, const std::string& name, std::vector<std::string>* users) {
  // A false result leaves the caller's vector untouched, while true with no entries means a
  // readable but empty list. The removal depends on the difference: it leaves an unreadable record
  // alone but clears an empty one.
  core_secret_t text;
  if (core_record_fetch_protected(ref, name, STORAGE_CLASS_ORDINARY, &text) != 0) return false;
  json_object* doc = json_tokener_parse(text.c_str());
  json_object* array = nullptr;
  const bool ok = doc && json_object_object_get_ex(doc, "USERS", &array) && json_object_is_type(array, json_type_array);
  if (ok) {
    for (size_t i = 0; i < json_object_array_length(array); ++i) {
      // json-c gives NULL for a JSON null, which is dropped, and the JSON text of other non-string
      // entries, so ["u1", null, 7] yields "u1" and "7". The text belongs to the document and must
      // be copied before the release below.
      const char* user = json_object_get_string(json_object_array_get_idx(array, i));
      if (user) users->emplace_back(user);
    }
  }
  if (doc) json_object_put(doc);
  return ok;
}

// Entries u1 and a/b give {"USERS":["u1","a/b"]}, with the slash left unescaped. The array becomes
// the document's property, so one release frees everything; json-c also keeps the text inside the
// document, hence the copy before that release.
std::string user_list_json(const std::vector<std::string>& users) {
  json_object* doc = json_object_new_object();
  json_object* array = json_object_new_array();
  for (const std::string& u : users) json_object_array_add(array, json_object_new_string(u.c_str()));
  json_object_object_add(doc, "USERS", array);
  std::string text = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(doc);
  return text;
}

// The names of one user's records, formed from the context's application UUID and primary user.
struct user_view_t {
  // Everything here is a copy, so names formed from the view stay the same even when a later step
  // changes the context.
  core_store_ref_t ref;
  core_callbacks_t callbacks = {};
  std::string login_id;
  std::string user_name;
  // The two flags keep an absent text apart from an empty one; an absent one is handed on as NULL.
  bool has_login_id = false;
  bool has_user_name = false;
  int auth_type = 0;
  int auth_kind = 0;
  uint32_t saved_auth_type = 0;

  // The pointers from these accessors point into the view and are valid only while it lives.
  const char* app_uuid() const { return ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr; }
  const char* user() const { return ref.has_user ? ref.user.c_str() : nullptr; }
  const char* login() const { return has_login_id ? login_id.c_str() : nullptr; }
  std::string name(const char* tag, const char* extra = nullptr) const {
    return core_record_name(app_uuid(), user(), tag, extra);
  }
  void clear(const char* tag, const char* extra = nullptr) const { core_record_clear(ref, name(tag, extra)); }
};

// The lock is held just for the copying and is released on return, so the callers can go straight
// on to the host's store.
user_view_t take_view(core_ctx_t* ctx) {
  user_view_t v;
  v.ref = core_ctx_store_ref(ctx);
  core_ctx_lock_t guard(ctx);
  v.callbacks = ctx->callbacks;
  v.has_login_id = core_copy_text(ctx->user_id, &v.login_id);
  v.has_user_name = core_copy_text(ctx->primary_user_name, &v.user_name);
  v.auth_type = ctx->chlng_auth_type;
  v.auth_kind = ctx->authenticated_with_type;
  v.saved_auth_type = ctx->saved_auth_type;
  return v;
}

// NULL for any other kind, which makes manageBioDomainState do nothing. The names also become the
// last part of the record name, so changing one would orphan the records stored under it.
const char* biometric_name(int biometric) {
  return biometric == CORE_LDA_FINGERPRINT ? "FingerPrint" : biometric == CORE_LDA_FACE ? "FaceRecognition" : nullptr;
}

// Asks the host's wrapper-values entry; empty when it answers nothing.
std::string wrapper_value(pfnGetWrapperSpecificValues_t entry, void* app_ctx, int query) {
  core_ctx_assert_unlocked();
  char* text = nullptr;
  entry(app_ctx, static_cast<e_wrapper_type_info_t>(query), &text);
  std::string value = text ? text : "";
  // The host's text is released here with free, so the host has to allocate it with malloc or a
  // relative. A NULL text passes through as well and has already become the empty value.
  std::free(text);
  return value;
}

}  // namespace

// ---- user lists ---------------------------------------------------------------------------------

void FetchUserListFromLocalStorage(void* app_ctx, const char* app_uuid, const char* list_name, pfnFetchData_t fetch,
                                   char*** out) {
  if (!out) return;
  *out = nullptr;
  core_log(CORE_LOG_DEBUG, "Generating key for stored user list");
  core_store_ref_t ref;
  ref.app_ctx = app_ctx;
  ref.fetch = fetch;
  const std::string name = core_record_name(app_uuid, list_name);
  core_log(CORE_LOG_DEBUG, "Fetching stored user list");
  std::vector<std::string> users;
  // An empty list is answered like a missing one, so the caller sees either NULL or at least one
  // name.
  if (!read_user_list(ref, name, &users) || users.empty()) return;
  // One extra slot, zeroed by calloc, ends the list: two users take three slots, the last one
  // NULL.
  char** list = static_cast<char**>(std::calloc(users.size() + 1, sizeof(char*)));
  if (!list) return;
  for (size_t i = 0; i < users.size(); ++i) {
    list[i] = core_strdup(users[i].c_str());
    // A failed copy drops the names made so far. Because *out is set only after the loop, the
    // caller gets the whole list or NULL, not a part of it.
    if (!list[i]) {
      core_free_text_list(&list);
      return;
    }
  }
  *out = list;
}

int SaveUserInLocalStorage(core_ctx_t* ctx, const char* list_name, const char* user) {
  if (!ctx) return kErrNoContext;
  if (!list_name || !user) return kErrArgs;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  // Checked before the fetch, so without a store entry the host is not called at all.
  if (!ref.store) return kErrNoStoreCallback;
  core_log(CORE_LOG_DEBUG, "Generating key for users list updation");
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, list_name);
  core_log(CORE_LOG_DEBUG, "Fetching users list for updation");
  std::vector<std::string> users;
  if (read_user_list(ref, name, &users)) {
    for (const std::string& u : users) {
      // "User1" matches a stored "user1", and the spelling stored first is the one that stays.
      if (strcasecmp(u.c_str(), user) == 0) {
        core_log(CORE_LOG_DEBUG, "User already present in the list");
        return 0;
      }
    }
  } else {
    users.clear();  // an unreadable list starts again (its entries are lost)
  }
  users.emplace_back(user);
  const std::string text = user_list_json(users);
  core_log(CORE_LOG_DEBUG, "Storing updated users list : %s", text.c_str());
  return core_record_store_protected(ref, name, text.c_str(), STORAGE_CLASS_ORDINARY);
}

void RemoveUserFromUserList(const char* user, const char* app_uuid, void* app_ctx, const char* list_name,
                            core_callbacks_t callbacks) {
  // ClearLocalStorage relies on the check for a NULL user, as it passes names the context may not
  // have. All three callbacks are required up front because the outcome, a store or a clear, is
  // known only after the fetch.
  if (!user || !app_uuid || !callbacks.pfnFetchData || !callbacks.pfnStoreData || !callbacks.pfnClearData) {
    core_log(CORE_LOG_DEBUG, "one or more arguments invalid");
    return;
  }
  const core_store_ref_t ref = ref_of_table(app_ctx, callbacks);
  core_log(CORE_LOG_DEBUG, "Generating key for deleting from users list");
  const std::string name = core_record_name(app_uuid, list_name);
  core_log(CORE_LOG_DEBUG, "Fetching users list for deletion");
  std::vector<std::string> users;
  if (!read_user_list(ref, name, &users)) return;
  core_log(CORE_LOG_REQRESP, "User List : %s", user_list_json(users).c_str());
  std::vector<std::string> remaining;
  for (const std::string& u : users) {
    core_log(CORE_LOG_REQRESP, "Fetched User : %s", u.c_str());
    if (strcasecmp(u.c_str(), user) != 0) remaining.push_back(u);
  }
  // The record is written back even when no entry matched. With u1 and u2 stored, removing U2
  // stores u1 alone; removing u1 after that clears the record rather than storing an empty array.
  if (!remaining.empty()) {
    const std::string text = user_list_json(remaining);
    core_log(CORE_LOG_DEBUG, "User removed, storing updated users list : %s", text.c_str());
    core_record_store_protected(ref, name, text.c_str(), STORAGE_CLASS_ORDINARY);
  } else {
    core_log(CORE_LOG_DEBUG, "User removed, clear data as no user in list");
    core_record_clear(ref, name);
  }
}

// ---- clearing -----------------------------------------------------------------------------------

int ClearLocalTotpStorage(void* app_ctx, const char* app_uuid, const char* user, const char* login_id,
                          core_callbacks_t callbacks) {
  const core_store_ref_t ref = ref_of_table(app_ctx, callbacks);
  if (ref.clear) {
    for (const char* tag : {STORAGE_TAG_DEFAULT_ATTEMPTS_LEFT, STORAGE_TAG_ATTEMPTS_LEFT, STORAGE_TAG_TOTP_CONFIG}) {
      core_record_clear(ref, core_record_name(app_uuid, user, tag));
    }
    // The configuration can exist under the bare tag, cleared above, and under the tag with an
    // authenticator's name. Both forms have to go, or a later login could pick up the one left
    // behind.
    for (const char* authenticator : {"Password", "DeviceLDA", "FingerPrint", "FaceRecognition", "Pattern"}) {
      core_record_clear(ref, core_record_name(app_uuid, user, STORAGE_TAG_TOTP_CONFIG, authenticator));
    }
    core_record_clear(ref, core_record_name(app_uuid, user, STORAGE_TAG_AUTHENTICATED_WITH));
  }
  // This list is keyed by the login id, whereas the records above are keyed by the user. It runs
  // outside the check for a clear entry because the removal checks the callbacks itself.
  RemoveUserFromUserList(login_id, app_uuid, app_ctx, CORE_TOTP_USER_LIST, callbacks);
  if (!callbacks.pfnClearTotpCtx) return 0;
  core_ctx_assert_unlocked();
  return callbacks.pfnClearTotpCtx(app_ctx);
}

void ClearAuthModeLocalStorage(core_ctx_t* ctx) {
  if (!ctx) return;
  const user_view_t v = take_view(ctx);
  if (!v.ref.clear) return;
  // For this type the authenticator names are themselves the record tags. ClearLocalStorage clears
  // the same names as the extra part of the user-data tag instead, so the two loops reach
  // different records.
  if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) {
    for (const char* tag : {"FingerPrint", "FaceRecognition", "Pattern", STORAGE_TAG_LDA_REG}) v.clear(tag);
  }
  ClearLocalTotpStorage(v.ref.app_ctx, v.app_uuid(), v.user(), v.login(), v.callbacks);
}

void ClearLocalStorage(core_ctx_t* ctx) {
  if (!ctx) return;
  const core_engine_hooks_t* hooks = core_engine_hooks();
  // Taken before any hook runs. The hooks below receive the context and may change it, while the
  // record names and list entries must still be those of the user being removed.
  const user_view_t v = take_view(ctx);
  if (!v.ref.clear) return;
  if (v.auth_type == CORE_CHLNG_AUTH_MANUAL_LDA) {
    ClearAuthModeLocalStorage(ctx);
  } else {
    for (const char* authenticator : {"FingerPrint", "FaceRecognition", "Pattern", "Password"}) {
      v.clear(STORAGE_TAG_USER_DATA, authenticator);
    }
    v.clear(STORAGE_TAG_CONFIGURED_AUTH);
    v.clear(STORAGE_TAG_SECURE_RANDOM_KEY);
    // The token hook is asked only when an authentication type was saved. Its output place has to
    // be passed but is not used here, and whatever it receives is freed.
    if (v.saved_auth_type != 0) {
      char* unused = nullptr;
      if (hooks->fetch_or_generate_token) {
        hooks->fetch_or_generate_token(ctx, &unused, CORE_TOKEN_CLEAR, STORAGE_TAG_DEVICE_LDA, nullptr, nullptr);
      }
      std::free(unused);
    }
    ClearLocalTotpStorage(v.ref.app_ctx, v.app_uuid(), v.user(), v.login(), v.callbacks);
  }
  int exists = 0;
  if (hooks->check_sim_binding) hooks->check_sim_binding(ctx, 1, v.login(), &exists);
  char* token = nullptr;
  if (hooks->manage_sim_binding_token) hooks->manage_sim_binding_token(ctx, 1, v.login(), &token);
  core_free_secret(&token);
  if (hooks->clear_last_user) hooks->clear_last_user(ctx);
  // The user may be listed under any of three names, so each is tried with its own fetch and
  // rewrite. An absent name is NULL and is skipped at once.
  for (const char* who : {v.user(), v.has_user_name ? v.user_name.c_str() : nullptr, v.login()}) {
    RemoveUserFromUserList(who, v.app_uuid(), v.ref.app_ctx, CORE_USER_LIST, v.callbacks);
  }
  v.clear(STORAGE_TAG_MTLS_P12_CERT_DATA);
  // This call takes its own view of the context and does nothing when the authenticator kind is 0
  // by then.
  FetchClearSaveUserActivatedAuthType(ctx, CORE_AUTH_TYPE_CLEAR, nullptr, nullptr);
}

void ClearLocalMTLSStorage(core_ctx_t* ctx) {
  if (!ctx) return;
  const user_view_t v = take_view(ctx);
  if (!v.ref.clear) return;
  v.clear(STORAGE_TAG_MTLS_P12_CERT_DATA);
}

void ClearLocalUserStorage(core_ctx_t* ctx) {
  if (!ctx) return;
  const user_view_t v = take_view(ctx);
  v.clear(STORAGE_TAG_USER_TOKEN);
  // The lock is taken only after the host's store has been called, and then guards the removal of
  // the copy held in memory.
  core_ctx_lock_t guard(ctx);
  core_free_secret(&ctx->user_token);
}

// ---- activated authentication type --------------------------------------------------------------

int FetchClearSaveUserActivatedAuthType(core_ctx_t* ctx, int operation, int* out_type, char** out_name) {
  if (!ctx) return kErrNoContext;
  const user_view_t v = take_view(ctx);
  // A kind of 0 means no authenticator is known, and even the clear operation then stops with 48
  // and leaves both records in place.
  if (v.auth_kind == 0) return kErrNoContext;
  const std::string type_name = v.name(STORAGE_TAG_USER_ACTIVATED_AUTH_TYPE);
  const std::string with_name = v.name(STORAGE_TAG_AUTHENTICATED_WITH);

  if (operation == CORE_AUTH_TYPE_CLEAR) {
    core_record_clear(v.ref, type_name);
    core_record_clear(v.ref, with_name);
    return 0;
  }
  if (operation == CORE_AUTH_TYPE_FETCH) {
    if (!out_type || !out_name) return kErrArgs;
    core_secret_t type_text;
    int rc = core_record_fetch_protected(v.ref, type_name, STORAGE_CLASS_ORDINARY, &type_text);
    if (rc == CORE_RECORD_NOT_FOUND) rc = kErrArgs;  // as the decryption of a missing text
    const auto by_name = core_engine_hooks()->auth_type_by_name;
    *out_type = rc == 0 && by_name ? by_name(type_text.c_str()) : CORE_CHLNG_AUTH_NONE;
    // This record is kept in plain form, unlike the type, so it is fetched without decryption. It
    // is read even when the type failed: the caller may get an error together with a name, which
    // it then has to free.
    core_secret_t with;
    *out_name = core_record_fetch(v.ref, with_name, STORAGE_CLASS_ORDINARY, &with) ? core_strdup(with.c_str())
                                                                                     : nullptr;
    return rc;
  }

  // Any operation other than fetch and clear arrives here and saves.
  const auto type_name_of = core_engine_hooks()->auth_type_name;
  char* name = type_name_of ? type_name_of(v.auth_type) : nullptr;
  char* protected_name = nullptr;
  int rc = intern_encrypt_secret_data(name ? name : "AUTH_TYPE_NONE", &protected_name);
  std::free(name);
  if (rc == 0 && core_record_store(v.ref, type_name, protected_name, STORAGE_CLASS_ORDINARY) != 0) {
    rc = CORE_UR_ERR_AUTH_TYPE_STORE;
  }
  std::free(protected_name);
  // The authenticator record is written whatever became of the first.
  const char* authenticator = (v.auth_type == CORE_CHLNG_AUTH_PASSWORDLESS || v.auth_type == CORE_CHLNG_AUTH_NONE)
                                  ? get_authenticator_name_from_enum(v.auth_kind)
                                  : "Password";
  // A passwordless login, or one of type none, records the name of the kind used; every other type
  // records "Password". A kind without a name writes nothing, and a failed store does not alter
  // the result.
  if (authenticator) core_record_store(v.ref, with_name, authenticator, STORAGE_CLASS_ORDINARY);
  return rc;
}

// ---- biometric domain -----------------------------------------------------------------------------

int manageBioDomainState(core_ctx_t* ctx, int biometric, int operation) {
  if (!ctx) return 0;
  int tracking = 0;
  int terminate_on_change = 1;
  pfnGetWrapperSpecificValues_t wrapper = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    tracking = core_engine_value(ctx, CORE_ENGINE_BIO_DOMAIN_TRACKING);
    terminate_on_change = ctx->terminate_session_on_lda_change;
    wrapper = ctx->callbacks.pfnGetWrapperSpecificValues;
  }
  const char* authenticator = biometric_name(biometric);
  // Without tracking, a wrapper entry or a known biometric the answer is 0, which a caller of the
  // compare cannot tell from an unchanged domain.
  if (!tracking || !wrapper || !authenticator) return 0;
  const user_view_t v = take_view(ctx);
  core_log(CORE_LOG_DEBUG, "Generating key for bio domain - %d", biometric);
  const std::string name = v.name(STORAGE_TAG_LDA_BIO_DOMAIN_VALUE, authenticator);
  const int domain_query = biometric == CORE_LDA_FINGERPRINT ? CORE_WRAPPER_FINGERPRINT_DOMAIN : CORE_WRAPPER_FACE_DOMAIN;
  const int lockout_query =
      biometric == CORE_LDA_FINGERPRINT ? CORE_WRAPPER_FINGERPRINT_LOCKOUT : CORE_WRAPPER_FACE_LOCKOUT;

  switch (operation) {
    case CORE_BIO_DOMAIN_STORE: {
      core_log(CORE_LOG_DEBUG, "Fetching wrapper specific values for %d", domain_query);
      std::string value = wrapper_value(wrapper, v.ref.app_ctx, domain_query);
      // An empty answer is stored as a protected marker, so a later compare still finds a record
      // instead of taking the domain as not yet recorded. If the encryption fails, the empty text
      // itself is stored.
      if (value.empty()) {
        core_log(CORE_LOG_DEBUG, "Wrapper specific value returned empty, looks like bio disabled");
        char* disabled = nullptr;
        if (intern_encrypt_secret_data(kBioDisabled, &disabled) == 0) value = disabled;
        std::free(disabled);
      }
      core_log(CORE_LOG_DEBUG, "Storing Bio Domain Value");
      core_record_store(v.ref, name, value.c_str(), STORAGE_CLASS_ORDINARY);
      return 0;
    }
    case CORE_BIO_DOMAIN_COMPARE: {
      core_log(CORE_LOG_DEBUG, "Fetching bio domain");
      core_secret_t stored;
      // With no stored value there is nothing to compare against, so the answer is unchanged.
      if (!core_record_fetch(v.ref, name, STORAGE_CLASS_ORDINARY, &stored)) return 0;
      core_log(CORE_LOG_DEBUG, "Fetching is bio lock out");
      const std::string locked = wrapper_value(wrapper, v.ref.app_ctx, lockout_query);
      // While the biometric is locked out, or the host does not say, no verdict is given. Asking
      // this first keeps an empty domain value during a lockout from counting as a change.
      if (locked.empty() || strcasecmp(locked.c_str(), "true") == 0) return 0;
      core_log(CORE_LOG_DEBUG, "Fetching wrapper specific values for %d", domain_query);
      const std::string current = wrapper_value(wrapper, v.ref.app_ctx, domain_query);
      if (current.empty()) core_log(CORE_LOG_DEBUG, "Wrapper specific bio domain value empty");
      // The record is compared as stored, without decryption, since a real domain value is stored
      // as the host gave it. An empty current value counts as a change whatever was stored.
      if (!current.empty() && current == stored.value) return 0;
      core_log(CORE_LOG_DEBUG, "Bio domain value changed for %s", authenticator);
      // The context's setting picks the code: 1 gives 482, anything else gives 806.
      return terminate_on_change == 1 ? CORE_UR_ERR_BIO_DOMAIN_CHANGED : CORE_UR_ERR_BIO_DOMAIN_CHANGED_KEEP_SESSION;
    }
    case CORE_BIO_DOMAIN_CLEAR:
      core_log(CORE_LOG_DEBUG, "Clearing Bio Domain Value");
      core_record_clear(v.ref, name);
      return 0;
    case CORE_BIO_DOMAIN_MARK_UPDATED:
      core_log(CORE_LOG_DEBUG, "Update Bio Domain Value");
      core_record_store_protected(v.ref, name, kBioUpdated, STORAGE_CLASS_ORDINARY);
      return 0;
    default:
      return 0;
  }
}
