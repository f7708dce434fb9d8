// The client side of the gateway channel handshake, fed hostile bytes as the gateway's messages.
//
// Input: a mode byte, a chunk byte (the gateway's bytes arrive in pieces of that size; 0 all at
// once), then the payload. The split key is fixed (the known-answer vectors of
// tests/gateway/handshake_vectors.json), so everything after the framing can be reached:
//
//   mode 0  without a session, waiting for the beta message: the payload is the gateway's bytes.
//   mode 1  without a session, an honest gateway with fuzzed contents: the beta plaintext
//           ("time:beta:rand", sealed under the client's RSA key here), optionally the gateway's
//           EC key text, then the right M2 and MAC, and finally the fuzzed answer plaintext
//           ("nonce:cipher choice") sealed under SK.
//   mode 2  the session form from its start (key text read from the protected "INFOR"): the
//           payload is the gateway's bytes.
//   mode 3  the session form with the answer plaintext fuzzed and sealed under the session key.
//
// Mode byte bits 2-3 (modes 1 and 3): bit 2 takes the gateway's EC key text from the payload,
// bit 3 puts a message with another status in front of each message. Every step function must
// wait, finish or fail cleanly; a finished handshake has both channel ciphers installed.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/crypto/protected_text.h"
#include "base/crypto/crypto_ec.h"
#include "base/crypto/crypto_rsa.h"
#include "fuzz/fake_channel.h"
#include "fuzz/fuzz_support.h"
#include "gateway/auther.h"
#include "gateway/gateway_handshake.h"
#include "gateway/handshake_vectors.h"
#include "gateway/split_key.h"

namespace {

const char kUuid[] = "9f1c2d3e-4a5b-6c7d-8e9f-a0b1c2d3e4f5";

struct Fixed {
  std::string key_text;        // the split key text
  std::string infor;           // its protected form (the channel parameter "INFOR")
  std::string client_public;   // PEM of the client's RSA public key
  std::string gateway_ec_text;
  std::string alpha, own_rand, client_ec_private, client_ec_text;
  long long time_stamp = 0;
};
const Fixed* fixed = nullptr;

char kSsnid[] = "fuzz-session";
char kSsntoken[] = "fuzz-session-token";
char kRnnc[] = "session-nonce-7f3a";
char kTvob[] = "true";

char* dup(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (!out) std::abort();
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

// Reads fields off the payload; short reads give what is there.
struct Reader {
  const uint8_t* p;
  size_t n;
  size_t u8() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  size_t u16() { return u8() << 8 | u8(); }
  std::string take(size_t len) {
    len = std::min(len, n);
    std::string s(reinterpret_cast<const char*>(p), len);
    p += len;
    n -= len;
    return s;
  }
  std::string rest() { return take(n); }
};

std::string u16(size_t v) { return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)}; }

struct Handshake {
  fuzz::FakeChannel channel;
  auther_t* auther = nullptr;
  gq_state_t* state = nullptr;
  size_t chunk = 0;
  bool other_status = false;

  Handshake() {
    FUZZ_CHECK(gq_alloc(&auther) == 0);
    state = static_cast<gq_state_t*>(auther->state);
  }
  ~Handshake() { gq_release(&auther); }

  // Calls the current step until it waits without taking anything, finishes or fails.
  int step() {
    for (int guard = 0; guard < 100000; ++guard) {
      if (!state->handler) return 1;
      const gq_handler_fn before = state->handler;
      const size_t unread = channel.unread();
      const int rc = state->handler(state, channel.get());
      if (rc != 0) return rc;
      if (state->handler == before && channel.unread() == unread) return 0;
    }
    FUZZ_CHECK(!"a step function makes no progress");
    return -1;
  }

  // The gateway sends bytes, in pieces; the step runs after each piece.
  int deliver(const std::string& bytes) {
    size_t off = 0;
    int rc = 0;
    do {
      const size_t n = chunk ? std::min(chunk, bytes.size() - off) : bytes.size() - off;
      channel.feed(bytes.data() + off, n);
      off += n;
      rc = step();
    } while (rc == 0 && off < bytes.size());
    return rc;
  }

