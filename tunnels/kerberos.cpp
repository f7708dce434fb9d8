// Kerberos credentials, the DER encoder and the Negotiate token (see kerberos.h).
#include "tunnels/kerberos.h"

#include <openssl/crypto.h>
#include <strings.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/credential_record.h"
#include "core/context/session_records.h"
#include "tunnels/local_proxy.h"
#include "tunnels/tunnels.h"

// Looks up a session's stored Kerberos credentials, encodes DER elements and sends a Negotiate
// header upstream. kesp_try_kerberos drives it: getKrbCredentials copies a matching record into a
// struct of its own, createAndSendKerberosAuthRequest checks that struct,
// gen_gssapi_token_for_creds builds the bytes, and their base64 text goes into the pending
// request. The DER functions append to a growing buffer, so an element's content must be complete
// before its tag is written, and nesting is built from the inside out. Failures travel back as
// nonzero codes, and kesp_try_kerberos then ends in kesp_fetch_tgt.
const unsigned char gss_krb5_mech_oid[9] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x12, 0x01, 0x02, 0x02};
const unsigned char krb5_ap_req_token_id[2] = {0x01, 0x00};
const unsigned char krb5_ap_rep_token_id[2] = {0x02, 0x00};
const unsigned char krb5_error_token_id[2] = {0x03, 0x00};

namespace {

bool has_content(const kesp_buffer_t* b) { return b && b->data && b->length > 0; }

// Prefix match ignoring case: the stored text begins the given one.
bool prefix_of(const kesp_buffer_t* stored, const char* given) {
  // An empty stored text is rejected first, as it would otherwise be a prefix of everything. The
  // direction matters: stored "EXAMPLE" matches the given "example.com", but stored "example.com"
  // does not match the given "EXAMPLE".
  if (!has_content(stored)) return false;
  return std::strlen(given) >= stored->length &&
         strncasecmp(reinterpret_cast<const char*>(stored->data), given, stored->length) == 0;
}

std::string text_of(const kesp_buffer_t* b) {
  return has_content(b) ? std::string(reinterpret_cast<const char*>(b->data), b->length) : std::string();
}

}  // namespace

// ---- DER ----------------------------------------------------------------------------------------------------

int kesp_der_encode_length(uint32_t length, unsigned char* out, uint32_t* out_count) {
  if (!out || !out_count) return KESP_BUF_ERR_ARGS;
  if (length < 128) {
    out[0] = static_cast<unsigned char>(length);
    *out_count = 1;
    return 0;
  }
  unsigned char bytes[4];
  uint32_t n = 0;
  // Collects the bytes lowest first; the loop below writes them back highest first, as DER wants.
  // Length 300 (0x012C) gives 2C, 01 here and 82 01 2C in out, so out_count is 3.
  for (uint32_t v = length; v; v >>= 8) bytes[n++] = static_cast<unsigned char>(v & 0xFF);
  out[0] = static_cast<unsigned char>(0x80 | n);
  for (uint32_t i = 0; i < n; ++i) out[1 + i] = bytes[n - 1 - i];
  *out_count = n + 1;
  return 0;
}

int kesp_der_serialize_tag(kesp_buffer_t** out, int tag_class, int constructed, int tag_number,
                           const kesp_buffer_t* content) {
  // Tag numbers stop at 30 because 31 in the low five bits announces a multi-byte tag, which this
  // encoder does not write. Empty content is an error too, so a missing inner element stops the
  // enclosing one.
  if (!out || !has_content(content) || tag_class < 0 || tag_class > 3 || tag_number < 0 || tag_number > 30) {
    return KESP_BUF_ERR_ARGS;
  }
  unsigned char head[6];
  // Class in the top two bits, constructed flag in bit 5, number below: class 1, constructed,
  // number 14 gives 0x40 | 0x20 | 0x0E = 0x6E.
  head[0] = static_cast<unsigned char>((tag_class << 6) | (constructed ? 0x20 : 0) | tag_number);
  uint32_t count = 0;
  kesp_der_encode_length(content->length, head + 1, &count);
  int rc = kesp_buffer_append(out, head, count + 1);
  if (rc == 0) rc = kesp_buffer_append(out, content->data, content->length);
  return rc;
}

int kesp_der_encode_sequence(kesp_buffer_t** out, const kesp_buffer_t* content) {
  return kesp_der_serialize_tag(out, 0, 1, 16, content);
}

int kesp_der_encode_sequence_element(kesp_buffer_t** out, int element, const kesp_buffer_t* content) {
  return kesp_der_serialize_tag(out, 2, 1, element, content);
}

int kesp_der_encode_octets(kesp_buffer_t** out, const unsigned char* bytes, uint32_t count) {
  if (!out || !bytes || count == 0) return KESP_BUF_ERR_ARGS;
  kesp_buffer_t content{const_cast<unsigned char*>(bytes), count};
  return kesp_der_serialize_tag(out, 0, 0, 4, &content);
}

