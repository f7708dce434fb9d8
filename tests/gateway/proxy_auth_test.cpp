// Proxy authentication: the Digest value against RFC 2617's example, challenges read by scheme
// token, the tokenizer, and the proxy auther against a scripted proxy for what a real proxy does
// not show on demand (split and chunked 407 bodies, the attempt budget, odd statuses).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <cstring>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/pellar/core_log.h"
#include "base/pellar/pellar.h"
#include "gateway/auther.h"
#include "gateway/gateway_test_support.h"
#include "gateway/proxy_auther.h"
#include "gateway/split_key.h"
#include "support/test_context.h"

namespace {

using gwt::ChainChannelPtr;
using gwt::ChainConfig;
using gwt::ScriptedProxy;

// Computes the expected digests apart from the builder under test, so an error in the builder's
// own hashing cannot hide itself. Each byte gives two digits, high half first: 0x0a becomes "0a",
// and the 16 bytes of an MD5 become 32 characters.
std::string md5_hex(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// The name=value items of a Digest value (quotes removed).
std::map<std::string, std::string> digest_items(const std::string& value) {
  std::map<std::string, std::string> items;
  // Group 3 is the inside of a quoted value, group 4 a bare one. The quoted form is tried first,
  // so a comma inside quotes stays in the value: realm="a, b" gives a, b, while nc=00000001 falls
  // to group 4.
  std::regex item("([a-z]+)=(\"([^\"]*)\"|([^,]*))");
  for (std::sregex_iterator it(value.begin(), value.end(), item), end; it != end; ++it) {
    // Testing matched, not emptiness, tells an empty quoted value from an unquoted one. A name
    // that occurs twice keeps its last value.
    items[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[4].str();
  }
  return items;
}

// Callers read an empty result as a request that carried no credentials.
std::string authorization_of(const std::string& head) { return gwt::header_of(head, "Proxy-Authorization"); }

// ---- the Digest value -------------------------------------------------------------------------------

TEST(DigestValue, Rfc2617Example) {
  // RFC 2617 section 3.5.
  digest_params_t p{};
  // The fields are plain char pointers, so literals need the cast. These are never handed to
  // digest_params_clear, which the tests below call only on parameters filled in by the parser.
  p.realm = const_cast<char*>("testrealm@host.com");
  p.nonce = const_cast<char*>("dcd98b7102dd2f0e8b11d0f600bfb0c093");
  p.qop = const_cast<char*>("auth");
  p.opaque = const_cast<char*>("5ccc069c403ebaf9f0171e9517f40e41");
  p.method = const_cast<char*>("GET");
  p.uri = const_cast<char*>("/dir/index.html");
  char* value = nullptr;
  // The client nonce is passed in here because the response hash covers it; with a drawn one the
  // result could not be compared with a fixed string.
  ASSERT_EQ(build_digest_autorization_headers_with_cnonce(&value, "Mufasa", "Circle Of Life", &p, "0a4f113b"), 0);
  // The whole string is compared, so the order of the items and their quoting count too: qop and
  // nc go without quotes, and no algorithm item appears because the challenge named none.
  EXPECT_STREQ(value,
               "Digest realm=\"testrealm@host.com\",username=\"Mufasa\",nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\","
               "uri=\"/dir/index.html\",qop=auth,nc=00000001,cnonce=\"0a4f113b\","
               "response=\"6629fae49393a05397450978507c4ef1\",opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  std::free(value);
}

TEST(DigestValue, SessionAlgorithmWithoutQopAndErrors) {
  digest_params_t p{};
  p.realm = const_cast<char*>("r");
  p.nonce = const_cast<char*>("n");
  p.algorithm = const_cast<char*>("MD5-sess");
  p.method = const_cast<char*>("CONNECT");
  p.uri = const_cast<char*>("gw:443");
  // Starts from a heap string instead of null to cover a caller that reuses its output pointer.
  char* value = strdup("an old value that is replaced");
  ASSERT_EQ(build_digest_autorization_headers_with_cnonce(&value, "u", "pw", &p, "c0ffee"), 0);
  // md5-sess hashes the hexadecimal HA1 with nonce and cnonce; without qop the response covers
  // HA1, nonce and HA2 only.
  const std::string ha1 = md5_hex(md5_hex("u:r:pw") + ":n:c0ffee");
  const std::string response = md5_hex(ha1 + ":n:" + md5_hex("CONNECT:gw:443"));
  EXPECT_EQ(std::string(value), "Digest realm=\"r\",username=\"u\",nonce=\"n\",algorithm=MD5-sess,uri=\"gw:443\","
                                "response=\"" + response + "\"");
  std::free(value);

  // A drawn client nonce: 32 lower-case hexadecimal digits.
  p.qop = const_cast<char*>("auth");
  value = nullptr;
  ASSERT_EQ(build_digest_autorization_headers(&value, "u", "pw", &p), 0);
  // If the value had no cnonce at all, the map lookup would give an empty string, which does not
  // match 32 digits, so absence fails here as well.
  EXPECT_TRUE(std::regex_match(digest_items(value)["cnonce"], std::regex("[0-9a-f]{32}"))) << value;
  std::free(value);

  // Each unusable argument has its own code: 1 for an empty user, 2 for a null password, 3 for
  // null parameters, 4 for a null output pointer.
  EXPECT_EQ(build_digest_autorization_headers(&value, "", "pw", &p), 1);
  EXPECT_EQ(build_digest_autorization_headers(&value, "u", nullptr, &p), 2);
  EXPECT_EQ(build_digest_autorization_headers(&value, "u", "pw", nullptr), 3);
  EXPECT_EQ(build_digest_autorization_headers(nullptr, "u", "pw", &p), 4);
}

// ---- reading challenges ---------------------------------------------------------------------------

TEST(ProxyChallenges, ChosenByScheme) {
  // One row is one 407: values holds a string per Proxy-Authenticate header, and challenge is the
  // exact text expected to be cut out for the chosen scheme. Together the rows fix the ranking
  // NTLM, then Digest, then Basic, whatever order the proxy lists them in.
  struct Case {
    std::vector<std::string> values;
    int scheme;
    std::string challenge;
  } cases[] = {
      {{"Basic realm=\"proxy\""}, PROXY_SCHEME_BASIC, "Basic realm=\"proxy\""},
      // A realm that says "basic" does not make a Digest challenge a Basic one.
      {{"Digest realm=\"basic auth\", nonce=\"abc\", qop=\"auth\""}, PROXY_SCHEME_DIGEST,
       "Digest realm=\"basic auth\", nonce=\"abc\", qop=\"auth\""},
      // Several challenges in one value; commas inside quotes stay.
      {{"Basic realm=\"a, b\", Digest realm=\"x\", nonce=\"n,1\""}, PROXY_SCHEME_DIGEST, "Digest realm=\"x\", nonce=\"n,1\""},
      // The strongest offered, across headers.
      {{"Digest realm=\"d\", nonce=\"n\"", "Basic realm=\"b\"", "NTLM"}, PROXY_SCHEME_NTLM, "NTLM"},
      {{"Basic realm=\"b\"", "Digest realm=\"d\", nonce=\"n\""}, PROXY_SCHEME_DIGEST, "Digest realm=\"d\", nonce=\"n\""},
      {{"NTLM TlRMTVNTUAACAAAADAAMADAAAAA="}, PROXY_SCHEME_NTLM, "NTLM TlRMTVNTUAACAAAADAAMADAAAAA="},
      {{"ntlm"}, PROXY_SCHEME_NTLM, "ntlm"},
      // Only schemes the client does not speak, or words that merely mention one.
      {{"Negotiate", "Bearer realm=\"digest\""}, PROXY_SCHEME_NONE, ""},
      {{"Basicrealm=x"}, PROXY_SCHEME_NONE, ""},
      {{"realm=\"ntlm\""}, PROXY_SCHEME_NONE, ""},
  };
  for (const auto& c : cases) {
    // The chooser takes parallel arrays of pointers and lengths. The pointers borrow from
    // c.values, which stays unchanged during the call.
    std::vector<const char*> ptrs;
    std::vector<size_t> lens;
    for (const auto& v : c.values) {
      ptrs.push_back(v.c_str());
      lens.push_back(v.size());
    }
    char* challenge = nullptr;
    const int scheme = proxy_choose_challenge(ptrs.data(), lens.data(), ptrs.size(), &challenge);
    SCOPED_TRACE(c.values[0]);
    EXPECT_EQ(scheme, c.scheme);
    // A null result counts as empty, so the rows without a usable scheme need no separate check;
    // free accepts null too.
    EXPECT_EQ(challenge ? std::string(challenge) : std::string(), c.challenge);
    std::free(challenge);
  }
}

TEST(ProxyChallenges, DigestParameters) {
  // A writable array and not a literal, because the parser changes the text it reads, as the check
  // of its first byte shows.
  char text[] = "Digest realm=\"qora, proxy\", nonce=\"abc\", qop=\"auth,auth-int\", algorithm=MD5-sess, "
                "opaque=\"xyz\", stale=false";
  digest_params_t p{};
  proxy_parse_digest_challenge(text, &p);
  EXPECT_STREQ(p.realm, "qora, proxy");
  EXPECT_STREQ(p.nonce, "abc");
  EXPECT_STREQ(p.qop, "auth");  // the protection we answer with, out of the offered list
  EXPECT_STREQ(p.algorithm, "MD5-sess");
  EXPECT_STREQ(p.opaque, "xyz");
  EXPECT_EQ(text[0], '\0');  // the challenge is used up
  // Clearing matters before the structure is used again: the second challenge has no opaque, and
  // the null check below must not meet the "xyz" of the first.
  digest_params_clear(&p);

  // With "auth" not on offer, the only protection listed is kept; in the list above "auth" was
  // picked out of two.
  char only_int[] = "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"";
  proxy_parse_digest_challenge(only_int, &p);
  EXPECT_STREQ(p.qop, "auth-int");
  EXPECT_EQ(p.opaque, nullptr);
  digest_params_clear(&p);
}

TEST(ProxyChallenges, Tokenizer) {
  // Traced: the blanks before a token are dropped, giving a=1 and b=2; the two adjacent commas
  // give an empty token; c reaches the end of the text and sets the cursor to null, so the next
  // call returns null and the loop stops.
  char text[] = "  a=1,  b=2,,c";
  char* cursor = text;
  std::vector<std::string> tokens;
  while (char* t = string_tokenize(&cursor, ",")) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a=1", "b=2", "", "c"}));
  EXPECT_EQ(cursor, nullptr);
  char* none = nullptr;
  EXPECT_EQ(string_tokenize(&none, ","), nullptr);
  // Empty text is not the same as a null cursor: it still yields one empty token before the cursor
  // becomes null.
  char empty[] = "";
  cursor = empty;
  char* t = string_tokenize(&cursor, ",");
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "");
  EXPECT_EQ(cursor, nullptr);
}

// ---- the proxy auther against a scripted proxy ---------------------------------------------------

const char kUser[] = "alice";
const char kPassword[] = "s3cret!";
const char kTarget[] = "gw.example.test";
const uint16_t kTargetPort = 8443;

// Collects the core's log lines.
class LogLines {
 public:
  // Hands out this object's address as the callback context, so the object must stay in place
  // until its destructor has run.
  LogLines() { core_log_configure(&LogLines::entry, this, CORE_LOG_REQRESP); }
  ~LogLines() { core_log_clear(); }
  // Returns a copy made under the lock, so a test can search it while more lines arrive.
  std::string all() {
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }

 private:
  // Static because the log takes a plain function pointer; ctx brings the object back. The lock
  // covers both appends, so a line and its line end stay together.
  static void entry(void* ctx, int, const char* line) {
    LogLines* self = static_cast<LogLines*>(ctx);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->text_ += line;
    self->text_ += "\n";
  }
  std::mutex lock_;
  std::string text_;
};

// A test calls start with the script the proxy runs for each connection, then connect, then checks
// the channel. The script receives the socket and the index of the connection, and it runs beside
// the test, so whatever it records needs m_ or an atomic.
class ProxyAuther : public ::testing::Test {
 protected:
  void SetUp() override { gq_initialize(); }
  void TearDown() override {
    // The loop goes before the context, because its channels were configured with ctx_. The proxy
    // is left to the member destructors, which run after this.
    loop_.reset();
    gwt::free_context(&ctx_);
  }

  // A context behind the scripted proxy, with or without stored credentials.
  void start(ScriptedProxy::Script script, bool credentials = true) {
    // The proxy comes first because its port goes into the context.
    proxy_ = std::make_unique<ScriptedProxy>(std::move(script));
    ctx_ = gwt::make_context(make_split_key_text(), kTarget, kTargetPort, "127.0.0.1", proxy_->port(),
                             credentials ? kUser : nullptr, credentials ? kPassword : nullptr);
    ASSERT_NE(ctx_, nullptr);
    loop_ = std::make_unique<gwt::Loop>();
  }

  ChainConfig config() {
    ChainConfig c;
    c.ctx = ctx_;
    // No gateway stands behind the scripted proxy, so AUTHER_PASS takes the place that
    // AUTHER_GATEWAY has in the squid tests.
    c.chain = {AUTHER_PROXY, AUTHER_PASS};
    c.shost = kTarget;
    c.sport = kTargetPort;
    return c;
  }

  // When connections is given it receives the client's count: 1 if the 407 was answered in place,
  // 2 if the credentials needed a new connection. proxy_->connections() is the count on the
  // proxy's side.
  ChainChannelPtr connect(int* connections = nullptr) {
    return loop_->connect_with_reconnect("127.0.0.1", proxy_->port(), config(), 4, connections);
  }

  // Checks a Digest answer the way the proxy would, for the challenge's nonce and realm.
  static void expect_valid_digest(const std::string& value, const std::string& realm, const std::string& nonce) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(value.rfind("Digest ", 0), 0u) << value;
    auto items = digest_items(value);
    EXPECT_EQ(items["username"], kUser);
    EXPECT_EQ(items["realm"], realm);
    EXPECT_EQ(items["nonce"], nonce);
    EXPECT_EQ(items["uri"], std::string(kTarget) + ":" + std::to_string(kTargetPort));
    const std::string ha1 = md5_hex(std::string(kUser) + ":" + realm + ":" + kPassword);
    const std::string ha2 = md5_hex("CONNECT:" + items["uri"]);
    // HA1 covers alice:qora:s3cret! for the realm "qora", and HA2 covers
    // CONNECT:gw.example.test:8443. The values nc, cnonce and qop are taken from the answer
    // because the client chooses them; realm and nonce come from the caller, so an answer to
    // another challenge fails.
    EXPECT_EQ(items["response"],
              md5_hex(ha1 + ":" + nonce + ":" + items["nc"] + ":" + items["cnonce"] + ":" + items["qop"] + ":" + ha2));
  }

  // What the scripts record; declared before the proxy, whose threads use them until it goes.
  std::mutex m_;
  std::vector<std::string> heads_;
  // Set on a proxy thread and read by the test without m_, hence atomic.
  std::atomic<bool> early_{false};

  std::unique_ptr<ScriptedProxy> proxy_;
  std::unique_ptr<gwt::Loop> loop_;
  core_ctx_t* ctx_ = nullptr;
};

const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";

// Offers Digest ahead of Basic. Each line in body_headers must bring its own line end, because the
// final one added here closes the head; the caller appends the body. The stale flag is in
// capitals, so reading it must not depend on case.
std::string digest_407(const std::string& nonce, const std::string& body_headers, bool stale = false) {
  return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest realm=\"qora\", nonce=\"" + nonce +
         "\", qop=\"auth\"" + (stale ? ", stale=TRUE" : "") + "\r\nProxy-Authenticate: Basic realm=\"qora\"\r\n" +
         body_headers + "\r\n";
}

const char kBasic407[] =
    "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"qora\"\r\nContent-Length: 0\r\n\r\n";

TEST_F(ProxyAuther, DigestAfterA407BodySplitAcrossReads) {
  start([](int fd, int) {
    ScriptedProxy::read_head(fd);
    // 50 bytes now and 70 after the pause make up the announced 120. A client that answered after
    // the first read would find the remaining 70 in front of the proxy's 200.
    ScriptedProxy::send_all(fd, digest_407("n-120", "Content-Length: 120\r\n") + std::string(50, 'a'));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ScriptedProxy::send_all(fd, std::string(70, 'b'));
    const std::string answer = ScriptedProxy::read_head(fd);
    // Without a Digest answer the script ends and no 200 is sent, so wait_done cannot succeed.
    if (answer.find("Proxy-Authorization: Digest ") != std::string::npos) ScriptedProxy::send_all(fd, kEstablished);
  });
  LogLines log;
  int connections = 0;
  ChainChannelPtr ch = connect(&connections);
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << log.all();
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(proxy_->connections(), 1);  // answered on the same connection
  const std::string logged = log.all();
  EXPECT_NE(logged.find("407 content-length is 120"), std::string::npos);
  // The header must still show in the log, with only its value masked. The user name is searched
  // for as well as the password because a Digest value carries it in clear text.
  EXPECT_NE(logged.find("Proxy-Authorization: " CORE_LOG_MASK), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kUser), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kPassword), std::string::npos) << logged;
}

