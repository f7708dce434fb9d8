// Session records, tickets and their JSON forms.
#include "core/context/session_records.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/pellar/pellar.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/session_pool.h"
#include "core/context/session_services.h"

namespace {

// A null text becomes a null pointer, which json_object_object_add stores as JSON null, so the key
// still appears in the output.
json_object* text_or_null(const char* text) { return text ? json_object_new_string(text) : nullptr; }

// The text a member holds: a string's content, or the JSON text of any other value. NULL when
// the member is absent or JSON null.
const char* member_text(json_object* object, const char* key) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(object, key, &value) || !value) return nullptr;
  if (json_object_is_type(value, json_type_string)) return json_object_get_string(value);
  // The text is held by the JSON value itself: it stays valid only while the object lives and the
  // value is not serialised again, so callers must copy what they keep.
  return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------

core_session_t* core_session_new(void) {
  core_session_t* session = static_cast<core_session_t*>(std::calloc(1, sizeof(core_session_t)));
  // If opening the services fails, only the bare record is freed here; destroy_session is not used
  // on a session that never opened fully.
  if (session && core_session_services_open(session) != 0) {
    std::free(session);
    return nullptr;
  }
  return session;
}

void core_session_ticket_clear(core_session_ticket_t* ticket) {
  if (!ticket) return;
  std::free(ticket->hashf);
  std::free(ticket->ssnid);
  core_free_secret(&ticket->rnnc);
  if (ticket->ssntoken) {
    // The walk stops at the first null slot, so whoever builds the list must leave one after the
    // last entry.
    for (core_ssntoken_t** t = ticket->ssntoken; *t; ++t) {
      std::free((*t)->gw_name);
      core_free_secret(&(*t)->token);
      std::free(*t);
    }
    std::free(ticket->ssntoken);
  }
  // Zeroing drops the freed pointers, so clearing the same ticket twice does nothing the second
  // time and the record can be filled again.
  std::memset(ticket, 0, sizeof(*ticket));
}

// The first matching entry wins, so "GW1" and "gw1" in one list both resolve to whichever comes
// first. The result points into the ticket and ends with it; copy the token if it must outlive the
// context's lock.
const char* core_session_ticket_token_for(const core_session_ticket_t* ticket, const char* gw_name) {
  if (!ticket || !ticket->ssntoken || !gw_name) return nullptr;
  for (core_ssntoken_t** t = ticket->ssntoken; *t; ++t) {
    if ((*t)->gw_name && strcasecmp((*t)->gw_name, gw_name) == 0) return (*t)->token;
  }
  return nullptr;
}

void destroy_session(core_session_t** holder) {
  if (!holder || !*holder) return;
  core_session_t* s = *holder;
  core_session_ticket_clear(&s->ticket);
  core_free_secret(&s->zavrid_info);
  core_session_services_release(s);
  // After clear_session_pool the field is null and this call returns at once. A pool still
  // attached would have its channels shut down here, which belongs on the loop thread.
  clearSessionChannelPool(&s->channel_pool);
  std::free(s);
  *holder = nullptr;
}

// ---- ticket JSON --------------------------------------------------------------------------------

int serialize_session_ticket(const core_session_ticket_t* ticket, json_object** out) {
  if (!ticket) return CTX_ERR_NO_TICKET;
  // A null list is refused, but a list holding only its terminator passes and is written as an
  // empty array. A ticket read from text without "ssntoken" therefore cannot be serialised until
  // it gets a list.
  if (!ticket->ssntoken) return CTX_ERR_NO_TOKEN_LIST;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  json_object* object = json_object_new_object();
  if (!object) return CTX_ERR_JSON_OBJECT;
  // A missing "hashf" or "ssnid" is written as JSON null rather than reported;
  // deserializeSessionTicket then finds the key but no text and returns CTX_ERR_NO_MEMORY, not the
  // missing-key error.
  json_object_object_add(object, "hashf", text_or_null(ticket->hashf));
  json_object_object_add(object, "ssnid", text_or_null(ticket->ssnid));
  if (ticket->rnnc) json_object_object_add(object, "rnnc", json_object_new_string(ticket->rnnc));
  json_object* tokens = json_object_new_array();
  if (!tokens) {
    json_object_put(object);
    return CTX_ERR_JSON_TEXT;
  }
  for (core_ssntoken_t** t = ticket->ssntoken; *t; ++t) {
    json_object* entry = json_object_new_object();
    json_object_object_add(entry, "gw_name", text_or_null((*t)->gw_name));
    json_object_object_add(entry, "token", text_or_null((*t)->token));
    json_object_array_add(tokens, entry);
  }
  // Adding hands the array's reference to the object, so from here releasing the object releases
  // the tokens too.
  json_object_object_add(object, "ssntoken", tokens);
  *out = object;
  return 0;
}

