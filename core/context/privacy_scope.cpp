// Privacy scopes, data packets and the session-key routine.
#include "core/context/privacy_scope.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/context/context_errors.h"
#include "core/context/core_context.h"
#include "core/context/privacy_internal.h"
#include "base/crypto/protected_text.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"

namespace {

// Encrypts and decrypts under keys that a context holds only in protected form. For scope
// encryption, the selected keys, a salt and a cipher spec are copied under the context lock, the
// keys are opened and joined after it, and scope_values_t releases them when the call ends. Data
// packets add a length prefix to the sealed bytes, while the carrier functions use the raw result.
// The session-key routine goes its own way, with one key and a fixed cipher. Both paths need a
// context in state PRIMARY or SECONDARY.
const int kAllScopeBits = CORE_SCOPE_SESSION | CORE_SCOPE_DEVICE | CORE_SCOPE_USER | CORE_SCOPE_AGENT;

// Zero passes through unpacked, so success stays 0 for the host.
int pack(int api, int operation, int error) {
  return error == 0 ? 0 : core_generate_error(CORE_ERR_LAYER_CORE, api, operation, error);
}

// Takes null. A length of 0 or less skips the wipe, because a negative one would turn into a huge
// size_t.
void wipe_free(unsigned char* buf, int32_t len) {
  if (!buf) return;
  if (len > 0) OPENSSL_cleanse(buf, static_cast<size_t>(len));
  std::free(buf);
}

}  // namespace

// Checks and copies under the lock, then decrypts the copies and joins them into one key. The out
// places are written only on success, and the caller then owns all three buffers; the key should
// be released with a wipe, as scope_values_t does.
int get_core_scope_values(core_ctx_t* ctx, int scope, unsigned char** key, int32_t* key_len, const char* salt_in,
                          char** salt_out, int32_t* salt_len, const char* spec_in, char** spec_out) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  std::vector<std::string> selected;  // protected texts in bit order
  std::string spec, salt;
  {
    core_ctx_lock_t guard(ctx);
    const int state = ctx->core_state;
    if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) return CTX_ERR_NOT_INITIALIZED;
    // Checked after the state, so a context without a session reports that first even when the
    // arguments are bad as well.
    if (!key || !key_len || !salt_out || !salt_len || !spec_out) return CTX_ERR_INVALID_ARGUMENTS;
    // At least one known bit is needed, and a single unknown bit refuses the whole scope.
    if (scope == 0 || (scope & ~kAllScopeBits) != 0) return CTX_ERR_INVALID_SCOPE;

    // The session scope follows the state: the user's session key in SECONDARY, the application's
    // in PRIMARY. Data sealed under it before the user session began is therefore looked up with
    // the other key afterwards.
    const bool secondary = state == CORE_CTX_STATE_SECONDARY;
    // The row order fixes the order in which keys are joined, whatever way the caller combined the
    // bits. DEVICE with USER gives the device key followed by the user key. Reordering the rows
    // would change the joined key and make data sealed earlier unreadable.
    struct {
      int bit;
      const char* key;
      int32_t len;
    } const keys[] = {
        {CORE_SCOPE_SESSION, secondary ? ctx->user_session_key : ctx->app_session_key,
         secondary ? ctx->user_session_key_len : ctx->app_session_key_len},
        {CORE_SCOPE_DEVICE, ctx->device_key, ctx->device_key_len},
        {CORE_SCOPE_USER, ctx->user_key, ctx->user_key_len},
        {CORE_SCOPE_AGENT, ctx->agent_key, ctx->agent_key_len},
    };
    // Summed in 64 bits, so four 32-bit lengths cannot overflow.
    int64_t total = 0;
    for (const auto& k : keys) {
      if (scope & k.bit) total += k.len;
    }
    // Refuses a scope whose selected keys are all empty. If only one is missing, the sum passes
    // and the loop below reports it: a device key of length 44 and a null user key give 44, then
    // CTX_ERR_SCOPE_KEY.
    if (total == 0) return CTX_ERR_INVALID_SCOPE;
    for (const auto& k : keys) {
      if (!(scope & k.bit)) continue;
      if (!k.key) return CTX_ERR_SCOPE_KEY;
      selected.emplace_back(k.key);
    }
    // An empty string counts as not given and falls back to the context's default; the salt below
    // follows the same rule.
    if (spec_in && *spec_in) {
      spec = spec_in;
    } else if (ctx->default_cipher_spec) {
      spec = ctx->default_cipher_spec;
    } else {
      return CTX_ERR_SCOPE_NO_SPEC;
    }
    if (salt_in && *salt_in) {
      salt = salt_in;
    } else if (ctx->default_cipher_salt) {
      salt = ctx->default_cipher_salt;
    } else {
      return CTX_ERR_SCOPE_NO_SALT;
    }
  }

  // The lock is released by now; decryption works on the copied texts, so a change to the context
  // cannot disturb it.
  std::string material;
  for (const std::string& protected_key : selected) {
    char* plain = nullptr;
    int32_t plain_len = 0;
    if (intern_decrypt_secret_data(protected_key.c_str(), &plain, &plain_len) != 0) {
      // Keys opened in earlier rounds are already in the buffer and must not outlive the failure.
      if (!material.empty()) OPENSSL_cleanse(&material[0], material.size());
      return CTX_ERR_SCOPE_KEY;
    }
    // Appended by length, so a key containing zero bytes is kept whole.
    material.append(plain, static_cast<size_t>(plain_len));
    core_free_secret(&plain);
  }
  // The extra byte keeps the size above zero and leaves a terminator that key_len does not count.
  unsigned char* buf = static_cast<unsigned char*>(std::calloc(material.size() + 1, 1));
  char* salt_copy = core_strdup(salt.c_str());
  char* spec_copy = core_strdup(spec.c_str());
  if (!buf || !salt_copy || !spec_copy) {
    // The key has not been copied into buf yet, so a plain free is enough; only the joined
    // material needs a wipe.
    std::free(buf);
    std::free(salt_copy);
    std::free(spec_copy);
    OPENSSL_cleanse(&material[0], material.size());
    return CTX_ERR_NO_MEMORY;
  }
  std::memcpy(buf, material.data(), material.size());
  OPENSSL_cleanse(&material[0], material.size());
  *key = buf;
  *key_len = static_cast<int32_t>(material.size());
  *salt_out = salt_copy;
  *salt_len = static_cast<int32_t>(salt.size());
  *spec_out = spec_copy;
  return 0;
}