  // One gateway message: status 0, then the body (with its own length fields).
  std::string message(const std::string& body) const {
    std::string m = other_status ? std::string("\x05\xaa\xbb", 3) : std::string();
    m += '\0';
    return m + body;
  }

  void check_end(int rc) {
    // FUZZ_VERBOSE=1 tells how far an input got (reproducing by hand).
    if (std::getenv("FUZZ_VERBOSE")) std::fprintf(stderr, "handshake ended with %d\n", rc);
    if (rc == 1) {
      FUZZ_CHECK(state->handler == nullptr);
      FUZZ_CHECK(channel.get()->read_cipher != nullptr && channel.get()->write_cipher != nullptr);
    } else {
      FUZZ_CHECK(channel.get()->read_cipher == nullptr && channel.get()->write_cipher == nullptr);
    }
  }
};

// The key as it stands after the alpha message was sent, with the vectors' values.
void set_after_alpha(Handshake& h) {
  gq_split_key_t* key = nullptr;
  FUZZ_CHECK(gq_key_from_string(&key, fixed->key_text.c_str()) == 0);
  key->alpha = dup(fixed->alpha);
  key->alpha_len = static_cast<int32_t>(fixed->alpha.size());
  key->rand = dup(fixed->own_rand);
  key->rand_len = static_cast<int32_t>(fixed->own_rand.size());
  key->ec_private_pem = dup(fixed->client_ec_private);
  key->ec_private_pem_len = static_cast<int32_t>(fixed->client_ec_private.size());
  key->ec_public_text = dup(fixed->client_ec_text);
  key->ec_public_text_len = static_cast<int32_t>(fixed->client_ec_text.size());
  key->time_stamp = fixed->time_stamp;
  h.state->key = key;
  h.state->handler = gq_v2_recv_beta;
  h.state->lengths_pending = 1;
}

void run_sessionless_raw(Handshake& h, Reader& in) {
  set_after_alpha(h);
  h.check_end(h.deliver(in.rest()));
}

void run_sessionless_honest(Handshake& h, Reader& in, bool fuzzed_ec) {
  set_after_alpha(h);
  const size_t tolerance = in.u16();
  const std::string beta_plain = in.take(std::min<size_t>(in.u8(), 190));
  const std::string ec = fuzzed_ec ? in.take(in.u16()) : fixed->gateway_ec_text;
  unsigned char* ct = nullptr;
  int ct_len = 0;
  if (beta_plain.empty() ||
      rsa_public_encrypt(fixed->client_public.c_str(), reinterpret_cast<const unsigned char*>(beta_plain.data()),
                         static_cast<int>(beta_plain.size()), &ct, &ct_len) != 0) {
    std::free(ct);
    return;
  }
  const std::string ciphertext(reinterpret_cast<const char*>(ct), static_cast<size_t>(ct_len));
  std::free(ct);

  int rc = h.deliver(h.message(u16(ec.size()) + u16(ciphertext.size()) + u16(tolerance) + ec + ciphertext));
  gq_split_key_t* key = h.state->key;
  if (rc == 0 && h.state->handler == gq_v2_recv_ver_n) {
    FUZZ_CHECK(key->M2 && key->M2_len == 64 && key->K && key->gateway_rand);
    const std::string m2(reinterpret_cast<const char*>(key->M2), static_cast<size_t>(key->M2_len));
    rc = h.deliver(h.message(u16(m2.size()) + m2));
  }
  if (rc == 0 && h.state->handler == gq_v2_recv_ver_e) {
    unsigned char* mac = nullptr;
    int32_t mac_len = 0;
    FUZZ_CHECK(gq_hmac_sha512(h.state->handshake_key, h.state->handshake_key_len,
                              reinterpret_cast<const unsigned char*>(key->rand), key->rand_len, &mac, &mac_len) == 0);
    const std::string m(reinterpret_cast<const char*>(mac), static_cast<size_t>(mac_len));
    std::free(mac);
    rc = h.deliver(h.message(u16(m.size()) + m));
  }
  if (rc == 0 && h.state->handler == gq_v2_final) {
    const std::string answer = in.rest();
    unsigned char* sk = nullptr;
    int32_t sk_len = 0;
    FUZZ_CHECK(gq_key_get_SK(key, &sk, &sk_len) == 0);
    unsigned char* sealed = nullptr;
    int32_t sealed_len = 0;
    const int erc = gq_gcm_encrypt(sk, reinterpret_cast<const unsigned char*>(answer.data()),
                                   static_cast<int32_t>(answer.size()), &sealed, &sealed_len, GQ_ERR_WRITE_FINAL);
    OPENSSL_cleanse(sk, static_cast<size_t>(sk_len));
    std::free(sk);
    if (erc != 0) {
      std::free(sealed);
      return;
    }
    const std::string s(reinterpret_cast<const char*>(sealed), static_cast<size_t>(sealed_len));
    std::free(sealed);
    rc = h.deliver(h.message(u16(s.size()) + s));
  }
  h.check_end(rc);
}