int deserializeSessionTicket(const char* text, core_session_ticket_t* ticket) {
  if (!text || !*text) return CTX_ERR_TICKET_NO_TEXT;
  if (!ticket) return CTX_ERR_NO_TICKET_RECORD;
  json_object* doc = json_tokener_parse(text);
  if (!doc || !json_object_is_type(doc, json_type_object)) {
    if (doc) json_object_put(doc);
    return CTX_ERR_TICKET_NOT_JSON;
  }
  // rc carries the first error past the remaining stages so that the parsed document is released
  // in one place at the end. Fields filled before the error stay in the ticket, and the caller has
  // to clear them.
  int rc = 0;
  json_object* value = nullptr;
  if (!json_object_object_get_ex(doc, "hashf", &value)) {
    rc = CTX_ERR_TICKET_NO_HASHF;
  } else {
    const char* hashf = json_object_get_string(value);
    if (!hashf || !*hashf || !core_replace_text(&ticket->hashf, hashf)) rc = CTX_ERR_NO_MEMORY;
  }
  if (rc == 0) {
    if (!json_object_object_get_ex(doc, "ssnid", &value)) {
      rc = CTX_ERR_TICKET_NO_SSNID;
    } else {
      const char* ssnid = json_object_get_string(value);
      if (!ssnid || !*ssnid || !core_replace_text(&ticket->ssnid, ssnid)) rc = CTX_ERR_NO_MEMORY;
    }
  }
  // JSON null counts as no nonce here and leaves the field as it was, whereas null for "hashf" or
  // "ssnid" is an error.
  if (rc == 0 && json_object_object_get_ex(doc, "rnnc", &value) && value) {
    core_free_secret(&ticket->rnnc);
    ticket->rnnc = core_strdup(json_object_get_string(value));
    if (!ticket->rnnc) rc = CTX_ERR_NO_MEMORY;
  }
  if (rc == 0 && json_object_object_get_ex(doc, "ssntoken", &value)) {
    // JSON null is not an array either, so "ssntoken": null fails while leaving the key out
    // succeeds.
    if (!json_object_is_type(value, json_type_array)) {
      rc = CTX_ERR_TICKET_TOKENS_NOT_ARRAY;
    } else {
      const size_t n = json_object_array_length(value);
      // One slot more than the array length, zeroed, keeps the list terminated even when elements
      // are skipped: with 3 elements of which one lacks "token", 4 slots are allocated, 2 are used
      // and the other 2 stay null.
      core_ssntoken_t** list = static_cast<core_ssntoken_t**>(std::calloc(n + 1, sizeof(core_ssntoken_t*)));
      if (!list) rc = CTX_ERR_NO_MEMORY;
      size_t used = 0;
      for (size_t i = 0; rc == 0 && i < n; ++i) {
        json_object* item = json_object_array_get_idx(value, i);
        json_object *name = nullptr, *token = nullptr;
        // An element that is not an object fails this lookup as well and is skipped.
        if (!json_object_object_get_ex(item, "gw_name", &name) || !json_object_object_get_ex(item, "token", &token)) {
          continue;
        }
        core_ssntoken_t* entry = static_cast<core_ssntoken_t*>(std::calloc(1, sizeof(core_ssntoken_t)));
        if (entry) {
          entry->gw_name = core_strdup(json_object_get_string(name));
          entry->token = core_strdup(json_object_get_string(token));
        }
        if (!entry || !entry->gw_name || !entry->token) {
          if (entry) {
            std::free(entry->gw_name);
            core_free_secret(&entry->token);
            std::free(entry);
          }
          rc = CTX_ERR_NO_MEMORY;
          break;
        }
        list[used++] = entry;
      }
      // This runs after a failed element too: the entries built so far move into the ticket, so
      // clearing the ticket frees them.
      if (list) {
        // A temporary ticket holding nothing but the old list lets core_session_ticket_clear free
        // that list without touching the texts just read.
        core_session_ticket_t old = {};
        old.ssntoken = ticket->ssntoken;
        core_session_ticket_clear(&old);
        ticket->ssntoken = list;  // kept NULL-terminated after each append
      }
    }
  }
  json_object_put(doc);
  return rc;
}

// ---- session JSON -------------------------------------------------------------------------------

int serializeCoreSession(const core_session_t* session, json_object** out) {
  if (!session) return CTX_ERR_NO_SESSION_RECORD;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  // Checked before anything is allocated; deserializeCoreSession rejects an empty key, so such a
  // session could not be read back.
  if (!session->zavrid_info || !*session->zavrid_info) return CTX_ERR_SESSION_KEY_EMPTY;

  json_object* ticket = nullptr;
  int rc = serialize_session_ticket(&session->ticket, &ticket);
  if (rc != 0) return rc;
  core_session_services_saved_t saved{};
  rc = core_session_services_save(session, &saved);
  json_object* object = rc == 0 ? json_object_new_object() : nullptr;
  if (rc == 0 && !object) rc = CTX_ERR_JSON_OBJECT;
  if (rc != 0) {
    json_object_put(ticket);
    // saved starts zeroed, so parts that were not written are null, and json_object_put ignores
    // null.
    for (json_object* part : {saved.tunnel_config, saved.non_tunnel_config, saved.cred_store, saved.kb_cred_store}) {
      json_object_put(part);
    }
    return rc;
  }
  json_object_object_add(object, "zavrid_info", json_object_new_string(session->zavrid_info));
  json_object_object_add(object, "system_wide_proxy", json_object_new_int(session->system_wide_proxy));
  // Each add passes ownership of the part to the object, so nothing is released separately after
  // this. A null part becomes JSON null, which member_text reads back as null.
  json_object_object_add(object, "tunnel_config", saved.tunnel_config);
  json_object_object_add(object, "non_tunnel_config", saved.non_tunnel_config);
  json_object_object_add(object, "session_ticket", ticket);
  json_object_object_add(object, "cred_store", saved.cred_store);
  json_object_object_add(object, "kb_cred_store", saved.kb_cred_store);
  json_object_object_add(object, "zavrid_ver", json_object_new_int(session->zavrid_ver));
  *out = object;
  return 0;
}