int kesp_der_encode_date(kesp_buffer_t** out, const kesp_der_time_t* time) {
  // The element holds exactly 15 characters, such as 20300102030405Z; the terminator is not
  // encoded.
  if (!out || !time || std::strlen(time->text) < 15) return KESP_BUF_ERR_ARGS;
  kesp_buffer_t content{reinterpret_cast<unsigned char*>(const_cast<char*>(time->text)), 15};
  return kesp_der_serialize_tag(out, 0, 0, 24, &content);
}

int kesp_der_get_time(kesp_der_time_t** time) {
  if (!time) return KESP_BUF_ERR_ARGS;
  timeval now{};
  if (gettimeofday(&now, nullptr) != 0) return KESP_DER_ERR_CLOCK;
  std::tm utc{};
  const std::time_t seconds = now.tv_sec;
  if (!gmtime_r(&seconds, &utc)) return KESP_DER_ERR_CONVERT;
  auto* record = static_cast<kesp_der_time_t*>(std::calloc(1, sizeof(kesp_der_time_t)));
  if (!record) return KESP_BUF_ERR_NO_MEMORY;
  record->seconds = now.tv_sec;
  record->microseconds = static_cast<int32_t>(now.tv_usec);
  // Fourteen digits and the Z make 15 characters, which with the terminator fill text[16]. Any
  // other count would break the fixed width that kesp_der_encode_date relies on, so the record is
  // given up.
  if (std::strftime(record->text, sizeof(record->text), "%Y%m%d%H%M%SZ", &utc) != 15) {
    std::free(record);
    return KESP_DER_ERR_CONVERT;
  }
  // Frees the old record only now that the new one is complete, so a failure leaves the caller's
  // record alone. It also means *time must be null or a malloc'd record on entry.
  std::free(*time);
  *time = record;
  return 0;
}

int kesp_der_encode_integer32(kesp_buffer_t**, int32_t) { return 0; }
int kesp_der_encode_bit_string(kesp_buffer_t**, uint32_t) { return 0; }
int kesp_der_encode_gen_string(kesp_buffer_t**, const char*) { return 0; }
int kesp_der_encode_principal(kesp_buffer_t**, const char*) { return 0; }
int kesp_fetch_tgt(void) { return -1; }
int allocBuffer(void) { return 0; }
int setKrbCredentials(void) { return 0; }
int setKrbSeqNum(void) { return 0; }

// ---- credentials -------------------------------------------------------------------------------------------------

int getKrbCredentials(core_ctx_t* ctx, const char* realm, const char* spn, krb_creds_t** out) {
  if (!ctx) return 48;
  if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) return 49;
  if (!out) return KRB_ERR_NO_OUT;
  if (!realm || !*realm) return KRB_ERR_NO_REALM;
  if (!spn || !*spn) return KRB_ERR_NO_SPN;
  core_session_t* session =
      ctx->core_state == CORE_CTX_STATE_SECONDARY ? ctx->secondary_session : ctx->primary_session;
  if (!session || !tunnels_of(session)->kb_cred_store) return KRB_ERR_NO_STORE;
  const krb_creds_t* found = nullptr;
  // The first record whose realm begins the given one wins, so the store's order decides when
  // several would match.
  for (const krb_creds_t* r = tunnels_of(session)->kb_cred_store->head; r; r = r->next) {
    if (prefix_of(r->realm, realm)) {
      found = r;
      break;
    }
  }
  if (!found) return KRB_ERR_NO_RECORD;
  krb_creds_t* creds = nullptr;
  int rc = createCredsStruct(&creds);
  if (rc != 0) return rc;
  // A record lacking user name or password skips decryption and still goes on to the service name
  // match, with no password copied.
  if (has_content(found->user_name) && has_content(found->password)) {
    const std::string stored = text_of(found->password);
    char* plain = nullptr;
    if (decrypt_data(ctx, stored.c_str(), &plain) != 0 || !plain) {
      freeCredsStruct(&creds);
      return KRB_ERR_NO_ENTRY;
    }
    rc = kesp_buffer_append(&creds->password, reinterpret_cast<unsigned char*>(plain),
                            static_cast<uint32_t>(std::strlen(plain)));
    // Wipes the clear password before its memory goes back to the heap, whether or not the append
    // worked; a plain memset could be optimised away before the free.
    OPENSSL_cleanse(plain, std::strlen(plain));
    std::free(plain);
    if (rc != 0) {
      freeCredsStruct(&creds);
      return rc;
    }
  }
  const kesp_buffer_t* realm_text = found->realm;
  kesp_buffer_append(&creds->realm, realm_text->data, realm_text->length);
  bool matched = false;
  for (int i = 0; i < found->entry_count && i < KRB_MAX_SPN_ENTRIES; ++i) {
    const krb_spn_entry_t* e = found->entries[i];
    if (!e || !prefix_of(e->spn, spn)) continue;  // an empty name matches but is passed over
    // Whatever index the match had in the store, it lands in entry 0, the one
    // createAndSendKerberosAuthRequest reads. createCredsStruct must have provided that entry.
    std::memcpy(creds->entries[0]->ticket.expiry, e->ticket.expiry, KRB_EXPIRY_TEXT_SIZE);
    creds->entries[0]->ticket.seq_num = e->ticket.seq_num;
    matched = true;
    break;
  }
  if (!matched) {
    freeCredsStruct(&creds);
    return KRB_ERR_NO_ENTRY;
  }
  *out = creds;
  return 0;
}