// Starts the session form; false when the start itself failed (it never should).
bool start_session(Handshake& h, bool tvob) {
  h.channel.set("INFOR", const_cast<char*>(fixed->infor.c_str()));
  h.channel.set("ssnid", kSsnid);
  h.channel.set("ssntoken", kSsntoken);
  h.channel.set("rnnc", kRnnc);
  if (tvob) h.channel.set("TVOB_IDENTIFIER", kTvob);
  const int rc = h.state->handler(h.state, h.channel.get());
  FUZZ_CHECK(rc == 0);
  FUZZ_CHECK(h.state->handler == gq_v2_session_answer);
  const std::string sent = h.channel.take_written();
  FUZZ_CHECK(sent.size() > 8 && static_cast<unsigned char>(sent[0]) == GQ_START_SESSION);
  return true;
}

void run_session_raw(Handshake& h, Reader& in, bool tvob) {
  if (!start_session(h, tvob)) return;
  h.check_end(h.deliver(in.rest()));
}

void run_session_honest(Handshake& h, Reader& in) {
  if (!start_session(h, false)) return;
  const std::string answer = in.rest();
  unsigned char* sealed = nullptr;
  int32_t sealed_len = 0;
  if (gq_gcm_encrypt(h.state->handshake_key, reinterpret_cast<const unsigned char*>(answer.data()),
                     static_cast<int32_t>(answer.size()), &sealed, &sealed_len, GQ_ERR_SESSION_CIPHER) != 0) {
    std::free(sealed);
    return;
  }
  const std::string s(reinterpret_cast<const char*>(sealed), static_cast<size_t>(sealed_len));
  std::free(sealed);
  h.check_end(h.deliver(h.message(u16(s.size()) + s)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gq_initialize();
  static gwt::Vectors v;
  auto* f = new Fixed;
  f->key_text = std::string(kUuid) + "\napp-id\nV6\nlabel\nprime256v1\n1\n" + v.text("client_private_key") + "\n" +
                v.text("shared_text") + "\n" + v.text("gateway_public_key") + "\nextra\n";
  char* infor = nullptr;
  if (intern_encrypt_secret_data(f->key_text.c_str(), &infor) != 0 || !infor) std::abort();
  f->infor = infor;
  std::free(infor);
  const std::vector<unsigned char> pem = v.b64("client_private_key");
  char* pub = nullptr;
  int pub_len = 0;
  if (core_extract_public_key(std::string(pem.begin(), pem.end()).c_str(), &pub, &pub_len) != 0 || !pub) std::abort();
  f->client_public.assign(pub, static_cast<size_t>(pub_len));
  std::free(pub);
  f->gateway_ec_text = v.text("gateway_ec_text");
  f->alpha = v.text("alpha");
  f->own_rand = v.text("own_rand");
  f->client_ec_private = v.text("client_ec_private_pem");
  f->client_ec_text = v.text("client_ec_text");
  f->time_stamp = v.number("time_stamp");
  fixed = f;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const size_t mode = in.u8();
  Handshake h;
  h.chunk = in.u8();
  h.other_status = (mode & 8) != 0;
  switch (mode & 3) {
    case 0:
      run_sessionless_raw(h, in);
      break;
    case 1:
      run_sessionless_honest(h, in, (mode & 4) != 0);
      break;
    case 2:
      run_session_raw(h, in, (mode & 4) != 0);
      break;
    default:
      run_session_honest(h, in);
      break;
  }
  return 0;
}