// Scope values of one call, released with it.
struct scope_values_t {
  // The null defaults let the destructor run after a failed collect, which leaves the fields
  // untouched.
  unsigned char* key = nullptr;
  int32_t key_len = 0;
  char* salt = nullptr;
  int32_t salt_len = 0;
  char* spec = nullptr;

  ~scope_values_t() {
    wipe_free(key, key_len);
    core_free_secret(&salt);
    std::free(spec);
  }
  // Call it once per object: a second success would overwrite the pointers and leak the first set.
  int collect(core_ctx_t* ctx, int scope, const char* salt_in, const char* spec_in) {
    return get_core_scope_values(ctx, scope, &key, &key_len, salt_in, &salt, &salt_len, spec_in, &spec);
  }
  const unsigned char* salt_bytes() const { return reinterpret_cast<const unsigned char*>(salt); }
};

// Shared with the carrier functions (http_carrier.cpp).
int core_scope_encrypt(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const unsigned char* data,
                       int32_t len, unsigned char** out, int32_t* out_len, int* operation) {
  scope_values_t v;
  int rc = v.collect(ctx, scope, salt, spec);
  if (rc != 0) {
    *operation = CORE_PRIVACY_OP_SCOPE;
    return rc;
  }
  rc = core_encrypt_digest(v.spec, v.key, v.key_len, v.salt_bytes(), v.salt_len, data, len, nullptr, out, out_len, 0,
                           0);
  // Written only on failure, so callers set their operation beforehand; the packet function starts
  // it at 0.
  if (rc != 0) *operation = CORE_PRIVACY_OP_CRYPT;
  return rc;
}

// The crypt step's operation number comes from the caller, so each caller can report its own for
// the same failure.
int core_scope_decrypt(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const unsigned char* data,
                       int32_t len, unsigned char** out, int32_t* out_len, int* operation, int crypt_operation) {
  scope_values_t v;
  int rc = v.collect(ctx, scope, salt, spec);
  if (rc != 0) {
    *operation = CORE_PRIVACY_OP_SCOPE;
    return rc;
  }
  rc = core_decrypt_digest(v.spec, v.key, v.key_len, v.salt_bytes(), v.salt_len, nullptr, data, len, out, out_len, 0,
                           0);
  // A zero-length result may still come with a buffer, which is freed here so that the caller gets
  // an error and nothing to release.
  if (rc == 0 && (!*out || *out_len <= 0)) {
    std::free(*out);
    *out = nullptr;
    rc = CTX_ERR_INVALID_ARGUMENTS;  // an empty result is a failed decryption
  }
  if (rc != 0) *operation = crypt_operation;
  return rc;
}

