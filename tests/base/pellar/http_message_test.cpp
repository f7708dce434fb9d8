// The HTTP message model: parsing heads the way the runtime hands them over, building messages by
// hand, the header rules, serialisation with the Content-Length fix-up, and the status rows.
#include "base/pellar/http_message.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using CStr = std::unique_ptr<char, FreeDeleter>;

// A parser whose message owns an exact-sized copy of the wire bytes (no terminator), as the
// runtime hands a head over; the sanitizer build then catches any read past it.
class Parsed {
 public:
  // The buffer is handed to the message before parsing, and free_http_parser later releases it
  // together with the message, so nothing here frees it. An empty wire still allocates one byte,
  // because malloc(0) may return null. The constructor uses EXPECT since the ASSERT macros return
  // from the function, which a constructor does not allow.
  Parsed(int type, const std::string& wire) {
    EXPECT_EQ(init_http_parser(&parser_, type), 0);
    char* raw = static_cast<char*>(std::malloc(wire.size() ? wire.size() : 1));
    std::memcpy(raw, wire.data(), wire.size());
    msg()->raw_buffer = raw;
    msg()->raw_len = wire.size();
    consumed_ = parse_http_req_resp(parser_, raw, wire.size());
  }
  ~Parsed() { free_http_parser(&parser_); }
  // Two copies would release the same parser twice.
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  http_message_t* msg() const { return static_cast<http_message_t*>(parser_->data); }
  http_parser* parser() const { return parser_; }
  size_t consumed() const { return consumed_; }

 private:
  http_parser* parser_ = nullptr;
  size_t consumed_ = 0;
};

// Owns a message made without a parser, for tests that fill it in by hand; the destructor releases
// it even when an ASSERT leaves the test early.
class Built {
 public:
  explicit Built(int kind) { EXPECT_EQ(init_http_message(&m_, kind), 0); }
  ~Built() { free_http_message(&m_); }
  Built(const Built&) = delete;
  Built& operator=(const Built&) = delete;
  http_message_t* get() const { return m_; }

 private:
  http_message_t* m_ = nullptr;
};

// Gives the value as a string, or "<absent>" when the lookup fails, so a missing header and an
// empty value stay distinguishable in comparisons. The lookup allocates the value, which is freed
// here once copied by its reported length.
std::string header(http_message_t* m, const char* name) {
  char* v = nullptr;
  int n = -1;
  if (get_header_value(m, name, &v, &n) != 0) return "<absent>";
  std::string out(v, static_cast<size_t>(n));
  std::free(v);
  return out;
}

// Serialises the message and turns a failure into a text that cannot match real output. Comparing
// the length with strlen checks that the result is terminated and holds no NUL inside, so the
// bodies used with it must be plain text. The call may change the message: the Content-Length
// fix-up stays in its headers, so the order of stream() and header() calls in a test matters.
std::string stream(http_message_t* m, int* rc_out = nullptr) {
  char* out = nullptr;
  long len = 0;
  int rc = create_http_stream_from_message(m, &out, &len);
  if (rc_out) *rc_out = rc;
  if (rc != 0) return "<error " + std::to_string(rc) + ">";
  EXPECT_EQ(static_cast<size_t>(len), std::strlen(out));
  std::string s(out, static_cast<size_t>(len));
  std::free(out);
  return s;
}

// Same pattern as stream() for the canonical form, in which a request is written with its parsed
// path in place of the full target.
std::string canonical(http_message_t* m, int* rc_out = nullptr) {
  char* out = nullptr;
  long len = 0;
  int rc = create_canonicalized_http_stream_from_message(m, &out, &len);
  if (rc_out) *rc_out = rc;
  if (rc != 0) return "<error>";
  std::string s(out, static_cast<size_t>(len));
  std::free(out);
  return s;
}

// ---- parsing ------------------------------------------------------------------------------------

TEST(HttpParse, ResponseHead) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nreturn-code: 0\r\n\r\n";
  Parsed p(HTTP_KIND_RESPONSE, head);
  http_message_t* m = p.msg();
  EXPECT_EQ(p.consumed(), head.size());
  EXPECT_EQ(m->kind, HTTP_KIND_RESPONSE);
  EXPECT_EQ(m->status_code, 200);
  EXPECT_EQ(std::string(m->reason, static_cast<size_t>(m->reason_len)), "OK");
  EXPECT_EQ(m->http_major, 1);
  EXPECT_EQ(m->http_minor, 1);
  EXPECT_EQ(m->keep_alive, 1);
  EXPECT_EQ(m->begun, 1);
  EXPECT_EQ(m->headers_complete, 1);
  EXPECT_EQ(m->header_count, 2u);
  // The byte count covers names and values without the colon, blank or line end: 14 + 1 for the
  // first header and 11 + 1 for the second, 27 in total.
  EXPECT_EQ(m->header_bytes, std::strlen("Content-Length") + 1 + std::strlen("return-code") + 1);
  EXPECT_EQ(header(m, "RETURN-CODE"), "0");
  EXPECT_EQ(header(m, "content-length"), "5");
  EXPECT_EQ(m->complete[0], 0) << "the body has not arrived";
}

