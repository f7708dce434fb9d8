// The tunnels' part of every gateway session: their record in it, made and released with the
// session, described for the context's reports and timers, saved and restored with a paused
// context, and the calls by which the context starts and stops what runs in it. The context
// reaches all of it through the session-services table registered here.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/pellar/pellar.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "tunnels/access_log.h"
#include "tunnels/tunnels.h"

namespace {

// Keeps one tunnels record per session and turns it to and from JSON; the table filled at the end
// is how the context calls in. The record comes first, then the two credential stores in it, and
// release detaches the record before freeing what hangs from it. New settings are parsed into
// locals and swapped in under the context lock. Saving produces the configuration texts and the
// stores as JSON, and the restore functions read those straight into a record.
json_object* text_or_null(const char* text) { return text ? json_object_new_string(text) : nullptr; }

// A missing buffer becomes an empty text and not JSON null. On the way back read_kb_store skips a
// credential whose realm, user name or password is null, but accepts an empty one.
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
  // On failure *out keeps the caller's value. write_kb_store relies on this when it releases its
  // five pointers.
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
  // The text lives in the value's own print buffer: callers must not free it and must finish with
  // it before the object goes.
  return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

int append_text_buffer(kesp_buffer_t** buffer, const char* text) {
  // An absent member counts as success and leaves the buffer as it was, so optional fields need no
  // check at the call.
  if (!text) return 0;
  return kesp_buffer_append(buffer, reinterpret_cast<const unsigned char*>(text),
                            static_cast<uint32_t>(std::strlen(text)));
}

int append_base64_buffer(kesp_buffer_t** buffer, const char* text) {
  // The counterpart of buffer_base64, which writes an empty text for no bytes: such a field comes
  // back as a buffer that was never appended to.
  if (!text || !*text) return 0;
  size_t len = 0;
  unsigned char* raw = base64_decode(&len, text, static_cast<long>(std::strlen(text)));
  if (!raw) return 0;  // undecodable: the field stays empty
  const int rc = kesp_buffer_append(buffer, raw, static_cast<uint32_t>(len));
  // The decoded bytes are tickets and keys. OPENSSL_cleanse wipes them in a way the optimiser may
  // not drop, as it may a memset just before free.
  OPENSSL_cleanse(raw, len);
  std::free(raw);
  return rc;
}

json_object* write_cred_store(const core_cred_store_t* store) {
  json_object* array = json_object_new_array();
  for (const core_cred_entry_t* e = store->head; e; e = e->next) {
    json_object* item = json_object_new_object();
    // A NULL field is stored as JSON null, so its key is still present and read_cred_store does
    // not skip the entry.
    json_object_object_add(item, "hnip", text_or_null(e->hnip));
    json_object_object_add(item, "userName", text_or_null(e->user_name));
    json_object_object_add(item, "password", text_or_null(e->password));
    json_object_array_add(array, item);
  }
  return array;
}

// A null store gives an empty array. *out is set even when an error is returned, so the caller
// owns the array in both cases.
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
      // All five start as null because the encodings stop at the first failure and json_object_put
      // accepts null. If ikey fails, ticket and protocol are released and the other three calls do
      // nothing.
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
        // Leaves only the loop over principals: the credential is still added with those written
        // so far, the next credentials follow, and rc keeps the error.
        break;
      }
      json_object* spn = json_object_new_object();
      json_object_object_add(spn, "spn", buffer_text(e->spn));
      json_object_object_add(spn, "kb_svc_tckt", ticket);
      // strnlen stops at the size of the field, so an expiry that fills it without a NUL is not
      // read past its end.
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
    // Asks only whether the keys exist. A JSON null passes and reaches the store as a NULL text.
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

// Fills the next entry of the credential. The entry belongs to the credential from the start, so a
// failure leaves it there partly filled and only reports false.
bool read_spn(json_object* item, krb_creds_t* creds) {
  krb_spn_entry_t* e = nullptr;
  if (core_krb_next_spn_entry(creds, &e) != 0) return false;
  json_object* value = nullptr;
  // The chain stops at the first append that fails; the later buffers then stay untouched, while
  // the expiry and the two numbers below are still read.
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
    // Only these three are required, and an empty text passes. A missing tgt is no failure, as
    // append_text_buffer accepts NULL.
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
    // Handed to the store before ok is tested, so a partly filled credential is kept with the
    // principals read so far and is not lost on the early return.
    core_krb_store_append(store, creds);
    if (!ok) return;  // a principal that could not be allocated ends the list
  }
}


// ---- the record ---------------------------------------------------------------------------------

core_session_tunnels_t* new_record() {
  // Plain new throws when memory runs out, so tunnels_of can promise a record; open_record uses
  // the nothrow form and returns an error code instead.
  auto* t = new core_session_tunnels_t();
  t->non_tunnel.default_access = 1;  // allow until the gateway says otherwise
  return t;
}

