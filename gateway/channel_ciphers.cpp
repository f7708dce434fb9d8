// The channel ciphers that end the gateway handshake: one stream cipher per direction, keyed from
// the two MACs of the handshake, installed in place on the channel's buffers.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_cipher.h"
#include "base/pellar/core_log.h"
#include "gateway/gateway_handshake.h"
#include "vunt/vunt.h"

namespace {

// The cipher's lengths are 32-bit: op(offset, piece, &out_len) runs on pieces of at most 1 GiB,
// and each piece must come out whole.
template <typename Op>
int in_pieces(size_t len, Op op) {
  for (size_t at = 0; at < len;) {
    const int32_t piece = len - at > 0x40000000u ? 0x40000000 : static_cast<int32_t>(len - at);
    int32_t out_len = 0;
    const int rc = op(at, piece, &out_len);
    if (rc != 0 || out_len != piece) return rc != 0 ? rc : -1;
    at += static_cast<size_t>(piece);
  }
  return 0;
}

// The channel transforms its bytes in place, a contiguous stretch at a time; the context keeps
// the keystream position, so a direction stays one stream however its bytes are split.
int transform(void* ctx, unsigned char* data, size_t len) {
  cipher_ctx_t* cipher = static_cast<cipher_ctx_t*>(ctx);
  return in_pieces(len, [&](size_t at, int32_t piece, int32_t* out_len) {
    unsigned char* out = data + at;
    return cipher_encrypt(cipher, data + at, piece, &out, out_len);
  });
}

int transform_decrypt(void* ctx, unsigned char* data, size_t len) {
  cipher_ctx_t* cipher = static_cast<cipher_ctx_t*>(ctx);
  return in_pieces(len, [&](size_t at, int32_t piece, int32_t* out_len) {
    unsigned char* out = data + at;
    return cipher_decrypt(cipher, data + at, piece, &out, out_len);
  });
}

// The writer's bytes encrypted from the caller's memory into the channel's, in one pass.
int transform_copy(void* ctx, unsigned char* out, const unsigned char* in, size_t len) {
  cipher_ctx_t* cipher = static_cast<cipher_ctx_t*>(ctx);
  return in_pieces(len, [&](size_t at, int32_t piece, int32_t* out_len) {
    unsigned char* to = out + at;
    return cipher_encrypt(cipher, in + at, piece, &to, out_len);
  });
}

void release(void* ctx) {
  cipher_ctx_t* cipher = static_cast<cipher_ctx_t*>(ctx);
  cipher_free(&cipher);
}

const vunt_cipher_ops_t kWriteOps = {transform, release, transform_copy};
const vunt_cipher_ops_t kReadOps = {transform_decrypt, release, nullptr};

struct wiped : std::vector<unsigned char> {
  explicit wiped(size_t n) : std::vector<unsigned char>(n, 0) {}
  ~wiped() {
    if (!empty()) OPENSSL_cleanse(data(), size());
  }
};

// n bytes of the MAC, starting again at its first byte when n exceeds its length.
void cycle(const unsigned char* mac, int32_t mac_len, wiped* out) {
  for (size_t i = 0; i < out->size(); ++i) (*out)[i] = mac[i % static_cast<size_t>(mac_len)];
}

}  // namespace

int gq_set_channel_ciphers(const unsigned char* gateway_mac, int32_t gateway_mac_len, const unsigned char* client_mac,
                           int32_t client_mac_len, const char* cipher_choice, vunt_channel_t* channel) {
  if (!gateway_mac || gateway_mac_len <= 0 || !client_mac || client_mac_len <= 0) return GQ_ERR_EMPTY_GATEWAY_MAC;
  if (!cipher_choice || !channel) return GQ_ERR_BAD_CIPHER_CHOICE;

  // "NAME-n": the cipher's table name and its key length in bytes.
  const std::string choice(cipher_choice);
  const size_t dash = choice.rfind('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 >= choice.size()) return GQ_ERR_BAD_CIPHER_CHOICE;
  const std::string name = choice.substr(0, dash);
  const std::string digits = choice.substr(dash + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 4) return GQ_ERR_BAD_CIPHER_CHOICE;
  const int32_t n = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
  if (n <= 0) return GQ_ERR_BAD_CIPHER_CHOICE;

  wiped read_key(static_cast<size_t>(n)), write_key(static_cast<size_t>(n)), iv_material(static_cast<size_t>(n));
  cycle(gateway_mac, gateway_mac_len, &read_key);
  cycle(client_mac, client_mac_len, &write_key);
  for (int32_t i = 0; i < n; ++i) iv_material[static_cast<size_t>(i)] = read_key[static_cast<size_t>(i)] ^ write_key[static_cast<size_t>(i)];

  int32_t iv_len = 0;
  int rc = cipher_blocksize(name.c_str(), n, 0, &iv_len);
  if (rc != 0) return rc;
  if (iv_len <= 0) return GQ_ERR_BAD_CIPHER_CHOICE;
  unsigned char* iv = nullptr;
  rc = core_get_block_size_iv(iv_material.data(), n, iv_len, &iv);
  if (rc != 0) return rc;

  cipher_ctx_t* writer = nullptr;
  cipher_ctx_t* reader = nullptr;
  rc = cipher_init_ex(name.c_str(), n, 0, 0, 2, CIPHER_DIRECTION_ENCRYPT, write_key.data(), iv, &writer);
  if (rc == 0) rc = cipher_init_ex(name.c_str(), n, 0, 0, 2, CIPHER_DIRECTION_DECRYPT, read_key.data(), iv, &reader);
  OPENSSL_cleanse(iv, static_cast<size_t>(iv_len));
  std::free(iv);
  if (rc != 0) {
    if (writer) cipher_free(&writer);
    if (reader) cipher_free(&reader);
    return rc;
  }

  // The channel owns each context once installed.
  rc = vunt_channel_set_cipher_for_read(channel, reader, &kReadOps);
  if (rc != 0) {
    cipher_free(&reader);
    cipher_free(&writer);
    return rc < 0 ? -rc : rc;
  }
  rc = vunt_channel_set_cipher_for_write(channel, writer, &kWriteOps);
  if (rc != 0) {
    cipher_free(&writer);
    return rc < 0 ? -rc : rc;
  }
  core_log(CORE_LOG_DEBUG, "(%s) Channel ciphers %s installed", vunt_get_channel_desc(channel), cipher_choice);
  return 0;
}