// HTTP/1.0 without a Connection header means no keep-alive, and a GET without a length has no
// body, so the message is complete as soon as its head ends. The parsed path keeps the query
// string, and the canonical form drops scheme, host and port from the target.
TEST(HttpParse, RequestWithAbsoluteTargetCompletes) {
  const std::string head = "GET http://gw.example:8080/p?q=1 HTTP/1.0\r\nHost: x\r\n\r\n";
  Parsed p(HTTP_KIND_REQUEST, head);
  http_message_t* m = p.msg();
  ASSERT_EQ(p.consumed(), head.size());
  EXPECT_EQ(m->kind, HTTP_KIND_REQUEST);
  EXPECT_EQ(m->method, HTTP_GET);
  EXPECT_EQ(std::string(m->url), "http://gw.example:8080/p?q=1");
  EXPECT_EQ(m->http_minor, 0);
  EXPECT_EQ(m->keep_alive, 0);
  ASSERT_NE(m->parsed_url, nullptr);
  EXPECT_STREQ(m->parsed_url->host, "gw.example");
  EXPECT_STREQ(m->parsed_url->path, "/p?q=1");
  EXPECT_EQ(m->complete[0], 1);
  EXPECT_EQ(m->complete[1], 1);
  EXPECT_EQ(canonical(m), "GET /p?q=1 HTTP/1.0\r\nHost: x\r\n\r\n");
}

TEST(HttpParse, ChunkedBodyRecordsChunks) {
  const std::string wire =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\n";
  Parsed p(HTTP_KIND_RESPONSE, wire);
  http_message_t* m = p.msg();
  ASSERT_EQ(p.consumed(), wire.size());
  // The closing zero-size chunk is counted like the others, so 5, 3 and 0 make three chunks and a
  // body of 8 bytes. The size lines are not part of the joined body.
  EXPECT_EQ(m->chunk_count, 3);
  EXPECT_EQ(m->chunks_completed, 3);
  EXPECT_EQ(m->chunk_sizes[0], 5u);
  EXPECT_EQ(m->chunk_sizes[1], 3u);
  EXPECT_EQ(m->chunk_sizes[2], 0u);
  EXPECT_EQ(m->body_len, 8u);
  EXPECT_EQ(m->complete[0], 1);
  char* body = nullptr;
  long len = 0;
  ASSERT_EQ(get_http_body_stream(m, &body, &len), 0);
  EXPECT_EQ(std::string(body, static_cast<size_t>(len)), "helloabc");
  std::free(body);
}

// Twenty one-byte chunks and the closing one make 21, more than there is room for in the size
// table. The counters and the body length must go on past index 15 while the storing of sizes
// stops there; tying them together would lose body bytes or write beyond the table.
TEST(HttpParse, OnlyTheFirstSixteenChunkSizesAreKept) {
  std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 1; i <= 20; ++i) wire += "1\r\nx\r\n";
  wire += "0\r\n\r\n";
  Parsed p(HTTP_KIND_RESPONSE, wire);
  ASSERT_EQ(p.consumed(), wire.size());
  EXPECT_EQ(p.msg()->chunk_count, 21);
  EXPECT_EQ(p.msg()->chunks_completed, 21);
  EXPECT_EQ(p.msg()->chunk_sizes[15], 1u);
  EXPECT_EQ(p.msg()->body_len, 20u);
}

TEST(HttpParse, ContentLengthBodyCompletes) {
  const std::string wire = "POST /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  Parsed p(HTTP_KIND_REQUEST, wire);
  ASSERT_EQ(p.consumed(), wire.size());
  EXPECT_EQ(p.msg()->body_len, 3u);
  EXPECT_EQ(p.msg()->last_body_final, 1);
  EXPECT_EQ(p.msg()->complete[0], 1);
}

