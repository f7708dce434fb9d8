// HTTP requests of the application through the gateway, end to end through the interface object:
// the request's checks, http and https (TLS to the target inside the tunnel, verified against the
// test CA and the request's host), every framing of a response body, the ids and the host
// context, and a session that is over at the tunnel request.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <strings.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tunnels/tunnel_e2e_support.h"

namespace {

using namespace tunneltest;

// Opens requests through the interface object of a Session with scripted origins, then checks what
// the callback delivers and what the origin and the gateway recorded. on_response copies each
// answer into gResponses under gLock and signals gChanged; response_of waits there for one id, so
// the answers may come in any order. The list is global and shared by the tests, so the fixture
// empties it before each one. http_options supplies the origins, tunnel targets and services that
// the URLs in the tests rely on.
struct Response {
  int id = 0;
  int error = 0;
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  bool has_body = false;
  void* app_ctx = nullptr;
  QORAHTTPRequest_s* request = nullptr;
};

// Guards gResponses, which the callback fills while a test waits on gChanged.
std::mutex gLock;
std::condition_variable gChanged;
std::vector<Response> gResponses;

// Status, headers and body are copied, so a test can read them after the callback has returned.
// The request and the host context stay bare pointers, which the tests only compare with the
// addresses they passed in.
int on_response(QORAHttpStatus_s* status) {
  Response r;
  r.id = status->requestID;
  r.error = status->errorCode;
  r.app_ctx = status->appContext;
  r.request = status->request;
  // A result without a response, as a failed request may give, leaves status 0, no headers and
  // has_body false.
  if (status->response) {
    r.status = status->response->statusCode;
    r.headers = status->response->headers;
    // Recorded apart from the text, because a null body and a body of length 0 would both leave an
    // empty string.
    r.has_body = status->response->body != nullptr;
    if (status->response->body) {
      r.body.assign(reinterpret_cast<const char*>(status->response->body),
                    static_cast<size_t>(status->response->bodyLength));
    }
  }
  std::lock_guard<std::mutex> guard(gLock);
  gResponses.push_back(r);
  gChanged.notify_all();
  return 0;
}

// The response of a request id (waits for it).
bool response_of(int id, Response* out, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  std::unique_lock<std::mutex> guard(gLock);
  // The predicate runs before the first wait, so an answer that is already in the list is found at
  // once. On a time-out the result is false and *out is untouched.
  return gChanged.wait_for(guard, timeout, [&] {
    for (const Response& r : gResponses) {
      if (r.id == id) {
        *out = r;
        return true;
      }
    }
    return false;
  });
}

Session::Options http_options() {
  Session::Options options;
  // The request line carries the whole URL (absolute form), which the origins' rules match.
  options.extra = R"({
    "origins": {
      "api": {"responses": [
        {"path": "http://api.example.test:8080/chunked", "framing": "chunked", "chunks": [5], "body": "hello world",
         "split_body": [9]},
        {"path": "http://api.example.test:8080/length", "body": "0123456789"},
        {"path": "http://api.example.test:8080/close", "framing": "close", "body": "until the end"},
        {"path": "http://api.example.test:8080/echo", "echo": true}
      ]},
      "secure": {"tls": {"names": ["secure.example.test"]},
                 "responses": [{"path": "https://secure.example.test/length", "body": "sealed"}]},
      "wrong": {"tls": {"names": ["other.example.test"]}}
    },
    "tunnels": {"targets": {"secure.example.test:443": {"origin": "secure"},
                            "wrong.example.test:443": {"origin": "wrong"}}}
  })";
  // A URL is accepted only if a REST service has its host and port, so both TLS hosts need an
  // entry that agrees with the keys under "targets". The "wrong" service is there so that its
  // request is accepted and fails only later, when its origin shows a certificate for
  // other.example.test.
  options.add_services = {
      {"access-west", R"({"service_name": "secure", "masked_hnip": "secure.example.test", "masked_port": "443",
                          "service_type": "rest"})"},
      {"access-west", R"({"service_name": "wrong", "masked_hnip": "wrong.example.test", "masked_port": "443",
                          "service_type": "rest"})"}};
  return options;
}

