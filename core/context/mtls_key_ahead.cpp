// The user's client-certificate key, made ahead (see mtls_key_ahead.h).
#include "core/context/mtls_key_ahead.h"

#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/crypto/crypto_rsa.h"
#include "base/pellar/core_log.h"
#include "core/context/core_context.h"

struct core_mtls_key_ahead_t {
  std::mutex mutex;
  std::condition_variable made;
  std::thread worker;
  bool running = false;     // under mutex
  int bits = 0;             // of the key made or being made; under mutex
  EVP_PKEY* key = nullptr;  // under mutex
};

namespace {

// The context's record, or NULL. With `bits` and `wanted`: whether a key is wanted now and of
// what size, and the record is made when one is.
core_mtls_key_ahead_t* record_of(core_ctx_t* ctx, int* bits = nullptr, bool* wanted = nullptr) {
  core_ctx_lock_t guard(ctx);
  if (bits && wanted) {
    *bits = ctx->mtls_key_size;
    *wanted = ctx->is_access_server_enabled == 1 && !ctx->destroyed;
    if (*wanted && !ctx->mtls_key_ahead) ctx->mtls_key_ahead = new (std::nothrow) core_mtls_key_ahead_t;
  }
  return ctx->mtls_key_ahead;
}

}  // namespace

void core_mtls_key_ahead_start(core_ctx_t* ctx) {
  if (!ctx) return;
  int bits = 0;
  bool wanted = false;
  core_mtls_key_ahead_t* a = record_of(ctx, &bits, &wanted);
  if (!a || !wanted || bits < RSA_MIN_KEY_BITS) return;
  std::lock_guard<std::mutex> lock(a->mutex);
  if (a->running && a->bits == bits) return;
  if (a->key && a->bits == bits) return;
  // A worker of another size is left to end; its key is dropped when taken.
  if (a->running) return;
  if (a->worker.joinable()) a->worker.join();  // it has ended: running is false
  EVP_PKEY_free(a->key);
  a->key = nullptr;
  a->bits = bits;
  a->running = true;
  try {
    a->worker = std::thread([a, bits] {
      EVP_PKEY* key = rsa_new_key(bits);
      std::lock_guard<std::mutex> done(a->mutex);
      a->key = key;
      a->running = false;
      a->made.notify_all();
    });
  } catch (const std::system_error&) {
    a->running = false;
    core_log(CORE_LOG_DEBUG, "MTLS key: no worker thread; the key is made with the request");
  }
}

EVP_PKEY* core_mtls_key_ahead_take(core_ctx_t* ctx, int bits) {
  if (!ctx) return nullptr;
  core_mtls_key_ahead_t* a = record_of(ctx);
  if (!a) return nullptr;
  std::unique_lock<std::mutex> lock(a->mutex);
  a->made.wait(lock, [a] { return !a->running; });
  EVP_PKEY* key = a->key;
  a->key = nullptr;
  if (key && a->bits != bits) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

void core_mtls_key_ahead_release(core_ctx_t* ctx) {
  if (!ctx) return;
  core_mtls_key_ahead_t* a = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    a = ctx->mtls_key_ahead;
    ctx->mtls_key_ahead = nullptr;
  }
  if (!a) return;
  if (a->worker.joinable()) a->worker.join();
  EVP_PKEY_free(a->key);
  delete a;
}
