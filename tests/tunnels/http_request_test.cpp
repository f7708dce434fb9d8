// HTTP requests through the gateway, as they are accepted: the checks in their order (nothing is
// sent for a refused request), the REST service that serves the URL, the ids, and the one result
// every accepted request gets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/api_numbers.h"
#include "base/errors/core_error.h"
#include "core/challenge/challenge_test_support.h"
#include "core/context/session_records.h"
#include "tunnels/http_request.h"
#include "tunnels/loopback.h"
#include "tunnels/tunnels.h"

namespace {

using tunneltest::closed_port;


// Calls coreOpenHttpConnection directly on a context whose application session holds a
// hand-written service list, and checks the returned error word, the id and the later callback.
// The access server in that list is a loopback port that refuses connections, so an accepted
// request fails at connecting and still owes its one result. on_response adds the results to
// gResults under gLock and signals gChanged, on which wait_results waits. The callback and the
// services have to be in place before a test opens a request, which SetUp sees to.
std::string rest_config() {
  return R"({"tunnel_access": [{"access_name": "A",
    "access_hnip_port": [{"access_hnip": "127.0.0.1", "access_port": ")" +
         std::to_string(closed_port()) + R"("}], "tunnel_list": [
    {"service_name": "api", "masked_hnip": "api.example.test", "masked_port": "8080", "service_type": "rest"},
    {"service_name": "secure", "masked_hnip": "secure.example.test", "masked_port": "443", "service_type": "rest"},
    {"service_name": "intranet", "masked_hnip": "intranet.example.test", "masked_port": "80", "service_type": "portf"}
  ]}]})";
}

// Headers and body are kept only as present or not, since no result in these tests should carry
// either.
struct Result {
  void* host_ctx;
  int id;
  int status;
  bool has_headers;
  bool has_body;
  int error;
};

std::mutex gLock;
std::condition_variable gChanged;
std::vector<Result> gResults;

void on_response(void* host_ctx, int id, int status, const char*, core_http_header* headers, int, const unsigned char* body,
                 size_t, int error) {
  std::lock_guard<std::mutex> guard(gLock);
  gResults.push_back(Result{host_ctx, id, status, headers != nullptr, body != nullptr, error});
  gChanged.notify_all();
}

// Returns as soon as n results are there and would also accept more, so a test that needs the
// exact number has to compare the size itself.
bool wait_results(size_t n) {
  std::unique_lock<std::mutex> guard(gLock);
  return gChanged.wait_for(guard, std::chrono::seconds(10), [&] { return gResults.size() >= n; });
}

struct Decoded {
  int layer, api, operation, error;
};
// Splits the error word into its four 16-bit parts and widens them to int, the type of the
// expected values in the table.
Decoded decode(int word) {
  uint16_t layer = 0, api = 0, operation = 0, error = 0;
  core_decode_error(word, &layer, &api, &operation, &error);
  return Decoded{layer, api, operation, error};
}

class HttpRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The inner scope gives gLock back before the context is built and locked, so the two locks
      // are not held together here.
      std::lock_guard<std::mutex> guard(gLock);
      gResults.clear();
    }
    ctx_.reset(new LoopContext(&host_, CORE_CTX_STATE_PRIMARY));
    // Held to the end of SetUp, because the callback and the session's tunnel data are both
    // written below.
    core_ctx_lock_t guard(c());
    c()->callbacks.pfnVuntHttpResponse = on_response;
    core_session_t* s = c()->primary_session;
    // Fills the services, access servers and local proxy of the application session. If the text
    // did not parse, the test would end here instead of failing later with 69 for want of a
    // service.
    ASSERT_EQ(deserialize_tunnel_config(rest_config().c_str(), &tunnels_of(s)->services, &tunnels_of(s)->access_servers, &tunnels_of(s)->local_proxy), 0);
  }
  void TearDown() override { ctx_.reset(); }
  core_ctx_t* c() { return ctx_->get(); }
  // Declared before ctx_, which is given its address, so that the host is destroyed after the
  // context.
  FakeHost host_;
  std::unique_ptr<LoopContext> ctx_;
};

