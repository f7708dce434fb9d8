// Split keys: the client's half of the key material that the gateway issued for an agent (the
// application installation) or for a user, and the table of methods through which the gateway
// channel handshake reaches a parsed key.
//
// Text form (lines separated by runs of CR and/or LF; every line, the tenth included, must be
// followed by at least one line break; what follows the tenth is ignored):
//
//    1  UUID, 36 characters "8-4-4-4-12" hexadecimal digits (re-formatted in lower case)
//    2  id: for the agent key the application identifier (at most 512 characters)
//    3  "V6" (any case) marks version 2, the form of every working key
//    4  label (at most 32 characters)
//    5  curve: the OpenSSL name of the handshake's elliptic curve
//    6  number: a decimal integer
//    7  client_private_key: Base64 of the client's RSA private key PEM
//    8  shared_text: text that both MACs of the handshake cover
//    9  gateway_public_key: Base64 of the gateway's RSA public key PEM
//   10  extra_text
//
// Any other third line makes the text a version-1 key. Version 1 carries its numbers in base 36
// for the big-integer interface (base/crypto/bigint.h), which computes nothing, so every version-1
// text fails to parse with 34 and no version-1 exchange ever runs.
//
// Secrets: a key text is held only as protected text by its owners; parsed objects live for one
// channel's handshake (or one validation) and are wiped when destroyed.
#pragma once

#include <cstdint>

#include "base/crypto/bigint.h"
#include "base/crypto/salted_key.h"

#define GQ_UUID_LENGTH 36
#define GQ_ID_MAX_LENGTH 512
#define GQ_LABEL_MAX_LENGTH 32
#define GQ_RANDOM_SIZE_BITS 128
#define GQ_VERSION2_MARKER "V6"
// The core's private version text.
#define GQ_SDK_PRIVATE_VERSION "21.12.01"

enum gq_key_version_t {
  GQ_KEY_VERSION_1 = 1,
  GQ_KEY_VERSION_2 = 2,
};

enum gq_split_key_error_t {
  GQ_ERR_MALFORMED_KEY = 34,         // any format error of a key text
  GQ_ERR_VERSION_NO_KEY = 304,       // version getter without object
  GQ_ERR_ALPHA_NO_KEY = 306,         // alpha list without object
  GQ_ERR_BETA_NO_KEY = 308,          // beta processing without object
  GQ_ERR_VER_N_NO_KEY = 309,
  GQ_ERR_E_SKH_NO_KEY = 310,
  GQ_ERR_VER_E_NO_KEY = 311,
  GQ_ERR_SK_NO_KEY = 312,
};

// Slots of the version-1 numbers (handles of the big-integer interface).
enum gq_v1_number_t {
  GQ_V1_LINE4 = 0,       // line 4, base 36
  GQ_V1_P,               // line 5, first value
  GQ_V1_LINE5_B,         // line 5, second value
  GQ_V1_MODULUS,         // line 6, first value (hexadecimal)
  GQ_V1_EXPONENT,        // line 6, second value (hexadecimal)
  GQ_V1_K,               // line 7
  GQ_V1_LINE8,           // line 8 as written (permuted binary digits)
  GQ_V1_LINE9,           // line 9
  GQ_V1_RB,              // the restored line-8 number
  GQ_V1_RANDOM,          // random number of msb(P) * 5 / 11 + 1 bits
  GQ_V1_GRA,             // working values of the exchange
  GQ_V1_GRA_ANSWER,
  GQ_V1_GAAR,
  GQ_V1_GAAR_ANSWER,
  GQ_V1_AKK,
  GQ_V1_AKK_DERIVED,
  GQ_V1_GAR,
  GQ_V1_KK,
  GQ_V1_KK_DERIVED,
  GQ_V1_SCRATCH,
  GQ_V1_NUMBER_COUNT     // 20
};

