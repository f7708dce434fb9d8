// The cipher table against independent known answers, the GCM tag layout, ChaCha20-Poly1305 as
// a tag-less stream, and every error the cipher layer reports.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "base/crypto/crypto_cipher.h"
#include "base/crypto/crypto_errors.h"
#include "base/crypto/keystream_ahead.h"
#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

// Checks the cipher layer against recorded answers, against OpenSSL's own ChaCha20-Poly1305 and
// against tables of return codes. A test sets up one context per direction, runs data through it
// and leaves the release to CipherCtx at the end of the scope. A context keeps its position in the
// stream between calls, so tests that start over build a new one. Who supplies the output buffer
// depends on the kind: block ciphers allocate it and the caller frees it, while the stream kind
// writes into the caller's buffer.
struct CipherCtx {
  cipher_ctx_t* ctx = nullptr;
  ~CipherCtx() {
    if (ctx) cipher_free(&ctx);
  }
};

// Builds a context for a vector row; the IV is the row's text (GCM) or bytes.
int init_from_row(json_object* row, int direction, CipherCtx* c, std::string* iv_storage) {
  // The key bytes live only until this function returns, whereas the IV goes into the caller's
  // string and outlasts the set-up.
  const Bytes key = hex(row, "key");
  json_object* iv_text = nullptr;
  if (json_object_object_get_ex(row, "iv_text", &iv_text)) {
    *iv_storage = json_object_get_string(iv_text);
  } else {
    const Bytes iv = hex(row, "iv");
    iv_storage->assign(iv.begin(), iv.end());
  }
  // A row with an empty IV passes null. Otherwise c_str() also puts a zero behind the bytes, so an
  // IV read as text has an end.
  const unsigned char* iv = iv_storage->empty() ? nullptr : reinterpret_cast<const unsigned char*>(iv_storage->c_str());
  // The vectors count the key in bits and the call takes bytes: 192 / 8 = 24.
  return cipher_init_ex(str(row, "name").c_str(), num(row, "key_bits") / 8, num(row, "mode"), num(row, "padding"),
                        num(row, "kind"), direction, key.data(), iv, &c->ctx);
}

// Makes one call and returns its output as a copy. The direction only picks the function here, so
// it must be the one the context was set up with. A failed call gives an empty result, which is
// why callers look at *rc too.
Bytes run(cipher_ctx_t* ctx, int direction, const Bytes& in, int* rc) {
  unsigned char* out = nullptr;
  int32_t out_len = 0;
  Bytes stream_buf(in.size());
  // The stream kind needs a buffer from the caller, and one of the input's size is enough because
  // the output is as long as the input. For the block kind out stays null and the call sets it.
  if (ctx->spec->kind == CIPHER_KIND_STREAM) out = stream_buf.data();
  *rc = direction == CIPHER_DIRECTION_ENCRYPT ? cipher_encrypt(ctx, in.data(), static_cast<int32_t>(in.size()), &out, &out_len)
                                              : cipher_decrypt(ctx, in.data(), static_cast<int32_t>(in.size()), &out, &out_len);
  if (*rc != 0) return Bytes();
  Bytes result(out, out + out_len);
  // Only the block kind's buffer came from the heap by way of the call; stream_buf frees itself.
  if (ctx->spec->kind != CIPHER_KIND_STREAM) std::free(out);
  return result;
}

std::string row_label(json_object* row) {
  return str(row, "name") + "/" + std::to_string(num(row, "key_bits")) + "/mode " + std::to_string(num(row, "mode")) +
         "/padding " + std::to_string(num(row, "padding"));
}

}  // namespace

