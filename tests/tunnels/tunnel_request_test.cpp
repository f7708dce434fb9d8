// The tunnel request as it goes out, and its reply as a channel reads it: a head split over reads,
// the bytes after the head left for the service's stream, and the replies that cannot be read.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_context.h"
#include "tunnels/tunnel_request.h"
#include "tunnels/tunnels.h"
#include "vunt/vunt_channel_fixture.h"

namespace {

using namespace vt;

TEST(TunnelRequest, NamesTheTargetAndKeepsSecretsOutOfTheLog) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_SECONDARY);
  char* request = nullptr;
  long len = 0;
  ASSERT_EQ(tunnel_request_build(ctx.get(), "intranet.example.test", 8443, &request, &len), 0);
  // The length comes from len, not from a terminator. The bytes are copied first because the
  // buffer is freed right after, and the checks below run on the copy.
  const std::string text(request, static_cast<size_t>(len));
  std::free(request);
  // rfind with start position 0 can match only at offset 0, so this checks that the request begins
  // with this line.
  EXPECT_EQ(text.rfind("POST /createTunnel.htm HTTP/1.1\r\n", 0), 0u) << text;
  // The CRLF on both sides makes this a match of a complete header line: a port line of 84430
  // would not satisfy the next check.
  EXPECT_NE(text.find("\r\nx-source-host: intranet.example.test\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nx-source-port: 8443\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nSSN-TOKEN: "), std::string::npos) << text;
  // The search is case-sensitive, so the lower-case x-source-host line does not count as a hit.
  EXPECT_EQ(text.find("HOST:"), std::string::npos) << text;  // no host header
  EXPECT_EQ(text.find("Content-Length"), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");  // no body

  const std::string logged = tunnel_request_log_text(text.data(), static_cast<long>(text.size()));
  EXPECT_NE(logged.find("x-source-host: intranet.example.test"), std::string::npos) << logged;
  // The target has to stay readable in the log text while none of these five values may appear in
  // it. Searching for them one by one lets the failure message name the value that leaked.
  for (const char* secret : {"user-token", "user-ssn", "puid-1", "alice", kTestAppUuid}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
  }
}