int coreEncryptDataPacket(core_ctx_t* ctx, int scope, const char* spec, const char* salt, const unsigned char* data,
                          int32_t len, unsigned char** out, int32_t* out_len) {
  core_log(CORE_LOG_REQRESP,
           "coreEncryptDataPacket api(%d) invoked with following parameters - core context - %p, privacy scope - %d, "
           "cipher spec - %s, cipher salt - %s, text to encrypt - %s, text to encrypt size - %d, [out] encrypted "
           "buffer pointer - %p, [out] encrypted buffer size pointer - %p",
           CORE_API_ENCRYPT_DATA_PACKET, static_cast<void*>(ctx), scope, spec ? spec : "NULL", CORE_LOG_MASK,
           CORE_LOG_MASK, len, static_cast<void*>(out), static_cast<void*>(out_len));
  if (!data || len <= 0 || !out || !out_len) return pack(CORE_API_ENCRYPT_DATA_PACKET, 0, CTX_ERR_INVALID_ARGUMENTS);
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  int operation = 0;
  const int rc = core_scope_encrypt(ctx, scope, spec, salt, data, len, &sealed, &sealed_len, &operation);
  if (rc != 0) return pack(CORE_API_ENCRYPT_DATA_PACKET, operation, rc);
  // Four bytes more than the sealed data, for the length in front.
  unsigned char* packet = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(sealed_len) + 4));
  if (!packet) {
    std::free(sealed);
    return pack(CORE_API_ENCRYPT_DATA_PACKET, 0, CTX_ERR_NO_MEMORY);
  }
  // The length is written with its highest byte first. A sealed length of 300 becomes the bytes 0,
  // 0, 1, 44, and the whole packet is 304 bytes long.
  const uint32_t n = static_cast<uint32_t>(sealed_len);
  packet[0] = static_cast<unsigned char>(n >> 24);
  packet[1] = static_cast<unsigned char>(n >> 16);
  packet[2] = static_cast<unsigned char>(n >> 8);
  packet[3] = static_cast<unsigned char>(n);
  std::memcpy(packet + 4, sealed, n);
  // This buffer holds only ciphertext, so it is freed without a wipe.
  std::free(sealed);
  *out = packet;
  *out_len = sealed_len + 4;
  return 0;
}

int coreDecryptDataPacket(core_ctx_t* ctx, int scope, const char* spec, const char* salt,
                          const unsigned char* packet, int32_t len, unsigned char** out, int32_t* out_len) {
  core_log(CORE_LOG_REQRESP,
           "coreDecryptDataPacket api(%d) invoked with following parameters - core context - %p, privacy scope - %d, "
           "cipher spec - %s, cipher salt - %s, text to decrypt - %s, text to decrypt size - %d, [out] decrypted "
           "buffer pointer - %p, [out] decrypted buffer size pointer - %p",
           CORE_API_DECRYPT_DATA_PACKET, static_cast<void*>(ctx), scope, spec ? spec : "NULL", CORE_LOG_MASK,
           CORE_LOG_MASK, len, static_cast<void*>(out), static_cast<void*>(out_len));
  if (!packet || len <= 0 || !out || !out_len) return pack(CORE_API_DECRYPT_DATA_PACKET, 0, CTX_ERR_INVALID_ARGUMENTS);
  // The scope is collected first so that its errors come before the packet's.
  scope_values_t v;
  int rc = v.collect(ctx, scope, salt, spec);
  if (rc != 0) return pack(CORE_API_DECRYPT_DATA_PACKET, CORE_PRIVACY_OP_SCOPE, rc);
  // Lengths of 1 to 3 get past the argument check but cannot hold the prefix.
  if (len < 4) return pack(CORE_API_DECRYPT_DATA_PACKET, 0, CTX_ERR_PACKET_LENGTH);
  // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 128 or more
  // would overflow when moved up by 24.
  const uint32_t declared = (static_cast<uint32_t>(packet[0]) << 24) | (static_cast<uint32_t>(packet[1]) << 16) |
                            (static_cast<uint32_t>(packet[2]) << 8) | static_cast<uint32_t>(packet[3]);
  // The prefix must match exactly: a packet of 304 bytes has to declare 300, so cut-off data and
  // trailing bytes are both refused. A bare prefix of zero is refused as well. The match also
  // guarantees that the cast to int32_t below fits.
  if (declared == 0 || declared != static_cast<uint32_t>(len - 4)) {
    return pack(CORE_API_DECRYPT_DATA_PACKET, 0, CTX_ERR_PACKET_LENGTH);
  }
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  rc = core_decrypt_digest(v.spec, v.key, v.key_len, v.salt_bytes(), v.salt_len, nullptr, packet + 4,
                           static_cast<int32_t>(declared), &plain, &plain_len, 0, 0);
  if (rc == 0 && (!plain || plain_len <= 0)) rc = CTX_ERR_INVALID_ARGUMENTS;  // an empty result failed
  if (rc != 0) {
    std::free(plain);
    return pack(CORE_API_DECRYPT_DATA_PACKET, CORE_PRIVACY_OP_PACKET_DECRYPT, rc);
  }
  *out = plain;
  *out_len = plain_len;
  return 0;
}

