// Privacy scopes, data packets, HTTP carriers, privacy streams and the session-key routine.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "base/pellar/pellar.h"
#include "core/context/core_context.h"
#include "core/context/privacy_scope.h"
#include "support/test_context.h"

namespace {

// Holds the parts of a result word that the tests compare. They tell which call failed, at which
// step and why, so a case cannot pass on the right error from the wrong step.
struct Fields {
  int api, op, error;
};

// Unpacks a result word through core_decode_error. The layer is decoded because the call fills
// four outputs, then dropped; the rest widen to int so that they compare with plain literals.
Fields fields_of(int packed) {
  uint16_t layer = 0, api = 0, op = 0, error = 0;
  core_decode_error(packed, &layer, &api, &op, &error);
  return {api, op, error};
}

// Owns a buffer that a core call hands out through p and n, and releases it with std::free. Use a
// fresh object for each call that may succeed, since a second result would overwrite p without
// freeing it, and don't copy one, since both copies would free the same pointer.
struct Bytes {
  unsigned char* p = nullptr;
  int32_t n = 0;
  ~Bytes() { std::free(p); }
};

// The same ownership as Bytes, for calls that hand out char text.
struct Text {
  char* p = nullptr;
  int32_t n = 0;
  ~Text() { std::free(p); }
};

// The packet as a peer holding the same keys computes it: key SHA-256(material || salt), IV the
// salt repeated to 16 bytes, AES-256-CFB, HMAC-SHA-256 keyed with the material over the ciphertext.
std::vector<unsigned char> expected_packet(const std::string& material, const std::string& salt,
                                           const std::string& data) {
  unsigned char key[32];
  unsigned int key_len = 0;
  // The digest is 32 bytes, exactly an AES-256 key. The order matters: salt before material would
  // give another key.
  const std::string key_input = material + salt;
  EVP_Digest(key_input.data(), key_input.size(), key, &key_len, EVP_sha256(), nullptr);
  unsigned char iv[16];
  // The salt must not be empty, because its size is the divisor. A 16-character salt such as
  // "salt-16-bytes!!!" is copied as it stands; a shorter one starts over from its first byte.
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(salt[i % salt.size()]);
  // CFB works as a stream mode without padding, so the ciphertext is as long as the data and no
  // final encryption step is needed.
  std::vector<unsigned char> cipher(data.size());
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(c, EVP_aes_256_cfb128(), nullptr, key, iv);
  EVP_EncryptUpdate(c, cipher.data(), &n, reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
  EVP_CIPHER_CTX_free(c);
  unsigned char tag[32];
  unsigned int tag_len = 0;
  // The tag is keyed with the raw material, not with the derived key, and covers the ciphertext
  // only, not the length field or the salt.
  HMAC(EVP_sha256(), material.data(), static_cast<int>(material.size()), cipher.data(), cipher.size(), tag, &tag_len);
  // The length leaves out its own four bytes: 10 bytes of data and a 32-byte tag give 42.
  const uint32_t len = static_cast<uint32_t>(cipher.size() + tag_len);
  std::vector<unsigned char> packet;
  packet.reserve(4 + len);
  // Writes the length with its high byte first, so 42 becomes 0, 0, 0, 42.
  for (int shift = 24; shift >= 0; shift -= 8) packet.push_back(static_cast<unsigned char>(len >> shift));
  packet.insert(packet.end(), cipher.begin(), cipher.end());
  packet.insert(packet.end(), tag, tag + tag_len);
  return packet;
}

// There is no terminating zero, so the length 10 has to go with it in each call.
const unsigned char kTen[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(DataPacket, LayoutAndKnownAnswer) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  Bytes packet;
  ASSERT_EQ(coreEncryptDataPacket(ctx.get(), CORE_SCOPE_SESSION, nullptr, "salt-16-bytes!!!", kTen, 10, &packet.p,
                                  &packet.n),
            0);
  // 4 bytes of length, 10 of ciphertext and 32 of tag.
  ASSERT_EQ(packet.n, 46);
  EXPECT_EQ(packet.p[0], 0);
  EXPECT_EQ(packet.p[1], 0);
  EXPECT_EQ(packet.p[2], 0);
  EXPECT_EQ(packet.p[3], 42);
  // In the primary state the session scope is the application session key alone. Comparing with a
  // separately computed packet pins the format; a round trip by itself would also pass if both
  // directions changed alike.
  const auto expected = expected_packet(kTestAppSessionKey, "salt-16-bytes!!!", "0123456789");
  EXPECT_EQ(std::vector<unsigned char>(packet.p, packet.p + packet.n), expected);

  Bytes plain;
  ASSERT_EQ(coreDecryptDataPacket(ctx.get(), CORE_SCOPE_SESSION, nullptr, "salt-16-bytes!!!", packet.p, packet.n,
                                  &plain.p, &plain.n),
            0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain.p), static_cast<size_t>(plain.n)), "0123456789");
}

