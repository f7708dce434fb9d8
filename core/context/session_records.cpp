// Session records, tickets and their JSON forms.
#include "core/context/session_records.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/session_pool.h"
#include "core/pellar/pellar.h"
#include "tunnels/tunnels.h"

namespace {

json_object* text_or_null(const char* text) { return text ? json_object_new_string(text) : nullptr; }

json_object* buffer_text(const kesp_buffer_t* buffer) {
  if (!buffer || !buffer->data) return json_object_new_string("");
  return json_object_new_string_len(reinterpret_cast<const char*>(buffer->data), static_cast<int>(buffer->length));
}

// Base64 of a buffer; the encoding of nothing is the empty text. false when encoding fails.
bool buffer_base64(const kesp_buffer_t* buffer, json_object** out) {
  if (!buffer || !buffer->data || buffer->length == 0) {
    *out = json_object_new_string("");
    return true;
  }
  size_t len = 0;
  char* b64 = base64_encode(&len, buffer->data, buffer->length);
  if (!b64) return false;
  *out = json_object_new_string_len(b64, static_cast<int>(len));
  std::free(b64);
  return true;
}

// The text a member holds: a string's content, or the JSON text of any other value. NULL when
// the member is absent or JSON null.
const char* member_text(json_object* object, const char* key) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(object, key, &value) || !value) return nullptr;
  if (json_object_is_type(value, json_type_string)) return json_object_get_string(value);
  return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

int append_text_buffer(kesp_buffer_t** buffer, const char* text) {
  if (!text) return 0;
  return kesp_buffer_append(buffer, reinterpret_cast<const unsigned char*>(text),
                            static_cast<uint32_t>(std::strlen(text)));
}

int append_base64_buffer(kesp_buffer_t** buffer, const char* text) {
  if (!text || !*text) return 0;
  size_t len = 0;
  unsigned char* raw = base64_decode(&len, text, static_cast<long>(std::strlen(text)));
  if (!raw) return 0;  // undecodable: the field stays empty
  const int rc = kesp_buffer_append(buffer, raw, static_cast<uint32_t>(len));
  OPENSSL_cleanse(raw, len);
  std::free(raw);
  return rc;
}

json_object* write_cred_store(const core_cred_store_t* store) {
  json_object* array = json_object_new_array();
  for (const core_cred_entry_t* e = store->head; e; e = e->next) {
    json_object* item = json_object_new_object();
    json_object_object_add(item, "hnip", text_or_null(e->hnip));
    json_object_object_add(item, "userName", text_or_null(e->user_name));
    json_object_object_add(item, "password", text_or_null(e->password));
    json_object_array_add(array, item);
  }
  return array;
}

int write_kb_store(const krb_creds_store_t* store, json_object** out) {
  int rc = 0;
  json_object* array = json_object_new_array();
  for (const krb_creds_t* c = store ? store->head : nullptr; c; c = c->next) {
    json_object* item = json_object_new_object();
    json_object_object_add(item, "realm", buffer_text(c->realm));
    json_object_object_add(item, "userName", buffer_text(c->user_name));
    json_object_object_add(item, "password", buffer_text(c->password));
    json_object_object_add(item, "tgt", buffer_text(c->tgt));
    json_object* spns = json_object_new_array();
    for (int i = 0; i < c->entry_count && i < KRB_MAX_SPN_ENTRIES; ++i) {
      const krb_spn_entry_t* e = c->entries[i];
      if (!e) continue;
      json_object *ticket = nullptr, *protocol = nullptr, *ikey = nullptr, *ckey = nullptr, *ekey = nullptr;
      if (!buffer_base64(e->ticket.ticket, &ticket) || !buffer_base64(e->ticket.protocol_key, &protocol) ||
          !buffer_base64(e->ticket.ikey, &ikey) || !buffer_base64(e->ticket.ckey, &ckey) ||
          !buffer_base64(e->ticket.ekey, &ekey)) {
        json_object_put(ticket);
        json_object_put(protocol);
        json_object_put(ikey);
        json_object_put(ckey);
        json_object_put(ekey);
        rc = CTX_ERR_BASE64;  // the rest of this credential's principals is left out
        break;
      }
      json_object* spn = json_object_new_object();
      json_object_object_add(spn, "spn", buffer_text(e->spn));
      json_object_object_add(spn, "kb_svc_tckt", ticket);
      json_object_object_add(spn, "kb_expiry_timestamp",
                             json_object_new_string_len(e->ticket.expiry, static_cast<int>(strnlen(
                                                                                  e->ticket.expiry,
                                                                                  KRB_EXPIRY_TEXT_SIZE))));
      json_object_object_add(spn, "kb_enc_type", json_object_new_int(e->ticket.enc_type));
      json_object_object_add(spn, "kb_protocol_key", protocol);
      json_object_object_add(spn, "kb_ikey", ikey);
      json_object_object_add(spn, "kb_ckey", ckey);
      json_object_object_add(spn, "kb_ekey", ekey);
      json_object_object_add(spn, "kb_seq_num", json_object_new_int(e->ticket.seq_num));
      json_object_array_add(spns, spn);
    }
    json_object_object_add(item, "kb_spn_list", spns);
    json_object_array_add(array, item);
  }
  *out = array;
  return rc;
}

