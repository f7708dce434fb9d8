// The gateway handshake end to end against the test gateway over real sockets: both forms, an
// HTTP exchange over the channel ciphers, and every fault the gateway can inject.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "base/pellar/core_settings.h"
#include "core/context/session_records.h"
#include "gateway/auther.h"
#include "gateway/gateway_handshake.h"
#include "gateway/gateway_test_support.h"
#include "gateway/split_key.h"

namespace {

using gwt::ChainChannel;
using gwt::ChainConfig;
using gwt::ChainChannelPtr;
using gwt::Json;

// A gateway process serves the whole suite, while the runtime loop and the client context are made
// anew for each test. A ticket or an altered context therefore never carries over from one test to
// the next.
class GatewayHandshake : public ::testing::Test {
 protected:
  // gtest calls this once per suite: once for this fixture's own tests and again for
  // GatewayFaults, which inherits it. Each suite so gets its own gateway process.
  static void SetUpTestSuite() {
    gq_initialize();
    gateway_ = new gwt::TestGateway();
  }
  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(gateway_->running()) << "the test gateway did not start";
    // The gateway outlives the single test, so its state is cleared first. The first test, for
    // one, expects exactly two recorded requests.
    ASSERT_TRUE(gateway_->command("{\"cmd\": \"clear\", \"what\": \"all\"}").flag("ok"));
    loop_ = std::make_unique<gwt::Loop>();
    ASSERT_TRUE(loop_->started());
    ctx_ = gwt::make_context(gateway_->agent_split_key(), "127.0.0.1", gateway_->port());
    ASSERT_NE(ctx_, nullptr);
  }

  // The loop goes first: its channels hold the raw ctx_ pointer as their CORE_CTX parameter, and
  // its destructor waits for the runtime to shut down. Freeing the context earlier would leave
  // live channels with a dangling pointer.
  void TearDown() override {
    loop_.reset();
    gwt::free_context(&ctx_);
  }

  // The server name is the one the gateway announced at its start. Tests change the returned copy
  // to leave the name out, ask for other flags or use another context.
  ChainConfig proto(std::vector<int> chain = {AUTHER_GATEWAY}) {
    ChainConfig p;
    p.ctx = ctx_;
    p.chain = std::move(chain);
    p.server_name = gateway_->server_name();
    return p;
  }

  // Returns before the connection or the handshake is finished; wait_done() on the result tells
  // how it ended.
  ChainChannelPtr connect(const ChainConfig& p) { return loop_->connect("127.0.0.1", gateway_->port(), p); }

  // One request over an authenticated channel; the response's status, head and body.
  int exchange(const ChainChannelPtr& ch, const std::string& path, std::string* head, std::string* body,
               const std::string& request_body = std::string()) {
    const std::string request = gwt::http_request(
        "POST", path,
        {{"HOST", "127.0.0.1:" + std::to_string(gateway_->port())}, {"CLIENT-TIMESTAMP", "2026-01-01T00:00:00"},
         {"API-SDK-VERSION", "25.10.03"}, {"APP-UUID", agent_uuid()}, {"APP-ID", "com.example.qora.testclient"},
         {"DEVICE-DETAILS", "EMPTY"}, {"ZAVRID-VERSION", "V6"}},
        request_body);
    // The negative values keep the stages apart from an HTTP status: -1 when the request could not
    // be written, -2 when no complete response arrived in time.
    if (!loop_->write(ch, request)) return -1;
    if (!loop_->read_response(ch, head, body)) return -2;
    return gwt::status_of(*head);
  }

  std::string agent_uuid() {
    Json info = gateway_->command("{\"cmd\": \"info\"}");
    return info.str("agent_uuid");
  }

  // A sessionless channel creates the application session; its ticket goes into the context.
  std::string create_session() {
    ChainChannelPtr ch = connect(proto());
    // EXPECT is used here and below because gtest's ASSERT macros return without a value, which a
    // function returning a string does not allow. Callers check the returned id instead.
    EXPECT_TRUE(ch->wait_done());
    std::string head, body;
    EXPECT_EQ(exchange(ch, "/createSession.htm", &head, &body), 200) << head;
    Json response = Json::parse(body);
    const std::string ticket = response.str("session_ticket");
    EXPECT_FALSE(ticket.empty()) << body;
    // The lock is held until the return value has been built, so the id is copied out of the
    // ticket while nobody else can change it.
    core_ctx_lock_t guard(ctx_);
    EXPECT_EQ(deserializeSessionTicket(ticket.c_str(), &ctx_->primary_session->ticket), 0);
    // A ticket without an id gives an empty string, which callers treat as a failed set-up.
    return ctx_->primary_session->ticket.ssnid ? ctx_->primary_session->ticket.ssnid : "";
  }

