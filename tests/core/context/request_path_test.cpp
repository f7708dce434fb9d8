// The request path on an initialised context against the test gateway: admission by state and
// api id, pooled channels reused first in first out and returned after a response, body-only
// requests routed by api id with the standard headers, an unknown api id, answers whose heads and
// bodies arrive in pieces, return codes, and failed connects that reach the request's clean-up.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <strings.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/context/init_host.h"
#include "core/challenge/challenge_engine.h"
#include "core/context/initialize.h"
#include "core/context/request_path.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "core/postlogin/postlogin_state.h"
#include "gateway/gateway_test_support.h"
#include "vunt/vunt.h"
#include "tunnels/tunnels.h"

namespace {

using inittest::Decoded;
using inittest::HostEvent;
using inittest::InitHost;
using std::chrono::milliseconds;

// What a test request's handlers saw.
struct Probe {
  // The handlers fill the fields below under this lock while the test blocks in wait().
  std::mutex mu;
  std::condition_variable cv;
  std::vector<long> results;        // every parse_server_response result
  std::vector<long> lengths;        // the content length of each call
  bool done = false;                // response complete or failed
  bool failed = false;
  int error = 0;
  int return_code = 0;
  std::string body;
  // Stays -1 when the channel was never offered back, which tells that case from a successful
  // return (0).
  int returned = -1;                // returnChannelToPool's result
  // Kept so that tests can compare identities; it is set only when a complete response has
  // arrived.
  vunt_channel_t* channel = nullptr;
  bool cleaned = false;
  int clean_error = 0;
  bool clean_without_channel = false;

  // Either ending satisfies the wait: a handled response (done) or a clean-up without one
  // (cleaned). The predicate is checked before blocking, so a notification sent before the call is
  // not lost. Returns false when the time runs out.
  bool wait(milliseconds timeout = milliseconds(20000)) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, timeout, [&] { return done || cleaned; });
  }
};

// Runs once for each batch of response data, so one answer may need several calls. It records
// every parser result, returns 0 to wait for more while the body is incomplete, and ends the
// request exactly once: on an error it frees the record and returns -1, on a full body it gives
// the channel back to the pool first.
int probe_response(vunt_channel_t* channel, void* arg) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  Probe* p = static_cast<Probe*>(record->issuer_data);
  int rc = 0;
  long length = -1;
  char* body = nullptr;
  int error = 0;
  const long got = parse_server_response(channel, record->ctx, &rc, &length, &body, &error);
  std::unique_lock<std::mutex> g(p->mu);
  p->results.push_back(got);
  p->lengths.push_back(length);
  if (got < 0 || error != 0) {
    // The probe's lock is not held across the calls into the channel and request code.
    g.unlock();
    // The clean-up handler's argument is this very record, so it is detached before the record is
    // freed; otherwise a later clean-up of the channel would use freed memory.
    vunt_channel_set_cleanerup(channel, nullptr, nullptr);
    core_free_queued_request(&record);
    // Notified under the lock: the waiting test may end the probe as soon as it sees `done`.
    g.lock();
    p->failed = true;
    p->error = error;
    p->return_code = rc;
    p->done = true;
    p->cv.notify_all();
    return -1;
  }
  // Not finished yet: either the length still has its initial -1, or fewer bytes are there than
  // announced, such as 1500 of 3000. An empty body passes, since 0 equals 0.
  if (length < 0 || got != length) return 0;
  // The body may be null, which must not be assigned to a std::string; freeing null is harmless.
  // The handler owns the buffer.
  if (body) p->body = body;
  std::free(body);
  p->return_code = rc;
  p->channel = channel;
  g.unlock();
  // The channel goes back before the record is freed because the context is read from the record.
  const int returned = returnChannelToPool(record->ctx, channel);
  core_free_queued_request(&record);
  g.lock();
  p->returned = returned;
  // Set only after the channel has been returned, so a test that wakes up on it can check the pool
  // size at once.
  p->done = true;
  p->cv.notify_all();
  return returned == 0 ? 0 : -1;
}

// The other way a request can end: no usable response, only an error code. The probe pointer is
// read before the record that holds it is freed. The channel is null when no connection was ever
// made.
int probe_cleanup(vunt_channel_t* channel, void* arg, int error) {
  core_queued_request_t* record = static_cast<core_queued_request_t*>(arg);
  Probe* p = static_cast<Probe*>(record->issuer_data);
  core_free_queued_request(&record);
  std::lock_guard<std::mutex> g(p->mu);
  p->cleaned = true;
  p->clean_error = error;
  p->clean_without_channel = channel == nullptr;
  p->cv.notify_all();
  return 0;
}