// The gateway endpoint of a tunnel: port forwards take any server's endpoint on the gateway's own
// host first, HTTP requests stay with their service's server.
TEST(TunnelEndpoint, PortForwardsAndRequestsChooseAsTheyShould) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);  // gateway gw.example.test
  struct Case {
    const char* what;
    const char* servers;  // the "tunnel_access" entries (each with one service so the list reads)
    const char* access;   // the service's access server
    const char* portf;    // "host:port" chosen for a port forward ("" none)
    const char* rest;     // ... for an HTTP request
  } cases[] = {
      {"the second server holds the only endpoint on the gateway's host",
       R"([{"access_name": "A", "access_hnip_port": [{"access_hnip": "a1", "access_port": "1"},
            {"access_hnip": "a2", "access_port": "2"}, {"access_hnip": "a3", "access_port": "3"}]},
           {"access_name": "B", "access_hnip_port": [{"access_hnip": "b1", "access_port": "4"},
            {"access_hnip": "gw.example.test", "access_port": "5"}]}])",
       "A", "gw.example.test:5", "a1:1"},
      {"an endpoint on the gateway's host with port 0 is not preferred",
       R"([{"access_name": "A", "access_hnip_port": [{"access_hnip": "gw.example.test", "access_port": "0"},
            {"access_hnip": "a2", "access_port": "2"}]}])",
       "A", "gw.example.test:0", "gw.example.test:0"},
      {"the service's own server otherwise",
       R"([{"access_name": "A", "access_hnip_port": [{"access_hnip": "a1", "access_port": "1"}]},
           {"access_name": "B", "access_hnip_port": [{"access_hnip": "b1", "access_port": "2"},
            {"access_hnip": "b2", "access_port": "3"}]}])",
       "B", "b1:2", "b1:2"},
      {"a request prefers its server's endpoint on the gateway's host",
       R"([{"access_name": "B", "access_hnip_port": [{"access_hnip": "b1", "access_port": "2"},
            {"access_hnip": "gw.example.test", "access_port": "9"}]}])",
       "B", "gw.example.test:9", "gw.example.test:9"},
      {"no server of that name", R"([{"access_name": "A", "access_hnip_port": [{"access_hnip": "a1", "access_port": "1"}]}])",
       "C", "", ""},
  };
  // In the first case the service's server is A, yet the port forward takes gw.example.test:5 from
  // B, while the request stays with A and gets its first endpoint, a1:1. In the second, port 0
  // takes away the preference, but that endpoint is still the first of its server, so both
  // functions return gw.example.test:0 and not a2:2.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    core_service_t** services = nullptr;
    core_access_server_t** servers = nullptr;
    core_local_proxy_t proxy = {};
    std::string config = std::string(R"({"tunnel_access": )") + k.servers + "}";
    // Each server lists one service so that the configuration reads.
    for (size_t at = config.find("\"access_name\""); at != std::string::npos; at = config.find("\"access_name\"", at + 1)) {
      // The offset of the key goes into the service name and the masked host, which makes them
      // different for each server entry.
      const std::string service = R"("tunnel_list": [{"service_name": "s)" + std::to_string(at) +
                                  R"(", "masked_hnip": "h)" + std::to_string(at) + R"(", "masked_port": "1"}], )";
      config.insert(at, service);
      // After the insertion this moves back onto the same "access_name" key, so the search from at
      // + 1 finds the next entry. Without it the loop would find the same key again and insert
      // forever.
      at += service.size();
    }
    ASSERT_EQ(deserialize_tunnel_config(config.c_str(), &services, &servers, &proxy), 0) << config;
    // A null endpoint becomes an empty string, which is how the cases write "none chosen".
    auto text = [](const core_access_endpoint_t* e) {
      return e ? std::string(e->host) + ":" + std::to_string(e->port) : std::string();
    };
    {
      // Both lookups run with the context locked. The endpoints are turned into text inside this
      // block, before clean_tunnel_config gets the servers they were chosen from.
      core_ctx_lock_t guard(ctx.get());
      EXPECT_EQ(text(portf_gateway_endpoint(ctx.get(), servers, k.access)), k.portf);
      EXPECT_EQ(text(rest_gateway_endpoint(ctx.get(), servers, k.access)), k.rest);
    }
    clean_tunnel_config(&services, &servers);
  }
}