class HttpE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Answers left by an earlier test could be taken for those of this one, and the test of
    // refused requests expects the list to be empty.
    std::lock_guard<std::mutex> guard(gLock);
    gResponses.clear();
  }
  // Opens a request; its id (or -1 with the error in *error).
  int open(Session& s, QORAHTTPRequest_s* request, void* app_ctx = nullptr, QORAError_s* error = nullptr) {
    // Stays -1 unless the call succeeds, so callers test the returned id alone and ask for the
    // error only when they need its details.
    int id = -1;
    const QORAError_s e = s.q()->openHttpConnection(request, on_response, app_ctx, id);
    if (error) *error = e;
    return e.errorCode == 0 ? id : -1;
  }
};

TEST_F(HttpE2E, ResponsesOfEveryFramingOverHttpAndHttps) {
  Session s(http_options());
  ASSERT_TRUE(s.ready());
  // The inner TLS sessions trust the gateway's test CA.
  setenv("SSL_CERT_FILE", s.gw().ca_cert().c_str(), 1);

  struct Case {
    const char* what;
    QORAHttpMethods method;
    const char* url;
    std::map<std::string, std::string> headers;
    std::string body;
    int status;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"by length", QORA_HTTP_GET, "http://api.example.test:8080/length", {}, "", 200, "0123456789"},
      {"chunked, split between the CR and the LF", QORA_HTTP_GET, "http://api.example.test:8080/chunked", {}, "", 200,
       "hello world"},
      {"until the connection closes", QORA_HTTP_GET, "http://api.example.test:8080/close", {}, "", 200,
       "until the end"},
      {"HEAD: no body", QORA_HTTP_HEAD, "http://api.example.test:8080/length", {}, "", 200, ""},
      {"POST with a body", QORA_HTTP_POST, "http://api.example.test:8080/echo", {{"X-Trace", "7"}}, "{\"a\":1}", 200,
       "{\"a\":1}"},
      {"https to the name the certificate bears", QORA_HTTP_GET, "https://secure.example.test/length", {}, "", 200,
       "sealed"},
      {"the caller's own agent", QORA_HTTP_GET, "http://api.example.test:8080/length?agent", {{"User-Agent", "bank/2"}},
       "", 200, "0123456789"},
  };
  // Sized once and not grown afterwards: the address of each element is handed out as request and
  // as host context, and is compared with what the callback brings back.
  std::vector<QORAHTTPRequest_s> requests(cases.size());
  std::vector<int> ids(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    requests[i].method = cases[i].method;
    requests[i].url = cases[i].url;
    requests[i].headers = cases[i].headers;
    requests[i].body = cases[i].body;
    QORAError_s e;
    // All requests are opened before the first answer is awaited, so several can be under way
    // together and each answer has to be matched by its id.
    ids[i] = open(s, &requests[i], &requests[i], &e);
    ASSERT_GT(ids[i], 0) << cases[i].what << ": " << e.errorString;
    if (i > 0) {
      EXPECT_EQ(ids[i], ids[i - 1] + 1);  // ids n, n+1, ...
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    Response r;
    ASSERT_TRUE(response_of(ids[i], &r));
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.status, cases[i].status);
    EXPECT_EQ(r.body, cases[i].expected);
    EXPECT_EQ(r.app_ctx, &requests[i]);  // the host context comes back
    EXPECT_EQ(r.request, &requests[i]);
    // The keys of the map are case-sensitive, so both usual spellings are counted; the sum is 0
    // only if neither is there.
    EXPECT_EQ(r.headers.count("Transfer-Encoding") + r.headers.count("transfer-encoding"), 0u);
    // Left out are the body that ends with the connection, which has no length declared in
    // advance, and HEAD, where a length would describe a body that is not delivered. For the
    // chunked case "hello world" must come with Content-Length 11.
    if (std::string(cases[i].url).find("/close") == std::string::npos && cases[i].method != QORA_HTTP_HEAD) {
      // A chunked body goes out de-chunked, with its length.
      EXPECT_EQ(r.headers["Content-Length"], std::to_string(cases[i].expected.size()));
    }
  }

  // What the origin received: the request line with the whole URL, HOST, the built-in agent,
  // then the caller's headers, and the body.
  gwt::Json answer = s.cmd(R"({"cmd": "origin_requests", "origin": "api"})");
  json_object* list = answer.get("requests");
  ASSERT_NE(list, nullptr);
  bool seen_post = false;
  for (size_t i = 0; i < json_object_array_length(list); ++i) {
    // The array only lends its element, so json_object_get takes a further reference for the
    // wrapper to hold.
    gwt::Json record(json_object_get(json_object_array_get_idx(list, i)));
    if (record.str("method") != "POST") continue;
    // Without this flag the test would pass with no header checked if the origin had recorded no
    // POST at all.
    seen_post = true;
    EXPECT_EQ(record.str("target"), "http://api.example.test:8080/echo");
    EXPECT_EQ(record.str("body"), "{\"a\":1}");
    // A list of pairs keeps order, spelling and repeated names, which a map would lose and which
    // the checks by position need.
    std::vector<std::pair<std::string, std::string>> headers;
    json_object* pairs = record.get("headers");
    for (size_t k = 0; pairs && k < json_object_array_length(pairs); ++k) {
      json_object* pair = json_object_array_get_idx(pairs, k);
      headers.emplace_back(json_object_get_string(json_object_array_get_idx(pair, 0)),
                           json_object_get_string(json_object_array_get_idx(pair, 1)));
    }
    // Ends the test here if fewer than four headers arrived, since the lines below index 0 to 3.
    ASSERT_GE(headers.size(), 4u);
    EXPECT_EQ(headers[0], std::make_pair(std::string("HOST"), std::string("api.example.test:8080")));
    EXPECT_EQ(headers[1].first, "User-Agent");
    // rfind with start position 0 matches only at the beginning, so this checks the prefix and
    // leaves the rest of the agent text open.
    EXPECT_EQ(headers[1].second.rfind("ZAVRID/", 0), 0u) << headers[1].second;
    EXPECT_EQ(headers[2], std::make_pair(std::string("X-Trace"), std::string("7")));
    // The caller gave no length: it is added after the caller's own headers, and the body {"a":1}
    // has 7 bytes.
    EXPECT_EQ(headers[3], std::make_pair(std::string("Content-Length"), std::string("7")));
  }
  EXPECT_TRUE(seen_post);
  // A caller's "User-Agent" stays the only one.
  bool seen_agent = false;
  for (size_t i = 0; i < json_object_array_length(list); ++i) {
    gwt::Json record(json_object_get(json_object_array_get_idx(list, i)));
    // Only the case with its own agent has this query in its URL, so the query picks out its
    // record.
    if (record.str("target").find("?agent") == std::string::npos) continue;
    seen_agent = true;
    json_object* pairs = record.get("headers");
    std::vector<std::string> agents;
    for (size_t k = 0; pairs && k < json_object_array_length(pairs); ++k) {
      json_object* pair = json_object_array_get_idx(pairs, k);
      // Header names are compared without regard to case, so a built-in agent in another spelling
      // would be collected as well. The comparison with a one-element list then checks both the
      // value and that there is no second one.
      if (strcasecmp(json_object_get_string(json_object_array_get_idx(pair, 0)), "User-Agent") == 0) {
        agents.push_back(json_object_get_string(json_object_array_get_idx(pair, 1)));
      }
    }
    EXPECT_EQ(agents, std::vector<std::string>{"bank/2"});
  }
  EXPECT_TRUE(seen_agent);

  // A certificate for another name fails the request; nothing reaches the host as a body.
  QORAHTTPRequest_s wrong;
  wrong.method = QORA_HTTP_GET;
  wrong.url = "https://wrong.example.test/length";
  const int id = open(s, &wrong);
  // The request gets an id like any other, because the certificate is seen only once the tunnel is
  // up; the failure therefore comes through the callback and not from the call.
  ASSERT_GT(id, 0);
  Response r;
  ASSERT_TRUE(response_of(id, &r));
  EXPECT_NE(r.error, 0);
  EXPECT_FALSE(r.has_body);
  // The failed certificate check concerns this request alone and must not end the session.
  EXPECT_EQ(s.host().count("onSessionTimeout"), 0);
}