// Every row of the table encrypts to the independent answer and decrypts back. Without padding,
// ECB and CBC leave out the trailing partial block.
TEST(CipherTable, EveryRowMatchesKnownAnswer) {
  // Holds name/bits/mode keys. Padding is left out, so rows that differ only in padding count as
  // one, and count() can only be 0 or 1.
  std::set<std::string> covered;
  for (json_object* row : array(vectors(), "ciphers")) {
    SCOPED_TRACE(row_label(row));
    const Bytes plain = hex(row, "plain");
    const Bytes expected = hex(row, "cipher");
    std::string iv;
    CipherCtx enc;
    ASSERT_EQ(0, init_from_row(row, CIPHER_DIRECTION_ENCRYPT, &enc, &iv));
    int rc = 0;
    EXPECT_EQ(to_hex(expected), to_hex(run(enc.ctx, CIPHER_DIRECTION_ENCRYPT, plain, &rc)));
    EXPECT_EQ(0, rc);

    CipherCtx dec;
    // Decryption starts from a context of its own with the same key and IV, since the first one is
    // tied to encryption.
    ASSERT_EQ(0, init_from_row(row, CIPHER_DIRECTION_DECRYPT, &dec, &iv));
    const Bytes back = run(dec.ctx, CIPHER_DIRECTION_DECRYPT, expected, &rc);
    EXPECT_EQ(0, rc);
    // Rounds down to whole 16-byte blocks: 37 bytes of input would come back as 37 / 16 * 16 = 32.
    // With padding, or in the other modes, the full length comes back.
    const size_t kept = (num(row, "padding") == 0 && (num(row, "mode") == 1 || num(row, "mode") == 2))
                            ? plain.size() / 16 * 16
                            : plain.size();
    EXPECT_EQ(to_hex(Bytes(plain.begin(), plain.begin() + kept)), to_hex(back));
    covered.insert(str(row, "name") + "/" + std::to_string(num(row, "key_bits")) + "/" +
                   std::to_string(num(row, "mode")));
  }
  // The vectors reach all 19 rows of the table.
  for (int mode = 1; mode <= 6; ++mode) {
    for (int bits : {128, 192, 256}) {
      EXPECT_EQ(1u, covered.count("AES/" + std::to_string(bits) + "/" + std::to_string(mode))) << mode << " " << bits;
    }
  }
  // 6 AES modes by 3 key lengths make 18 rows, and this one is the nineteenth. It has no mode,
  // hence the 0.
  EXPECT_EQ(1u, covered.count("CHACHA20_POLY1305/256/0"));
}

TEST(CipherTable, SpecificationKeyLengthReadsInBitsOnlyOnSuccess) {
  const Bytes key(32, 7);
  // The record and its name come from the heap because they are released through the library. On
  // success the record passes to the context and cipher_free is the only release; on failure it
  // stays with the caller, who frees it as at the end of this test.
  cipher_spec_t* spec = static_cast<cipher_spec_t*>(std::calloc(1, sizeof(cipher_spec_t)));
  spec->algorithm = strdup("aes");
  spec->key_length = 32;
  spec->mode = CIPHER_MODE_GCM;
  spec->kind = CIPHER_KIND_BLOCK;
  cipher_ctx_t* ctx = nullptr;
  ASSERT_EQ(0, cipher_init(spec, 1, key.data(), reinterpret_cast<const unsigned char*>("Mw9-Kt-Braxo"), &ctx));
  // The record went in with 32 bytes and now reads 32 * 8 = 256.
  EXPECT_EQ(256, ctx->spec->key_length);
  // OpenSSL reports a block size of 1 for GCM, which produces as many bytes as it gets.
  EXPECT_EQ(1u, ctx->block_size);
  EXPECT_EQ(0, cipher_free(&ctx));
  EXPECT_EQ(nullptr, ctx);

  cipher_spec_t* bad = static_cast<cipher_spec_t*>(std::calloc(1, sizeof(cipher_spec_t)));
  bad->algorithm = strdup("AES");
  bad->key_length = 24;
  // AES has no row for mode 0, so set-up fails before the record is changed: 24 stays 24 and does
  // not become 192.
  bad->mode = 0;
  bad->kind = CIPHER_KIND_BLOCK;
  EXPECT_EQ(CRYPTO_ERR_NO_CIPHER, cipher_init(bad, 1, key.data(), nullptr, &ctx));
  EXPECT_EQ(24, bad->key_length) << "the caller keeps its record unchanged";
  cipher_spec_free(&bad);
}