TEST_F(HttpRequest, ChecksInOrderAndNothingSentForARefusal) {
  // Each array ends with a pair of null pointers, which the count of 2 passed to the call
  // includes.
  core_http_header content_length_0[] = {{const_cast<char*>("content-length"), const_cast<char*>("0")}, {nullptr, nullptr}};
  core_http_header content_length_1[] = {{const_cast<char*>("Content-Length"), const_cast<char*>("1")}, {nullptr, nullptr}};
  // Neither a space nor a colon may stand in an HTTP header name; the next array covers the colon.
  core_http_header bad_name[] = {{const_cast<char*>("X Bad"), const_cast<char*>("v")}, {nullptr, nullptr}};
  core_http_header colon_name[] = {{const_cast<char*>("X-A:"), const_cast<char*>("v")}, {nullptr, nullptr}};
  core_http_header split_value[] = {{const_cast<char*>("X-A"), const_cast<char*>("v\r\nX-Injected: 1")},
                                    {nullptr, nullptr}};
  core_http_header lf_value[] = {{const_cast<char*>("X-A"), const_cast<char*>("v\nX: 1")}, {nullptr, nullptr}};
  // Goes with a URL that has no host, to show that a Host header does not stand in for the missing
  // one; the next array does the same without a port.
  core_http_header host_with_port[] = {{const_cast<char*>("Host"), const_cast<char*>("api.example.test:8080")},
                                       {nullptr, nullptr}};
  core_http_header host_without_port[] = {{const_cast<char*>("HOST"), const_cast<char*>("api.example.test")},
                                          {nullptr, nullptr}};
  struct Case {
    const char* what;
    int state;
    int method;
    const char* url;
    core_http_header* headers;
    const char* body;
    // 0 for the refusals in this table except those of a URL that does not parse, which give 63
    // together with error 211.
    int operation;
    int error;  // 0: accepted
  } cases[] = {
      {"timed out", CORE_CTX_STATE_TIMEDOUT, 1, "http://api.example.test:8080/", nullptr, nullptr, 0, 31},
      {"pausing", CORE_CTX_STATE_PAUSING, 1, "http://api.example.test:8080/", nullptr, nullptr, 0, 61},
      {"no URL", 3, 1, nullptr, nullptr, nullptr, 0, 27},
      {"empty URL", 3, 1, "", nullptr, nullptr, 0, 27},
      {"method 5", 3, 5, "http://api.example.test:8080/", nullptr, nullptr, 0, 290},
      {"method -1", 3, -1, "http://api.example.test:8080/", nullptr, nullptr, 0, 290},
      {"GET with a body", 3, 1, "http://api.example.test:8080/", nullptr, "x", 0, 291},
      {"HEAD with a body", 3, 2, "http://api.example.test:8080/", nullptr, "x", 0, 291},
      {"POST without body or Content-Length", 3, 0, "http://api.example.test:8080/", nullptr, nullptr, 0, 291},
      {"PUT without body, Content-Length 1", 3, 3, "http://api.example.test:8080/", content_length_1, nullptr, 0, 291},
      {"POST without body, Content-Length 0", 3, 0, "http://api.example.test:8080/", content_length_0, nullptr, 0, 0},
      {"DELETE without body, Content-Length 0", 3, 4, "http://api.example.test:8080/", content_length_0, nullptr, 0,
       0},
      {"a header name that is no token", 3, 1, "http://api.example.test:8080/", bad_name, nullptr, 0, 291},
      {"a header name with a colon", 3, 1, "http://api.example.test:8080/", colon_name, nullptr, 0, 291},
      {"a header value with CR LF", 3, 1, "http://api.example.test:8080/", split_value, nullptr, 0, 291},
      {"a header value with LF", 3, 1, "http://api.example.test:8080/", lf_value, nullptr, 0, 291},
      {"ftp", 3, 1, "ftp://api.example.test:8080/", nullptr, nullptr, 0, 364},
      {"no scheme", 3, 1, "api.example.test:8080/", nullptr, nullptr, 0, 364},
      {"a port out of range", 3, 1, "http://api.example.test:99999/", nullptr, nullptr, 0, 287},
      {"a URL that does not parse", 3, 1, "http:///status", host_with_port, nullptr, 63, 211},
      {"no host in the authority", 3, 1, "http://:8080/status", host_without_port, nullptr, 63, 211},
      {"http without port looks at 80", 3, 1, "http://api.example.test/", nullptr, nullptr, 0, 69},
      {"https without port looks at 443", 3, 1, "https://secure.example.test/x", nullptr, nullptr, 0, 0},
      {"HTTPS in capitals", 3, 1, "HTTPS://secure.example.test/x", nullptr, nullptr, 0, 0},
      {"the host in another case", 3, 2, "http://API.Example.Test:8080/", nullptr, nullptr, 0, 0},
      {"a port-forward service is no REST service", 3, 1, "http://intranet.example.test/", nullptr, nullptr, 0, 69},
      {"POST with a body", 4, 0, "http://api.example.test:8080/upload", nullptr, "{}", 0, 0},
  };
  int accepted = 0;
  // Has its full size from the start, because the callback brings back the address of an element.
  // The filler -7 can't be mistaken for an id, as accepted requests get one above 0, so it shows
  // whether a refused call wrote anything.
  std::vector<int> ids(sizeof(cases) / sizeof(cases[0]), -7);  // each request's host context
  size_t index = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    {
      // The lock covers only the change of state and is released before the call below.
      core_ctx_lock_t guard(c());
      c()->core_state = k.state;
      if (k.state == CORE_CTX_STATE_SECONDARY) c()->core_state = CORE_CTX_STATE_PRIMARY;  // the services are the application session's
    }
    int& id = ids[index++];
    // The same address goes in twice, as the host context and as the place for the id, so that a
    // result can later be matched to its request.
    const int word = coreOpenHttpConnection(c(), &id, k.method, k.url, k.headers, k.headers ? 2 : 0, k.body,
                                            k.body ? std::strlen(k.body) : 0, &id);
    const Decoded d = decode(word);
    EXPECT_EQ(d.error, k.error);
    if (k.error != 0) {
      EXPECT_EQ(d.layer, CORE_ERR_LAYER_CORE);
      EXPECT_EQ(d.api, CORE_API_OPEN_HTTP_CONNECTION);
      EXPECT_EQ(d.operation, k.operation);
      EXPECT_EQ(id, -7);  // no id for a refused request
    } else {
      EXPECT_GT(id, 0);
      // Counted along the way, so rows can be added freely; the present table gives 6.
      ++accepted;
    }
  }
  {
    core_ctx_lock_t guard(c());
    c()->core_state = CORE_CTX_STATE_PRIMARY;
  }
  // A null context is refused with 48, here with a null id pointer as well.
  EXPECT_EQ(decode(coreOpenHttpConnection(nullptr, nullptr, 1, "http://a/", nullptr, 0, nullptr, 0, nullptr)).error, 48);
  // Each accepted request gets one result: its gateway endpoint refuses the connection.
  ASSERT_TRUE(wait_results(static_cast<size_t>(accepted)));
  ctx_->drain();
  // Taken only after the drain, since on_response needs this lock to record a result.
  std::lock_guard<std::mutex> guard(gLock);
  // wait_results would also be content with more than 6 results; this comparison after the drain
  // catches a request that was answered twice.
  EXPECT_EQ(gResults.size(), static_cast<size_t>(accepted));
  for (const Result& r : gResults) {
    SCOPED_TRACE(r.id);
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(r.has_headers);
    EXPECT_FALSE(r.has_body);
    // Read only now, when every call has returned and stored its id in the element that the host
    // context points to.
    EXPECT_EQ(*static_cast<int*>(r.host_ctx), r.id);  // the host context comes back
  }
}

TEST_F(HttpRequest, IdsFollowEachOther) {
  int first = 0, second = 0;
  ASSERT_EQ(coreOpenHttpConnection(c(), nullptr, 1, "http://api.example.test:8080/a", nullptr, 0, nullptr, 0, &first), 0);
  ASSERT_EQ(coreOpenHttpConnection(c(), nullptr, 1, "http://api.example.test:8080/b", nullptr, 0, nullptr, 0, &second),
            0);
  EXPECT_EQ(second, first + 1);
  // Both results are awaited before the context goes, so that neither is still due when the test
  // ends.
  ASSERT_TRUE(wait_results(2));
}

}  // namespace
