// Error numbers of the crypto layer. Functions return them as plain ints (0 is success); public
// core functions pack them into the core error word. The 3000 range belongs to the primitives
// over OpenSSL, the small numbers to the core's own symmetric layer above them (both numberings
// are shared with the rest of the core, so the values never change).
#pragma once

enum crypto_primitive_error_t {
  CRYPTO_ERR_NO_MEMORY = 3001,            // out of memory, or no OpenSSL cipher context
  CRYPTO_ERR_NO_CONTEXT = 3002,           // cipher context (or an output place) missing
  CRYPTO_ERR_UNSUPPORTED = 3003,          // direction or cipher kind not supported
  CRYPTO_ERR_NO_KEY = 3005,
  CRYPTO_ERR_NO_CIPHER = 3006,            // no table cipher for name, mode and key length
  CRYPTO_ERR_STREAM_INIT = 3007,
  CRYPTO_ERR_ENCRYPT_INIT = 3008,
  CRYPTO_ERR_DECRYPT_INIT = 3009,
  CRYPTO_ERR_NOTHING_TO_ENCRYPT = 3010,
  CRYPTO_ERR_ENCRYPT_UPDATE = 3011,
  CRYPTO_ERR_ENCRYPT_FINAL = 3012,
  CRYPTO_ERR_STREAM_ENCRYPT = 3013,
  CRYPTO_ERR_NOTHING_TO_DECRYPT = 3015,
  CRYPTO_ERR_DECRYPT_UPDATE = 3016,       // also: data shorter than the GCM tag
  CRYPTO_ERR_DECRYPT_FINAL = 3017,        // also: the GCM tag did not verify
  CRYPTO_ERR_STREAM_DECRYPT = 3018,
  CRYPTO_ERR_UNKNOWN_CIPHER = 3021,
  CRYPTO_ERR_DIGEST_NO_MEMORY = 3022,
  CRYPTO_ERR_NO_DIGEST_CONTEXT = 3023,
  CRYPTO_ERR_PBKDF2_ARGS = 3024,
  CRYPTO_ERR_HMAC_ARGS = 3025,
  CRYPTO_ERR_PBKDF2_FAILED = 3026,
  CRYPTO_ERR_HMAC_FAILED = 3027,
  CRYPTO_ERR_UNKNOWN_DIGEST = 3028,
  CRYPTO_ERR_DIGEST_NOT_FOR_TOTP = 3029,
  CRYPTO_ERR_DIGEST_ARGS = 3030,
  CRYPTO_ERR_DIGEST_INIT = 3031,
  CRYPTO_ERR_NOTHING_TO_DIGEST = 3032,
  CRYPTO_ERR_DIGEST_UPDATE = 3033,
  CRYPTO_ERR_DIGEST_OUTPUT_ARGS = 3034,
  CRYPTO_ERR_DIGEST_FINAL = 3035,
  CRYPTO_ERR_PRIVATE_KEY_OPEN = 3042,
  CRYPTO_ERR_PRIVATE_KEY_PARSE = 3043,
  CRYPTO_ERR_SIGN_CONTEXT = 3044,
  CRYPTO_ERR_SIGN_INIT = 3045,
  CRYPTO_ERR_SIGN_UPDATE = 3046,
  CRYPTO_ERR_SIGN_SIZE = 3047,
  CRYPTO_ERR_SIGN_FINAL = 3048,
  CRYPTO_ERR_CERT_NOT_YET_VALID = 3049,
  CRYPTO_ERR_CERT_EXPIRED = 3050,
  CRYPTO_ERR_ASYM_NO_MEMORY = 3051,       // RSA, EC, PKCS#12, signatures
  CRYPTO_ERR_EXTRACT_KEY_OPEN = 3059,
  CRYPTO_ERR_PUBLIC_KEY_WRITE = 3060,     // also: the verification key text cannot be opened
  CRYPTO_ERR_EXTRACT_KEY_PARSE = 3061,
  CRYPTO_ERR_PUBLIC_KEY_READ = 3062,      // also: the verification key does not parse
  CRYPTO_ERR_EC_OWN_KEY = 3063,
  CRYPTO_ERR_EC_PEER_KEY = 3064,
  CRYPTO_ERR_OAEP_ENCRYPT = 3065,
  CRYPTO_ERR_OAEP_DECRYPT = 3066,
  CRYPTO_ERR_PKCS12_CREATE = 3067,
  CRYPTO_ERR_CERT_PARSE = 3068,
  CRYPTO_ERR_CERT_OPEN = 3069,
  CRYPTO_ERR_VERIFY_INIT = 3071,
  CRYPTO_ERR_VERIFY_UPDATE = 3072,
  CRYPTO_ERR_SIGNATURE_MISMATCH = 3073,
  CRYPTO_ERR_VERIFY_ERROR = 3074,
  CRYPTO_ERR_MISSING_ARGUMENT = 3075,
};

// Errors of the core's symmetric layer (cipher specifications, key derivation, tagged
// encryption). Errors of the primitives pass through it unchanged.
enum core_crypto_error_t {
  CORE_CRYPTO_ERR_NO_MEMORY = 26,
  CORE_CRYPTO_ERR_INVALID_ARGUMENT = 27,
  CORE_CRYPTO_ERR_NO_SPEC = 52,
  CORE_CRYPTO_ERR_SPEC_NOT_AES = 87,
  CORE_CRYPTO_ERR_NO_CIPHER_OUTPUT = 91,
  CORE_CRYPTO_ERR_BASE64 = 92,
  CORE_CRYPTO_ERR_PROTECTED_BASE64 = 93,  // protected text whose Base64 codes or decodes to nothing
  CORE_CRYPTO_ERR_SPEC_MALFORMED = 94,
  CORE_CRYPTO_ERR_SPEC_MODE = 95,
  CORE_CRYPTO_ERR_SPEC_PADDING = 96,
  CORE_CRYPTO_ERR_INPUT_TOO_SHORT = 97,
  CORE_CRYPTO_ERR_KEY_TOO_SHORT = 99,
  CORE_CRYPTO_ERR_SPEC_BITS = 103,
  CORE_CRYPTO_ERR_SPEC_ALGORITHM = 104,
  CORE_CRYPTO_ERR_SPEC_DIGEST = 105,
  CORE_CRYPTO_ERR_TAG_MISMATCH = 112,
  CORE_CRYPTO_ERR_NO_OUTPUT = 115,
  CORE_CRYPTO_ERR_NO_INPUT = 116,
  CORE_CRYPTO_ERR_NO_KEY_MATERIAL = 117,
  CORE_CRYPTO_ERR_NO_SALT = 119,
  CORE_CRYPTO_ERR_NO_IV = 120,
  CORE_CRYPTO_ERR_NO_IV_OUTPUT = 121,
};

// The operation number that the tagged encryption writes into its caller's operation slot when
// the specification text does not parse.
#define CORE_CRYPTO_OP_SPEC_PARSE 31