// GCM: 5 bytes give 5 + 12 bytes; any changed byte fails the tag with 3017 and no output.
TEST(CipherGcm, TagBehindCiphertextAndEveryFlipDetected) {
  const Bytes key(32, 0x42);
  // The IV is passed as text, 12 characters long.
  const unsigned char* iv = reinterpret_cast<const unsigned char*>("Mw9-Kt-Braxo");
  CipherCtx enc;
  ASSERT_EQ(0, cipher_init_ex("AES", 32, CIPHER_MODE_GCM, 0, CIPHER_KIND_BLOCK, 1, key.data(), iv, &enc.ctx));
  int rc = 0;
  const Bytes sealed = run(enc.ctx, 1, bytes_of("hello"), &rc);
  ASSERT_EQ(0, rc);
  ASSERT_EQ(17u, sealed.size());

  // Bytes 0 to 4 are ciphertext and 5 to 16 are the tag, so both parts get their turn.
  for (size_t i = 0; i < sealed.size(); ++i) {
    SCOPED_TRACE("flipped byte " + std::to_string(i));
    // A new copy each turn keeps the change to a single bit; flipping in sealed itself would pile
    // the changes up.
    Bytes bad = sealed;
    bad[i] ^= 0x01;
    CipherCtx dec;
    ASSERT_EQ(0, cipher_init_ex("AES", 32, CIPHER_MODE_GCM, 0, CIPHER_KIND_BLOCK, 0, key.data(), iv, &dec.ctx));
    // The marker pointer and the 99 show that the failing call itself resets both places, since
    // neither starts out at the expected value.
    unsigned char* out = reinterpret_cast<unsigned char*>(0x1);
    int32_t out_len = 99;
    EXPECT_EQ(CRYPTO_ERR_DECRYPT_FINAL, cipher_decrypt(dec.ctx, bad.data(), static_cast<int32_t>(bad.size()), &out, &out_len));
    EXPECT_EQ(0, out_len);
    EXPECT_EQ(nullptr, out);
  }

  // The unchanged bytes must still open under the same key and IV, which ties the failures above
  // to the flipped bits.
  CipherCtx dec;
  ASSERT_EQ(0, cipher_init_ex("AES", 32, CIPHER_MODE_GCM, 0, CIPHER_KIND_BLOCK, 0, key.data(), iv, &dec.ctx));
  EXPECT_EQ("hello", [&] {
    Bytes b = run(dec.ctx, 0, sealed, &rc);
    return std::string(b.begin(), b.end());
  }());
}

// The handshake uses ChaCha20-Poly1305 as a plain keystream: IETF ChaCha20 from block counter 1
// with the 12-byte IV as nonce, no tag, continuing across updates. The vector was checked
// against the RFC 8439 AEAD (tag dropped) and raw ChaCha20 with counter 1.
TEST(CipherChaCha, StreamContinuesAcrossUpdatesFromCounterOne) {
  json_object* row = nullptr;
  for (json_object* r : array(vectors(), "ciphers")) {
    if (num(r, "kind") == CIPHER_KIND_STREAM) row = r;
  }
  ASSERT_NE(nullptr, row);
  const Bytes key = hex(row, "key");
  const Bytes iv = hex(row, "iv");
  const Bytes plain = hex(row, "plain");
  const Bytes expected = hex(row, "cipher");
  ASSERT_EQ(12u, iv.size());
  // If both answers were equal, the vector could not tell a start at counter 1 from a start at
  // counter 0.
  ASSERT_NE(to_hex(expected), str(row, "cipher_from_counter_0"));

  int32_t iv_len = 0;
  // Despite its name the call hands out the IV length, here 12 and not the 64 bytes of a ChaCha20
  // block.
  ASSERT_EQ(0, cipher_blocksize("CHACHA20_POLY1305", 32, 0, &iv_len));
  EXPECT_EQ(12, iv_len);

  // Split points across and inside the 64-byte blocks; each piece in place.
  const size_t splits[][4] = {{1, 63, 1, 85}, {64, 64, 22, 0}, {7, 100, 43, 0}, {150, 0, 0, 0}};
  // Each split adds up to the 150 bytes of the vector. In the first, 1 + 63 ends exactly on the
  // first block, the next 1 opens the second and 85 runs to the end.
  for (const auto& split : splits) {
    CipherCtx enc, dec;
    // The two spellings of the name must find the same cipher.
    ASSERT_EQ(0, cipher_init_ex("chacha20_poly1305", 32, 0, 0, CIPHER_KIND_STREAM, 1, key.data(), iv.data(), &enc.ctx));
    ASSERT_EQ(0, cipher_init_ex("CHACHA20_POLY1305", 32, 0, 0, CIPHER_KIND_STREAM, 0, key.data(), iv.data(), &dec.ctx));
    Bytes buf = plain;
    size_t at = 0;
    for (size_t piece : split) {
      // Zeros only fill up the row of four. They must not reach cipher_encrypt, which has an error
      // code for having nothing to encrypt.
      if (!piece) continue;
      unsigned char* p = buf.data() + at;
      int32_t n = 0;
      // p is both input and output place, so the piece is overwritten where it stands and buf
      // turns into ciphertext step by step.
      ASSERT_EQ(0, cipher_encrypt(enc.ctx, p, static_cast<int32_t>(piece), &p, &n));
      EXPECT_EQ(static_cast<int32_t>(piece), n);
      at += piece;
    }
    ASSERT_EQ(plain.size(), at);
    EXPECT_EQ(to_hex(expected), to_hex(buf));

    // Decryption in other pieces gives the plaintext back.
    at = 0;
    // 33 + 31 = 64 meets the block boundary in two steps, and 86 more reach 150. The cuts differ
    // from those of encryption, so the result cannot depend on matching pieces.
    for (size_t piece : {size_t(33), size_t(31), size_t(86)}) {
      unsigned char* p = buf.data() + at;
      int32_t n = 0;
      ASSERT_EQ(0, cipher_decrypt(dec.ctx, p, static_cast<int32_t>(piece), &p, &n));
      at += piece;
    }
    EXPECT_EQ(to_hex(plain), to_hex(buf));
  }
}

