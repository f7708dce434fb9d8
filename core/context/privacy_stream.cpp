// Privacy streams: the block-wise interface of data-packet encryption. Nothing creates a stream
// yet; the operations work on any stream record they are given.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "base/crypto/crypto_cipher.h"
#include "base/errors/core_error.h"
#include "core/context/context_errors.h"
#include "core/context/privacy_scope.h"

namespace {

// Success stays a plain 0; any other number is packed with the API's number and operation 0, so
// callers can test for 0 alone.
int pack(int api, int error) { return error == 0 ? 0 : core_generate_error(CORE_ERR_LAYER_CORE, api, 0, error); }

void emit_block(core_privacy_stream_t* stream) {
  if (stream->block_cb) stream->block_cb(stream, stream->user_ctx, nullptr, 0);
}

}  // namespace

core_privacy_stream_t* coreCreatePrivacyStream(void) { return nullptr; }

int coreStreamGetPrivacyScope(core_privacy_stream_t* stream, int* out) {
  if (!stream) return pack(CORE_API_STREAM_GET_PRIVACY_SCOPE, CTX_ERR_NO_STREAM);
  if (!out) return pack(CORE_API_STREAM_GET_PRIVACY_SCOPE, CTX_ERR_INVALID_ARGUMENTS);
  *out = stream->privacy_scope;
  return 0;
}

int coreStreamGetStreamType(core_privacy_stream_t* stream, int* out) {
  if (!stream) return pack(CORE_API_STREAM_GET_STREAM_TYPE, CTX_ERR_NO_STREAM);
  if (!out) return pack(CORE_API_STREAM_GET_STREAM_TYPE, CTX_ERR_INVALID_ARGUMENTS);
  *out = stream->stream_type;
  return 0;
}

// Collects input in a one-block buffer and signals a block only once at least one more byte has
// followed it, so after a successful write the buffer holds between 1 and block_size bytes for
// coreStreamEndStream.
int coreStreamWriteDataIntoStream(core_privacy_stream_t* stream, const unsigned char* data, int32_t len) {
  if (!stream) return pack(CORE_API_STREAM_WRITE, CTX_ERR_NO_STREAM);
  if (!data || len <= 0) return pack(CORE_API_STREAM_WRITE, CTX_ERR_INVALID_ARGUMENTS);
  const uint32_t block = stream->block_size;
  if (block == 0 || !stream->buffer) return pack(CORE_API_STREAM_WRITE, CTX_ERR_INVALID_ARGUMENTS);
  // Summed in 64 bits because fill plus len could overflow 32.
  const uint64_t total = static_cast<uint64_t>(stream->fill) + static_cast<uint64_t>(len);
  uint64_t full = total / block;
  uint64_t rest = total % block;
  if (rest == 0) {  // one whole block is held back for the end of the stream
    // With a block size of 16, an empty buffer and 32 bytes, full goes from 2 to 1 and rest from 0
    // to 16: one block is signalled and the second waits.
    rest = block;
    full -= 1;
  }
  // Here fill + len is at most one block, so the copy cannot run past the buffer.
  if (full == 0) {
    std::memcpy(stream->buffer + stream->fill, data, static_cast<size_t>(len));
    stream->fill += static_cast<uint32_t>(len);
    return 0;
  }
  size_t consumed = 0;
  for (uint64_t i = 0; i < full; ++i) {
    // Zero when the last write left a whole block held back; that block is then signalled before
    // any new byte is copied.
    const size_t need = block - stream->fill;
    std::memcpy(stream->buffer + stream->fill, data + consumed, need);
    consumed += need;
    stream->fill = block;
    if (stream->stream_type > 1) return pack(CORE_API_STREAM_WRITE, CTX_ERR_STREAM_TYPE);
    emit_block(stream);
    stream->fill = 0;
  }
  std::memcpy(stream->buffer, data + consumed, static_cast<size_t>(rest));
  stream->fill = static_cast<uint32_t>(rest);
  return 0;
}

int coreStreamEndStream(core_privacy_stream_t* stream) {
  if (!stream) return pack(CORE_API_STREAM_END, CTX_ERR_NO_STREAM);
  if (stream->stream_type > 1) return pack(CORE_API_STREAM_END, CTX_ERR_STREAM_TYPE);
  emit_block(stream);
  return 0;
}

int coreStreamDestroy(core_privacy_stream_t* stream) {
  if (!stream) return 0;
  if (stream->buffer) {
    // The buffer may still hold input bytes, so it is wiped while its size and pointer are still
    // valid.
    OPENSSL_cleanse(stream->buffer, stream->block_size);
    std::free(stream->buffer);
  }
  std::free(stream->text1);
  std::free(stream->text2);
  if (stream->aux) {
    // The inner buffer goes first, since its address is stored in the outer one.
    std::free(*stream->aux);
    std::free(stream->aux);
  }
  if (stream->cipher) cipher_free(&stream->cipher);
  std::free(stream);
  return 0;
}