TEST_F(ProxyAuther, DigestAnswerIsValidForTheChallenge) {
  start([this](int fd, int) {
    const std::string first = ScriptedProxy::read_head(fd);
    if (!authorization_of(first).empty()) return;  // the first request carries no credentials
    ScriptedProxy::send_all(fd, digest_407("nonce-xyz", "Content-Length: 0\r\n"));
    const std::string second = ScriptedProxy::read_head(fd);
    {
      std::lock_guard<std::mutex> guard(m_);
      // Stored before the 200 goes out, so the head is already there when wait_done returns in the
      // test.
      heads_.push_back(second);
    }
    ScriptedProxy::send_all(fd, kEstablished);
  });
  ChainChannelPtr ch = connect();
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param;
  std::lock_guard<std::mutex> guard(m_);
  ASSERT_EQ(heads_.size(), 1u);
  const std::string answer = heads_[0];
  EXPECT_EQ(answer.rfind(std::string("CONNECT ") + kTarget + ":8443 HTTP/1.1\r\nHost: " + kTarget + ":8443\r\n", 0), 0u)
      << answer;
  expect_valid_digest(authorization_of(answer), "qora", "nonce-xyz");
}

TEST_F(ProxyAuther, ChunkedBodiesAreDrainedToTheirLastByte) {
  // Chunk extensions, a trailer, and the final line end arriving late: the answer waits for the
  // whole body, so nothing of it is left in front of the proxy's next answer.
  start([this](int fd, int) {
    ScriptedProxy::read_head(fd);
    // Sizes are hexadecimal: 1A is 26, the length of the alphabet that follows. The text stops
    // after the trailer line, one empty line short of the end of the body.
    ScriptedProxy::send_all(fd, digest_407("n-chunked", "Transfer-Encoding: chunked\r\n") +
                                    "5;ext=1\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: 1\r\n");
    // The body is not over yet: no answer may come.
    pollfd p{fd, POLLIN, 0};
    // Waits up to 200 ms for the socket to become readable. Until the last line end is sent the
    // client has no reason to write, so a positive result means it answered early or hung up.
    if (poll(&p, 1, 200) > 0) early_ = true;
    ScriptedProxy::send_all(fd, "\r\n");
    const std::string answer = ScriptedProxy::read_head(fd);
    if (answer.find("Proxy-Authorization: Digest ") != std::string::npos) ScriptedProxy::send_all(fd, kEstablished);
  });
  ChainChannelPtr ch = connect();
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param;
  EXPECT_FALSE(early_.load());
  EXPECT_EQ(proxy_->connections(), 1);
}

