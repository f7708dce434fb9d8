// The session's proxy credential store, its Kerberos credential store and the growable byte
// buffer their records are made of.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "core/context/core_context.h"
#include "tunnels/tunnels.h"

namespace {

// Builds and releases the records that hold proxy logins and Kerberos tickets, wiping buffer
// contents before their memory is given back. Both stores are singly linked lists that append at
// the tail and are freed from the head, taking their records with them. Records are allocated
// zeroed, so a half-built one has null members and the same free routine serves a failed build and
// a normal release. The byte buffers grow by moving into a new block, which lets the old block be
// wiped first.
enum { kErrNoMemory = 26, kErrArgs = 27, kErrNoCredStore = 264, kErrNoCredsOut = 266, kErrNoKrbStore = 271 };

void free_entry(core_cred_entry_t* entry) {
  std::free(entry->hnip);
  core_free_secret(&entry->user_name);
  core_free_secret(&entry->password);
  std::free(entry);
}

}  // namespace

// ---- growable byte buffer -------------------------------------------------------------------

int kesp_buffer_get(kesp_buffer_t** out) {
  if (!out) return KESP_BUF_ERR_ARGS;
  *out = static_cast<kesp_buffer_t*>(std::calloc(1, sizeof(kesp_buffer_t)));
  return *out ? 0 : KESP_BUF_ERR_NO_MEMORY;
}

// Empties the buffer but keeps the buffer object, which can be filled again. A buffer without data
// is left as it is.
void kesp_buffer_clear(kesp_buffer_t* buffer) {
  if (!buffer || !buffer->data) return;
  // OPENSSL_cleanse is used because a plain memset just before free may be optimised away, leaving
  // the secret in the heap.
  OPENSSL_cleanse(buffer->data, buffer->length);
  std::free(buffer->data);
  buffer->data = nullptr;
  buffer->length = 0;
}

void kesp_buffer_free(kesp_buffer_t** buffer) {
  if (!buffer || !*buffer) return;
  kesp_buffer_clear(*buffer);
  std::free(*buffer);
  *buffer = nullptr;
}

namespace {

// Grows the buffer by count bytes, put before (front) or after the content.
int kesp_buffer_insert(kesp_buffer_t** buffer, const unsigned char* bytes, uint32_t count, bool front) {
  if (!buffer) return KESP_BUF_ERR_ARGS;
  // A null *buffer is created on demand. This happens before the bytes are checked, so a call that
  // fails for missing bytes can still leave a new, empty buffer with the caller.
  if (!*buffer) {
    const int rc = kesp_buffer_get(buffer);
    if (rc != 0) return rc;
  }
  if (!bytes) return KESP_BUF_ERR_ARGS;
  kesp_buffer_t* b = *buffer;
  // Written as a subtraction so that the sum cannot wrap in 32 bits. With a limit of 100, a length
  // of 60 and a count of 50, 60 > 100 - 50 holds and the call is refused with the content
  // unchanged.
  if (count > KESP_BUFFER_MAX_LENGTH || b->length > KESP_BUFFER_MAX_LENGTH - count) return KESP_BUF_ERR_TOO_LONG;
  if (count == 0) return 0;
  // A fresh block instead of realloc, which could move the data and release the old copy without
  // wiping it.
  unsigned char* grown = static_cast<unsigned char*>(std::malloc(b->length + count));
  if (!grown) return KESP_BUF_ERR_NO_MEMORY;
  // With 3 bytes held and 2 added, front puts the old bytes at offset 2 and the new ones at 0;
  // otherwise the old stay at 0 and the new go to 3. The total is 5 either way.
  unsigned char* old_at = front ? grown + count : grown;
  unsigned char* new_at = front ? grown : grown + b->length;
  if (b->length) std::memcpy(old_at, b->data, b->length);
  std::memcpy(new_at, bytes, count);
  const uint32_t new_length = b->length + count;
  // Comes after both copies because the source may be this same buffer, as when it is appended to
  // itself. It also resets the length, which is why new_length was computed beforehand.
  kesp_buffer_clear(b);
  b->data = grown;
  b->length = new_length;
  return 0;
}

}  // namespace