int deserializeCoreSession(core_ctx_t* ctx, json_object* object, core_session_t** out) {
  if (!out) return CTX_ERR_SESSION_NO_OUT;
  if (!object) return CTX_ERR_SESSION_NO_OBJECT;
  json_object* value = nullptr;
  if (!json_object_object_get_ex(object, "session_ticket", &value) || !value) return CTX_ERR_SESSION_NO_TICKET;
  // The ticket may be a JSON string, as text, or a nested object, as serializeCoreSession writes
  // it; member_text turns both into text that deserializeSessionTicket can parse.
  const char* ticket_text = member_text(object, "session_ticket");
  if (!ticket_text) return CTX_ERR_SESSION_TICKET_TEXT;

  // The failures above leave *out untouched; the ones after the session is stored leave a partial
  // session there.
  core_session_t* session = core_session_new();
  if (!session) return CTX_ERR_NO_MEMORY;
  *out = session;  // the caller releases a partial session
  int rc = deserializeSessionTicket(ticket_text, &session->ticket);
  if (rc != 0) return rc;

  // Both texts can be in use at once because each belongs to its own JSON value. An absent member
  // arrives as null.
  rc = core_session_services_restore_config(ctx, session, member_text(object, "tunnel_config"),
                                            member_text(object, "non_tunnel_config"));
  if (rc != 0) return rc;

  if (!json_object_object_get_ex(object, "zavrid_info", &value) || !value) return CTX_ERR_SESSION_NO_KEY;
  const char* key = json_object_get_string(value);
  if (!key || !*key) return CTX_ERR_SESSION_EMPTY_KEY;
  session->zavrid_info = core_strdup(key);
  if (!session->zavrid_info) return CTX_ERR_NO_MEMORY;
  session->zavrid_ver = json_object_object_get_ex(object, "zavrid_ver", &value) ? json_object_get_int(value) : 0;
  // Any positive number becomes 1; an absent, zero or negative value becomes 0, so 5 gives 1 and
  // -1 gives 0.
  session->system_wide_proxy =
      json_object_object_get_ex(object, "system_wide_proxy", &value) && json_object_get_int(value) > 0 ? 1 : 0;

  json_object* cred_store = nullptr;
  json_object* kb_cred_store = nullptr;
  // These are borrowed references, still owned by the saved object. An absent store and a JSON
  // null one both arrive as null.
  json_object_object_get_ex(object, "cred_store", &cred_store);
  json_object_object_get_ex(object, "kb_cred_store", &kb_cred_store);
  return core_session_services_restore_stores(session, cred_store, kb_cred_store);
}

int serializeUserInfo(const core_session_t* session, json_object** out) {
  if (!session) return CTX_ERR_NO_SESSION_RECORD;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  json_object* object = json_object_new_object();
  if (!object) return CTX_ERR_JSON_OBJECT;
  json_object_object_add(object, "zavrid_info",
                         session->zavrid_info && *session->zavrid_info ? json_object_new_string(session->zavrid_info)
                                                                       : nullptr);
  *out = object;
  return 0;
}

int deserializeUserInfo(json_object* object, core_session_t** out) {
  if (!out) return CTX_ERR_SESSION_NO_OUT;
  if (!object) return CTX_ERR_SESSION_NO_OBJECT;
  json_object* value = nullptr;
  // Only an absent key stops here, before a session exists. The null that serializeUserInfo writes
  // for a session without key information passes, and ends below with CTX_ERR_SESSION_EMPTY_KEY
  // and a new session in *out that the caller must release.
  if (!json_object_object_get_ex(object, "zavrid_info", &value)) return CTX_ERR_SESSION_NO_KEY;
  core_session_t* session = core_session_new();
  if (!session) return CTX_ERR_NO_MEMORY;
  *out = session;
  const char* key = value ? json_object_get_string(value) : nullptr;
  if (!key || !*key) return CTX_ERR_SESSION_EMPTY_KEY;
  session->zavrid_info = core_strdup(key);
  return session->zavrid_info ? 0 : CTX_ERR_NO_MEMORY;
}