TEST_F(ProxyAuther, AMalformedChunkSizeEndsTheDrain) {
  start([](int fd, int) {
    ScriptedProxy::read_head(fd);
    ScriptedProxy::send_all(fd, digest_407("n", "Transfer-Encoding: chunked\r\n") + "zz\r\nhello\r\n0\r\n\r\n");
    // Keeps the proxy's side open until the client closes, so the failure comes from the client's
    // reading of "zz" and not from a dropped connection.
    ScriptedProxy::wait_closed(fd);
  });
  ChainChannelPtr ch = connect();
  EXPECT_FALSE(ch->wait_done());
  ASSERT_TRUE(ch->wait_cleaned());
  // The two errors differ: clean_error is 600 wherever a failing case here checks it, while
  // error_param tells the reasons apart.
  EXPECT_EQ(ch->clean_error, 600);
}

// A proxy whose every Digest nonce runs out at once ("stale=true": the credentials are right):
// answered again each time, until the budget of answers is used up.
TEST_F(ProxyAuther, TheNinthAnswerUsesUpTheAttempts) {
  start([](int fd, int) {
    for (int i = 0; i < 20; ++i) {
      if (ScriptedProxy::read_head(fd).empty()) return;
      // The first 407 is not stale, because no credentials had been sent yet. The later ones must
      // be, or the client would take the second as a refusal and stop there. Twenty rounds are
      // more than the nine the budget allows.
      if (!ScriptedProxy::send_all(fd, digest_407("n" + std::to_string(i), "Content-Length: 0\r\n", i > 0))) return;
    }
  });
  ChainChannelPtr ch = connect();
  EXPECT_FALSE(ch->wait_done());
  ASSERT_TRUE(ch->wait_cleaned());
  EXPECT_EQ(ch->error_param, PROXY_ERR_NO_CREDENTIALS);
  EXPECT_EQ(ch->clean_error, 600);
  // The first request and eight answers to eight 407s; the ninth 407 is not answered.
  EXPECT_EQ(proxy_->connections(), 1);
  core_ctx_lock_t guard(ctx_);
  EXPECT_EQ(ctx_->proxy_ctx.attempts_left, 0);
  // Still set because no 200 arrived; after a success the Basic test finds 0.
  EXPECT_EQ(ctx_->proxy_ctx.count_attempts, 1);
}