// Each wire must stop the parser before its end and leave an error set. The NUL case passes its
// length, 16 bytes for the request line and 10 for the rest, because a string built from the bare
// literal would end at the NUL and test a cut-off head instead.
TEST(HttpParse, BadInputStopsTheParser) {
  struct Case {
    const char* name;
    int type;
    std::string wire;
  } cases[] = {
      {"status not a number", HTTP_KIND_RESPONSE, "HTTP/1.1 2x0 OK\r\n\r\n"},
      {"not HTTP", HTTP_KIND_RESPONSE, "SSH-2.0-OpenSSH\r\n\r\n"},
      {"unknown method", HTTP_KIND_REQUEST, "FETCH / HTTP/1.1\r\n\r\n"},
      {"header without colon", HTTP_KIND_REQUEST, "GET / HTTP/1.1\r\nBad Header\r\n\r\n"},
      {"bad content length", HTTP_KIND_RESPONSE, "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n"},
      {"two content lengths", HTTP_KIND_RESPONSE, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n"},
      {"bad chunk size", HTTP_KIND_RESPONSE, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"},
      {"oversized head", HTTP_KIND_RESPONSE, "HTTP/1.1 200 OK\r\nX: " + std::string(100 * 1024, 'a') + "\r\n\r\n"},
      {"NUL in the head", HTTP_KIND_REQUEST, std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26)},
  };
  for (const auto& c : cases) {
    Parsed p(c.type, c.wire);
    // Both signs are needed: the short count shows that bytes were left over, and the error number
    // shows that the parser stopped on a fault.
    EXPECT_LT(p.consumed(), c.wire.size()) << c.name;
    EXPECT_NE(HTTP_PARSER_ERRNO(p.parser()), HPE_OK) << c.name;
  }
}

// http-parser accepts blanks before the colon and still frames the body by such a
// Content-Length or Transfer-Encoding. The model must see the same header: otherwise it adds a
// second length, or writes the body plain under a surviving "chunked".
TEST(HttpParse, BlanksBeforeTheColonLeaveTheName) {
  struct Case {
    const char* name;
    std::string wire;
    std::string written;
  } cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length :5\r\n\r\nhello",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
      {"transfer-encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding  : chunked\r\nX: y\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX: y\r\nContent-Length: 5\r\n\r\nhello"},
  };
  for (const auto& c : cases) {
    Parsed resp(HTTP_KIND_RESPONSE, c.wire);
    ASSERT_EQ(resp.consumed(), c.wire.size()) << c.name;
    // The case name doubles as the header to look up, so it must stay a real header name. The
    // lookup comes before stream(), whose fix-up removes Transfer-Encoding from the message.
    EXPECT_EQ(header(resp.msg(), c.name), c.name == std::string("content-length") ? "5" : "chunked") << c.name;
    EXPECT_EQ(stream(resp.msg()), c.written) << c.name;
  }
  // With its blanks trimmed this name would be empty, so the line is refused even though the
  // header after it is well formed.
  const std::string blank_name = "HTTP/1.1 200 OK\r\n  : x\r\nContent-Length: 0\r\n\r\n";
  Parsed refused(HTTP_KIND_RESPONSE, blank_name);
  EXPECT_LT(refused.consumed(), blank_name.size());
}

