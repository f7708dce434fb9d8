// PKCS#12 export of the mutual-TLS client certificate.
#pragma once

// The platform whose key store only reads the old PKCS#12 algorithms.
#define PKCS12_LEGACY_PLATFORM "iOS"

// Builds a PKCS#12 from a private key PEM, its certificate PEM and an optional NULL-terminated
// list of chain certificate PEMs (entries that do not parse are skipped), protected with the
// password and carrying the friendly name. *out_b64 receives the DER as Base64 text; not_before
// and not_after (optional) the certificate's validity as ASN.1 time text.
//   platform "iOS" (any case): keys pbeWithSHA1And3-KeyTripleDES-CBC, certificates
//     pbeWithSHA1And40BitRC2-CBC, 2048 iterations, MAC SHA-1 with 1 iteration (needs OpenSSL's
//     legacy provider, loaded on first use);
//   any other or no platform: OpenSSL 3.0's defaults (AES-256-CBC, PBKDF2, SHA-256 MAC).
// Errors 3075 (no output place), 3042/3043 (key missing or empty / does not parse),
// 3069/3068 (certificate missing or empty / does not parse), 3067 (creation failed, a key that
// does not match the certificate included, or the legacy provider did not load), 3051.
int export_crt_to_pkcs12(const char* platform, const char* password, const char* friendly_name, const char* key_pem,
                         const char* cert_pem, const char* const* chain, char** out_b64, char** not_before,
                         char** not_after);