  static gwt::TestGateway* gateway_;
  std::unique_ptr<gwt::Loop> loop_;
  core_ctx_t* ctx_ = nullptr;
};

gwt::TestGateway* GatewayHandshake::gateway_ = nullptr;

TEST_F(GatewayHandshake, SessionlessHandshakeThenHttpOverTheChannelCiphers) {
  ChainChannelPtr ch = connect(proto());
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param << ", channel error " << ch->clean_error;

  Json record = gateway_->last_handshake();
  EXPECT_EQ(record.str("form"), "sessionless") << record.text();
  EXPECT_EQ(record.str("outcome"), "ok") << record.text();
  // The fallback of -1 keeps a missing field from passing for flags of 0.
  EXPECT_EQ(record.num("flags", -1), 0) << record.text();

  // Two requests in a row: both directions stay one keystream each across messages.
  std::string head, body;
  ASSERT_EQ(exchange(ch, "/createSession.htm", &head, &body), 200) << head;
  EXPECT_EQ(gwt::header_of(head, "return-code"), "0") << head;
  EXPECT_FALSE(Json::parse(body).str("session_ticket").empty()) << body;
  ASSERT_EQ(exchange(ch, "/createSession.htm", &head, &body, std::string(5000, 'x')), 200) << head;
  EXPECT_FALSE(Json::parse(body).str("session_ticket").empty()) << body;

  Json requests = gateway_->command("{\"cmd\": \"requests\"}");
  json_object* list = requests.get("requests");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(json_object_array_length(list), 2u);
  // The array keeps the reference it returns, so json_object_get takes a further one for the Json
  // object.
  Json second(json_object_get(json_object_array_get_idx(list, 1)));
  // The gateway's count of 5000 shows that the longer body was decrypted and received whole, not
  // merely answered.
  EXPECT_EQ(second.num("body_len"), 5000);
}

TEST_F(GatewayHandshake, SessionFormWithATicket) {
  const std::string ssnid = create_session();
  ASSERT_FALSE(ssnid.empty());

  // The configuration is the same as for a sessionless channel. The ticket that create_session()
  // left in the context is what selects the session form.
  ChainChannelPtr ch = connect(proto());
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param;
  Json record = gateway_->last_handshake();
  EXPECT_EQ(record.str("form"), "session") << record.text();
  EXPECT_EQ(record.str("outcome"), "ok") << record.text();
  EXPECT_EQ(record.str("ssnid"), ssnid) << record.text();

  std::string head, body;
  ASSERT_EQ(exchange(ch, "/createSession.htm", &head, &body), 200) << head;
  Json requests = gateway_->command("{\"cmd\": \"requests\"}");
  json_object* list = requests.get("requests");
  ASSERT_NE(list, nullptr);
  // The list also holds the request made by create_session(), so the one sent over the
  // session-form channel is the last.
  Json last(json_object_get(json_object_array_get_idx(list, json_object_array_length(list) - 1)));
  EXPECT_EQ(last.str("handshake_form"), "session") << last.text();
}

TEST_F(GatewayHandshake, NoTokenForTheServerNameFailsWithoutFallingBackToTheSessionlessForm) {
  ASSERT_FALSE(create_session().empty());
  // create_session() completed a handshake of its own; its record has to go, or the loop below
  // would find a form and fail.
  ASSERT_TRUE(gateway_->command("{\"cmd\": \"clear\", \"what\": \"records\"}").flag("ok"));

  ChainConfig p = proto();
  p.server_name = "some-other-gateway";
  ChainChannelPtr ch = connect(p);
  EXPECT_FALSE(ch->wait_done());
  EXPECT_EQ(ch->setup_error, AUTHER_ERR_NO_SESSION_TOKEN);
  // Nothing of a handshake reached the gateway.
  Json list = gateway_->handshakes();
  ASSERT_NE(list.obj, nullptr);
  for (size_t i = 0; i < json_object_array_length(list.obj); ++i) {
    Json h(json_object_get(json_object_array_get_idx(list.obj, i)));
    // A connection may leave a record behind, but a form in it would mean that a handshake message
    // had arrived.
    EXPECT_TRUE(h.str("form").empty()) << h.text();
  }

  // With an empty name on_connect() sets no SERVERNAME parameter, which is a different error from
  // a name that has no token.
  p.server_name.clear();  // no SERVERNAME at all
  // Assigning over ch drops only the test's reference; the loop keeps the first channel's object
  // for callbacks that may still come.
  ch = connect(p);
  EXPECT_FALSE(ch->wait_done());
  EXPECT_EQ(ch->setup_error, AUTHER_ERR_NO_SERVERNAME);
}