// exchange plays the peer and writes the pieces, while read_reply runs as the channel's activity
// handler. The two meet only in a Seen, whose lock guards the fields.
class TunnelReply : public ChannelFixture {
 protected:
  // states gets one entry per handler call. reply and after are filled only by the call that ends
  // the waiting.
  struct Seen {
    std::mutex lock;
    std::vector<int> states;
    tunnel_reply_t reply;
    std::string after;  // what the buffer still held after the head
  };
  static int read_reply(vunt_channel_t* channel, void* arg) {
    Seen* seen = static_cast<Seen*>(arg);
    tunnel_reply_t reply;
    const int state = tunnel_reply_read(channel, &reply);
    std::lock_guard<std::mutex> guard(seen->lock);
    seen->states.push_back(state);
    // The handler stays installed while the head is incomplete, so the next bytes to arrive call
    // it again.
    if (state == TUNNEL_REPLY_WAIT) return 0;
    seen->reply = reply;
    const long left = vunt_channel_read_buffer_length(channel);
    if (left > 0) {
      seen->after.resize(static_cast<size_t>(left));
      vunt_channel_read_from_buffer(channel, &seen->after[0], seen->after.size());
    }
    // seen is a local of the test's loop, so the handler must be gone before exchange returns. The
    // guard is still held here, which keeps the final state invisible to the waiting test until
    // this is done.
    vunt_channel_set_activity_handler(channel, nullptr, nullptr);
    return 0;
  }
  // Sends the pieces to a channel that reads the reply; waits until it read one (or failed).
  void exchange(const std::vector<std::string>& pieces, Seen* seen) {
    int peer = connect_peer([seen](vunt_channel_t* ch, int error) {
      if (!ch || error != 0) return -1;
      vunt_channel_set_activity_handler(ch, read_reply, seen);
      return 0;
    });
    ASSERT_GE(peer, 0);
    for (const std::string& piece : pieces) {
      ASSERT_TRUE(write_all(peer, piece.data(), piece.size()));
      // Each piece arrives as a read of its own (a piece behind a complete head is never read).
      const size_t before = seen_count(seen);
      // The result is deliberately not checked: when no further read is seen within 300 ms, the
      // next piece is sent anyway.
      wait_until([&] { return seen_count(seen) > before; }, milliseconds(300));
    }
    // This wait does decide the test. It reads states directly because the lambda already holds
    // the lock that seen_count would take.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> guard(seen->lock);
      return !seen->states.empty() && seen->states.back() != TUNNEL_REPLY_WAIT;
    }));
  }
  // Takes the lock itself, so it must not be called with the lock held: std::mutex is not
  // recursive.
  static size_t seen_count(Seen* seen) {
    std::lock_guard<std::mutex> guard(seen->lock);
    return seen->states.size();
  }
};

TEST_F(TunnelReply, Cases) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    int state;
    // The expected return code when state is TUNNEL_REPLY_READ, otherwise the expected error.
    int code_or_error;
    std::string after;
  } cases[] = {
      {"granted, the service's first bytes behind the head", {"HTTP/1.1 200 OK\r\nreturn-code: 0\r\n\r\nSSH-2.0-x\r\n"},
       TUNNEL_REPLY_READ, 0, "SSH-2.0-x\r\n"},
      {"a head over three reads", {"HTTP/1.1 200 OK\r\nret", "urn-code: 59\r\n\r", "\n"}, TUNNEL_REPLY_READ, 59, ""},
      {"refused", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nreturn-code: 7\r\n\r\n"}, TUNNEL_REPLY_READ, 7, ""},
      {"no return code", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, TUNNEL_REPLY_FAILED, 215, ""},
      {"a return code that is no number", {"HTTP/1.1 200 OK\r\nreturn-code: x\r\n\r\n"}, TUNNEL_REPLY_FAILED, 215, ""},
      {"no headers at all", {"HTTP/1.1 200 OK\r\n\r\n"}, TUNNEL_REPLY_FAILED, 208, ""},
      {"not a response head", {"SSH-2.0-OpenSSH\r\nreturn-code: 0\r\n\r\n"}, TUNNEL_REPLY_FAILED, 211, ""},
      {"no end of the head", {std::string(TUNNEL_MAX_HEAD_BYTES + 10, 'a')}, TUNNEL_REPLY_FAILED, 207, ""},
  };
  start_runtime();
  // The three-read case splits both the header name and the blank line that ends the head: the
  // first two pieces give TUNNEL_REPLY_WAIT, and the final "\n" completes the head with code 59.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Seen seen;
    exchange(k.pieces, &seen);
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_EQ(seen.states.back(), k.state);
    EXPECT_EQ(k.state == TUNNEL_REPLY_READ ? seen.reply.return_code : seen.reply.error, k.code_or_error);
    if (k.state == TUNNEL_REPLY_READ) {
      // Comparing inside EXPECT_TRUE keeps the bytes themselves out of the failure output, which
      // shows only their number.
      EXPECT_TRUE(seen.after == k.after) << seen.after.size() << " bytes left";
    }
    // One piece may arrive as several reads, so more calls than pieces are accepted.
    EXPECT_GE(seen.states.size(), k.pieces.size());  // it waited for each piece
  }
}

}  // namespace