TEST(DataPacket, ScopeKeysFollowTheState) {
  // Scope 3 in the secondary state is the user session key followed by the device key.
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_SECONDARY);
  Bytes packet;
  // Scope 3 is bit 1 (session) plus bit 2 (device). The null salt makes the call fall back on the
  // context's default salt, which is read below to compute the expected packet.
  ASSERT_EQ(coreEncryptDataPacket(ctx.get(), 3, nullptr, nullptr, kTen, 10, &packet.p, &packet.n), 0);
  std::string default_salt;
  {
    // The inner block ends the lock before the next core call on this context.
    core_ctx_lock_t guard(ctx.get());
    default_salt = ctx->default_cipher_salt;
  }
  const auto expected =
      expected_packet(std::string(kTestUserSessionKey) + kTestDeviceKey, default_salt, "0123456789");
  EXPECT_EQ(std::vector<unsigned char>(packet.p, packet.p + packet.n), expected);

  // Scope 14 (device, user, agent) in bit order.
  Bytes p14;
  // 14 is 2 + 4 + 8, so the keys are joined from the lowest bit up. Bit 1 is not set, and the
  // session key stays out of the material.
  ASSERT_EQ(coreEncryptDataPacket(ctx.get(), 14, nullptr, nullptr, kTen, 10, &p14.p, &p14.n), 0);
  EXPECT_EQ(std::vector<unsigned char>(p14.p, p14.p + p14.n),
            expected_packet(std::string(kTestDeviceKey) + kTestUserKey + kTestAgentKey, default_salt, "0123456789"));

  // Back in the primary state scope 1 means the application session key: the tag no longer fits.
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->core_state = CORE_CTX_STATE_PRIMARY;
  }
  Bytes plain;
  // The packet was made with the user session key. With the other session key the material
  // differs, and the tag check fails as operation 40, error 112, instead of giving out wrong plain
  // text.
  const Fields f = fields_of(coreDecryptDataPacket(ctx.get(), 3, nullptr, nullptr, packet.p, packet.n, &plain.p,
                                                   &plain.n));
  EXPECT_EQ(f.op, 40);
  EXPECT_EQ(f.error, 112);
}