// One record holds one message. A second message in the same bytes stops the parser instead of
// merging its target, headers and body into the first.
TEST(HttpParse, SecondMessageInTheBytesIsRefused) {
  struct Case {
    const char* name;
    int kind;
    std::string first, second;
    const char* header_name;
    const char* header_value;
  } cases[] = {
      {"pipelined requests", HTTP_KIND_REQUEST, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n",
       "GET /b HTTP/1.1\r\nHost: i\r\n\r\n", "host", "h"},
      {"after an HTTP/0.9 line", HTTP_KIND_REQUEST, "GET /a\r\n\r\n",
       "GET /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "content-length", "<absent>"},
      {"two responses", HTTP_KIND_RESPONSE, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n", "content-length", "2"},
  };
  for (const auto& c : cases) {
    Parsed msg(c.kind, c.first + c.second);
    // Greater than size - 1 means at least the whole first message was taken; together with the
    // next check the stop lies inside the second one. For the two GET requests with Host the first
    // message is 28 bytes, so a count of 27 would already fail.
    EXPECT_GT(msg.consumed(), c.first.size() - 1) << c.name;
    EXPECT_LT(msg.consumed(), c.first.size() + c.second.size()) << c.name;
    // The first message's value must survive. In the HTTP/0.9 case the first message has no
    // headers at all, so a Content-Length found here could have come from the second one alone.
    EXPECT_EQ(header(msg.msg(), c.header_name), c.header_value) << c.name;
    if (c.kind == HTTP_KIND_REQUEST) {
      EXPECT_STREQ(msg.msg()->url, "/a") << c.name;
    } else {
      EXPECT_EQ(msg.msg()->status_code, 200) << c.name;
      EXPECT_STREQ(msg.msg()->reason, "OK") << c.name;
      EXPECT_EQ(msg.msg()->body_len, 2u) << c.name;
    }
  }
}

// The trailer of a chunked body arrives through the header callbacks. Joined to the head, a
// trailing "Content-Length: 0" would stand in front of the body written after it, and the peer
// would read that body as the next message.
TEST(HttpParse, TrailerFieldsAreDropped) {
  const std::string wire =
      "POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n"
      "Content-Length: 0\r\nX-Trailer: t\r\n\r\n";
  Parsed req(HTTP_KIND_REQUEST, wire);
  ASSERT_EQ(req.consumed(), wire.size());
  // Host and Transfer-Encoding are the two; the two trailer fields add nothing. The length of 5
  // written below is worked out from the joined body, not taken from the trailer's 0.
  EXPECT_EQ(req.msg()->header_count, 2u);
  EXPECT_EQ(header(req.msg(), "x-trailer"), "<absent>");
  EXPECT_EQ(header(req.msg(), "host"), "h");
  EXPECT_EQ(stream(req.msg()), "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
}

// Running out of bytes is not an error: the whole input counts as consumed and headers_complete
// stays 0, which tells a caller to feed more. The first letter picks the parser kind, so a new
// request sample has to begin with G.
TEST(HttpParse, TruncatedHeadWaitsForMore) {
  const std::string parts[] = {"HTTP/1.1 200 OK\r\nContent-Le", "HTTP/1.", "GET /abc HTTP/1.1\r\nHost: a"};
  for (const auto& wire : parts) {
    Parsed p(wire[0] == 'G' ? HTTP_KIND_REQUEST : HTTP_KIND_RESPONSE, wire);
    EXPECT_EQ(p.consumed(), wire.size()) << wire;
    EXPECT_EQ(p.msg()->headers_complete, 0) << wire;
  }
}

TEST(HttpParse, ValueSplitAcrossCallsIsJoined) {
  // A head parsed in two calls, cut at every point inside each value: the value arrives in two
  // pieces and reads, writes and frees as one (a first piece and the pieces after it).
  const std::string head = "HTTP/1.1 200 OK\r\nX-A: one-two\r\nX-B: three\r\n\r\n";
  struct Value {
    const char* name;
    const char* text;
  } values[] = {{"x-a", "one-two"}, {"x-b", "three"}};
  for (const Value& v : values) {
    const size_t start = head.find(v.text);
    // The cut runs from after the first character to before the last, so neither piece is empty:
    // six cuts for "one-two" and four for "three".
    for (size_t cut = start + 1; cut < start + std::strlen(v.text); ++cut) {
      SCOPED_TRACE(head.substr(0, cut));
      http_parser* p = nullptr;
      ASSERT_EQ(init_http_parser(&p, HTTP_KIND_RESPONSE), 0);
      http_message_t* m = static_cast<http_message_t*>(p->data);
      // The buffer holds the complete head before the first call and stays in place for both; the
      // calls differ in offset and length. The message takes it over, so free_http_parser releases
      // it.
      m->raw_buffer = static_cast<char*>(std::malloc(head.size()));
      std::memcpy(m->raw_buffer, head.data(), head.size());
      m->raw_len = head.size();
      EXPECT_EQ(parse_http_req_resp(p, m->raw_buffer, cut), cut);
      EXPECT_EQ(parse_http_req_resp(p, m->raw_buffer + cut, head.size() - cut), head.size() - cut);
      EXPECT_EQ(m->header_count, 2u);
      EXPECT_EQ(header(m, "x-a"), "one-two");
      EXPECT_EQ(header(m, "x-b"), "three");
      // The head comes back byte for byte with no Content-Length added, because no body has
      // arrived and the message is not complete.
      EXPECT_EQ(stream(m), head);
      // Replacing the header drops the split one whole.
      ASSERT_EQ(add_header_message(m, v.name, static_cast<int>(std::strlen(v.name)), "new", 3), 0);
      EXPECT_EQ(header(m, v.name), "new");
      free_http_parser(&p);
    }
  }
}

TEST(HttpParse, MissingParserOrMessage) {
  EXPECT_EQ(parse_http_req_resp(nullptr, "GET", 3), 0u);
  http_parser bare;
  http_parser_init(&bare, HTTP_REQUEST);
  // http_parser_init keeps whatever the data field held, and for a local variable that is an
  // arbitrary value, so the null has to be set after it by hand.
  bare.data = nullptr;
  EXPECT_EQ(parse_http_req_resp(&bare, "GET", 3), 0u);
  http_parser* p = nullptr;
  EXPECT_EQ(init_http_parser(nullptr, 0), HTTP_ERR_NO_OUTPUT);
  // The refused kind leaves p null, which the free below relies on. A null output pointer gives a
  // different code here than in init_http_message, so the two are checked separately.
  EXPECT_EQ(init_http_parser(&p, 2), HTTP_ERR_BAD_KIND);
  free_http_parser(&p);  // NULL is fine
  http_message_t* m = nullptr;
  free_http_message(&m);
  EXPECT_EQ(init_http_message(nullptr, 0), HTTP_ERR_NO_MESSAGE);
}

TEST(HttpParse, NulTerminatedRawBufferIsWipedAndFreed) {
  http_parser* p = nullptr;
  ASSERT_EQ(init_http_parser(&p, HTTP_KIND_RESPONSE), 0);
  http_message_t* m = static_cast<http_message_t*>(p->data);
  // Unlike Parsed, this buffer ends in a NUL and raw_len is not set, so the release cannot take
  // the size from the test. The test itself sees just the parse result and the cleared pointer; a
  // leak or a bad access needs a sanitizer build to show.
  m->raw_buffer = strdup("HTTP/1.1 204 No Content\r\n\r\n");
  size_t n = std::strlen(m->raw_buffer);
  EXPECT_EQ(parse_http_req_resp(p, m->raw_buffer, n), n);
  EXPECT_EQ(m->status_code, 204);
  free_http_parser(&p);
  EXPECT_EQ(p, nullptr);
}

// ---- building and serialising --------------------------------------------------------------------

TEST(HttpBuild, RequestWithBodyGetsContentLength) {
  Built b(HTTP_KIND_REQUEST);
  http_message_t* m = b.get();
  ASSERT_EQ(add_request_url(m, HTTP_POST, "/createSession.htm", 18), 0);
  ASSERT_EQ(add_header_message(m, "HOST", 4, "gw:443", 6), 0);
  ASSERT_EQ(add_body(m, "hel", 3), 0);
  ASSERT_EQ(add_body_ex(m, "lo", 2), 0);
  EXPECT_EQ(stream(m), "POST /createSession.htm HTTP/1.1\r\nHOST: gw:443\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(header(m, "content-length"), "5") << "the fix-up changes the message itself";
  EXPECT_EQ(stream(m), "POST /createSession.htm HTTP/1.1\r\nHOST: gw:443\r\nContent-Length: 5\r\n\r\nhello");
}

// The first message has no length, so the fix-up removes Transfer-Encoding and appends
// Content-Length after the remaining headers, leaving two. In the second a length is already
// there; it is recognised in any letter case, kept in its own spelling and not added again.
TEST(HttpBuild, ContentLengthFixupRules) {
  {
    Built b(HTTP_KIND_RESPONSE);
    http_message_t* m = b.get();
    ASSERT_EQ(add_response_status(m, HTTP_POST, HPE_200), 0);
    ASSERT_EQ(add_header_message(m, "Transfer-Encoding", 17, "chunked", 7), 0);
    ASSERT_EQ(add_header_message(m, "X-A", 3, "1", 1), 0);
    ASSERT_EQ(add_body(m, "12345", 5), 0);
    EXPECT_EQ(stream(m), "HTTP/1.1 200 OK\r\nX-A: 1\r\nContent-Length: 5\r\n\r\n12345");
    EXPECT_EQ(m->header_count, 2u);
  }
  {
    Built b(HTTP_KIND_RESPONSE);
    http_message_t* m = b.get();
    ASSERT_EQ(add_response_status(m, HTTP_POST, HPE_200), 0);
    ASSERT_EQ(add_header_message(m, "content-LENGTH", 14, "5", 1), 0);
    ASSERT_EQ(add_header_message(m, "Transfer-Encoding", 17, "chunked", 7), 0);
    ASSERT_EQ(add_body(m, "12345", 5), 0);
    EXPECT_EQ(stream(m), "HTTP/1.1 200 OK\r\ncontent-LENGTH: 5\r\nTransfer-Encoding: chunked\r\n\r\n12345");
  }
}

// A parsed message may repeat Transfer-Encoding. Written out with a length and the body as it
// is, no coding header may stay: "chunked" next to Content-Length makes a peer read the plain
// body as chunks (or refuse the message).
TEST(HttpBuild, FixupDropsEveryTransferEncodingHeader) {
  const std::string wire =
      "POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n";
  Parsed req(HTTP_KIND_REQUEST, wire);
  ASSERT_EQ(req.consumed(), wire.size());
  const std::string out = stream(req.msg());
  EXPECT_EQ(out, "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(header(req.msg(), "transfer-encoding"), "<absent>");
  EXPECT_EQ(req.msg()->header_count, 2u);

  // Reading the output back and writing it once more must change nothing, which shows that a
  // parser frames the written message just as the length says.
  Parsed again(HTTP_KIND_REQUEST, out);
  EXPECT_EQ(again.consumed(), out.size());
  EXPECT_EQ(stream(again.msg()), out);
}

// A complete message whose chunks were all empty is written without a body. Its head must not
// announce chunks that never follow (the peer would wait for them); a head read on its own,
// whose chunks the caller still forwards, keeps its coding.
TEST(HttpBuild, EmptyChunkedBodyIsWrittenWithLengthZero) {
  struct Case {
    const char* name;
    int kind;
    std::string wire;
    std::string written;
  } cases[] = {
      {"request, last chunk only", HTTP_KIND_REQUEST,
       "POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "POST /u HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {"response, last chunk only", HTTP_KIND_RESPONSE,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"head only, chunks still to come", HTTP_KIND_REQUEST,
       "POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
       "POST /u HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  // The first and the last wire differ just by the closing "0" chunk. It is what marks the message
  // complete, and completeness, not the empty body, decides whether the coding is replaced by a
  // length of 0.
  for (const auto& c : cases) {
    Parsed msg(c.kind, c.wire);
    ASSERT_EQ(msg.consumed(), c.wire.size()) << c.name;
    EXPECT_EQ(stream(msg.msg()), c.written) << c.name;
  }
}

TEST(HttpBuild, MessageWithoutHeadersHasNoBlankLine) {
  // Kept as the program has always written it: without live headers there is no header block,
  // not even the empty line.
  Built b(HTTP_KIND_REQUEST);
  ASSERT_EQ(add_request_url(b.get(), HTTP_GET, "/", 1), 0);
  EXPECT_EQ(stream(b.get()), "GET / HTTP/1.1\r\n");
  ASSERT_EQ(add_header_message(b.get(), "A", 1, "b", 1), 0);
  ASSERT_EQ(message_remove_header(b.get(), "a"), 0);
  // A removed header must leave the count as well, or the message would be treated as one that
  // still has headers.
  EXPECT_EQ(b.get()->header_count, 0u);
  EXPECT_EQ(stream(b.get()), "GET / HTTP/1.1\r\n");
  // Starts as a non-null marker so that the null seen below is known to be written by the call.
  // Success with a null block and length -1 is how an absent header block is reported, so callers
  // cannot rely on the return code alone.
  char* block = reinterpret_cast<char*>(1);
  long len = 0;
  EXPECT_EQ(get_http_header_stream(b.get(), &block, &len), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(len, -1);
}

// The blank before the line end is part of the reason text for 101. Trimming that row would change
// the bytes sent.
TEST(HttpBuild, SwitchingProtocolsKeepsItsTrailingBlank) {
  Built b(HTTP_KIND_RESPONSE);
  ASSERT_EQ(add_response_status(b.get(), HTTP_POST, HPE_101), 0);
  char* line = nullptr;
  long len = 0;
  ASSERT_EQ(get_status_line_stream(b.get(), &line, &len), 0);
  EXPECT_EQ(std::string(line, static_cast<size_t>(len)), "HTTP/1.1 101 Switching Protocols \r\n");
  std::free(line);
}

// The line comes to 21 bytes against 17 for "HTTP/1.1 200 OK", so a buffer or length worked out
// for one-digit versions and three-digit codes would fall short. stream() compares the reported
// length with the text and would show it.
TEST(HttpBuild, StartLineLengthIsExactForWideFields) {
  // Lengths are counted from the text itself, whatever the width of version and status.
  Built b(HTTP_KIND_RESPONSE);
  http_message_t* m = b.get();
  ASSERT_EQ(add_response_status(m, HTTP_POST, HPE_200), 0);
  m->status_code = 99999;
  m->http_major = 10;
  m->http_minor = 12;
  EXPECT_EQ(stream(m), "HTTP/10.12 99999 OK\r\n");
}

// Names match whole and without regard to case: neither a longer name nor a prefix counts as Host.
// Adding a name that exists replaces it, so the count stays the same.
TEST(HttpBuild, HeaderRules) {
  Built b(HTTP_KIND_REQUEST);
  http_message_t* m = b.get();
  ASSERT_EQ(add_request_url(m, HTTP_GET, "/x", 2), 0);
  ASSERT_EQ(add_header_message(m, "Hostname", 8, "n", 1), 0);
  ASSERT_EQ(add_header_message(m, "Ho", 2, "o", 1), 0);
  EXPECT_EQ(header(m, "host"), "<absent>") << "neither Hostname nor Ho is Host";
  ASSERT_EQ(add_header_message(m, "HOST", 4, "a", 1), 0);
  EXPECT_EQ(header(m, "host"), "a");
  EXPECT_EQ(header(m, "Host"), "a");

  uint32_t before = m->header_count;
  ASSERT_EQ(add_header_message(m, "host", 4, "b", 1), 0);
  EXPECT_EQ(m->header_count, before) << "the old Host header is removed, the new one counted";
  EXPECT_EQ(header(m, "HOST"), "b");

  // Lengths bound the copies; so does the first NUL.
  ASSERT_EQ(add_header_message(m, "X-LenXXX", 5, "valueXXX", 5), 0);
  // The name and value lengths of 5 cut off the trailing XXX. In the next pair the stated 100 is
  // far beyond the literals, so the copy has to end at the NUL and not read on.
  EXPECT_EQ(header(m, "x-len"), "value");
  ASSERT_EQ(add_header_message(m, "X-Nul", 100, "ab", 100), 0);
  EXPECT_EQ(header(m, "x-nul"), "ab");

  // A null message and a null name give different codes here, while removal and lookup answer -1.
  // Removing a header that is not there counts as success, so callers need not look first.
  EXPECT_EQ(add_header_message(nullptr, "A", 1, "b", 1), HTTP_ERR_NO_MESSAGE);
  EXPECT_EQ(add_header_message(m, nullptr, 1, "b", 1), HTTP_ERR_NO_OUTPUT);
  EXPECT_EQ(message_remove_header(nullptr, "a"), -1);
  EXPECT_EQ(message_remove_header(m, "not-there"), 0);
  char* v = nullptr;
  EXPECT_EQ(get_header_value(nullptr, "a", &v, nullptr), -1);
  EXPECT_EQ(get_header_value(m, nullptr, &v, nullptr), -1);
  EXPECT_EQ(get_header_value(m, "host", nullptr, nullptr), -1);
}

TEST(HttpBuild, ParsedHeadersAreReplacedAndRemoved) {
  const std::string head = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
                           "Proxy-Authenticate: NTLM\r\nVia: p\r\n\r\n";
  Parsed p(HTTP_KIND_RESPONSE, head);
  http_message_t* m = p.msg();
  ASSERT_EQ(m->header_count, 3u);
  // With a repeated header the lookup gives the first one in order, while adding the same name
  // replaces all of its occurrences.
  EXPECT_EQ(header(m, "proxy-authenticate"), "Basic");
  ASSERT_EQ(add_header_message(m, "Proxy-Authenticate", 18, "Digest", 6), 0);
  EXPECT_EQ(m->header_count, 2u) << "both old headers removed, the new one counted";
  // Via and its value give 3 + 1, the new header 18 + 6, so 28. Before the change it was 49; the
  // two old headers took 23 and 22 with them.
  EXPECT_EQ(m->header_bytes, 3u + 1u + 18u + 6u);
  ASSERT_EQ(message_remove_header(m, "VIA"), 0);
  EXPECT_EQ(stream(m), "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Digest\r\n\r\n");
}

TEST(HttpBuild, SerialisationErrors) {
  // The outputs start with values no call would leave by chance, to show that a failure resets
  // them to null and -1. A caller may then free the pointer without checking the code.
  char* out = reinterpret_cast<char*>(1);
  long len = 7;
  EXPECT_EQ(create_http_stream_from_message(nullptr, &out, &len), HTTP_ERR_NO_MESSAGE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(len, -1);
  Built b(HTTP_KIND_REQUEST);
  EXPECT_EQ(create_http_stream_from_message(b.get(), nullptr, &len), HTTP_ERR_NO_OUTPUT);
  EXPECT_EQ(create_http_stream_from_http_parser(nullptr, &out, &len), HTTP_ERR_NO_PARSER);

  // The unknown method number is accepted when the target is set and is reported on serialising,
  // so a successful add_request_url does not prove the method valid.
  ASSERT_EQ(add_request_url(b.get(), 200, "/", 1), 0);
  int rc = 0;
  stream(b.get(), &rc);
  EXPECT_EQ(rc, HTTP_ERR_UNKNOWN_METHOD);
  // Set directly, since init_http_message checks its kind. The plain stream and the start line
  // name the bad kind, whereas the canonical form gives -1 for it.
  b.get()->kind = 7;
  stream(b.get(), &rc);
  EXPECT_EQ(rc, HTTP_ERR_BAD_KIND);
  canonical(b.get(), &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(get_status_line_stream(b.get(), &out, &len), HTTP_ERR_BAD_KIND);

  EXPECT_EQ(add_request_url(nullptr, HTTP_GET, "/", 1), HTTP_ERR_NO_MESSAGE);
  // 32 and 76 lie just outside the status rows, which run from 33 to 75. The argument is a row
  // index, not an HTTP code.
  EXPECT_EQ(add_response_status(b.get(), HTTP_POST, 32), -1);
  EXPECT_EQ(add_response_status(b.get(), HTTP_POST, 76), -1);
  EXPECT_EQ(add_response_status(nullptr, HTTP_POST, HPE_200), -1);
  EXPECT_EQ(add_body(nullptr, "a", 1), -1);
  EXPECT_EQ(add_body(b.get(), nullptr, 1), -1);
}

// Setting a target does not parse it: the canonical form and the start line need
// decode_request_url first and fail without it. The plain stream writes the target as given, so
// after decoding the two forms differ for an absolute URL.
TEST(HttpBuild, CanonicalAndStartLineUseTheParsedPath) {
  Built b(HTTP_KIND_REQUEST);
  http_message_t* m = b.get();
  ASSERT_EQ(add_request_url(m, HTTP_GET, "/index.html", 11), 0);
  int rc = 0;
  canonical(m, &rc);
  EXPECT_EQ(rc, -1) << "a request without a parsed URL";
  char* line = nullptr;
  long len = 0;
  EXPECT_EQ(get_status_line_stream(m, &line, &len), HTTP_ERR_NO_PARSED_URL);

  const char* url = "HTTPS://h.example/p?q";
  ASSERT_EQ(add_request_url(m, HTTP_GET, url, static_cast<int>(std::strlen(url))), 0);
  ASSERT_EQ(decode_request_url(m), 0);
  ASSERT_EQ(add_header_message(m, "Host", 4, "h.example", 9), 0);
  EXPECT_EQ(canonical(m), "GET /p?q HTTP/1.1\r\nHost: h.example\r\n\r\n");
  EXPECT_EQ(stream(m), "GET HTTPS://h.example/p?q HTTP/1.1\r\nHost: h.example\r\n\r\n");
  ASSERT_EQ(get_status_line_stream(m, &line, &len), 0);
  EXPECT_EQ(std::string(line, static_cast<size_t>(len)), "GET /p?q HTTP/1.1\r\n");
  std::free(line);

  // The target of CONNECT is host and port without a path. The Host header set earlier is still
  // there, as a new target leaves the headers alone.
  ASSERT_EQ(add_request_url(m, HTTP_CONNECT, "h.example:443", 13), 0);
  ASSERT_EQ(decode_request_url(m), 0);
  EXPECT_EQ(canonical(m), "CONNECT / HTTP/1.1\r\nHost: h.example\r\n\r\n") << "an empty path is written as /";

  // The decode needs a host, so a bare path fails. The result of the CONNECT target must be gone
  // by then, or the canonical form would be written from the wrong URL.
  ASSERT_EQ(add_request_url(m, HTTP_GET, "/only-a-path", 12), 0);
  EXPECT_EQ(decode_request_url(m), -1);
  EXPECT_EQ(m->parsed_url, nullptr) << "a URL that does not parse leaves no stale parsed URL";
}

TEST(HttpBuild, HeaderAndBodyStreams) {
  Built b(HTTP_KIND_RESPONSE);
  http_message_t* m = b.get();
  ASSERT_EQ(add_response_status(m, HTTP_POST, HPE_404), 0);
  // For an empty body the call reports success yet writes neither output, unlike the header block,
  // which sets null and -1. A caller has to initialise both before the call or it may free a stray
  // pointer.
  char* body = reinterpret_cast<char*>(1);
  long len = 42;
  EXPECT_EQ(get_http_body_stream(m, &body, &len), 0);
  EXPECT_EQ(body, reinterpret_cast<char*>(1)) << "outputs untouched for an empty body";
  EXPECT_EQ(len, 42);
  EXPECT_EQ(get_http_body_stream(nullptr, &body, &len), -1);

  ASSERT_EQ(add_body(m, "ab", 2), 0);
  ASSERT_EQ(add_body(m, "cd", 2), 0);
  ASSERT_EQ(get_http_body_stream(m, &body, &len), 0);
  EXPECT_EQ(len, 4);
  EXPECT_STREQ(body, "abcd");
  std::free(body);

  char* block = nullptr;
  ASSERT_EQ(get_http_header_stream(m, &block, &len), 0);
  // No header was added by hand. Asking for the header block alone already applies the length
  // fix-up, here 2 + 2 bytes of body.
  EXPECT_EQ(std::string(block, static_cast<size_t>(len)), "Content-Length: 4\r\n\r\n");
  std::free(block);
  char* line = nullptr;
  ASSERT_EQ(get_status_line_stream(m, &line, &len), 0) << "a response needs no parsed URL";
  EXPECT_EQ(std::string(line, static_cast<size_t>(len)), "HTTP/1.1 404 Not Found\r\n");
  std::free(line);
}

// The helpers work on the message behind parser->data, so a parser that has read no bytes can
// serve to build one. Header, body and length end up in the same order as with direct calls.
TEST(HttpBuild, ParserHelpers) {
  http_parser* p = nullptr;
  ASSERT_EQ(init_http_parser(&p, HTTP_KIND_RESPONSE), 0);
  http_message_t* m = static_cast<http_message_t*>(p->data);
  ASSERT_EQ(add_response_status(m, HTTP_POST, HPE_502), 0);
  EXPECT_EQ(add_header_via_http_parser(p, "Server", 6, "q", 1), 0);
  EXPECT_EQ(add_header_via_http_parser(nullptr, "Server", 6, "q", 1), -1);
  EXPECT_EQ(append_http_message_body(p, "xyz", 3), 0);
  char* out = nullptr;
  long len = 0;
  ASSERT_EQ(create_http_stream_from_http_parser(p, &out, &len), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(len)),
            "HTTP/1.1 502 Bad Gateway\r\nServer: q\r\nContent-Length: 3\r\n\r\nxyz");
  std::free(out);
  free_http_parser(&p);
}

// The HPE_ constants are row indices, not codes: HPE_100 is 33 and HPE_511 is 75, which makes 75 -
// 33 + 1 = 43 rows. A row added in the middle shifts those after it, and the fixed numbers below
// catch that.
TEST(HttpStatusRows, EveryRowNamesItsCode) {
  int count = 0;
  for (int row = HTTP_STATUS_ROW_FIRST; row <= HTTP_STATUS_ROW_LAST; ++row, ++count) {
    int code = http_status_row_code(row);
    EXPECT_EQ(std::string(http_status_row_name(row)), "HPE_" + std::to_string(code));
    // Starts as a request on purpose, to show that setting a status turns the message into a
    // response.
    Built b(HTTP_KIND_REQUEST);
    ASSERT_EQ(add_response_status(b.get(), HTTP_POST, row), 0);
    EXPECT_EQ(b.get()->kind, HTTP_KIND_RESPONSE);
    EXPECT_EQ(b.get()->status_code, code);
    EXPECT_STREQ(b.get()->reason, http_status_row_description(row));
  }
  EXPECT_EQ(count, 43);
  EXPECT_EQ(HPE_100, 33);
  EXPECT_EQ(HPE_511, 75);
  EXPECT_STREQ(http_status_row_description(HPE_200), "OK");
  EXPECT_STREQ(http_status_row_description(HPE_407), "Proxy Authentication Required");
  // Just outside either end the lookups answer null or 0, so a name must be checked before it is
  // used as a string.
  EXPECT_EQ(http_status_row_name(32), nullptr);
  EXPECT_EQ(http_status_row_code(76), 0);
}

}  // namespace
