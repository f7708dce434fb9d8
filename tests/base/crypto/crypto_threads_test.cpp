// The primitives keep no shared state of their own: contexts belong to their callers and the
// legacy provider is loaded once under a lock. Many threads at once must get the same answers
// (this test is mostly for the ThreadSanitizer run).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_cipher.h"
#include "base/crypto/crypto_digest.h"
#include "base/crypto/storage_keys.h"
#include "crypto_test_support.h"

using namespace crypto_test;

TEST(CryptoThreads, ConcurrentCallersAgree) {
  const Bytes key(32, 0x11);
  const unsigned char* iv = reinterpret_cast<const unsigned char*>("Mw9-Kt-Braxo");
  const Bytes plain = bytes_of("concurrent plaintext of some length");
  std::atomic<int> failures{0};

  auto worker = [&](int id) {
    for (int round = 0; round < 20; ++round) {
      // MD4 through the legacy provider, loaded by whichever thread comes first.
      unsigned char* md = nullptr;
      int32_t md_len = 0;
      if (compute_hash("MD4", plain.data(), static_cast<int32_t>(plain.size()), nullptr, 0, &md, &md_len) != 0 ||
          md_len != 16) {
        ++failures;
      }
      std::free(md);

      cipher_ctx_t* enc = nullptr;
      cipher_ctx_t* dec = nullptr;
      unsigned char* sealed = nullptr;
      unsigned char* opened = nullptr;
      int32_t sealed_len = 0, opened_len = 0;
      if (cipher_init_ex("AES", 32, CIPHER_MODE_GCM, 0, CIPHER_KIND_BLOCK, 1, key.data(), iv, &enc) != 0 ||
          cipher_encrypt(enc, plain.data(), static_cast<int32_t>(plain.size()), &sealed, &sealed_len) != 0 ||
          cipher_init_ex("AES", 32, CIPHER_MODE_GCM, 0, CIPHER_KIND_BLOCK, 0, key.data(), iv, &dec) != 0 ||
          cipher_decrypt(dec, sealed, sealed_len, &opened, &opened_len) != 0 ||
          Bytes(opened, opened + opened_len) != plain) {
        ++failures;
      }
      std::free(sealed);
      std::free(opened);
      cipher_free(&enc);
      cipher_free(&dec);

      char* name = nullptr;
      int name_len = 0;
      const std::string user = "user-" + std::to_string(id);
      Generate_Storage_Key(&name, &name_len, "app", user.c_str(), "USERLIST", nullptr);
      if (!name || name_len != STORAGE_KEY_LENGTH) ++failures;
      std::free(name);
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back(worker, i);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}