TEST_F(HttpE2E, RefusedBeforeAnythingIsSent) {
  Session s(http_options());
  ASSERT_TRUE(s.ready());
  struct Case {
    const char* what;
    // An int and not the enumeration, so that the table can hold 9, which is no known method.
    int method;
    const char* url;
    std::map<std::string, std::string> headers;
    std::string body;
    int error;
  } cases[] = {
      {"an unknown method", 9, "http://api.example.test:8080/length", {}, "", 290},
      {"GET with a body", QORA_HTTP_GET, "http://api.example.test:8080/length", {}, "x", 291},
      {"POST without body or length", QORA_HTTP_POST, "http://api.example.test:8080/echo", {}, "", 291},
      {"a header that would split the head", QORA_HTTP_GET, "http://api.example.test:8080/length",
       {{"X-A", "1\r\nX-Injected: 2"}}, "", 291},
      {"a header name with a NUL", QORA_HTTP_GET, "http://api.example.test:8080/length",
       {{std::string("X-\0A", 4), "1"}}, "", 291},
      {"ftp", QORA_HTTP_GET, "ftp://api.example.test:8080/length", {}, "", 364},
      {"a port out of range", QORA_HTTP_GET, "http://api.example.test:70000/length", {}, "", 287},
      {"no REST service for the target", QORA_HTTP_GET, "http://api.example.test:8081/length", {}, "", 69},
  };
  // Compared again after the loop: an unchanged count shows that no refused request got as far as
  // a tunnel.
  const size_t tunnels_before = s.tunnels().size();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QORAHTTPRequest_s request;
    request.method = static_cast<QORAHttpMethods>(k.method);
    request.url = k.url;
    request.headers = k.headers;
    request.body = k.body;
    QORAError_s e;
    EXPECT_EQ(open(s, &request, nullptr, &e), -1);
    // The table holds bare error numbers, so longErrorCode is first reduced to that part.
    EXPECT_EQ(core_error_of(e.longErrorCode), k.error) << e.errorString;
  }
  EXPECT_EQ(s.tunnels().size(), tunnels_before);
  std::lock_guard<std::mutex> guard(gLock);
  // A refusal is reported by the call's return alone; the callback must not report it a second
  // time.
  EXPECT_TRUE(gResponses.empty());
}

// 59 at the tunnel request: the session times out, and the request gets no answer.
TEST_F(HttpE2E, SessionOverMeansNoAnswer) {
  Session s(http_options());
  ASSERT_TRUE(s.ready());
  // The code is scripted for one request only. The open below still succeeds, as its checks are
  // over before the tunnel is asked for.
  ASSERT_TRUE(s.reply(R"({"path": "/createTunnel.htm", "return_code": 59, "times": 1})"));
  QORAHTTPRequest_s request;
  request.method = QORA_HTTP_GET;
  request.url = "http://api.example.test:8080/length";
  const int id = open(s, &request);
  ASSERT_GT(id, 0);
  // Waiting for the time-out first makes sure that the session is over before the silence of the
  // callback is tested.
  ASSERT_TRUE(s.host().wait_for("onSessionTimeout"));
  Response r;
  // That no answer comes can only be shown by waiting, so this takes the full 500 ms when the test
  // passes.
  EXPECT_FALSE(response_of(id, &r, std::chrono::milliseconds(500)));
  EXPECT_EQ(s.host().count("onSessionTimeout"), 1);
}

}  // namespace