int kesp_buffer_prepend(kesp_buffer_t** buffer, const unsigned char* bytes, uint32_t count) {
  return kesp_buffer_insert(buffer, bytes, count, true);
}

// An empty source has no bytes, so it cannot be added (197), as with a missing one.
int kesp_buffer_append_ex(kesp_buffer_t** buffer, const kesp_buffer_t* other) {
  if (!buffer || !other) return KESP_BUF_ERR_ARGS;
  return kesp_buffer_insert(buffer, other->data, other->length, false);
}

int kesp_buffer_prepend_ex(kesp_buffer_t** buffer, const kesp_buffer_t* other) {
  if (!buffer || !other) return KESP_BUF_ERR_ARGS;
  return kesp_buffer_insert(buffer, other->data, other->length, true);
}

int kesp_buffer_append(kesp_buffer_t** buffer, const unsigned char* bytes, uint32_t count) {
  return kesp_buffer_insert(buffer, bytes, count, false);
}

// ---- proxy credential store --------------------------------------------------------------------

int initCredentialStore(core_cred_store_t** store) {
  if (!store) return kErrNoCredStore;
  *store = static_cast<core_cred_store_t*>(std::calloc(1, sizeof(core_cred_store_t)));
  return *store ? 0 : kErrNoMemory;
}

int clearCredentialStore(core_cred_store_t** store) {
  if (!store || !*store) return 0;
  core_cred_entry_t* entry = (*store)->head;
  while (entry) {
    // The link is read before the entry that holds it is freed.
    core_cred_entry_t* next = entry->next;
    free_entry(entry);
    entry = next;
  }
  std::free(*store);
  *store = nullptr;
  return 0;
}

// The store keeps its own copies of the texts. A null text is accepted and is not taken for a
// failed copy; if a real copy fails, the entry is dropped and the list stays as it was.
int core_cred_store_append(core_cred_store_t* store, const char* hnip, const char* user_name, const char* password) {
  if (!store) return kErrNoCredStore;
  core_cred_entry_t* entry = static_cast<core_cred_entry_t*>(std::calloc(1, sizeof(core_cred_entry_t)));
  if (!entry) return kErrNoMemory;
  entry->hnip = core_strdup(hnip);
  entry->user_name = core_strdup(user_name);
  entry->password = core_strdup(password);
  if ((hnip && !entry->hnip) || (user_name && !entry->user_name) || (password && !entry->password)) {
    free_entry(entry);
    return kErrNoMemory;
  }
  if (store->tail) {
    store->tail->next = entry;
  } else {
    store->head = entry;
  }
  store->tail = entry;
  ++store->count;
  return 0;
}

// ---- Kerberos credential store -------------------------------------------------------------------

int initKerberosCredsStore(krb_creds_store_t** store) {
  if (!store) return kErrNoKrbStore;
  *store = static_cast<krb_creds_store_t*>(std::calloc(1, sizeof(krb_creds_store_t)));
  return *store ? 0 : kErrNoMemory;
}