// Builds a prepared request whose bytes are sent as they are. The record is zeroed, so new_channel
// starts as 0 and a pooled channel may be used. Once queued it no longer belongs to the test: one
// of the two handlers frees it, or the queue step does when it refuses the request.
core_queued_request_t* make_request(core_ctx_t* ctx, Probe* probe, uint16_t api, const std::string& bytes) {
  auto* r = static_cast<core_queued_request_t*>(std::calloc(1, sizeof(core_queued_request_t)));
  r->api_id = api;
  r->ctx = ctx;
  r->issuer_data = probe;
  r->resp_handler = probe_response;
  r->cleanup_handler = probe_cleanup;
  // Both handlers get the record itself and reach the probe through its issuer_data.
  r->resp_handler_arg = r;
  r->cleanup_handler_arg = r;
  // Empty bytes leave the request pointer null and the length 0. Otherwise the copy has no
  // terminator, so request_len alone marks its end.
  if (!bytes.empty()) {
    r->request = static_cast<char*>(std::malloc(bytes.size()));
    std::memcpy(r->request, bytes.data(), bytes.size());
    r->request_len = static_cast<int32_t>(bytes.size());
  }
  return r;
}

// A complete request as raw bytes. The length is taken from the body, so "hello" gives
// "Content-Length: 5".
std::string echo_request(uint16_t port, const std::string& body, const std::string& path = "/__testgw/echo") {
  return "POST " + path + " HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Forces the state directly under the context's lock, without going through the transitions that
// would normally lead there.
void set_state(core_ctx_t* ctx, int state) {
  core_ctx_lock_t guard(ctx);
  ctx->core_state = state;
}

// The gateway records headers as an array of [name, value] pairs. Names are matched without regard
// to case and the first match wins; a missing header reads as an empty string.
std::string header_value(json_object* request, const std::string& name) {
  json_object* headers = nullptr;
  if (!json_object_object_get_ex(request, "headers", &headers)) return "";
  for (size_t i = 0; i < json_object_array_length(headers); ++i) {
    json_object* pair = json_object_array_get_idx(headers, i);
    if (strcasecmp(json_object_get_string(json_object_array_get_idx(pair, 0)), name.c_str()) == 0) {
      return json_object_get_string(json_object_array_get_idx(pair, 1));
    }
  }
  return "";
}

// Names in the order and spelling in which they were received, duplicates included, so a test can
// compare the whole list.
std::vector<std::string> header_names(json_object* request) {
  std::vector<std::string> names;
  json_object* headers = nullptr;
  if (!json_object_object_get_ex(request, "headers", &headers)) return names;
  for (size_t i = 0; i < json_object_array_length(headers); ++i) {
    names.emplace_back(json_object_get_string(json_object_array_get_idx(json_object_array_get_idx(headers, i), 0)));
  }
  return names;
}

// One gateway serves the whole suite, while each test gets a context of its own that is already
// initialised, in the primary state, with one pooled channel.
class RequestPath : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gateway_ = new gwt::TestGateway(); }
  static void TearDownTestSuite() {
    delete gateway_;
    gateway_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(gateway_->running());
    // Removes the records and reply rules left by earlier tests on the shared gateway. Tests count
    // requests from here on, with the session creation as the first.
    gateway_->command(R"({"cmd": "clear", "what": "all"})");
    const std::string agent = inittest::fixture_agent_info(gateway_->fixtures());
    const core_callbacks_legacy_t table = host_.older_table();
    core_challenge_install();
    core_postlogin_install();
    tunnels_install_hooks();
    ASSERT_EQ(coreInitialize(&ctx_, nullptr, agent.c_str(), &table, nullptr, "127.0.0.1", gateway_->port(), nullptr,
                             nullptr, nullptr, nullptr, nullptr, CORE_LOG_DEBUG, host_.app_ctx()),
              0);
    ASSERT_TRUE(host_.wait_entry("status", 1));
    ASSERT_EQ(host_.events().back().error, 0);
    // The channel that created the session reaches the pool separately from the status report, so
    // it is waited for; the tests count on a starting size of 1.
    ASSERT_TRUE(inittest::wait_until([&] { return inittest::pool_size_of(ctx_) == 1; }));
    runtime_ = inittest::runtime_of(ctx_);
  }

  void TearDown() override {
    if (ctx_) {
      // The member is cleared first and a local copy handed over, because the destroy call takes
      // the address of the pointer. It runs on the loop, like the other direct uses of pools and
      // channels in these tests.
      core_ctx_t* c = ctx_;
      ctx_ = nullptr;
      inittest::run_on_loop(runtime_, [&] { destroyCoreContext(&c); });
    }
    // The host object is a member of the fixture, so the runtime has to be gone before the fixture
    // is destroyed, or it could still report to a dead host.
    EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
    core_log_clear();
  }

  // Status records that reached the host after initialisation.
  std::vector<HostEvent> statuses_after_init() {
    std::vector<HostEvent> out;
    // The first status record is the initialisation report that SetUp waited for; only those after
    // it count.
    bool first = true;
    for (const auto& e : host_.events()) {
      if (e.entry != "status") continue;
      if (first) {
        first = false;
        continue;
      }
      out.push_back(e);
    }
    return out;
  }

  // A result of 0 means only that the step was queued. Whether the request is admitted is decided
  // later on the loop, and a refusal shows up as a status record at the host.
  int queue_prepared(core_queued_request_t* record) {
    return queue_req_onto_vunt_channel(api_queued_request_handler_connect, ctx_, record);
  }

  gwt::Json requests(const std::string& path) {
    gwt::Json answer = gateway_->command(R"({"cmd": "requests", "path": ")" + path + R"("})");
    json_object* list = answer.get("requests");
    // The list belongs to the answer, which is released when this function returns, so the result
    // takes a reference of its own.
    return gwt::Json(list ? json_object_get(list) : nullptr);
  }

  // The rule is inserted as raw JSON and must be a complete object.
  bool reply(const std::string& rule) {
    return gateway_->command(R"({"cmd": "reply", "rule": )" + rule + "}").flag("ok");
  }

  static gwt::TestGateway* gateway_;
  InitHost host_;
  core_ctx_t* ctx_ = nullptr;
  vunt_runtime_t* runtime_ = nullptr;
};