void read_cred_store(json_object* array, core_cred_store_t* store) {
  if (!array || !json_object_is_type(array, json_type_array)) return;
  for (size_t i = 0; i < json_object_array_length(array); ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    json_object *hnip = nullptr, *user = nullptr, *password = nullptr;
    if (!json_object_object_get_ex(item, "hnip", &hnip) || !json_object_object_get_ex(item, "userName", &user) ||
        !json_object_object_get_ex(item, "password", &password)) {
      continue;  // an entry lacking a field is skipped
    }
    if (core_cred_store_append(store, json_object_get_string(hnip), json_object_get_string(user),
                               json_object_get_string(password)) != 0) {
      return;  // out of memory: the rest of the list is dropped
    }
  }
}

bool read_spn(json_object* item, krb_creds_t* creds) {
  krb_spn_entry_t* e = nullptr;
  if (core_krb_next_spn_entry(creds, &e) != 0) return false;
  json_object* value = nullptr;
  bool ok = append_text_buffer(&e->spn, member_text(item, "spn")) == 0 &&
            append_base64_buffer(&e->ticket.ticket, member_text(item, "kb_svc_tckt")) == 0 &&
            append_base64_buffer(&e->ticket.protocol_key, member_text(item, "kb_protocol_key")) == 0 &&
            append_base64_buffer(&e->ticket.ikey, member_text(item, "kb_ikey")) == 0 &&
            append_base64_buffer(&e->ticket.ckey, member_text(item, "kb_ckey")) == 0 &&
            append_base64_buffer(&e->ticket.ekey, member_text(item, "kb_ekey")) == 0;
  const char* expiry = member_text(item, "kb_expiry_timestamp");
  if (expiry) {
    // The field holds 15 characters and a NUL; a longer value is cut.
    std::strncpy(e->ticket.expiry, expiry, KRB_EXPIRY_TEXT_SIZE - 1);
    e->ticket.expiry[KRB_EXPIRY_TEXT_SIZE - 1] = '\0';
  }
  if (json_object_object_get_ex(item, "kb_enc_type", &value)) e->ticket.enc_type = json_object_get_int(value);
  if (json_object_object_get_ex(item, "kb_seq_num", &value)) e->ticket.seq_num = json_object_get_int(value);
  return ok;
}

void read_kb_store(json_object* array, krb_creds_store_t* store) {
  if (!array || !json_object_is_type(array, json_type_array)) return;
  for (size_t i = 0; i < json_object_array_length(array); ++i) {
    json_object* item = json_object_array_get_idx(array, i);
    const char* realm = member_text(item, "realm");
    const char* user = member_text(item, "userName");
    const char* password = member_text(item, "password");
    if (!realm || !user || !password) continue;
    krb_creds_t* creds = nullptr;
    if (createCredsStruct(&creds) != 0) return;  // the rest of the list is dropped
    bool ok = append_text_buffer(&creds->realm, realm) == 0 && append_text_buffer(&creds->user_name, user) == 0 &&
              append_text_buffer(&creds->password, password) == 0 &&
              append_text_buffer(&creds->tgt, member_text(item, "tgt")) == 0;
    json_object* spns = nullptr;
    if (ok && json_object_object_get_ex(item, "kb_spn_list", &spns) && json_object_is_type(spns, json_type_array)) {
      for (size_t j = 0; ok && j < json_object_array_length(spns); ++j) {
        ok = read_spn(json_object_array_get_idx(spns, j), creds);
      }
    }
    core_krb_store_append(store, creds);
    if (!ok) return;  // a principal that could not be allocated ends the list
  }
}

}  // namespace