namespace {

// Accepts a partly built entry, since kesp_buffer_free skips null buffers; new_spn_entry relies on
// this when one of its allocations fails.
void free_spn_entry(krb_spn_entry_t** entry) {
  if (!*entry) return;
  krb_spn_entry_t* e = *entry;
  kesp_buffer_free(&e->spn);
  kesp_buffer_free(&e->ticket.ticket);
  kesp_buffer_free(&e->ticket.protocol_key);
  kesp_buffer_free(&e->ticket.ikey);
  kesp_buffer_free(&e->ticket.ekey);
  kesp_buffer_free(&e->ticket.ckey);
  // Wipes what the entry holds directly. It has to follow the buffer frees, because it also
  // overwrites their pointers.
  OPENSSL_cleanse(e, sizeof(*e));
  std::free(e);
  *entry = nullptr;
}

krb_spn_entry_t* new_spn_entry() {
  krb_spn_entry_t* e = static_cast<krb_spn_entry_t*>(std::calloc(1, sizeof(krb_spn_entry_t)));
  if (!e) return nullptr;
  if (kesp_buffer_get(&e->spn) != 0 || kesp_buffer_get(&e->ticket.ticket) != 0 ||
      kesp_buffer_get(&e->ticket.protocol_key) != 0 || kesp_buffer_get(&e->ticket.ikey) != 0 ||
      kesp_buffer_get(&e->ticket.ekey) != 0 || kesp_buffer_get(&e->ticket.ckey) != 0) {
    free_spn_entry(&e);
    return nullptr;
  }
  return e;
}

}  // namespace

void freeCredsStruct(krb_creds_t** creds) {
  if (!creds || !*creds) return;
  krb_creds_t* c = *creds;
  kesp_buffer_free(&c->realm);
  kesp_buffer_free(&c->user_name);
  kesp_buffer_free(&c->password);
  kesp_buffer_free(&c->tgt);
  // Visits the whole array, not just entry_count slots: the first slot is filled before it is
  // counted, and unused slots are null and skipped.
  for (auto& entry : c->entries) free_spn_entry(&entry);
  std::free(c);
  *creds = nullptr;
}

// The first ticket entry is made in advance but not counted, so a new record has entries[0] set
// and entry_count 0.
int createCredsStruct(krb_creds_t** out) {
  if (!out) return kErrNoCredsOut;
  krb_creds_t* c = static_cast<krb_creds_t*>(std::calloc(1, sizeof(krb_creds_t)));
  if (!c) return kErrNoMemory;
  if (kesp_buffer_get(&c->realm) != 0 || kesp_buffer_get(&c->user_name) != 0 || kesp_buffer_get(&c->password) != 0 ||
      kesp_buffer_get(&c->tgt) != 0 || !(c->entries[0] = new_spn_entry())) {
    freeCredsStruct(&c);
    return kErrNoMemory;
  }
  c->entry_count = 0;
  *out = c;
  return 0;
}

// Hands out the next slot and counts it; the entry stays owned by creds. The first call returns
// the entry made by createCredsStruct and raises the count to 1, the second finds entries[1] null
// and allocates it. A failed allocation leaves the count unchanged.
int core_krb_next_spn_entry(krb_creds_t* creds, krb_spn_entry_t** out) {
  if (!creds || !out) return kErrArgs;
  if (creds->entry_count >= KRB_MAX_SPN_ENTRIES) return KESP_BUF_ERR_TOO_LONG;
  krb_spn_entry_t*& slot = creds->entries[creds->entry_count];
  if (!slot && !(slot = new_spn_entry())) return kErrNoMemory;
  *out = slot;
  ++creds->entry_count;
  return 0;
}

int clearKerberosCredsStore(krb_creds_store_t** store) {
  if (!store || !*store) return 0;
  krb_creds_t* c = (*store)->head;
  while (c) {
    krb_creds_t* next = c->next;
    freeCredsStruct(&c);
    c = next;
  }
  std::free(*store);
  *store = nullptr;
  return 0;
}

// On success the store owns creds and frees it in clearKerberosCredsStore. The record must not be
// in a list already, since its link is reset here and appending the tail again would make it point
// to itself.
int core_krb_store_append(krb_creds_store_t* store, krb_creds_t* creds) {
  if (!store) return kErrNoKrbStore;
  if (!creds) return kErrArgs;
  creds->next = nullptr;
  if (store->tail) {
    store->tail->next = creds;
  } else {
    store->head = creds;
  }
  store->tail = creds;
  ++store->count;
  return 0;
}