TEST(DataPacket, Errors) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  Bytes good;
  // The valid 46-byte packet that the broken copies below start from; each copy changes one thing,
  // so each case has a single cause.
  ASSERT_EQ(coreEncryptDataPacket(ctx.get(), 1, nullptr, nullptr, kTen, 10, &good.p, &good.n), 0);
  std::vector<unsigned char> longer(good.p, good.p + good.n);
  longer[3] = 43;  // says one byte more than follows
  std::vector<unsigned char> zero_length(good.p, good.p + good.n);
  // A length of zero leaves no room even for the tag.
  zero_length[0] = zero_length[1] = zero_length[2] = zero_length[3] = 0;
  std::vector<unsigned char> tampered(good.p, good.p + good.n);
  // Byte 10 lies in the ciphertext, which fills bytes 4 to 13. The length field stays right, so
  // the packet passes the layout check and fails on the tag.
  tampered[10] ^= 1;

  // Expected values are api, operation and error. Layout faults and bad arguments come back with
  // operation 0, a wrong tag with 40, and a scope outside 1 to 15 with 30.
  struct Case {
    const char* what;
    int scope;
    const unsigned char* data;
    int32_t len;
    Fields expected;
  } decrypt_cases[] = {
      {"wrong length", 1, longer.data(), static_cast<int32_t>(longer.size()), {15, 0, 97}},
      {"zero length", 1, zero_length.data(), static_cast<int32_t>(zero_length.size()), {15, 0, 97}},
      {"3 bytes", 1, good.p, 3, {15, 0, 97}},
      {"tampered", 1, tampered.data(), static_cast<int32_t>(tampered.size()), {15, 40, 112}},
      {"scope 16", 16, good.p, good.n, {15, 30, 83}},
      {"scope 0", 0, good.p, good.n, {15, 30, 83}},
      {"no data", 1, nullptr, 5, {15, 0, 27}},
      {"length 0", 1, good.p, 0, {15, 0, 27}},
  };
  for (const Case& c : decrypt_cases) {
    Bytes out;
    const Fields f = fields_of(coreDecryptDataPacket(ctx.get(), c.scope, nullptr, nullptr, c.data, c.len, &out.p,
                                                     &out.n));
    EXPECT_EQ(f.api, c.expected.api) << c.what;
    EXPECT_EQ(f.op, c.expected.op) << c.what;
    EXPECT_EQ(f.error, c.expected.error) << c.what;
    // A refused packet must hand out no buffer.
    EXPECT_EQ(out.p, nullptr) << c.what;
  }

  // The bad specification comes with a valid scope, so it gets past the key step (30) and fails at
  // the cipher step (32).
  struct EncCase {
    const char* what;
    int scope;
    const char* spec;
    Fields expected;
  } encrypt_cases[] = {
      {"scope 16", 16, nullptr, {14, 30, 83}},
      {"scope 32", 32, nullptr, {14, 30, 83}},
      {"bad spec", 1, "DES/56/CBC/NoPadding", {14, 32, 87}},
  };
  for (const EncCase& c : encrypt_cases) {
    Bytes out;
    const Fields f =
        fields_of(coreEncryptDataPacket(ctx.get(), c.scope, c.spec, nullptr, kTen, 10, &out.p, &out.n));
    EXPECT_EQ(f.api, c.expected.api) << c.what;
    EXPECT_EQ(f.op, c.expected.op) << c.what;
    EXPECT_EQ(f.error, c.expected.error) << c.what;
  }

  // States other than primary and secondary, and missing keys.
  for (int state : {5, 6, 0, 9}) {
    core_ctx_lock_t guard(ctx.get());
    ctx->core_state = state;
    // The guard lives until the end of the iteration, so it is released by hand before the core is
    // called.
    guard.unlock();
    Bytes out;
    const Fields f = fields_of(coreEncryptDataPacket(ctx.get(), 1, nullptr, nullptr, kTen, 10, &out.p, &out.n));
    EXPECT_EQ(f.error, 49) << state;
  }
  {
    // The loop leaves state 9 behind. Without this reset the next check would fail with 49 instead
    // of the missing key's error.
    core_ctx_lock_t guard(ctx.get());
    ctx->core_state = CORE_CTX_STATE_PRIMARY;
  }
  // Scope 8 asks for the agent key alone. Once that key is gone the call gives 83, the same error
  // as a scope out of range.
  set_protected_key(ctx.get(), &core_ctx_t::agent_key, &core_ctx_t::agent_key_len, nullptr);
  Bytes out;
  EXPECT_EQ(fields_of(coreEncryptDataPacket(ctx.get(), 8, nullptr, nullptr, kTen, 10, &out.p, &out.n)).error, 83);
  EXPECT_EQ(fields_of(coreEncryptDataPacket(nullptr, 1, nullptr, nullptr, kTen, 10, &out.p, &out.n)).error, 48);
}

// ---- HTTP carriers --------------------------------------------------------------------------------

std::vector<std::string> header_names(const std::string& message) {
  // Collects the names in the order they stand, starting after the first line and stopping at the
  // empty line or at a line without an ending. The message must have a start line that ends in
  // CRLF.
  std::vector<std::string> names;
  size_t pos = message.find("\r\n") + 2;
  while (pos < message.size()) {
    const size_t end = message.find("\r\n", pos);
    if (end == pos || end == std::string::npos) break;
    const std::string line = message.substr(pos, end - pos);
    names.push_back(line.substr(0, line.find(':')));
    pos = end + 2;
  }
  return names;
}

// The message must contain the empty line that ends its headers; the body is all that follows it.
std::string body_of(const std::string& message) { return message.substr(message.find("\r\n\r\n") + 4); }

TEST(HttpCarrier, RequestRoundTripAndHeaderOrder) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_SECONDARY);
  const std::string request =
      "GET /app/page?x=1 HTTP/1.1\r\nHost: intranet.example:8080\r\nAccept: */*\r\n\r\n";
  Text carrier;
  ASSERT_EQ(coreEncryptHttpRequest(ctx.get(), 1, nullptr, nullptr, request.c_str(),
                                   static_cast<int32_t>(request.size()), &carrier.p, &carrier.n),
            0);
  const std::string c(carrier.p, static_cast<size_t>(carrier.n));
  // The method turns from GET to POST because the whole original request now travels as the body,
  // while the target stays readable.
  EXPECT_EQ(c.substr(0, c.find("\r\n")), "POST /app/page?x=1 HTTP/1.1");
  // Only these headers show on the outside. Accept is inside the encrypted body, and the exact
  // order is part of the check.
  EXPECT_EQ(header_names(c), (std::vector<std::string>{"HOST", "SSN-TOKEN", "Content-Length"}));
  EXPECT_NE(c.find("HOST: intranet.example:8080\r\n"), std::string::npos);
  EXPECT_NE(c.find("SSN-TOKEN: user-token\r\n"), std::string::npos);  // the user session's ticket
  const std::string body = body_of(c);
  EXPECT_NE(c.find("Content-Length: " + std::to_string(body.size())), std::string::npos);

  Text plain;
  // Request decryption takes the body alone, unlike response decryption below, which is given the
  // whole carrier.
  ASSERT_EQ(coreDecryptHttpRequest(ctx.get(), 1, nullptr, nullptr, body.c_str(), static_cast<int32_t>(body.size()),
                                   &plain.p, &plain.n),
            0);
  EXPECT_EQ(std::string(plain.p, static_cast<size_t>(plain.n)), request);
}