gwt::TestGateway* RequestPath::gateway_ = nullptr;

// The answer's connection (the gateway's record of the request on that path).
long long conn_of(json_object* request) {
  json_object* conn = nullptr;
  return json_object_object_get_ex(request, "conn", &conn) ? json_object_get_int64(conn) : -1;
}

// The pool holds one channel before and after. Comparing the connection recorded for the echo with
// that of the session creation shows that no new one was opened.
TEST_F(RequestPath, PooledChannelCarriesTheRequestAndComesBack) {
  Probe probe;
  ASSERT_EQ(queue_prepared(make_request(ctx_, &probe, 36, echo_request(gateway_->port(), "hello"))), 0);
  ASSERT_TRUE(probe.wait());
  EXPECT_FALSE(probe.failed) << probe.error;
  EXPECT_EQ(probe.body, "hello");
  EXPECT_EQ(probe.returned, 0);
  EXPECT_EQ(inittest::pool_size_of(ctx_), 1);
  // The same connection as the session creation.
  gwt::Json created = requests("/createSession.htm");
  gwt::Json echoed = requests("/__testgw/echo");
  ASSERT_EQ(json_object_array_length(echoed.obj), 1u);
  EXPECT_EQ(conn_of(json_object_array_get_idx(echoed.obj, 0)), conn_of(json_object_array_get_idx(created.obj, 0)));
}