TEST_F(ProxyAuther, StatusesOtherThan200And407) {
  struct Case {
    const char* response;
    int error;
  } cases[] = {
      // Every other answer is 2000 + its status: distinct, and in the 2000 range, 3xx included.
      {"HTTP/1.1 301 Moved Permanently\r\nLocation: http://elsewhere.test/\r\nContent-Length: 0\r\n\r\n", 2301},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 2403},
      {"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", 2502},
      // A 407 offering only schemes the client does not speak.
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\nContent-Length: 0\r\n\r\n", 10},
      // A 407 without a challenge, and a head that does not parse: failure without a number.
      {"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", 0},
      {"garbage garbage\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    const std::string response = c.response;
    start([response](int fd, int) {
      ScriptedProxy::read_head(fd);
      ScriptedProxy::send_all(fd, response);
      ScriptedProxy::wait_closed(fd);
    });
    ChainChannelPtr ch = connect();
    EXPECT_FALSE(ch->wait_done());
    ASSERT_TRUE(ch->wait_cleaned());
    EXPECT_EQ(ch->error_param, c.error);
    EXPECT_EQ(ch->clean_error, 600);
    // Same order as TearDown, with the proxy last. Each case then starts with a new context, so no
    // scheme or attempt count carries over from the one before.
    loop_.reset();
    gwt::free_context(&ctx_);
    proxy_.reset();
  }
}

