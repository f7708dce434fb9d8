// Kerberos credentials of a session (filled only from a restored session's saved form), their
// look-up by realm and service principal name, a small DER encoder, and the Negotiate token: a
// GSS-API initial context token carrying a Kerberos AP-REQ. This client produces no usable token
// (the INTEGER, BIT STRING, GeneralString and PrincipalName encoders and the ticket fetch are
// placeholders), so every Negotiate-with-Kerberos attempt fails and gives way to the next scheme.
#pragma once

#include <cstdint>

#include "tunnels/tunnel_records.h"

typedef struct core_ctx_t core_ctx_t;
struct kesp_connection;

enum {
  KRB_ERR_NO_OUT = 266,
  KRB_ERR_NO_REALM = 269,
  KRB_ERR_NO_SPN = 270,
  KRB_ERR_NO_STORE = 271,
  KRB_ERR_NO_RECORD = 272,
  KRB_ERR_NO_ENTRY = 273,
  KRB_ERR_NO_CONNECTION = 279,
  KRB_ERR_NO_CREDS = 280,
  KRB_ERR_INCOMPLETE = 281,
  KRB_ERR_BASE64 = 282,
  KESP_DER_ERR_CLOCK = 200,
  KESP_DER_ERR_CONVERT = 201,
};

extern const unsigned char gss_krb5_mech_oid[9];
extern const unsigned char krb5_ap_req_token_id[2];
extern const unsigned char krb5_ap_rep_token_id[2];
extern const unsigned char krb5_error_token_id[2];

// A moment for GeneralizedTime: "%Y%m%d%H%M%SZ" in UTC.
typedef struct kesp_der_time_t {
  int64_t seconds;
  int32_t microseconds;
  char text[16];
} kesp_der_time_t;

// Each appends its element to the buffer behind out (creating it). 0, 196, 197 (missing argument
// or empty content), 202.
int kesp_der_serialize_tag(kesp_buffer_t** out, int tag_class, int constructed, int tag_number,
                           const kesp_buffer_t* content);
// The DER length octets: out holds at least 5 bytes. 0, or 197.
int kesp_der_encode_length(uint32_t length, unsigned char* out, uint32_t* out_count);
int kesp_der_encode_sequence(kesp_buffer_t** out, const kesp_buffer_t* content);
int kesp_der_encode_sequence_element(kesp_buffer_t** out, int element, const kesp_buffer_t* content);
int kesp_der_encode_octets(kesp_buffer_t** out, const unsigned char* bytes, uint32_t count);
int kesp_der_encode_date(kesp_buffer_t** out, const kesp_der_time_t* time);
// Replaces *time with the current moment (a new record the caller frees). 0, 197, 200, 201, 196.
int kesp_der_get_time(kesp_der_time_t** time);
// Placeholders: 0, nothing added.
int kesp_der_encode_integer32(kesp_buffer_t** out, int32_t value);
int kesp_der_encode_bit_string(kesp_buffer_t** out, uint32_t value);
int kesp_der_encode_gen_string(kesp_buffer_t** out, const char* text);
int kesp_der_encode_principal(kesp_buffer_t** out, const char* name);

// Credentials for realm and service principal name (both matched as prefixes, ignoring case).
int getKrbCredentials(core_ctx_t* ctx, const char* realm, const char* spn, krb_creds_t** out);
int gen_gssapi_token_for_creds(kesp_buffer_t** token, const krb_creds_t* creds);
int createAndSendKerberosAuthRequest(kesp_connection* conn, const krb_creds_t* creds);
int kesp_fetch_tgt(void);
int allocBuffer(void);
int setKrbCredentials(void);
int setKrbSeqNum(void);