TEST(HttpCarrier, RequestWithoutHostAndRequestErrors) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  // The header announces 4 bytes and only 2 follow; encryption accepts the request all the same.
  const std::string request = "POST /submit HTTP/1.1\r\nContent-Length: 4\r\n\r\nab";  // body cut short
  Text carrier;
  ASSERT_EQ(coreEncryptHttpRequest(ctx.get(), 1, nullptr, nullptr, request.c_str(),
                                   static_cast<int32_t>(request.size()), &carrier.p, &carrier.n),
            0);
  const std::string c(carrier.p, static_cast<size_t>(carrier.n));
  EXPECT_EQ(header_names(c), (std::vector<std::string>{"SSN-TOKEN", "Content-Length"}));
  // The token follows the state: the application's here, the user's in the secondary state above.
  EXPECT_NE(c.find("SSN-TOKEN: app-token\r\n"), std::string::npos);

  const std::string not_request = "HELLO THERE\r\n\r\n";
  Text out;
  Fields f = fields_of(coreEncryptHttpRequest(ctx.get(), 1, nullptr, nullptr, not_request.c_str(),
                                              static_cast<int32_t>(not_request.size()), &out.p, &out.n));
  EXPECT_EQ(f.api, 16);
  EXPECT_EQ(f.op, 54);
  EXPECT_EQ(f.error, 222);
  f = fields_of(coreEncryptHttpRequest(ctx.get(), 16, nullptr, nullptr, request.c_str(),
                                       static_cast<int32_t>(request.size()), &out.p, &out.n));
  EXPECT_EQ(f.op, 30);
  EXPECT_EQ(f.error, 83);
  // Text that is not Base64 fails at the decoding step, before any key or tag could matter.
  f = fields_of(coreDecryptHttpRequest(ctx.get(), 1, nullptr, nullptr, "@@@", 3, &out.p, &out.n));
  EXPECT_EQ(f.api, 17);
  EXPECT_EQ(f.op, 44);
  EXPECT_EQ(f.error, 92);
  f = fields_of(coreDecryptHttpRequest(ctx.get(), 1, nullptr, nullptr, "abc", -1, &out.p, &out.n));
  EXPECT_EQ(f.error, 27);
}

TEST(HttpCarrier, ResponseRoundTripAndEmptyBody) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  const std::string response = "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!";
  Text carrier;
  ASSERT_EQ(coreEncryptHttpResponse(ctx.get(), 2, nullptr, nullptr, response.c_str(),
                                    static_cast<int32_t>(response.size()), &carrier.p, &carrier.n),
            0);
  const std::string c(carrier.p, static_cast<size_t>(carrier.n));
  // The carrier says 200 whatever the real status is; the 404 is seen only after decryption.
  EXPECT_EQ(c.substr(0, c.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(header_names(c), (std::vector<std::string>{"Content-Length"}));
  Text plain;
  ASSERT_EQ(coreDecryptHttpResponse(ctx.get(), 2, nullptr, nullptr, carrier.p, carrier.n, &plain.p, &plain.n), 0);
  EXPECT_EQ(std::string(plain.p, static_cast<size_t>(plain.n)), response);

  const std::string empty = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
  Text out;
  const Fields f = fields_of(coreDecryptHttpResponse(ctx.get(), 2, nullptr, nullptr, empty.c_str(),
                                                     static_cast<int32_t>(empty.size()), &out.p, &out.n));
  // Response decryption reports the same api number, 17, as request decryption, so the number
  // alone does not tell the two apart.
  EXPECT_EQ(f.api, 17);
  EXPECT_EQ(f.op, 54);
  EXPECT_EQ(f.error, 223);
}

// ---- privacy streams ---------------------------------------------------------------------------------

struct StreamFixture {
  // Builds a stream by hand, since coreCreatePrivacyStream returns null, and counts the blocks it
  // reports. calloc leaves the fields not set here at zero. The stream keeps a pointer to this
  // object, so the fixture must not be copied or moved.
  core_privacy_stream_t* s;
  int blocks = 0;
  StreamFixture(uint32_t block_size, int type) {
    s = static_cast<core_privacy_stream_t*>(std::calloc(1, sizeof(core_privacy_stream_t)));
    s->block_size = block_size;
    s->buffer = static_cast<unsigned char*>(std::calloc(block_size, 1));
    s->stream_type = type;
    s->privacy_scope = 10;
    s->user_ctx = this;
    // The lambda captures nothing so that it can serve as a plain function pointer; it reaches the
    // counter through user. Blocks are announced with null data and length 0, so only their number
    // can be checked.
    s->block_cb = [](core_privacy_stream_t*, void* user, const unsigned char* data, int32_t len) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(len, 0);
      ++static_cast<StreamFixture*>(user)->blocks;
    };
  }
  ~StreamFixture() { coreStreamDestroy(s); }
};