// The stream kind computes only the keystream (no Poly1305 runs alongside); its bytes must stay
// those of ChaCha20-Poly1305's own update steps on a long stream cut into odd pieces that straddle
// the 64-byte blocks, in both directions. Past its first megabyte a direction XORs keystream that
// workers made ahead where it is ready and runs its own cipher for the rest: the same bytes
// whether every pad is ready (the caller pauses now and then), some are, or no worker runs.
namespace {

// How far the workers get in kSome depends on timing, so only the other two have a check on the
// number of bytes taken from pads.
enum class Pads { kSome, kMostly, kNone };

// Encrypts a long stream in place, compares it with OpenSSL's own output, then decrypts it into a
// second buffer with other cuts. It returns void because the ASSERT macros leave the function with
// a plain return.
void check_long_stream(Pads pads) {
  // A limit of 0 keeps workers from running. The call returns the limit it replaces, which is put
  // back at the end; -1 is only a filler for the other cases.
  const int workers_before = pads == Pads::kNone ? crypto::keystream_ahead_set_max_workers(0) : -1;
  // The counter keeps growing across streams, so this run's share is the difference from here.
  const uint64_t pad_bytes_before = crypto::keystream_ahead_stats().pad_bytes;
  // The extra 77 bytes make the length no multiple of 64, so the stream ends 13 bytes into a
  // block.
  Bytes key(32), nonce(12), plain((24u << 20) + 77);
  // The cast keeps the low byte: for i = 16 the sum is 145 + 112 = 257, which is stored as 1.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(0x91 + 7 * i);
  for (size_t i = 0; i < nonce.size(); ++i) nonce[i] = static_cast<unsigned char>(0xE0 ^ (13 * i));
  // A fixed seed gives the same data and the same cuts on every run, so a failure can be repeated.
  // It must not be 0, because shifts and XORs would then yield 0 forever.
  uint32_t seed = 0x2545F491u;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    return seed;
  };
  for (unsigned char& b : plain) b = static_cast<unsigned char>(next());

  // The reference: the AEAD's update steps straight from OpenSSL, in pieces of their own.
  Bytes reference(plain.size());
  {
    EVP_CIPHER_CTX* aead = EVP_CIPHER_CTX_new();
    ASSERT_NE(nullptr, aead);
    // The tag is never asked for: only the bytes of the update steps serve as reference, so there
    // is no final call. The 12-byte nonce is OpenSSL's default length for this cipher.
    ASSERT_EQ(1, EVP_EncryptInit_ex(aead, EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()));
    for (size_t at = 0; at < plain.size();) {
      // 1000003 is 15625 * 64 + 3, so each piece starts 3 bytes further into a block than the one
      // before.
      const size_t piece = std::min<size_t>(plain.size() - at, 1000003);
      int n = 0;
      ASSERT_EQ(1, EVP_EncryptUpdate(aead, reference.data() + at, &n, plain.data() + at, static_cast<int>(piece)));
      ASSERT_EQ(static_cast<int>(piece), n);
      at += piece;
    }
    EVP_CIPHER_CTX_free(aead);
  }