// One parsed split key. Allocated zeroed by the parser; owned by whoever parsed it; destroyed
// through the table's pfn_rfree (gq_key_free).
typedef struct gq_split_key_t {
  char uuid[GQ_UUID_LENGTH + 1];
  char id[GQ_ID_MAX_LENGTH + 1];
  char label[GQ_LABEL_MAX_LENGTH + 1];
  char* extra_text;
  int32_t version;  // GQ_KEY_VERSION_2 for a "V6" text, else GQ_KEY_VERSION_1

  // Version 2.
  int32_t number;
  char* curve;
  char* client_private_key;
  int32_t client_private_key_len;
  char* shared_text;
  int32_t shared_text_len;
  char* gateway_public_key;
  int32_t gateway_public_key_len;
  int32_t random_size_bits;  // always 128
  // Working values of the key agreement without a session (set by the version-2 methods).
  char* alpha;
  int32_t alpha_len;
  char* rand;
  int32_t rand_len;
  char* gateway_rand;
  int32_t gateway_rand_len;
  int64_t time_stamp;  // seconds
  char* ec_private_pem;
  int32_t ec_private_pem_len;
  char* ec_public_text;  // Base64 of the public key PEM
  int32_t ec_public_text_len;
  unsigned char* K;
  int32_t K_len;
  unsigned char* M2;
  int32_t M2_len;

  // Version 1.
  bigint_t v1[GQ_V1_NUMBER_COUNT];
} gq_split_key_t;

// ---- the method table ------------------------------------------------------------------------

typedef int (*gq_pfn_free_t)(gq_split_key_t** key);
typedef int (*gq_pfn_version_t)(gq_split_key_t* key, int32_t* out_version);
typedef int (*gq_pfn_from_string_t)(gq_split_key_t** out_key, const char* text);
typedef int (*gq_pfn_text_t)(gq_split_key_t* key, char** out_text, int32_t* out_len);
typedef int (*gq_pfn_get_number_t)(gq_split_key_t* key, bigint_t* out_number);
typedef int (*gq_pfn_set_number_t)(gq_split_key_t* key, bigint_t number);
typedef int (*gq_pfn_derive_number_t)(gq_split_key_t* key, bigint_t number, bigint_t* out_number);
typedef int (*gq_pfn_get_alpha_rand_list_t)(gq_split_key_t* key, char** out_public_text, int32_t* out_public_len,
                                             unsigned char** out_ciphertext, int32_t* out_ciphertext_len);
typedef int (*gq_pfn_set_beta_t)(gq_split_key_t* key, const char* gateway_public_text, int32_t gateway_public_len,
                                  const unsigned char* ciphertext, int32_t ciphertext_len, int32_t tolerance_seconds,
                                  unsigned char** out_m1, int32_t* out_m1_len);
typedef int (*gq_pfn_ver_n_t)(gq_split_key_t* key, const unsigned char* mac, int32_t mac_len);
typedef int (*gq_pfn_get_E_SKh_t)(gq_split_key_t* key, unsigned char** out_h, int32_t* out_h_len,
                                   unsigned char** out_e, int32_t* out_e_len);
typedef int (*gq_pfn_get_SK_t)(gq_split_key_t* key, unsigned char** out_sk, int32_t* out_sk_len);
typedef int (*gq_pfn_ver_e_t)(gq_split_key_t* key, const unsigned char* h, int32_t h_len, const unsigned char* mac,
                               int32_t mac_len);

typedef struct gq_key_methods_t {
  gq_pfn_free_t pfn_rfree;
  gq_pfn_version_t pfn_rversion;
  gq_pfn_from_string_t pfn_rfm_string;
  gq_pfn_text_t pfn_ruuid_str;
  gq_pfn_get_number_t pfn_rP;
  gq_pfn_get_number_t pfn_rK;
  gq_pfn_get_number_t pfn_rRb;
  gq_pfn_set_number_t pfn_rset_gRa;
  gq_pfn_get_number_t pfn_rget_gRa;
  gq_pfn_set_number_t pfn_rset_gaAR;
  gq_pfn_get_number_t pfn_rget_gaAR;
  gq_pfn_derive_number_t pfn_raKK;
  gq_pfn_get_number_t pfn_rgAR;
  gq_pfn_derive_number_t pfn_rKK;
  gq_pfn_text_t pfn_rid;
  gq_pfn_get_alpha_rand_list_t pfn_rget_alpha_rand_list;
  gq_pfn_set_beta_t pfn_rset_beta;
  gq_pfn_ver_n_t pfn_rver_n;
  gq_pfn_get_E_SKh_t pfn_rget_E_SKh;
  gq_pfn_get_SK_t pfn_rget_SK;
  gq_pfn_ver_e_t pfn_rver_e;
} gq_key_methods_t;