// The pool starts with the session creation's channel s. Request a opens a channel and returns it,
// giving s, a; then b does the same, giving s, a, b. Three takes must yield them in that order,
// and the fourth finds the pool empty.
TEST_F(RequestPath, PoolHandsOutChannelsFirstInFirstOut) {
  // Two more channels: requests that must not take a pooled one.
  Probe a, b;
  core_queued_request_t* ra = make_request(ctx_, &a, 36, echo_request(gateway_->port(), "a"));
  core_queued_request_t* rb = make_request(ctx_, &b, 36, echo_request(gateway_->port(), "b"));
  ra->new_channel = 1;
  rb->new_channel = 1;
  ASSERT_EQ(queue_prepared(ra), 0);
  ASSERT_TRUE(a.wait());
  // Queued only after a has finished, so that the order in which the two channels enter the pool
  // is certain.
  ASSERT_EQ(queue_prepared(rb), 0);
  ASSERT_TRUE(b.wait());
  ASSERT_EQ(a.returned, 0);
  ASSERT_EQ(b.returned, 0);
  ASSERT_NE(a.channel, b.channel);
  EXPECT_EQ(inittest::pool_size_of(ctx_), 3);

  std::vector<vunt_channel_t*> order;
  int last = 0;
  // All takes and returns happen in one step on the loop, so no other loop work can change the
  // pool between them.
  inittest::run_on_loop(runtime_, [&] {
    for (int i = 0; i < 3; ++i) {
      vunt_channel_t* ch = nullptr;
      EXPECT_EQ(getChannelFromPool(CORE_POOL_APP_SESSION, ctx_, &ch, 0), 0);
      order.push_back(ch);
    }
    vunt_channel_t* none = nullptr;
    last = getChannelFromPool(CORE_POOL_APP_SESSION, ctx_, &none, 0);
    // A set-credential request may not use the application session's pool.
    EXPECT_EQ(getChannelFromPool(CORE_POOL_APP_SESSION, ctx_, &none, 1), CORE_POOL_ERR_NO_POOL);
    // Without a user session there is no user pool.
    EXPECT_EQ(getChannelFromPool(CORE_POOL_USER_SESSION, ctx_, &none, 1), CORE_POOL_ERR_NO_POOL);
    // Everything taken is returned, which brings the pool back to 3 for the check below.
    for (vunt_channel_t* ch : order) EXPECT_EQ(returnChannelToPool(ctx_, ch), 0);
  });
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order[1], a.channel);
  EXPECT_EQ(order[2], b.channel);
  EXPECT_NE(order[0], a.channel);
  EXPECT_NE(order[0], b.channel);
  EXPECT_EQ(last, CORE_POOL_ERR_EMPTY);
  EXPECT_EQ(inittest::pool_size_of(ctx_), 3);

  // A pooled channel that the gateway closes leaves its pool.
  gateway_->command(R"({"cmd": "close_connections", "which": "all"})");
  EXPECT_TRUE(inittest::wait_until([&] { return inittest::pool_size_of(ctx_) == 0; }));
}

// The error depends on the state: 49 while pausing, 31 once timed out. A refused return leaves the
// channel with the caller, which is why the same one can be offered twice and must be shut down by
// the test at the end. It never re-enters the pool, hence the final size of 0.
TEST_F(RequestPath, ReturningOutsidePrimaryOrSecondaryIsRefused) {
  inittest::run_on_loop(runtime_, [&] {
    vunt_channel_t* ch = nullptr;
    ASSERT_EQ(getChannelFromPool(CORE_POOL_APP_SESSION, ctx_, &ch, 0), 0);
    set_state(ctx_, CORE_CTX_STATE_PAUSING);
    EXPECT_EQ(returnChannelToPool(ctx_, ch), 49);
    set_state(ctx_, CORE_CTX_STATE_TIMEDOUT);
    EXPECT_EQ(returnChannelToPool(ctx_, ch), 31);
    set_state(ctx_, CORE_CTX_STATE_PRIMARY);
    vunt_channel_shutdown(ch, 1);
  });
  EXPECT_EQ(inittest::pool_size_of(ctx_), 0);
}