// A 407 that answers the credentials just sent is a refusal: the channel fails at once with the
// credentials error; the same credentials never go out a second time.
TEST_F(ProxyAuther, RefusedCredentialsAreNotSentAgain) {
  struct Case {
    const char* name;
    std::string first;    // the answer to the CONNECT without credentials
    std::string refusal;  // the answer to the one with them
    int connections;      // Basic needs a new connection for its credentials
  };
  const Case cases[] = {
      {"Basic", kBasic407, kBasic407, 2},
      {"Digest with a fresh nonce", digest_407("n-1", "Content-Length: 0\r\n"), digest_407("n-2", "Content-Length: 0\r\n"),
       1},
      {"Digest answered with Basic only", digest_407("n-1", "Content-Length: 0\r\n"), kBasic407, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One script serves every connection and decides by the header, not by the index, because
    // Basic brings its credentials on a second connection and Digest on the first. It loops so
    // that a repeated attempt would be recorded; an empty head ends it.
    start([this, c](int fd, int) {
      for (;;) {
        const std::string head = ScriptedProxy::read_head(fd);
        if (head.empty()) return;
        const bool with_credentials = !authorization_of(head).empty();
        {
          std::lock_guard<std::mutex> guard(m_);
          heads_.push_back(head);
        }
        if (!ScriptedProxy::send_all(fd, with_credentials ? c.refusal : c.first)) return;
      }
    });
    int connections = 0;
    ChainChannelPtr ch = connect(&connections);
    EXPECT_FALSE(ch->wait_done());
    ASSERT_TRUE(ch->wait_cleaned());
    EXPECT_EQ(ch->error_param, PROXY_ERR_NO_CREDENTIALS);
    EXPECT_EQ(ch->clean_error, 600);
    EXPECT_EQ(connections, c.connections);
    {
      std::lock_guard<std::mutex> guard(m_);
      int with_credentials = 0;
      for (const std::string& head : heads_) with_credentials += authorization_of(head).empty() ? 0 : 1;
      // Counts requests, not connections: for Basic the heads are one without credentials and one
      // with them, spread over two connections; for Digest the same two share one.
      EXPECT_EQ(with_credentials, 1);
      // Emptied for the next case, whose count would otherwise include this one's answer.
      heads_.clear();
    }
    loop_.reset();
    gwt::free_context(&ctx_);
    proxy_.reset();
  }
}

TEST_F(ProxyAuther, BasicGoesOutWithTheFirstRequestOfANewConnection) {
  start([this](int fd, int index) {
    const std::string head = ScriptedProxy::read_head(fd);
    {
      std::lock_guard<std::mutex> guard(m_);
      heads_.push_back(head);
    }
    if (index == 0) {
      ScriptedProxy::send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                                  "realm=\"qora\"\r\nContent-Length: 0\r\n\r\n");
      // The 407 does not announce a close and the proxy keeps the socket open, so the second
      // connection is the client's own decision.
      ScriptedProxy::wait_closed(fd);
    } else {
      ScriptedProxy::send_all(fd, kEstablished);
    }
  });
  LogLines log;
  int connections = 0;
  ChainChannelPtr ch = connect(&connections);
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param;
  EXPECT_EQ(connections, 2);
  std::lock_guard<std::mutex> guard(m_);
  ASSERT_EQ(heads_.size(), 2u);
  EXPECT_TRUE(authorization_of(heads_[0]).empty());
  size_t len = 0;
  // 13 is the length of the text: 5 for the user, 1 for the colon and 7 for the password.
  char* b64 = base64_encode(&len, reinterpret_cast<const unsigned char*>("alice:s3cret!"), 13);
  EXPECT_EQ(authorization_of(heads_[1]), std::string("Basic ") + b64);
  const std::string logged = log.all();
  // Base64 can be turned back into the password, so the encoded form must stay out of the log just
  // as the plain one must.
  EXPECT_EQ(logged.find(b64), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kPassword), std::string::npos) << logged;
  std::free(b64);
  core_ctx_lock_t ctx_guard(ctx_);
  // The scheme is kept in the context and not in the channel, which lets a later channel send
  // Basic credentials with its first request.
  EXPECT_EQ(ctx_->proxy_ctx.auth_scheme, PROXY_SCHEME_BASIC);
  EXPECT_EQ(ctx_->proxy_ctx.count_attempts, 0);  // the first 200 ends the counting
}