// A session-form channel whose frame cannot be built (the ticket lost its nonce) ends at once
// with the step's own number: the gateway would otherwise wait for the frame until the
// channel's read-write time-out, which is set far out of reach here.
TEST_F(GatewayHandshake, ASessionFrameThatCannotBeBuiltFailsAtOnce) {
  ASSERT_FALSE(create_session().empty());
  {
    // The braces release the context lock before the connect below, whose handshake works on the
    // same context.
    core_ctx_lock_t guard(ctx_);
    std::free(ctx_->primary_session->ticket.rnnc);
    // Cleared together with the memory, as whatever reads the ticket next would otherwise touch
    // freed text.
    ctx_->primary_session->ticket.rnnc = nullptr;
  }
  ASSERT_TRUE(core_settings_override("vunt_req_resp_timeout_ms", "600000"));
  // The old loop must be gone before the new one starts. A plain assignment would build the second
  // runtime first, and the destructor of the first waits until no runtime is live.
  loop_.reset();
  loop_ = std::make_unique<gwt::Loop>();  // its channels take the long time-out
  ASSERT_TRUE(loop_->started());

  ChainChannelPtr ch = connect(proto());
  // The wait of 60 seconds is a tenth of the overridden time-out of 600000 ms, so a channel that
  // ends within it cannot have ended by timing out.
  EXPECT_FALSE(ch->wait_done(std::chrono::milliseconds(60000)));
  const bool ended = ch->wait_cleaned(std::chrono::milliseconds(60000));
  // The settings go back before the assertion, which leaves the test on failure and would pass the
  // override on to later tests.
  core_settings_reset();
  ASSERT_TRUE(ended) << "the channel waits for its time-out";
  EXPECT_EQ(ch->error_param, GQ_ERR_NO_RNNC);
  EXPECT_EQ(ch->clean_error, 600);
}

TEST_F(GatewayHandshake, StartFlagsForTheKeyUpgradeChannel) {
  ChainConfig p = proto();
  // Makes on_connect() set the TVOB_IDENTIFIER parameter. The flags are then 0x40, where the plain
  // sessionless handshake above has 0.
  p.tvob = true;
  ChainChannelPtr ch = connect(p);
  ASSERT_TRUE(ch->wait_done()) << "error " << ch->error_param;
  EXPECT_EQ(gateway_->last_handshake().num("flags", -1), 0x40);
}

// Each fault the gateway injects, and what the client makes of it.
struct FaultCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // True when the fault concerns the session form, which needs a ticket in the context before the
  // channel connects.
  bool session_form;
  // A JSON object as text, placed unquoted into the gateway's fault command.
  const char* rule;
  int expected_error;       // the channel's "error"; 0: the handshake succeeds
  int expected_record;      // the client's error record as the gateway decoded it; 0: none sent
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class GatewayFaults : public GatewayHandshake, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(GatewayFaults, FailsAsTheGatewayReportsIt) {
  const FaultCase& c = GetParam();
  if (c.session_form) {
    // The session is created before the fault is set, so that its own handshake does not run into
    // it.
    ASSERT_FALSE(create_session().empty());
  }
  // Drops the record of create_session()'s handshake, so that wait_handshakes(1) below counts only
  // the faulty one.
  ASSERT_TRUE(gateway_->command("{\"cmd\": \"clear\", \"what\": \"records\"}").flag("ok"));
  ASSERT_TRUE(gateway_->fault(c.rule)) << c.rule;

  ChainChannelPtr ch = connect(proto());
  const bool ok = ch->wait_done();
  if (c.expected_error == 0) {
    ASSERT_TRUE(ok) << "error " << ch->error_param;
    std::string head, body;
    // A finished handshake is not enough: the exchange shows that both sides came out of the noise
    // or the split messages with matching channel ciphers.
    EXPECT_EQ(exchange(ch, "/createSession.htm", &head, &body), 200) << head;
    return;
  }
  ASSERT_FALSE(ok);
  EXPECT_EQ(ch->error_param, c.expected_error);
  EXPECT_EQ(ch->clean_error, 600);
  ASSERT_TRUE(gateway_->wait_handshakes(1));
  Json record = gateway_->last_handshake();
  if (c.expected_record != 0) {
    // The handshake may have an outcome before the client's error record reaches the gateway,
    // which decodes it into the same record.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A value of -1 means that the field is still absent or null. The loop asks again every 20 ms
    // until the number appears or ten seconds have passed.
    while (record.num("client_error", -1) == -1 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      record = gateway_->last_handshake();
    }
    EXPECT_EQ(record.num("client_error", -1), c.expected_record) << record.text();
  } else {
    // No record was sent, so the field must be missing or null; json-c hands out a null pointer
    // for a JSON null, and both count as json_type_null here.
    EXPECT_EQ(record.get("client_error") ? json_object_get_type(record.get("client_error")) : json_type_null,
              json_type_null)
        << record.text();
  }
}