TEST(PrivacyStream, BlocksAndHeldBackBlock) {
  EXPECT_EQ(coreCreatePrivacyStream(), nullptr);
  const unsigned char data[10] = {};
  // A full block is held back until more data comes. With blocks of 4, 10 bytes report two and
  // keep 2, but 8 bytes report one and keep 4, and exactly 4 bytes report none.
  struct Case {
    int32_t len;
    int blocks;
    uint32_t fill;
  } cases[] = {{10, 2, 2}, {8, 1, 4}, {4, 0, 4}, {3, 0, 3}};
  for (const Case& c : cases) {
    StreamFixture f(4, 0);
    ASSERT_EQ(coreStreamWriteDataIntoStream(f.s, data, c.len), 0);
    EXPECT_EQ(f.blocks, c.blocks) << c.len;
    EXPECT_EQ(f.s->fill, c.fill) << c.len;
  }
  StreamFixture f(4, 1);
  int value = 0;
  EXPECT_EQ(coreStreamGetPrivacyScope(f.s, &value), 0);
  EXPECT_EQ(value, 10);
  EXPECT_EQ(coreStreamGetStreamType(f.s, &value), 0);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(coreStreamEndStream(f.s), 0);
  // Ending a stream reports a last block even when nothing was written.
  EXPECT_EQ(f.blocks, 1);

  // A stream of type 2 refuses both writing and ending with 102.
  StreamFixture closed(4, 2);
  EXPECT_EQ(fields_of(coreStreamWriteDataIntoStream(closed.s, data, 10)).error, 102);
  EXPECT_EQ(fields_of(coreStreamEndStream(closed.s)).error, 102);
  EXPECT_EQ(fields_of(coreStreamEndStream(nullptr)).error, 101);
  EXPECT_EQ(fields_of(coreStreamGetPrivacyScope(nullptr, &value)).error, 101);
  // A length of 0 is an argument error, not an empty write that succeeds.
  EXPECT_EQ(fields_of(coreStreamWriteDataIntoStream(f.s, data, 0)).error, 27);
  EXPECT_EQ(coreStreamDestroy(nullptr), 0);
}

// ---- session key -----------------------------------------------------------------------------------

TEST(SessionKeyRoutine, RoundTripAndStates) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  Text sealed;
  // The last argument picks the direction: 1 encrypts, 0 decrypts.
  ASSERT_EQ(intern_encrypt_decrypt_using_session_key(ctx.get(), "notification text", &sealed.p, &sealed.n, 1), 0);
  EXPECT_STRNE(sealed.p, "notification text");
  Text plain;
  // The sealed text goes back in without its length, so it has to be zero-terminated text.
  ASSERT_EQ(intern_encrypt_decrypt_using_session_key(ctx.get(), sealed.p, &plain.p, &plain.n, 0), 0);
  EXPECT_STREQ(plain.p, "notification text");

  {
    core_ctx_lock_t guard(ctx.get());
    ctx->core_state = CORE_CTX_STATE_PAUSED;
  }
  Text out;
  // This routine returns the bare error number, not a packed word, so fields_of is not used. A
  // paused context gives 61 here, where the data packet calls give 49 for a state they refuse.
  EXPECT_EQ(intern_encrypt_decrypt_using_session_key(ctx.get(), "x", &out.p, &out.n, 1), 61);
  EXPECT_EQ(intern_encrypt_decrypt_using_session_key(nullptr, "x", &out.p, &out.n, 1), 48);
}

}  // namespace