int open_record(core_session_t* session) {
  if (!session->tunnels) session->tunnels = new (std::nothrow) core_session_tunnels_t();
  if (!session->tunnels) return CTX_ERR_NO_MEMORY;
  // Done apart from the allocation, so a record that tunnels_of made earlier is also set back to
  // allow.
  session->tunnels->non_tunnel.default_access = 1;
  return 0;
}

int open_stores(core_session_t* session) {
  core_session_tunnels_t* t = tunnels_of(session);
  if (initCredentialStore(&t->cred_store) != 0) return CTX_ERR_NO_MEMORY;
  // If this fails, the credential store made above stays in the record and is freed by release.
  if (initKerberosCredsStore(&t->kb_cred_store) != 0) return CTX_ERR_KERBEROS_STORE;
  return 0;
}

// For a session that goes on: each store is cleared through its pointer and then made anew, so
// later code finds empty stores as after open_stores.
void reset_stores(core_session_t* session) {
  core_session_tunnels_t* t = tunnels_of(session);
  clearCredentialStore(&t->cred_store);
  clearKerberosCredsStore(&t->kb_cred_store);
  initCredentialStore(&t->cred_store);
  initKerberosCredsStore(&t->kb_cred_store);
}

void release(core_session_t* session) {
  core_session_tunnels_t* t = session->tunnels;
  // The session lets go of the record before anything is freed, so nobody can reach a half-freed
  // one through it, and a second release finds null and returns.
  session->tunnels = nullptr;
  if (!t) return;
  clearCredentialStore(&t->cred_store);
  clearKerberosCredsStore(&t->kb_cred_store);
  clean_non_tunnel_config(&t->non_tunnel);
  clean_tunnel_config(&t->services, &t->access_servers);
  // The stores and lists hang from raw pointers and must be cleaned before this: delete would not
  // free them.
  delete t;
}

void release_channels(core_session_t* session) {
  free_channel_pool(session);
  clear_iwa_request_map(session);
}

void stop(core_session_t* session) {
  core_service_t** services = tunnels_of(session)->services;
  // The list is null until a configuration with services has been read. The local proxy is stopped
  // either way.
  if (services) terminateAllServices(services);
  stop_kesp_service(session);
}

void describe(const core_session_t* session, core_session_services_view_t* view) {
  const core_session_tunnels_t* t = tunnels_of(session);
  // The lists end with a null entry, so a null list and a list holding only its terminator both
  // count as having none.
  view->has_services = t->services && t->services[0];
  view->has_access_servers = t->access_servers && t->access_servers[0];
  view->proxy_local_only = (t->local_proxy.flags & 0x01) != 0;
  view->proxy_running = t->local_proxy.listener != nullptr;
  view->proxy_port = t->local_proxy.port;
  view->denies_by_default = t->non_tunnel.default_access == 0;
  view->has_deny_list = t->non_tunnel.deny_list && t->non_tunnel.deny_list[0];
  view->access_log_interval = t->non_tunnel.log_interval;
}

// A reader of the tunnels that is not part of this build reads nothing and counts as done.
int service_result(int rc) { return rc == CORE_ERR_NOT_AVAILABLE ? 0 : rc; }

// Parses both texts without the lock and installs the results under it, so a text that cannot be
// read leaves the session as it was. The member pointer selects which of the context's sessions is
// meant.
int read_config(core_ctx_t* ctx, core_session_t* core_ctx_t::*which, const char* tunnel_text,
                const char* non_tunnel_text, bool* non_tunnel_failed) {
  *non_tunnel_failed = false;
  core_service_t** services = nullptr;
  core_access_server_t** access_servers = nullptr;
  core_local_proxy_t local_proxy = {};
  {
    core_ctx_lock_t guard(ctx);
    // Starts from the current proxy settings, because the reader may return success without
    // setting any, as it does for an empty text. The write-back below then changes nothing.
    local_proxy = tunnels_of(ctx->*which)->local_proxy;
  }
  if (tunnel_text) {
    const int rc = deserialize_tunnel_config(tunnel_text, &services, &access_servers, &local_proxy);
    // A reader that is not available passes as success here, and the lists stay null.
    if (service_result(rc) != 0) {
      // Needed although reading failed: when no service is left, deserialize_tunnel_config has
      // already handed over its access servers.
      clean_tunnel_config(&services, &access_servers);
      return rc;
    }
  }
  core_non_tunnel_config_t non_tunnel = {};
  // Set before parsing, so a text that does not mention the default leaves access allowed.
  non_tunnel.default_access = 1;
  if (non_tunnel_text) {
    const int rc = deserialize_non_tunnel_config(ctx, non_tunnel_text, &non_tunnel);
    if (rc != 0) {
      // The two texts stand or fall together: a bad non-tunnel text also discards the tunnel lists
      // just read, and the flag tells the caller which one failed.
      clean_tunnel_config(&services, &access_servers);
      clean_non_tunnel_config(&non_tunnel);
      *non_tunnel_failed = true;
      return rc;
    }
  }
  core_ctx_lock_t guard(ctx);
  // Looked up again because the lock was released while parsing, and the session pointer may have
  // changed in between.
  core_session_tunnels_t* t = tunnels_of(ctx->*which);
  if (tunnel_text) {
    clean_tunnel_config(&t->services, &t->access_servers);
    // Ownership moves by plain pointer copy. The old lists were freed just above, and the locals
    // must not be cleaned after this.
    t->services = services;
    t->access_servers = access_servers;
    t->local_proxy = local_proxy;
  }
  // Runs even without a non-tunnel text: the earlier settings then give way to plain allow,
  // whereas a missing tunnel text leaves the tunnel part alone.
  clean_non_tunnel_config(&t->non_tunnel);
  t->non_tunnel = non_tunnel;
  return 0;
}