// The method table. Empty (every slot NULL) until initialize_gq_framework has run; filled once
// (later calls change nothing, so a resume on another thread never races a running handshake)
// and only read afterwards.
extern gq_key_methods_t gq_methods;

// Fills the table's twenty-one slots (once per process).
void gq_initialize(void);
// Calls gq_initialize; 0. Runs at initialisation and at resume before any channel opens.
int initialize_gq_framework(void);

// The core's private version text "21.12.01" (a constant; not freed).
const char* GetSDKPrivateVersionInfo(void);

// Parses text into the outputs that are given (version; new copies of UUID and id that the caller
// frees); 0, or the parser's error (34) with the outputs untouched. The parsed object is destroyed
// in both cases.
int validate_split_key_and_get_details_from_string(const char* text, int32_t* out_version, char** out_uuid,
                                                   char** out_id);

// The salted private key (get_salted_private_key) is plain key derivation over the built-in salts:
// it lives in base/crypto/salted_key.h, included above, so the protected text can use it too.

// ---- the members -------------------------------------------------------------------------------

int gq_key_from_string(gq_split_key_t** out_key, const char* text);  // 34 on any format error
void gq_key_destroy(gq_split_key_t* key);                             // wipes and frees
int gq_key_free(gq_split_key_t** key);                                // -1 without pointer or object
int gq_key_version(gq_split_key_t* key, int32_t* out_version);        // 304 without object
int gq_key_uuid_str(gq_split_key_t* key, char** out_text, int32_t* out_len);  // -1 without object/output
int gq_key_id(gq_split_key_t* key, char** out_text, int32_t* out_len);        // -1 without object/output

// Version 1 (over the big-integer interface; -1 without object or argument).
int gq_key_P(gq_split_key_t* key, bigint_t* out_number);
int gq_key_K(gq_split_key_t* key, bigint_t* out_number);
int gq_key_Rb(gq_split_key_t* key, bigint_t* out_number);
int gq_key_set_gRa(gq_split_key_t* key, bigint_t number);
int gq_key_get_gRa(gq_split_key_t* key, bigint_t* out_number);
int gq_key_set_gaAR(gq_split_key_t* key, bigint_t number);
int gq_key_get_gaAR(gq_split_key_t* key, bigint_t* out_number);
int gq_key_aKK(gq_split_key_t* key, bigint_t number, bigint_t* out_number);
int gq_key_gAR(gq_split_key_t* key, bigint_t* out_number);
int gq_key_KK(gq_split_key_t* key, bigint_t number, bigint_t* out_number);

// Version 2: the key agreement without a session (gateway/split_key_exchange.cpp).
// Alpha message contents: the Base64 text of a fresh EC public key PEM and the RSA-OAEP ciphertext
// of "time:alpha:rand" under the gateway's public key. 306 without object.
int gq_key_get_alpha_rand_list(gq_split_key_t* key, char** out_public_text, int32_t* out_public_len,
                               unsigned char** out_ciphertext, int32_t* out_ciphertext_len);
// Beta processing: checks the gateway's time against the tolerance, derives K1, K, M1 and M2;
// hands out M1. 308 without object.
int gq_key_set_beta(gq_split_key_t* key, const char* gateway_public_text, int32_t gateway_public_len,
                    const unsigned char* ciphertext, int32_t ciphertext_len, int32_t tolerance_seconds,
                    unsigned char** out_m1, int32_t* out_m1_len);
// 0 when the bytes equal M2; -1 on a length mismatch. 309 without object.
int gq_key_ver_n(gq_split_key_t* key, const unsigned char* mac, int32_t mac_len);
// H = SHA-512(prefix || K) and E = HMAC-SHA-512(H, gateway rand). 310 without object.
int gq_key_get_E_SKh(gq_split_key_t* key, unsigned char** out_h, int32_t* out_h_len, unsigned char** out_e,
                     int32_t* out_e_len);
// SK = SHA-256(K). 312 without object.
int gq_key_get_SK(gq_split_key_t* key, unsigned char** out_sk, int32_t* out_sk_len);
// 0 when the bytes equal HMAC-SHA-512(h, own rand); -1 on a length mismatch. 311 without object.
int gq_key_ver_e(gq_split_key_t* key, const unsigned char* h, int32_t h_len, const unsigned char* mac,
                 int32_t mac_len);