// For the faults that the client detects itself, the channel's error and the error record carry
// the same number, such as 338 for wrong_m2. The generator at the end names each test after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Faults, GatewayFaults,
    ::testing::Values(
        // status 1 with the gateway's own number: 7000 + n, and no error record in answer
        FaultCase{"error_at_beta", false, R"({"fault": "error", "at": "beta", "error": 43})", 7043, 0},
        FaultCase{"error_at_m2", false, R"({"fault": "error", "at": "m2", "error": 2})", 7002, 0},
        FaultCase{"error_at_final", false, R"({"fault": "error", "at": "final", "error": 59})", 7059, 0},
        FaultCase{"error_at_session_answer", true, R"({"fault": "error", "at": "session_answer", "error": 35})",
                  7035, 0},
        FaultCase{"wrong_m2", false, R"({"fault": "wrong_m2"})", 338, 338},
        FaultCase{"m2_length", false, R"({"fault": "m2_length"})", 338, 338},
        FaultCase{"time_skew", false, R"({"fault": "time_skew"})", 313, 313},
        FaultCase{"wrong_mac_e", false, R"({"fault": "wrong_mac_e"})", 341, 341},
        FaultCase{"bad_tag_final", false, R"({"fault": "bad_tag", "at": "final"})", 3017, 3017},
        FaultCase{"bad_tag_session_answer", true, R"({"fault": "bad_tag", "at": "session_answer"})", 3017, 3017},
        FaultCase{"beta_with_one_colon", false, R"({"fault": "beta_plaintext", "text": "1700000000:12345"})", 331,
                  331},
        FaultCase{"unknown_cipher_choice", false, R"({"fault": "cipher_choice", "choice": "AES_CBC-32"})", 3021,
                  3021},
        FaultCase{"cipher_choice_without_length", false, R"({"fault": "cipher_choice", "choice": "CHACHA20_POLY1305"})",
                  3021, 3021},
        // what does not end the handshake
        FaultCase{"noise_before_each_message", false, R"({"fault": "noise"})", 0, 0},
        FaultCase{"noise_in_the_session_form", true, R"({"fault": "noise", "at": "session_answer"})", 0, 0},
        FaultCase{"split_messages", false, R"({"fault": "split", "delay_ms": 30})", 0, 0},
        FaultCase{"split_session_answer", true, R"({"fault": "split", "at": "session_answer", "delay_ms": 30})", 0,
                  0}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(GatewayHandshake, AVersionOneKeyFailsBeforeAnythingIsSent) {
  // A key text whose third line is not the version-2 marker.
  const std::string v1 = "9f1c2d3e-4a5b-6c7d-8e9f-a0b1c2d3e4f5\napp-id\nlabel\n1z\nab:cd\n1f:3\nxy\n101\nzz\n";
  // make_context() succeeds with this text, so the malformed key shows only when the handshake
  // needs it.
  core_ctx_t* ctx = gwt::make_context(v1, "127.0.0.1", gateway_->port());
  ASSERT_NE(ctx, nullptr);
  ChainConfig p = proto();
  p.ctx = ctx;
  ChainChannelPtr ch = connect(p);
  EXPECT_FALSE(ch->wait_done());
  EXPECT_EQ(ch->error_param, GQ_ERR_MALFORMED_KEY);
  EXPECT_EQ(ch->clean_error, 600);
  // The channel uses the local context, so the loop is shut down before that context is freed.
  // TearDown then finds loop_ already empty.
  loop_.reset();
  gwt::free_context(&ctx);
  // The gateway saw the connection open and close without a single byte.
  ASSERT_TRUE(gateway_->command("{\"cmd\": \"wait\", \"what\": \"closed_connections\", \"count\": 1}").flag("ok"));
  Json connections = gateway_->command("{\"cmd\": \"connections\"}");
  json_object* list = connections.get("connections");
  ASSERT_NE(list, nullptr);
  ASSERT_GE(json_object_array_length(list), 1u);
  Json last(json_object_get(json_object_array_get_idx(list, json_object_array_length(list) - 1)));
  // The fallback of -1 separates a record without a byte count from a true count of 0.
  EXPECT_EQ(last.num("bytes_in", -1), 0) << last.text();
}

}  // namespace