TEST_F(ProxyAuther, ADigestRealmThatSaysBasicIsStillDigest) {
  start([](int fd, int) {
    ScriptedProxy::read_head(fd);
    ScriptedProxy::send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest "
                                "realm=\"basic\", nonce=\"nb\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
    const std::string answer = ScriptedProxy::read_head(fd);
    if (answer.find("Proxy-Authorization: Digest ") != std::string::npos) ScriptedProxy::send_all(fd, kEstablished);
  });
  int connections = 0;
  ChainChannelPtr ch = connect(&connections);
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param;
  // A client that found "basic" in the realm and chose that scheme would have opened a second
  // connection.
  EXPECT_EQ(connections, 1);
}

TEST_F(ProxyAuther, NoStoredCredentials) {
  start(
      [](int fd, int) {
        ScriptedProxy::read_head(fd);
        // Both Digest and Basic are offered, so the failure can only come from the missing
        // credentials and not from the choice of scheme.
        ScriptedProxy::send_all(fd, digest_407("n", "Content-Length: 0\r\n"));
        ScriptedProxy::wait_closed(fd);
      },
      false);
  ChainChannelPtr ch = connect();
  EXPECT_FALSE(ch->wait_done());
  ASSERT_TRUE(ch->wait_cleaned());
  EXPECT_EQ(ch->error_param, PROXY_ERR_NO_CREDENTIALS);
}

