// RSA keys, self-signed certificates and certificate requests, SHA-256 signatures, certificate
// validity checks and RSA-OAEP over data of any length. Keys and certificates travel as PEM
// text; every buffer or text handed out is new heap memory that the caller frees with free().
#pragma once

#include <openssl/types.h>

// Smallest RSA key the core generates.
#define RSA_MIN_KEY_BITS 2048
// Certificate validity when the caller gives no positive number of days.
#define RSA_DEFAULT_VALIDITY_SECONDS 31536000L
// The certificate starts this long before the moment it is made (clock skew).
#define RSA_NOT_BEFORE_SKEW_SECONDS 600L

// A new RSA key (exponent 65537) as unencrypted PKCS#8 PEM, and an X.509 v3 certificate for it:
// serial 0, valid from now - 600 s for `days` days (365 when days <= 0), subject CN =
// common_name, issuer O = "ZELKOR INC", CN = "ZAVRID". request == 1 turns it into a SHA-256
// signed certificate signing request; otherwise the certificate is self-signed with SHA-256.
// not_before / not_after (optional) receive the validity as ASN.1 time text ("250101120000Z").
// Returns 0; -1 for fewer than 2048 bits; 1 for every other failure (nothing is handed out).
int rsa_generate_key(const char* common_name, char** key_pem, int* key_len, char** cert_pem, int* cert_len,
                     char** not_before, char** not_after, int request, int bits, int days);

// The two halves of rsa_generate_key, for a key made ahead of its certificate (the making is the
// slow half). rsa_new_key: a new RSA key (exponent 65537), NULL for fewer than 2048 bits or a
// failure; released with EVP_PKEY_free. rsa_certify_key: rsa_generate_key's texts for that key,
// which stays the caller's; -1 for a key that is not RSA of at least 2048 bits.
EVP_PKEY* rsa_new_key(int bits);
int rsa_certify_key(EVP_PKEY* key, const char* common_name, char** key_pem, int* key_len, char** cert_pem,
                    int* cert_len, char** not_before, char** not_after, int request, int days);

// SHA-256 signature with the private key's own scheme (PKCS#1 v1.5 for RSA) as raw bytes in a
// buffer one byte longer than the signature. Errors 3075 (argument missing), 3042 (key text
// missing or empty), 3043 (key does not parse), 3044, 3045, 3046, 3047, 3048, 3051.
int rsa_sign_message(const unsigned char* message, int len, const char* private_key_pem, unsigned char** signature,
                     int* signature_len);

// Verifies a SHA-256 signature given as Base64 text. 0 when it verifies; 3075 (argument
// missing), 3060 (key text empty), 3062 (key does not parse), 3044, 3071, 3072, 3073 (does not
// match), 3074 (any other verification error, an undecodable signature included).
int rsa_verify_signature(const unsigned char* message, int len, const char* public_key_pem, const char* signature_b64,
                         int signature_b64_len);

// 0 when not_before <= now < not_after; 3049 when not_before is in the future or does not parse,
// 3050 when not_after is at or before now or does not parse. Texts are ASN.1 time strings
// (UTCTime "YYMMDDHHMMSSZ" or GeneralizedTime "YYYYMMDDHHMMSSZ").
int rsa_check_cert_expiry(const char* not_before, const char* not_after);

// RSA-OAEP (SHA-1, MGF1-SHA-1) in chunks: chunk = key size - 42 bytes of input (214 for 2048-bit
// keys), each encrypted into one key-size block (256 bytes) of the output, blocks back to back.
// Output length = chunks x key size; empty data gives an empty result. Errors 3065, 3075.
int rsa_public_encrypt(const char* public_key_pem, const unsigned char* data, int len, unsigned char** out,
                       int* out_len);
// Decrypts every complete key-size block and joins the plaintexts; trailing bytes that do not
// fill a block are ignored. Errors 3066, 3075.
int rsa_private_decrypt(const char* private_key_pem, const unsigned char* data, int len, unsigned char** out,
                        int* out_len);

// Reads a public (is_public != 0) or private RSA key from PEM text. NULL when the text does not
// hold an RSA key of that kind. The caller releases it with EVP_PKEY_free.
EVP_PKEY* create_rsa(const char* pem, int is_public);
