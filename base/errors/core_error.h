// The packed error word and its public short codes.
//
// Every failure inside the core travels as one 32-bit word: layer (bits 28-30), API number (bits
// 21-27, base/errors/api_numbers.h), operation number (bits 13-20: the step of the API that
// failed, 0 for its entry checks) and error number (bits 0-12). Bit 31 is always 0, so the word
// is the same as a signed or an unsigned 32-bit value. A word of 0 is success. Only the interface
// layer turns a word into a short code (0 to 431) and its message.
#pragma once

#include "base/errors/api_numbers.h"

#include <cstdint>

// Layers.
enum {
  CORE_ERR_LAYER_CORE = 1,     // the core's own error numbers
  CORE_ERR_LAYER_NETWORK = 2,  // runtime failures of a channel
  CORE_ERR_LAYER_SERVER = 3,   // a status the gateway returned
};

// Field widths.
enum {
  CORE_ERR_LAYER_BITS = 3,
  CORE_ERR_API_BITS = 7,
  CORE_ERR_OPERATION_BITS = 8,
  CORE_ERR_ERROR_BITS = 13,
  CORE_ERR_ERROR_MAX = (1 << CORE_ERR_ERROR_BITS) - 1,
};

// Core error numbers with a fixed meaning that callers outside their own Part rely on.
enum {
  CORE_ERR_NO_MEMORY = 26,
  CORE_ERR_INVALID_ARGUMENTS = 27,
  CORE_ERR_SESSION_EXPIRED = 31,
  CORE_ERR_NO_CONTEXT = 48,
  CORE_ERR_NOT_INITIALIZED = 49,
  CORE_ERR_INVALID_CIPHER_SPEC = 87,
  // Gateway statuses arrive as 7000 plus a 16-bit code; one that does not fit the 13-bit error
  // field is carried as this number instead of being cut (a cut number would name another error,
  // or even read as success).
  CORE_ERR_UNKNOWN_GATEWAY_ERROR = CORE_ERR_ERROR_MAX,
  // A TLS handshake that failed because the server's certificate was refused, by the cause. They
  // map to the same short codes as any other failed handshake; the message names the cause.
  CORE_ERR_CERT_EXPIRED = 1211,      // expired or not yet valid
  CORE_ERR_CERT_OTHER_NAME = 1212,   // issued for another name than the host's
  CORE_ERR_CERT_UNKNOWN_CA = 1213,   // issued by an authority that is not trusted
  CORE_ERR_CERT_SELF_SIGNED = 1214,  // self-signed (itself, or an authority in its chain)
  CORE_ERR_CERT_REFUSED = 1215,      // refused for another reason
};

// Base of the gateway statuses that the channel handshake reports.
enum { CORE_GATEWAY_STATUS_BASE = 7000 };

// Placeholder for the host's name of the device authenticator in messages shown during local
// device authentication.
#define DEVICE_LDA_MACRO "__DEVICELDA__"

// The part of the public error record the core fills (the interface layer's record starts with
// the same two fields).
typedef struct core_error_record_t {
  int errorCode;      // the short code
  int longErrorCode;  // not written by the core
} core_error_record_t;

// Packs the fields, each cut to its width, except the error number: 0 gives the word 0; a number
// outside 1..8191 becomes CORE_ERR_UNKNOWN_GATEWAY_ERROR. Logs the fields at the debug level.
int core_generate_error(int layer, int api, int operation, int error);

// Splits a word; every output is optional.
void core_decode_error(int long_error, uint16_t* layer, uint16_t* api, uint16_t* operation, uint16_t* error);

// The short code of a word (never fails; a word that no rule names gives 2).
int coreGetErrorInfo(int long_error);

// The short code in record->errorCode (106, a success notice, is written as 0) and a new copy of
// its message in *out_message (the caller frees it). Returns that text. The record and the out
// place are optional.
char* coreGetErrorInfoEx(int long_error, core_error_record_t* record, char** out_message);

// Identity-verification error of the host -> core error number: 0 for 0 or less, 1 to 181 give
// 220 to 400, anything larger 146.
int intern_get_idv_error(int idv_error);