// ---- the token ---------------------------------------------------------------------------------------------------

int gen_gssapi_token_for_creds(kesp_buffer_t** token, const krb_creds_t* creds) {
  if (!token || !creds) return KESP_BUF_ERR_ARGS;
  kesp_buffer_t* pvno = nullptr;
  kesp_buffer_t* ap_req = nullptr;
  int rc = kesp_der_encode_integer32(&pvno, 5);
  // [0] pvno: the INTEGER encoder adds nothing here, so there is no element to build the AP-REQ
  // from and the token stops with its error.
  if (rc == 0) rc = kesp_der_encode_sequence_element(&ap_req, 0, pvno);
  kesp_buffer_free(&pvno);
  if (rc != 0) {
    kesp_buffer_free(&ap_req);
    return rc;
  }
  // Not reached in this client: msg-type, ap-options, ticket and authenticator would follow.
  kesp_buffer_t* body = nullptr;
  rc = kesp_der_encode_sequence(&body, ap_req);
  kesp_buffer_free(&ap_req);
  kesp_buffer_t* app14 = nullptr;
  if (rc == 0) rc = kesp_der_serialize_tag(&app14, 1, 1, 14, body);
  kesp_buffer_free(&body);
  // Each prepend goes in front of the last, so the pieces are added in reverse: the finished order
  // is 06 09, the mechanism OID, 01 00, then the 0x6E element. The outer tag 0x60 is written last,
  // because its length covers them all.
  if (rc == 0) rc = kesp_buffer_prepend(&app14, krb5_ap_req_token_id, 2);
  if (rc == 0) {
    const unsigned char oid_head[2] = {0x06, 0x09};
    rc = kesp_buffer_prepend(&app14, gss_krb5_mech_oid, 9);
    if (rc == 0) rc = kesp_buffer_prepend(&app14, oid_head, 2);
  }
  if (rc == 0) rc = kesp_der_serialize_tag(token, 1, 1, 0, app14);
  kesp_buffer_free(&app14);
  return rc;
}

int createAndSendKerberosAuthRequest(kesp_connection* conn, const krb_creds_t* creds) {
  if (!conn) return KRB_ERR_NO_CONNECTION;
  if (!creds) return KRB_ERR_NO_CREDS;
  const krb_spn_entry_t* first = creds->entries[0];
  // Nothing is built or sent unless the realm, the first service name, its ticket and the keys
  // tested here are all present; one empty field ends the attempt with KRB_ERR_INCOMPLETE.
  if (!has_content(creds->realm) || !first || !has_content(first->spn) || !has_content(first->ticket.ticket) ||
      !has_content(first->ticket.protocol_key) || !has_content(first->ticket.ikey) ||
      !has_content(first->ticket.ekey) || !has_content(first->ticket.ckey)) {
    return KRB_ERR_INCOMPLETE;
  }
  kesp_buffer_t* token = nullptr;
  int rc = gen_gssapi_token_for_creds(&token, creds);
  if (rc != 0) {
    kesp_buffer_free(&token);
    return rc;
  }
  size_t len = 0;
  char* b64 = base64_encode(&len, token->data, token->length);
  kesp_buffer_free(&token);
  if (!b64) return KRB_ERR_BASE64;
  const std::string value = std::string("Negotiate ") + b64;
  std::free(b64);
  http_message_t* request = conn->parser ? static_cast<http_message_t*>(conn->parser->data) : nullptr;
  if (!request || add_header_message(request, "Authorization", 13, value.c_str(), static_cast<int>(value.size())) != 0 ||
      kesp_flush_request_upstream(conn) != 0) {
    return -1;
  }
  vunt_channel_set_activity_handler(conn->c, kesp_tunnel_transfer_cb, conn);
  conn->awaiting_head = true;
  return 0;
}

int kesp_try_kerberos(kesp_connection* conn) {
  if (!conn->has_service) return 65;
  // Allocated once and reused by later attempts for the same request; kesp_reset_connection wipes
  // its password and deletes it.
  if (!conn->krb_identity) {
    conn->krb_identity = new (std::nothrow) kesp_krb_identity_t();
    if (!conn->krb_identity) return -1;
  }
  krb_creds_t* creds = nullptr;
  // With reprompt set, the stored credentials are passed over. creds needs freeing only inside
  // this branch, since a failed look-up leaves it null.
  if (!conn->reprompt &&
      getKrbCredentials(conn->ctx, conn->service.realm.c_str(), conn->service.spn.c_str(), &creds) == 0) {
    conn->krb_identity->user_name = text_of(creds->user_name);
    conn->krb_identity->password = text_of(creds->password);
    conn->krb_identity->tgt = text_of(creds->tgt);
    const int rc = createAndSendKerberosAuthRequest(conn, creds);
    freeCredsStruct(&creds);
    if (rc == 0) return 0;
  }
  // Without a token the ticket-granting ticket would have to be fetched through the ticket
  // service, which this client does not do.
  return kesp_fetch_tgt();
}