// Admission by state and api id; a refused request is reported once with the status type of
// its api id and freed.
TEST_F(RequestPath, AdmissionByStateAndApiId) {
  // The same api id can fare differently by state: 34 is refused in the primary state with 61 but
  // admitted in the secondary one. A new channel with api id 0 passes while terminating, yet gets
  // 31 once timed out.
  struct Case {
    int state;
    uint16_t api;
    int new_channel;
    int error;        // 0: admitted
    int status_type;  // of the report (-1: none)
  } cases[] = {
      {CORE_CTX_STATE_PRIMARY, 36, 0, 0, -1},
      {CORE_CTX_STATE_PRIMARY, 107, 0, 0, -1},
      {CORE_CTX_STATE_PRIMARY, 34, 0, 61, 0},
      {CORE_CTX_STATE_PRIMARY, 45, 0, 61, 12},
      {CORE_CTX_STATE_PRIMARY, 46, 0, 61, 13},
      {CORE_CTX_STATE_PRIMARY, 48, 0, 61, 14},
      {CORE_CTX_STATE_PRIMARY, 49, 0, 61, 15},
      {CORE_CTX_STATE_PRIMARY, 50, 0, 61, 16},
      {CORE_CTX_STATE_PRIMARY, 56, 0, 61, -1},
      {CORE_CTX_STATE_SECONDARY, 34, 0, 0, -1},
      {CORE_CTX_STATE_TIMEDOUT, 36, 0, 31, 5},
      {CORE_CTX_STATE_TIMEDOUT, 0, 1, 31, 0},
      {CORE_CTX_STATE_PAUSED, 36, 0, 61, 5},
      {CORE_CTX_STATE_TERMINATING, 0, 1, 0, -1},  // the server-event subscription
      {CORE_CTX_STATE_LOGGING_OFF, 0, 0, 61, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("state " + std::to_string(c.state) + " api " + std::to_string(c.api));
    // The context is shared by all cases, so reports pile up; only the growth since this point
    // belongs to the case.
    const size_t before = statuses_after_init().size();
    set_state(ctx_, c.state);
    Probe probe;
    core_queued_request_t* r = make_request(ctx_, &probe, c.api, echo_request(gateway_->port(), "x"));
    r->new_channel = c.new_channel;
    // Queueing succeeds for refused requests too; the verdict comes from the step on the loop.
    ASSERT_EQ(queue_prepared(r), 0);
    if (c.error == 0) {
      ASSERT_TRUE(probe.wait());
      EXPECT_FALSE(probe.failed) << probe.error;
      EXPECT_EQ(probe.body, "x");
    } else {
      // The loop has run the step once a later step has run.
      inittest::run_on_loop(runtime_, [] {});
      // A refusal calls neither handler, so the probe stays untouched and goes out of scope with
      // nothing pointing to it.
      EXPECT_FALSE(probe.done);
      EXPECT_FALSE(probe.cleaned);
    }
    const std::vector<HostEvent> reports = statuses_after_init();
    // No report is expected for admitted requests, nor for api id 56, which is refused without
    // one.
    if (c.status_type < 0) {
      EXPECT_EQ(reports.size(), before);
    } else {
      ASSERT_EQ(reports.size(), before + 1);
      EXPECT_EQ(reports.back().status_type, c.status_type);
      // The reported number packs layer, api id, operation and error together; decoding it shows
      // which step refused the request.
      const Decoded d = inittest::decode(reports.back().error);
      EXPECT_EQ(d.layer, 1);
      EXPECT_EQ(d.api, c.api);
      EXPECT_EQ(d.operation, REQ_OP_CONNECT_HANDLER);
      EXPECT_EQ(d.error, c.error);
      EXPECT_TRUE(reports.back().had_context);
    }
    // The next iteration sets its own state, but the teardown after the last one should find an
    // ordinary session.
    set_state(ctx_, CORE_CTX_STATE_PRIMARY);
  }
}

// A body-only request goes to the path of its api id with the standard headers, in order.
TEST_F(RequestPath, BodyOnlyRequestsAreRoutedByApiId) {
  ASSERT_TRUE(reply(R"({"path": "*", "body": {"status_code": 100, "message": "ok"}})"));
  // With a null uri the path follows from the api id alone. Api ids 34 and 42 take it from the
  // context's uri instead, and a missing leading slash is added: "forgot/reset.htm" is requested
  // as "/forgot/reset.htm".
  struct Case {
    uint16_t api;
    const char* uri;  // the context's uri, or NULL
    const char* path;
    bool device_details;
  } cases[] = {
      {2, nullptr, "/auditInfo.htm", false},         {37, nullptr, "/auditInfo.htm", false},
      {39, nullptr, "/auditInfo.htm", false},        {35, nullptr, "/updateCredentials.htm", false},
      {38, nullptr, "/updateCredentials.htm", true}, {36, nullptr, "/getConfig.htm", false},
      {44, nullptr, "/postLoginAuthentication.htm", true}, {57, nullptr, "/getZavrid.htm", false},
      {34, "/validateChallenges.htm", "/validateChallenges.htm", false},
      {42, "forgot/reset.htm", "/forgot/reset.htm", false},
  };
  std::string ssn_token, ssnid, app_uuid, app_id, device_id;
  {
    // The expected header values are copied under the lock before anything is sent, so the later
    // comparisons need no access to the context.
    core_ctx_lock_t guard(ctx_);
    ssnid = ctx_->primary_session->ticket.ssnid;
    app_uuid = ctx_->app_uuid;
    app_id = ctx_->app_id;
    device_id = ctx_->device_id;
    ssn_token = core_session_ticket_token_for(&ctx_->primary_session->ticket, ctx_->auth_server_name);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    {
      core_ctx_lock_t guard(ctx_);
      core_replace_text(&ctx_->uri, c.uri);
    }
    Probe probe;
    core_queued_request_t* r = make_request(ctx_, &probe, c.api, R"({"answer": 1})");
    int rc = -1;
    // Borrows a channel and writes directly, without the queue. An ASSERT inside the lambda leaves
    // only the lambda; rc then keeps its -1 and the check after it stops the test.
    inittest::run_on_loop(runtime_, [&] {
      vunt_channel_t* ch = nullptr;
      ASSERT_EQ(intern_borrow_channel(CORE_POOL_APP_SESSION, ctx_, &ch, 0), 0);
      // The record is looked at only within this step, because probe_response frees it when the
      // answer arrives. That handler also returns the channel, so the next case can borrow it
      // again.
      rc = write_request_data_onto_channel(ch, r);
      EXPECT_EQ(r->request, nullptr);  // the body is gone once written
      EXPECT_EQ(r->request_len, 0);
    });
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(probe.wait());
    EXPECT_FALSE(probe.failed) << probe.error;

    gwt::Json recorded = requests(c.path);
    ASSERT_GE(json_object_array_length(recorded.obj), 1u);
    // Several api ids share a path, for example 2, 37 and 39, so the newest record is the one for
    // this case.
    json_object* req = json_object_array_get_idx(recorded.obj, json_object_array_length(recorded.obj) - 1);
    // The list is compared as a whole: an extra, missing or reordered header fails.
    // DEVICE-DETAILS, where expected, sits just before Content-Length.
    std::vector<std::string> expected = {"HOST",         "CLIENT-TIMESTAMP", "API-SDK-VERSION", "SSN-TOKEN",
                                         "SESSION-ID",   "APP-SESSION-ID",   "APP-UUID",        "APP-ID",
                                         "DEVICE-ID"};
    if (c.device_details) expected.push_back("DEVICE-DETAILS");
    expected.push_back("Content-Length");
    EXPECT_EQ(header_names(req), expected);
    EXPECT_EQ(header_value(req, "SSN-TOKEN"), ssn_token);
    EXPECT_EQ(header_value(req, "SESSION-ID"), ssnid);
    // With only the primary session present, both session headers carry the same id.
    EXPECT_EQ(header_value(req, "APP-SESSION-ID"), ssnid);
    EXPECT_EQ(header_value(req, "APP-UUID"), app_uuid);
    EXPECT_EQ(header_value(req, "APP-ID"), app_id);
    EXPECT_EQ(header_value(req, "DEVICE-ID"), device_id);
    json_object* method = nullptr;
    json_object_object_get_ex(req, "method", &method);
    EXPECT_STREQ(json_object_get_string(method), "POST");
    json_object* body = nullptr;
    json_object_object_get_ex(req, "body", &body);
    EXPECT_STREQ(json_object_get_string(body), R"({"answer": 1})");
  }
}

// Requests that cannot be routed or admitted are reported with operation 64 or 90 and go no
// further.
TEST_F(RequestPath, BodyOnlyRequestsThatCannotBeSent) {
  // Operation 64 goes with a path that cannot be used (error 228), operation 90 with a state that
  // does not admit the request (31 or 61). A uri is turned down when it is missing, is an absolute
  // address, or contains a line break or a space.
  struct Case {
    int state;
    uint16_t api;
    const char* uri;
    int operation, error, status_type;
  } cases[] = {
      {CORE_CTX_STATE_PRIMARY, 77, nullptr, 64, 228, 0},                       // no path for the api id
      {CORE_CTX_STATE_PRIMARY, 34, nullptr, 64, 228, 6},                       // no uri
      {CORE_CTX_STATE_PRIMARY, 34, "http://evil.example/x", 64, 228, 6},       // not an origin-form path
      {CORE_CTX_STATE_PRIMARY, 42, "/a\r\nX-Injected: 1", 64, 228, 10},
      {CORE_CTX_STATE_PRIMARY, 58, "/spaced path", 64, 228, 0},
      {CORE_CTX_STATE_TIMEDOUT, 35, nullptr, 90, 31, 7},
      {CORE_CTX_STATE_PAUSED, 38, nullptr, 90, 61, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.api) + " " + (c.uri ? c.uri : "-"));
    {
      // Uri and state change under one lock, so the loop cannot see one without the other.
      core_ctx_lock_t guard(ctx_);
      core_replace_text(&ctx_->uri, c.uri);
      ctx_->core_state = c.state;
    }
    const size_t before = statuses_after_init().size();
    // Record and body are both heap allocations that are handed over with the queue call; the test
    // does not free them.
    auto* r = static_cast<core_body_request_t*>(std::calloc(1, sizeof(core_body_request_t)));
    r->api_id = c.api;
    r->body = strdup("{\"secret\": \"x\"}");
    r->body_len = static_cast<int32_t>(std::strlen(r->body));
    ASSERT_EQ(queue_req_onto_vunt_channel(api_queued_request_handler_handle, ctx_, r), 0);
    // An empty step queued behind the request: when it has run, the request has been dealt with
    // and its report is in.
    inittest::run_on_loop(runtime_, [] {});
    const std::vector<HostEvent> reports = statuses_after_init();
    ASSERT_EQ(reports.size(), before + 1);
    EXPECT_EQ(reports.back().status_type, c.status_type);
    const Decoded d = inittest::decode(reports.back().error);
    EXPECT_EQ(d.api, c.api);
    EXPECT_EQ(d.operation, c.operation);
    EXPECT_EQ(d.error, c.error);
    set_state(ctx_, CORE_CTX_STATE_PRIMARY);
  }
  // None of them took the pooled channel or opened one: only the session creation reached the
  // gateway.
  gwt::Json all = gateway_->command(R"({"cmd": "requests"})");
  // The record was cleared before the context was initialised, so the session creation is the only
  // entry left to find.
  EXPECT_EQ(json_object_array_length(all.get("requests")), 1u);
  EXPECT_EQ(inittest::pool_size_of(ctx_), 1);
}