TEST_F(ProxyAuther, NtlmOnAClosingConnectionStartsAgainWithTheNegotiateMessage) {
  start([this](int fd, int index) {
    // Records the heads in order of arrival across both connections; the checks below rely on
    // their positions.
    auto keep = [this](const std::string& h) {
      std::lock_guard<std::mutex> guard(m_);
      heads_.push_back(h);
    };
    keep(ScriptedProxy::read_head(fd));
    if (index == 0) {
      ScriptedProxy::send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM\r\n"
                                  "Proxy-Authenticate: Basic realm=\"q\"\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      // Leaves right after announcing the close, so the NTLM exchange, which is bound to one
      // connection, has to begin on the next.
      return;
    }
    // A challenge message: target name "Domain", empty target information.
    const unsigned char type2[48] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                     48, 0, 0, 0, 0x05, 0x02, 0x89, 0xa2, 1, 2, 3, 4, 5, 6, 7, 8,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 48, 0, 0, 0};
    size_t len = 0;
    char* b64 = base64_encode(&len, type2, sizeof type2);
    // The four-byte body must be read away before the client answers on this same connection.
    ScriptedProxy::send_all(fd, std::string("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: NTLM ") +
                                    b64 + "\r\nContent-Length: 4\r\n\r\nbody");
    std::free(b64);
    keep(ScriptedProxy::read_head(fd));
    ScriptedProxy::send_all(fd, kEstablished);
  });
  int connections = 0;
  ChainChannelPtr ch = connect(&connections);
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param;
  EXPECT_EQ(connections, 2);
  std::lock_guard<std::mutex> guard(m_);
  // One head from the first connection and two from the second.
  ASSERT_EQ(heads_.size(), 3u);
  EXPECT_TRUE(authorization_of(heads_[0]).empty());
  // The new connection starts with the negotiate message, then answers the challenge.
  EXPECT_EQ(authorization_of(heads_[1]), "NTLM TlRMTVNTUAABAAAAB4IIogAAAAAAAAAAAAAAAAAAAAAGA4AlAAAADw==");
  const std::string type3 = authorization_of(heads_[2]);
  ASSERT_EQ(type3.rfind("NTLM ", 0), 0u);
  size_t raw_len = 0;
  // Skips the five characters of "NTLM " to reach the Base64 text.
  unsigned char* raw = base64_decode(&raw_len, type3.c_str() + 5, static_cast<long>(type3.size() - 5));
  ASSERT_NE(raw, nullptr);
  // Checked before the bytes are read: the message type stands at byte 8, after the signature, and
  // 3 marks the authenticate message.
  ASSERT_GT(raw_len, 64u);
  EXPECT_EQ(raw[8], 3);
  // The user name is sent in UTF-16, so its five letters take ten bytes. The explicit length is
  // needed because the literal contains zero bytes, and the first would otherwise end the string
  // after "a".
  EXPECT_NE(std::string(reinterpret_cast<char*>(raw), raw_len).find(std::string("a\0l\0i\0c\0e\0", 10)),
            std::string::npos);
  std::free(raw);
}

}  // namespace