  // Pieces of 1 to 64 KiB + 63 bytes, mostly odd, some tiny ones inside a block.
  auto cut = [&next](size_t total) {
    std::vector<size_t> pieces;
    for (size_t at = 0; at < total;) {
      const uint32_t r = next();
      // One draw in four, on average, gives a tiny piece of 1 to 63 bytes, the rest 1 to 65599,
      // which is 65536 + 63.
      size_t piece = (r & 3) == 0 ? 1 + r % 63 : 1 + r % 65599;
      // Makes the size odd without leaving the range, since both upper bounds are odd: 62 becomes
      // 63 and 65598 becomes 65599.
      piece |= 1;
      // Cuts the last piece to what is left, so the pieces add up to exactly total. This one may
      // be even.
      piece = std::min(piece, total - at);
      pieces.push_back(piece);
      at += piece;
    }
    return pieces;
  };
  CipherCtx enc, dec;
  ASSERT_EQ(0, cipher_init_ex("CHACHA20_POLY1305", 32, 0, 0, CIPHER_KIND_STREAM, CIPHER_DIRECTION_ENCRYPT, key.data(),
                              nonce.data(), &enc.ctx));
  ASSERT_EQ(0, cipher_init_ex("CHACHA20_POLY1305", 32, 0, 0, CIPHER_KIND_STREAM, CIPHER_DIRECTION_DECRYPT, key.data(),
                              nonce.data(), &dec.ctx));
  // Pauses after every 2 MiB let the workers fill the ring ahead of the stream.
  size_t until_pause = 2u << 20;
  // Counts bytes down and sleeps when the count reaches 0, at most 12 times per direction for 24
  // MiB. Subtracting no more than what is left keeps the unsigned count from wrapping round. For
  // the other Pads values the first condition returns at once and nothing is counted.
  auto maybe_pause = [&](size_t piece) {
    if (pads != Pads::kMostly || (until_pause -= std::min(until_pause, piece)) > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    until_pause = 2u << 20;
  };
  Bytes buf = plain;
  size_t at = 0;
  for (size_t piece : cut(buf.size())) {
    unsigned char* p = buf.data() + at;  // in place, as the channel runs it
    int32_t n = 0;
    ASSERT_EQ(0, cipher_encrypt(enc.ctx, p, static_cast<int32_t>(piece), &p, &n));
    ASSERT_EQ(static_cast<int32_t>(piece), n);
    at += piece;
    maybe_pause(piece);
  }
  // The offset is worked out only on failure. Divided by 64 it gives the block, and the first
  // megabyte tells whether pads could be involved at all.
  ASSERT_TRUE(buf == reference) << "first difference at byte "
                                << std::mismatch(buf.begin(), buf.end(), reference.begin()).first - buf.begin();

  Bytes back(buf.size());
  at = 0;
  // cut draws on from the same generator, so decryption gets other pieces than encryption did.
  for (size_t piece : cut(buf.size())) {
    unsigned char* p = back.data() + at;  // into another buffer
    int32_t n = 0;
    // buf is only read here and the output goes to back, the counterpart of the in-place run
    // above.
    ASSERT_EQ(0, cipher_decrypt(dec.ctx, buf.data() + at, static_cast<int32_t>(piece), &p, &n));
    ASSERT_EQ(static_cast<int32_t>(piece), n);
    at += piece;
    maybe_pause(piece);
  }
  EXPECT_TRUE(back == plain);

  // Covers both directions, as the starting value was read before either ran.
  const uint64_t from_pads = crypto::keystream_ahead_stats().pad_bytes - pad_bytes_before;
  if (pads == Pads::kNone) {
    // The limit outlasts this stream, so later tests need the former value back.
    crypto::keystream_ahead_set_max_workers(workers_before);
    EXPECT_EQ(0u, from_pads);
  } else if (pads == Pads::kMostly) {
    // Both directions, less the first megabyte each and a ring's worth after each pause at most.
    EXPECT_GT(from_pads, plain.size()) << "bytes from pads";
  }
}

}  // namespace