// Opens the protected key of the current session, runs the text through a fixed cipher in the
// chosen direction and returns a terminated copy that the caller frees. Errors come back unpacked.
int intern_encrypt_decrypt_using_session_key(core_ctx_t* ctx, const char* text, char** out, int32_t* out_len,
                                             int encrypt) {
  if (!ctx) return CTX_ERR_NO_CONTEXT;
  std::string protected_key;
  {
    core_ctx_lock_t guard(ctx);
    if (ctx->core_state != CORE_CTX_STATE_PRIMARY && ctx->core_state != CORE_CTX_STATE_SECONDARY) {
      return CTX_ERR_NO_SESSION;
    }
    // Same choice as in the session scope: the user's key once the user session is current,
    // otherwise the application's.
    const char* k = ctx->core_state == CORE_CTX_STATE_SECONDARY ? ctx->user_session_key : ctx->app_session_key;
    if (k) protected_key = k;
  }
  if (!text || !out || !out_len) return CTX_ERR_INVALID_ARGUMENTS;
  *out = nullptr;
  char* key = nullptr;
  int32_t key_len = 0;
  int rc = intern_decrypt_secret_data(protected_key.empty() ? nullptr : protected_key.c_str(), &key, &key_len);
  if (rc != 0) {
    core_log(CORE_LOG_DEBUG, "Failed to decrypt session key");
    return rc;
  }
  // The IV string goes where the scope functions pass their salt. Both directions use the same
  // string, spec and closing flags, and they must stay alike for one to read the other's output.
  std::string iv = core_iv_string();
  unsigned char* result = nullptr;
  int32_t result_len = 0;
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key);
  const auto* iv_bytes = reinterpret_cast<const unsigned char*>(iv.data());
  const auto* input = reinterpret_cast<const unsigned char*>(text);
  // The input is a C string in both directions, so a zero byte ends it.
  const int32_t input_len = static_cast<int32_t>(std::strlen(text));
  if (encrypt) {
    rc = core_encrypt_digest("AES/256/CFB/NoPadding", key_bytes, key_len, iv_bytes, static_cast<int32_t>(iv.size()),
                             input, input_len, nullptr, &result, &result_len, 0, 1);
  } else {
    rc = core_decrypt_digest("AES/256/CFB/NoPadding", key_bytes, key_len, iv_bytes, static_cast<int32_t>(iv.size()),
                             nullptr, input, input_len, &result, &result_len, 0, 1);
  }
  // Key and IV are cleared before rc is looked at, which covers the failure path too.
  core_free_secret(&key);
  OPENSSL_cleanse(&iv[0], iv.size());
  if (rc != 0) {
    std::free(result);
    return rc;
  }
  // One byte more for the terminator, which out_len leaves out: a result of 12 bytes takes 13 and
  // reports 12.
  char* textual = static_cast<char*>(std::malloc(static_cast<size_t>(result_len) + 1));
  if (!textual) {
    // Wiped and not just freed, because after a decryption this buffer holds the plain text.
    wipe_free(result, result_len);
    return CTX_ERR_NO_MEMORY;
  }
  std::memcpy(textual, result, static_cast<size_t>(result_len));
  textual[result_len] = '\0';
  wipe_free(result, result_len);
  *out = textual;
  *out_len = result_len;
  return 0;
}