// Heads and bodies that arrive in pieces: nothing is handed over before the whole body is there.
TEST_F(RequestPath, AnswersSplitAcrossReads) {
  // Large enough for the last split point, 1500, to fall inside the answer, with more of the body
  // still to come.
  const std::string body(3000, 'b');
  // Each value is inserted into the reply rule as raw JSON, which is why the word carries its own
  // quotes while the number and the list do not.
  struct Case {
    const char* split;
  } cases[] = {{R"("head_body")"}, {"7"}, {"[5, 40, 200, 1500]"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.split);
    gateway_->command(R"({"cmd": "clear", "what": "replies"})");
    ASSERT_TRUE(reply(std::string(R"({"path": "/__testgw/echo", "times": 1, "split_delay_ms": 15, "split": )") +
                      c.split + "}"));
    Probe probe;
    ASSERT_EQ(queue_prepared(make_request(ctx_, &probe, 36, echo_request(gateway_->port(), body))), 0);
    ASSERT_TRUE(probe.wait());
    ASSERT_FALSE(probe.failed) << probe.error;
    EXPECT_EQ(probe.body, body);
    // At least two calls show that the answer really reached the parser in pieces; with a single
    // call the checks below would prove nothing.
    ASSERT_GE(probe.results.size(), 2u);
    // Every call before the last waited; only the last one handed out the body.
    for (size_t i = 0; i + 1 < probe.results.size(); ++i) {
      EXPECT_GE(probe.results[i], 0);
      // The length is still -1 while the head is incomplete. Once known it must be the full 3000,
      // even though less of the body has arrived.
      if (probe.lengths[i] >= 0) {
        EXPECT_EQ(probe.lengths[i], static_cast<long>(body.size()));
      }
      EXPECT_LT(probe.results[i], static_cast<long>(body.size()));
    }
    EXPECT_EQ(probe.results.back(), static_cast<long>(body.size()));
    EXPECT_EQ(probe.returned, 0);
  }
}