TEST(CipherChaCha, StreamGivesTheAeadUpdateBytesAcrossOddPiecesOfALongStream) { check_long_stream(Pads::kSome); }
TEST(CipherChaCha, StreamGivesTheSameBytesWhenTheKeystreamIsMadeAhead) { check_long_stream(Pads::kMostly); }
TEST(CipherChaCha, StreamGivesTheSameBytesWithoutWorkers) { check_long_stream(Pads::kNone); }

TEST(CipherTable, CbcPaddingNumbersAllMeanPkcs7) {
  const Bytes key(16, 1);
  const unsigned char* iv = reinterpret_cast<const unsigned char*>("0123456789abcdef");
  // 21 bytes, so PKCS#7 adds 11 to reach two blocks, the 32 checked below.
  const Bytes plain = bytes_of("twenty-one bytes long");
  Bytes reference;
  for (int padding : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(padding);
    CipherCtx enc;
    ASSERT_EQ(0, cipher_init_ex("AES", 16, CIPHER_MODE_CBC, padding, CIPHER_KIND_BLOCK, 1, key.data(), iv, &enc.ctx));
    int rc = 0;
    Bytes ct = run(enc.ctx, 1, plain, &rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(32u, ct.size());
    // The first padding number sets the reference and the other four are measured against it.
    if (reference.empty()) reference = ct;
    EXPECT_EQ(to_hex(reference), to_hex(ct));
  }
}

TEST(CipherQueries, BlockSizeTypeAndSupportTables) {
  struct Size {
    const char* name;
    // Key lengths are in bytes. The iv column is 0 for ECB, 12 for GCM and ChaCha20, and 16 for
    // the other modes.
    int key;
    int mode;
    int rc;
    int iv;
  } sizes[] = {
      {"AES", 16, 1, 0, 0},      {"aes", 16, 6, 0, 12},    {"AES", 24, 2, 0, 16},
      {"AES", 32, 3, 0, 16},     {"AES", 32, 4, 0, 16},    {"AES", 32, 5, 0, 16},
      {"CHACHA20_POLY1305", 32, 0, 0, 12},                 {"CHACHA20_POLY1305", 16, 0, CRYPTO_ERR_UNKNOWN_CIPHER, -1},
      {"AES", 24, 0, CRYPTO_ERR_UNKNOWN_CIPHER, -1},       {"DES", 8, 2, CRYPTO_ERR_UNKNOWN_CIPHER, -1},
      {nullptr, 16, 1, CRYPTO_ERR_UNKNOWN_CIPHER, -1},
  };
  for (const Size& s : sizes) {
    SCOPED_TRACE(s.name ? s.name : "(null)");
    // The -1 is also the expected value of the failing rows: on an error the call leaves the place
    // untouched.
    int32_t iv = -1;
    EXPECT_EQ(s.rc, cipher_blocksize(s.name, s.key, s.mode, &iv));
    EXPECT_EQ(s.iv, iv);
  }

  struct Type {
    const char* name;
    int rc;
    // 1 is the block kind and 2 the stream kind. Unlike cipher_blocksize, a failing cipher_type
    // does write its place: the -1 set below turns into 0.
    int kind;
  } types[] = {{"AES", 0, 1},           {"aes-256-gcm", 0, 1}, {"chacha20_poly1305", 0, 2},
               {"CHACHA20_POLY1305-32", 0, 2}, {"CHACHA20", CRYPTO_ERR_UNKNOWN_CIPHER, 0}, {"", CRYPTO_ERR_UNKNOWN_CIPHER, 0},
               {nullptr, CRYPTO_ERR_UNKNOWN_CIPHER, 0}};
  for (const Type& t : types) {
    int kind = -1;
    EXPECT_EQ(t.rc, cipher_type(t.name, &kind)) << (t.name ? t.name : "(null)");
    EXPECT_EQ(t.kind, kind);
  }

  // 0 means supported and 1 not supported. The name has to match whole, in any letter case:
  // "AES-256" is refused here although cipher_type accepts a longer name such as "aes-256-gcm".
  // The kind must fit as well.
  EXPECT_EQ(0, cipher_supported("aes", 1));
  EXPECT_EQ(0, cipher_supported("ChaCha20_Poly1305", 2));
  EXPECT_EQ(1, cipher_supported("AES", 2));
  EXPECT_EQ(1, cipher_supported("AES-256", 1));
  EXPECT_EQ(1, cipher_supported("AES", 3));
  char* list = nullptr;
  // The list has a single entry, so the separator does not show up in it. The string belongs to
  // the caller.
  ASSERT_EQ(0, cipher_supported_list(",", &list));
  EXPECT_STREQ("CHACHA20_POLY1305-32", list);
  std::free(list);
}

// Every error the cipher layer reports from its inputs.
TEST(CipherErrors, Table) {
  const Bytes key(32, 9);
  const unsigned char* iv16 = reinterpret_cast<const unsigned char*>("0123456789abcdef");
  const unsigned char* empty_iv = reinterpret_cast<const unsigned char*>("");
  struct InitCase {
    const char* label;
    const char* name;
    int key_len, mode, padding, kind, direction;
    const unsigned char* key;
    const unsigned char* iv;
    // When false, the call gets a null context place.
    bool out;
    int rc;
  } inits[] = {
      {"no key", "AES", 32, 2, 1, 1, 1, nullptr, iv16, true, CRYPTO_ERR_NO_KEY},
      {"no output", "AES", 32, 2, 1, 1, 1, key.data(), iv16, false, CRYPTO_ERR_NO_CONTEXT},
      {"no row: 192-bit mode 0", "AES", 24, 0, 0, 1, 1, key.data(), iv16, true, CRYPTO_ERR_NO_CIPHER},
      {"no row: unknown name", "DES", 32, 2, 0, 1, 1, key.data(), iv16, true, CRYPTO_ERR_NO_CIPHER},
      {"no row: 512 bits", "AES", 64, 2, 0, 1, 1, key.data(), iv16, true, CRYPTO_ERR_NO_CIPHER},
      {"block direction 2", "AES", 32, 2, 0, 1, 2, key.data(), iv16, true, CRYPTO_ERR_UNSUPPORTED},
      {"block direction -1", "AES", 32, 3, 0, 1, -1, key.data(), iv16, true, CRYPTO_ERR_UNSUPPORTED},
      {"GCM empty IV text, encrypt", "AES", 32, 6, 0, 1, 1, key.data(), empty_iv, true, CRYPTO_ERR_ENCRYPT_INIT},
      {"GCM empty IV text, decrypt", "AES", 16, 6, 0, 1, 0, key.data(), empty_iv, true, CRYPTO_ERR_DECRYPT_INIT},
  };
  for (const InitCase& c : inits) {
    SCOPED_TRACE(c.label);
    cipher_ctx_t* ctx = nullptr;
    EXPECT_EQ(c.rc, cipher_init_ex(c.name, c.key_len, c.mode, c.padding, c.kind, c.direction, c.key, c.iv,
                                   c.out ? &ctx : nullptr));
    // Holds for each row: a failed set-up hands out no context, so there is nothing to free.
    EXPECT_EQ(nullptr, ctx);
  }

  // Operations on working contexts.
  CipherCtx cbc_enc, cbc_dec, gcm_dec, stream_enc, stream_dec, odd_kind;
  // The numbers are key length in bytes, mode, padding, kind and direction: here CBC, padded,
  // block kind, encrypting.
  ASSERT_EQ(0, cipher_init_ex("AES", 32, 2, 1, 1, 1, key.data(), iv16, &cbc_enc.ctx));
  ASSERT_EQ(0, cipher_init_ex("AES", 32, 2, 1, 1, 0, key.data(), iv16, &cbc_dec.ctx));
  ASSERT_EQ(0, cipher_init_ex("AES", 32, 6, 0, 1, 0, key.data(), reinterpret_cast<const unsigned char*>("Mw9-Kt-Braxo"),
                              &gcm_dec.ctx));
  ASSERT_EQ(0, cipher_init_ex("CHACHA20_POLY1305", 32, 0, 0, 2, 1, key.data(), iv16, &stream_enc.ctx));
  ASSERT_EQ(0, cipher_init_ex("CHACHA20_POLY1305", 32, 0, 0, 2, 0, key.data(), iv16, &stream_dec.ctx));
  // Set-up accepts kind 7 and returns a context; the refusal comes only when cipher_encrypt or
  // cipher_decrypt is called with it.
  ASSERT_EQ(0, cipher_init_ex("AES", 32, 3, 0, 7, 1, key.data(), iv16, &odd_kind.ctx)) << "unknown kind: no set-up";

  // 20 bytes are one 16-byte block and 4 more, so padded CBC decryption fails at its final step.
  // The first 11 of them fall one short of GCM's 12-byte tag.
  const Bytes data(20, 0x5a);
  struct OpCase {
    const char* label;
    cipher_ctx_t* ctx;
    bool encrypt;
    const unsigned char* data;
    int32_t len;
    bool null_out_buffer;
    int rc;
  } ops[] = {
      {"encrypt without context", nullptr, true, data.data(), 20, false, CRYPTO_ERR_NO_CONTEXT},
      {"encrypt no data", cbc_enc.ctx, true, nullptr, 20, false, CRYPTO_ERR_NOTHING_TO_ENCRYPT},
      {"encrypt length 0", cbc_enc.ctx, true, data.data(), 0, false, CRYPTO_ERR_NOTHING_TO_ENCRYPT},
      {"encrypt negative length", cbc_enc.ctx, true, data.data(), -4, false, CRYPTO_ERR_NOTHING_TO_ENCRYPT},
      {"decrypt without context", nullptr, false, data.data(), 20, false, CRYPTO_ERR_NO_CONTEXT},
      {"decrypt no data", cbc_dec.ctx, false, nullptr, 20, false, CRYPTO_ERR_NOTHING_TO_DECRYPT},
      {"decrypt length 0", cbc_dec.ctx, false, data.data(), 0, false, CRYPTO_ERR_NOTHING_TO_DECRYPT},
      {"GCM input shorter than the tag", gcm_dec.ctx, false, data.data(), 11, false, CRYPTO_ERR_DECRYPT_UPDATE},
      {"CBC padded, partial final block", cbc_dec.ctx, false, data.data(), 20, false, CRYPTO_ERR_DECRYPT_FINAL},
      {"stream encrypt without a buffer", stream_enc.ctx, true, data.data(), 20, true, CRYPTO_ERR_STREAM_ENCRYPT},
      {"stream decrypt without a buffer", stream_dec.ctx, false, data.data(), 20, true, CRYPTO_ERR_STREAM_DECRYPT},
      {"encrypt with an unknown kind", odd_kind.ctx, true, data.data(), 20, false, CRYPTO_ERR_UNSUPPORTED},
      {"decrypt with an unknown kind", odd_kind.ctx, false, data.data(), 20, false, CRYPTO_ERR_UNSUPPORTED},
  };
  for (const OpCase& c : ops) {
    SCOPED_TRACE(c.label);
    // Starts as null for each row. That is the normal call for a block cipher, but for the stream
    // kind it is the very error the two stream rows expect.
    unsigned char* out = nullptr;
    int32_t out_len = -1;
    const int rc = c.encrypt ? cipher_encrypt(c.ctx, c.data, c.len, &out, &out_len)
                             : cipher_decrypt(c.ctx, c.data, c.len, &out, &out_len);
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(nullptr, out);
  }
  unsigned char* out = nullptr;
  // The context is valid here. A missing place for the output length gives the same code as a
  // missing context.
  EXPECT_EQ(CRYPTO_ERR_NO_CONTEXT, cipher_encrypt(cbc_enc.ctx, data.data(), 20, &out, nullptr));
  EXPECT_EQ(CRYPTO_ERR_NO_CONTEXT, cipher_decrypt(cbc_dec.ctx, data.data(), 20, nullptr, nullptr));

  cipher_ctx_t* none = nullptr;
  // A pointer to a null context and a null pointer are both reported as errors, so a second
  // cipher_free on the same variable is harmless.
  EXPECT_EQ(CRYPTO_ERR_NO_CONTEXT, cipher_free(&none));
  EXPECT_EQ(CRYPTO_ERR_NO_CONTEXT, cipher_free(nullptr));
}
