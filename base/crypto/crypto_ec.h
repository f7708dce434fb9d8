// EC key pairs, raw ECDH and the public half of a private key. PEM texts in and out; every
// buffer or text handed out is new heap memory that the caller frees with free().
#pragma once

#include <openssl/types.h>

// A new key pair on the named curve (any name OpenSSL's object lookup knows: "prime256v1",
// "secp384r1", an OID text...). The private key as unencrypted PKCS#8 PEM, the public key as
// SubjectPublicKeyInfo PEM. 0 on success; 3063 for a missing or unknown curve or a failed key
// generation, 3051 for missing output places or a failure to write the PEM texts. On failure
// no output is set.
int generate_ecc_keys(const char* curve, char** private_pem, int* private_len, char** public_pem, int* public_len);

// Raw ECDH: the x-coordinate of the shared point, (curve degree + 7) / 8 bytes, no KDF.
// Errors 3075 (no output place), 3063 (own private key missing, unreadable or not EC), 3064
// (peer public key unreadable, not EC, or on another curve), 3051 (the agreement failed).
int ECDH_compute_shared_secret(const char* private_pem, const char* peer_public_pem, unsigned char** secret,
                               int* secret_len);

// The SubjectPublicKeyInfo PEM matching a private key (RSA or EC). Errors 3075 (argument
// missing), 3059 (key text empty), 3061 (key does not parse), 3060 (public key cannot be
// written), 3062 (it cannot be read back), 3051 (memory).
int core_extract_public_key(const char* private_pem, char** public_pem, int* public_len);

// Reads a public (is_public != 0) or private EC key from a memory BIO holding PEM text; NULL
// when it holds no EC key of that kind. The caller releases it with EVP_PKEY_free.
EVP_PKEY* create_ec_key(BIO* mem, int is_public);