// ---- records ----------------------------------------------------------------------------------

core_session_t* core_session_new(void) {
  core_session_t* session = static_cast<core_session_t*>(std::calloc(1, sizeof(core_session_t)));
  if (session) session->non_tunnel.default_access = 1;  // allow until the gateway says otherwise
  return session;
}

void core_session_ticket_clear(core_session_ticket_t* ticket) {
  if (!ticket) return;
  std::free(ticket->hashf);
  std::free(ticket->ssnid);
  core_free_secret(&ticket->rnnc);
  if (ticket->ssntoken) {
    for (core_ssntoken_t** t = ticket->ssntoken; *t; ++t) {
      std::free((*t)->gw_name);
      core_free_secret(&(*t)->token);
      std::free(*t);
    }
    std::free(ticket->ssntoken);
  }
  std::memset(ticket, 0, sizeof(*ticket));
}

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
  clearCredentialStore(&s->cred_store);
  clearKerberosCredsStore(&s->kb_cred_store);
  clean_non_tunnel_config(&s->non_tunnel);
  clean_tunnel_config(&s->services, &s->access_servers);
  clearSessionChannelPool(&s->channel_pool);
  std::free(s);
  *holder = nullptr;
}

// ---- ticket JSON --------------------------------------------------------------------------------

int serialize_session_ticket(const core_session_ticket_t* ticket, json_object** out) {
  if (!ticket) return CTX_ERR_NO_TICKET;
  if (!ticket->ssntoken) return CTX_ERR_NO_TOKEN_LIST;
  if (!out) return CTX_ERR_INVALID_ARGUMENTS;
  json_object* object = json_object_new_object();
  if (!object) return CTX_ERR_JSON_OBJECT;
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
  if (rc == 0 && json_object_object_get_ex(doc, "rnnc", &value) && value) {
    core_free_secret(&ticket->rnnc);
    ticket->rnnc = core_strdup(json_object_get_string(value));
    if (!ticket->rnnc) rc = CTX_ERR_NO_MEMORY;
  }
  if (rc == 0 && json_object_object_get_ex(doc, "ssntoken", &value)) {
    if (!json_object_is_type(value, json_type_array)) {
      rc = CTX_ERR_TICKET_TOKENS_NOT_ARRAY;
    } else {
      const size_t n = json_object_array_length(value);
      core_ssntoken_t** list = static_cast<core_ssntoken_t**>(std::calloc(n + 1, sizeof(core_ssntoken_t*)));
      if (!list) rc = CTX_ERR_NO_MEMORY;
      size_t used = 0;
      for (size_t i = 0; rc == 0 && i < n; ++i) {
        json_object* item = json_object_array_get_idx(value, i);
        json_object *name = nullptr, *token = nullptr;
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
      if (list) {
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
  if (!session->zavrid_info || !*session->zavrid_info) return CTX_ERR_SESSION_KEY_EMPTY;

  json_object* ticket = nullptr;
  int rc = serialize_session_ticket(&session->ticket, &ticket);
  if (rc != 0) return rc;
  char* tunnel = nullptr;
  rc = serialize_tunnel_config(session->services, session->access_servers, session->local_proxy.flags,
                               session->local_proxy.port, &tunnel);
  char* non_tunnel = nullptr;
  if (rc == 0) rc = serialize_non_tunnel_config(&session->non_tunnel, &non_tunnel);
  json_object* kb = nullptr;
  if (rc == 0) rc = write_kb_store(session->kb_cred_store, &kb);
  json_object* object = rc == 0 ? json_object_new_object() : nullptr;
  if (rc == 0 && !object) rc = CTX_ERR_JSON_OBJECT;
  if (rc != 0) {
    json_object_put(ticket);
    json_object_put(kb);
    std::free(tunnel);
    std::free(non_tunnel);
    return rc;
  }
  json_object_object_add(object, "zavrid_info", json_object_new_string(session->zavrid_info));
  json_object_object_add(object, "system_wide_proxy", json_object_new_int(session->system_wide_proxy));
  json_object_object_add(object, "tunnel_config", text_or_null(tunnel));
  json_object_object_add(object, "non_tunnel_config", text_or_null(non_tunnel));
  json_object_object_add(object, "session_ticket", ticket);
  json_object_object_add(object, "cred_store", session->cred_store ? write_cred_store(session->cred_store) : nullptr);
  json_object_object_add(object, "kb_cred_store", kb);
  json_object_object_add(object, "zavrid_ver", json_object_new_int(session->zavrid_ver));
  std::free(tunnel);
  std::free(non_tunnel);
  *out = object;
  return 0;
}

int deserializeCoreSession(core_ctx_t* ctx, json_object* object, core_session_t** out) {
  if (!out) return CTX_ERR_SESSION_NO_OUT;
  if (!object) return CTX_ERR_SESSION_NO_OBJECT;
  json_object* value = nullptr;
  if (!json_object_object_get_ex(object, "session_ticket", &value) || !value) return CTX_ERR_SESSION_NO_TICKET;
  const char* ticket_text = member_text(object, "session_ticket");
  if (!ticket_text) return CTX_ERR_SESSION_TICKET_TEXT;

  core_session_t* session = core_session_new();
  if (!session) return CTX_ERR_NO_MEMORY;
  *out = session;  // the caller releases a partial session
  int rc = deserializeSessionTicket(ticket_text, &session->ticket);
  if (rc != 0) return rc;

  const char* tunnel = member_text(object, "tunnel_config");
  if (tunnel) {
    rc = deserialize_tunnel_config(tunnel, &session->services, &session->access_servers, &session->local_proxy);
    if (rc != 0) return rc;
  }
  const char* non_tunnel = member_text(object, "non_tunnel_config");
  if (non_tunnel) {
    rc = deserialize_non_tunnel_config(ctx, non_tunnel, &session->non_tunnel);
    if (rc != 0) return rc;
  }

  if (!json_object_object_get_ex(object, "zavrid_info", &value) || !value) return CTX_ERR_SESSION_NO_KEY;
  const char* key = json_object_get_string(value);
  if (!key || !*key) return CTX_ERR_SESSION_EMPTY_KEY;
  session->zavrid_info = core_strdup(key);
  if (!session->zavrid_info) return CTX_ERR_NO_MEMORY;
  session->zavrid_ver = json_object_object_get_ex(object, "zavrid_ver", &value) ? json_object_get_int(value) : 0;
  session->system_wide_proxy =
      json_object_object_get_ex(object, "system_wide_proxy", &value) && json_object_get_int(value) > 0 ? 1 : 0;

  if (initCredentialStore(&session->cred_store) != 0) return CTX_ERR_NO_MEMORY;
  if (json_object_object_get_ex(object, "cred_store", &value)) read_cred_store(value, session->cred_store);

  if (initKerberosCredsStore(&session->kb_cred_store) != 0) return CTX_ERR_KERBEROS_STORE;
  if (json_object_object_get_ex(object, "kb_cred_store", &value)) read_kb_store(value, session->kb_cred_store);
  return 0;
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
  if (!json_object_object_get_ex(object, "zavrid_info", &value)) return CTX_ERR_SESSION_NO_KEY;
  core_session_t* session = core_session_new();
  if (!session) return CTX_ERR_NO_MEMORY;
  *out = session;
  const char* key = value ? json_object_get_string(value) : nullptr;
  if (!key || !*key) return CTX_ERR_SESSION_EMPTY_KEY;
  session->zavrid_info = core_strdup(key);
  return session->zavrid_info ? 0 : CTX_ERR_NO_MEMORY;
}