// Each step runs only while rc is 0, and out is written only when all have succeeded.
int save(const core_session_t* session, core_session_services_saved_t* out) {
  const core_session_tunnels_t* t = tunnels_of(session);
  char* tunnel = nullptr;
  int rc = serialize_tunnel_config(t->services, t->access_servers, t->local_proxy.flags, t->local_proxy.port, &tunnel);
  char* non_tunnel = nullptr;
  if (rc == 0) rc = serialize_non_tunnel_config(&t->non_tunnel, &non_tunnel);
  json_object* kb = nullptr;
  if (rc == 0) rc = write_kb_store(t->kb_cred_store, &kb);
  if (rc == 0) {
    out->tunnel_config = text_or_null(tunnel);
    out->non_tunnel_config = text_or_null(non_tunnel);
    // A session without a store saves null, one with an empty store saves an empty array.
    out->cred_store = t->cred_store ? write_cred_store(t->cred_store) : nullptr;
    out->kb_cred_store = kb;
  } else {
    // write_kb_store may have left a partial array here; after an earlier failure kb is still null
    // and this does nothing.
    json_object_put(kb);
  }
  // The JSON strings hold their own copies, so both texts are freed on either path.
  std::free(tunnel);
  std::free(non_tunnel);
  return rc;
}

// Reads straight into the record, without a lock or a swap: after an error the record keeps what
// was read so far, for release to free. Unlike in read_config, a reader that is not available is
// an error here.
int restore_config(core_ctx_t* ctx, core_session_t* session, const char* tunnel_text, const char* non_tunnel_text) {
  core_session_tunnels_t* t = tunnels_of(session);
  if (tunnel_text) {
    const int rc = deserialize_tunnel_config(tunnel_text, &t->services, &t->access_servers, &t->local_proxy);
    if (rc != 0) return rc;
  }
  if (non_tunnel_text) {
    const int rc = deserialize_non_tunnel_config(ctx, non_tunnel_text, &t->non_tunnel);
    if (rc != 0) return rc;
  }
  return 0;
}

// JSON that is null or not an array leaves its store empty and still counts as success, as do
// entries that were skipped. The JSON objects stay with the caller.
int restore_stores(core_session_t* session, json_object* cred_store, json_object* kb_cred_store) {
  core_session_tunnels_t* t = tunnels_of(session);
  if (initCredentialStore(&t->cred_store) != 0) return CTX_ERR_NO_MEMORY;
  read_cred_store(cred_store, t->cred_store);
  if (initKerberosCredsStore(&t->kb_cred_store) != 0) return CTX_ERR_KERBEROS_STORE;
  read_kb_store(kb_cred_store, t->kb_cred_store);
  return 0;
}

}  // namespace

core_session_tunnels_t* tunnels_of(core_session_t* session) {
  // A session made before the tunnels registered (a test's own) gets its record here.
  if (!session->tunnels) {
    session->tunnels = new_record();
    // Whoever made the record must see it released with the session.
    tunnels_register_session_services();
  }
  return session->tunnels;
}

const core_session_tunnels_t* tunnels_of(const core_session_t* session) {
  // Even through a const session this may create the record, so describe and save can change the
  // session they are given.
  return tunnels_of(const_cast<core_session_t*>(session));
}

void tunnels_register_session_services(void) {
  // The braces value-initialise the table, so a member not assigned below does not hold an
  // indeterminate pointer.
  core_session_services_t table{};
  table.open = open_record;
  table.open_stores = open_stores;
  table.reset_stores = reset_stores;
  table.release = release;
  table.release_channels = release_channels;
  table.stop = stop;
  table.start_local_proxy = start_kesp_service;
  table.start_auto_services = start_all_auto_services;
  table.started_services = coreGetAllStartedServices;
  table.describe = describe;
  table.read_config = read_config;
  table.save = save;
  table.restore_config = restore_config;
  table.restore_stores = restore_stores;
  table.discard_access_log = nt_access_log_discard;
  core_register_session_services(&table);
}