// The answer's head decides: return codes, HTTP 413, the required headers, an empty body.
TEST_F(RequestPath, ResponseHeadRules) {
  // Codes 35 and 59 both become error 31, 36 becomes 452 and 1114 becomes 451, while 77 is passed
  // on unchanged. Status 413 and a missing required header give errors of their own with the
  // return code still 0. The body column is checked only for complete answers.
  struct Case {
    const char* rule;
    int error;  // 0: complete
    int return_code;
    const char* body;
  } cases[] = {
      {R"("return_code": 35)", 31, 35, ""},
      {R"("return_code": 59)", 31, 59, ""},
      {R"("return_code": 36)", 452, 36, ""},
      {R"("return_code": 1114)", 451, 1114, ""},
      {R"("return_code": 77)", 77, 77, ""},
      {R"("status": 413)", 447, 0, ""},
      {R"("omit_headers": ["content-length"])", 214, 0, ""},
      {R"("omit_headers": ["return-code"])", 215, 0, ""},
      {R"("body": "", "template": false)", 0, 0, ""},
      {R"("body": "short", "template": false)", 0, 0, "short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Drops any rule left unused by the previous case, so that only the new one can apply.
    gateway_->command(R"({"cmd": "clear", "what": "replies"})");
    ASSERT_TRUE(reply(std::string(R"({"path": "/__testgw/echo", "times": 1, )") + c.rule + "}"));
    Probe probe;
    ASSERT_EQ(queue_prepared(make_request(ctx_, &probe, 36, echo_request(gateway_->port(), "ping"))), 0);
    ASSERT_TRUE(probe.wait());
    if (c.error == 0) {
      EXPECT_FALSE(probe.failed) << probe.error;
      EXPECT_EQ(probe.body, c.body);
      // For the empty body this means a length of 0, not the -1 of an unknown one: the response
      // counts as complete.
      EXPECT_EQ(probe.lengths.back(), static_cast<long>(std::strlen(c.body)));
    } else {
      EXPECT_TRUE(probe.failed);
      EXPECT_EQ(probe.error, c.error);
      EXPECT_EQ(probe.return_code, c.return_code);
    }
  }
}

// A request channel whose connect fails calls the request's clean-up handler with the error, so
// the issuer hears of it and frees its request.
TEST_F(RequestPath, FailedConnectReachesTheRequestsCleanUp) {
  // A port with no listener, so that a connect to it is refused.
  const uint16_t closed = gwt::free_port();
  uint32_t port = 0;
  {
    // Points the context at the closed port and keeps the real one, to be put back at the end.
    core_ctx_lock_t guard(ctx_);
    port = ctx_->auth_port;
    ctx_->auth_port = closed;
  }
  Probe direct;
  // Empty bytes: the request is never written, since the connect fails before there is a channel
  // to write to.
  core_queued_request_t* r1 = make_request(ctx_, &direct, 0, "");
  inittest::run_on_loop(runtime_, [&] {
    auto* connect = static_cast<core_connect_request_t*>(std::calloc(1, sizeof(core_connect_request_t)));
    connect->ctx = ctx_;
    connect->activity_handler = coreFlushOnChannel;
    connect->activity_arg = r1;
    connect->cleanup_handler = probe_cleanup;
    connect->cleanup_arg = r1;
    // Returns 0 although the connect is going to fail; the failure arrives later through the
    // clean-up handler.
    EXPECT_EQ(intern_create_channel(ctx_, connect), 0);
  });
  ASSERT_TRUE(direct.wait(milliseconds(60000)));
  EXPECT_TRUE(direct.cleaned);
  EXPECT_TRUE(direct.clean_without_channel);
  EXPECT_EQ(direct.clean_error, VUNT_ERR_CONNREFUSED);

  // The same for a prepared request that needs a new channel.
  Probe queued;
  core_queued_request_t* r2 = make_request(ctx_, &queued, 36, echo_request(closed, "x"));
  // Without this the request could go out on the pooled channel, which is already connected to the
  // real gateway, and no connect would take place.
  r2->new_channel = 1;
  ASSERT_EQ(queue_prepared(r2), 0);
  ASSERT_TRUE(queued.wait(milliseconds(60000)));
  EXPECT_TRUE(queued.cleaned);
  EXPECT_EQ(queued.clean_error, VUNT_ERR_CONNREFUSED);
  {
    core_ctx_lock_t guard(ctx_);
    ctx_->auth_port = port;
  }
}

}  // namespace
