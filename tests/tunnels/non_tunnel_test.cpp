// The non-tunnel rule (which list decides, the wildcard, host names), the access-log frequency as
// it is read and written back, and the records of the access log.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <string>
#include <vector>

#include "core/context/session_records.h"
#include "support/test_context.h"
#include "tunnels/access_log.h"
#include "tunnels/tunnels.h"

namespace {

// Checks the non-tunnel rule from JSON text to decision, and the access log from recorded call to
// JSON document. The rule tests parse a config into a `config_holder`, whose destructor releases
// what parsing put there, even when an ASSERT leaves the test early. Parsing also switches logging
// on or off in the context passed to it, and that flag decides whether a later create call records
// anything. The log is reached without a context, so records from several contexts land in one
// document and the log has to be discarded between tests.
struct config_holder {
  core_non_tunnel_config_t config = {};
  ~config_holder() { clean_non_tunnel_config(&config); }
};

// A missing member reads as "<absent>", so it can't be mistaken for an empty string. Values that
// are not strings come back as their JSON text, so a number 443 would also compare equal to "443".
std::string json_member(json_object* object, const char* key) {
  json_object* value = nullptr;
  return json_object_object_get_ex(object, key, &value) ? json_object_get_string(value) : "<absent>";
}

TEST(NonTunnelRule, ExceptionListOfTheDefaultDecides) {
  struct Case {
    const char* config;
    const char* host;
    // 1 lets the host through, 0 denies it.
    int access;
  } cases[] = {
      // Deny by default: only the allow list counts.
      {R"({"default_access": "deny", "allow": ["*.corp.example"], "deny": ["intranet.corp.example"]})",
       "intranet.corp.example", 1},
      {R"({"default_access": "deny", "allow": ["*.corp.example"]})", "host.example.org", 0},
      {R"({"default_access": "DENY", "allow": ["*.corp.example"]})", "x.a.corp.example", 0},  // no backtracking
      {R"({"default_access": "deny"})", "anything.example", 0},
      {R"({"default_access": "deny", "allow": ["*"]})", "anything.example", 1},
      // Allow by default (any value but "deny", or none): only the deny list counts.
      {R"({"default_access": "ALLOW"})", "bank.example", 1},
      {R"({})", "bank.example", 1},
      {R"({"default_access": "allow", "deny": ["*.ads.example"], "allow": ["*.ads.example"]})", "x.ads.example", 0},
      {R"({"default_access": "maybe", "deny": ["10.*.5"]})", "10.1.5", 0},
      {R"({"default_access": "maybe", "deny": ["10.*.5"]})", "10.1.2.5", 1},
      // Host names ignore case and a trailing dot, on either side.
      {R"({"default_access": "deny", "allow": ["*.Corp.Example"]})", "WIKI.corp.example.", 1},
      {R"({"default_access": "allow", "deny": ["example.com."]})", "EXAMPLE.com", 0},
      {R"({"default_access": "allow", "deny": ["example.com"]})", "example.com.evil", 1},
      // An object in a list ends the list there.
      {R"({"default_access": "allow", "deny": ["a.example", {"x": 1}, "b.example"]})", "b.example", 1},
      {R"({"default_access": "allow", "deny": [7, true, "c.example"]})", "c.example", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.config) + " / " + k.host);
    config_holder h;
    ASSERT_EQ(deserialize_non_tunnel_config(nullptr, k.config, &h.config), 0);
    // Starts at a value no row expects, so a call that returns 0 without setting the result fails
    // the comparison.
    int access = -1;
    ASSERT_EQ(get_host_access_type(&h.config, k.host, &access), 0);
    EXPECT_EQ(access, k.access);
  }
  config_holder h;
  int access = -1;
  // Each bad argument has its own code: 149 for no config, 150 for an empty or null host, 27 for
  // nowhere to put the result.
  EXPECT_EQ(get_host_access_type(nullptr, "h", &access), 149);
  EXPECT_EQ(get_host_access_type(&h.config, "", &access), 150);
  EXPECT_EQ(get_host_access_type(&h.config, nullptr, &access), 150);
  EXPECT_EQ(get_host_access_type(&h.config, "h", nullptr), 27);
}

// The interval rule turns logging on or off; written back and read again, a session keeps both
// the state and the interval.
TEST(NonTunnelRule, LogFrequencyReadAndWrittenBack) {
  // An interval of 0 and one of -1 are both stored as 0, yet the first means on and the second
  // off, so the stored interval alone does not tell the state. The size is kept even when logging
  // is off, as with size 5 and interval 999999999.
  struct Case {
    const char* frequency;  // the "log_frequency" member, or "" for none
    bool logging;
    int interval;
    int size;
  } cases[] = {
      {R"("log_frequency": {"size": 100, "interval": 300})", true, 300, 100},
      {R"("log_frequency": {"size": "100", "interval": "300"})", true, 300, 100},
      {R"("log_frequency": {"size": 5, "interval": 999999999})", false, 0, 5},
      {R"("log_frequency": {"interval": -1})", false, 0, 0},
      {R"("log_frequency": {"interval": "-1"})", false, 0, 0},
      {R"("log_frequency": {"interval": 0})", true, 0, 0},  // on, sent only at the session's ends
      {R"("log_frequency": {"size": 3})", false, 0, 3},
      {"", false, 0, 0},
  };
  core_ctx_ptr ctx = make_test_context();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.frequency);
    // The comma goes in only when a member follows; the last row thus gives {"default_access":
    // "deny"}, which is still valid JSON.
    const std::string text = std::string("{\"default_access\": \"deny\"") + (*k.frequency ? ", " : "") + k.frequency + "}";
    // Round 0 parses the row's own text. Round 1 parses it, serializes the result and parses that
    // output, and must meet the same expectations.
    for (int round = 0; round < 2; ++round) {
      config_holder h;
      std::string input = text;
      if (round == 1) {
        config_holder first;
        ASSERT_EQ(deserialize_non_tunnel_config(ctx.get(), text.c_str(), &first.config), 0);
        char* written = nullptr;
        ASSERT_EQ(serialize_non_tunnel_config(&first.config, &written), 0);
        // The serializer hands over a heap buffer that the caller frees, so the text is copied
        // first.
        input = written;
        std::free(written);
      }
      SCOPED_TRACE(round == 0 ? "as the gateway sent it" : "written back: " + input);
      ASSERT_EQ(deserialize_non_tunnel_config(ctx.get(), input.c_str(), &h.config), 0);
      // The on/off state lives in the context, while interval and size live in the config. One
      // context serves all rows, so parsing has to switch the flag off again after a row that
      // turned it on.
      EXPECT_EQ(ctx->nt_access_log_enabled, k.logging ? 1 : 0);
      EXPECT_EQ(h.config.log_interval, k.interval);
      EXPECT_EQ(h.config.log_size, k.size);
      EXPECT_EQ(h.config.default_access, 0);
    }
  }
}

// Discarding on both sides keeps records from leaking into or out of a test, even one that stopped
// at a failed ASSERT.
class AccessLog : public ::testing::Test {
 protected:
  void SetUp() override { nt_access_log_discard(); }
  void TearDown() override { nt_access_log_discard(); }
  // The returned pointers are borrowed from `doc` and are valid only until it is released. A
  // document without the list gives an empty vector.
  static std::vector<json_object*> records(json_object* doc) {
    std::vector<json_object*> out;
    json_object* list = nullptr;
    if (!json_object_object_get_ex(doc, "non-tunnel-log", &list)) return out;
    for (size_t i = 0; i < json_object_array_length(list); ++i) out.push_back(json_object_array_get_idx(list, i));
    return out;
  }
};

// Two contexts write to the same log: records from the secondary one carry "alice", those from the
// primary one "agent-app-id".
TEST_F(AccessLog, RecordsKeepTheirOrderAndNameTheAccessor) {
  core_ctx_ptr user = make_test_context(nullptr, CORE_CTX_STATE_SECONDARY);
  core_ctx_ptr app = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  user->nt_access_log_enabled = 1;
  app->nt_access_log_enabled = 1;
  ASSERT_EQ(create_non_tunnel_access_log(user.get(), "wiki.corp.example", 443, 1), 0);
  ASSERT_EQ(create_non_tunnel_access_log(user.get(), "ads.example", 80, 0), 0);
  ASSERT_EQ(create_non_tunnel_access_log(app.get(), "update.example", 8443, 1), 0);

  json_object* doc = json_tokener_parse(nt_access_log_document().c_str());
  ASSERT_NE(doc, nullptr);
  const std::vector<json_object*> got = records(doc);
  ASSERT_EQ(got.size(), 3u);
  struct Expect {
    const char* accessor;
    const char* host;
    const char* port;
    const char* access;
  } expected[] = {{"alice", "wiki.corp.example", "443", "ALLOW"},
                  {"alice", "ads.example", "80", "DENY"},
                  {"agent-app-id", "update.example", "8443", "ALLOW"}};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(json_member(got[i], "accessor_id"), expected[i].accessor);
    EXPECT_EQ(json_member(got[i], "hnip"), expected[i].host);
    EXPECT_EQ(json_member(got[i], "port"), expected[i].port);
    EXPECT_EQ(json_member(got[i], "access"), expected[i].access);
    const std::string time = json_member(got[i], "time");
    EXPECT_EQ(time.size(), 19u) << time;  // 2024-05-01T14:03:09
    EXPECT_EQ(time[10], 'T') << time;
    // Members in the order the gateway reads them.
    std::vector<std::string> keys;
    // json-c walks an object's members in the order they were parsed, so the keys collected here
    // show the order in the text.
    json_object_object_foreach(got[i], key, value) {
      (void)value;
      keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"accessor_id", "hnip", "port", "time", "access"}));
  }
  // Released only now because `got` points into it.
  json_object_put(doc);
  nt_access_log_discard();
  // An emptied log gives an empty string, not a document with an empty list.
  EXPECT_EQ(nt_access_log_document(), "");
}

TEST_F(AccessLog, RecordTextIsTheOneJsonCWrites) {
  // Hosts with every kind of character a JSON string escapes, or must leave as it is: the record
  // is the text json-c writes for the same members (without escaped slashes).
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  ctx->nt_access_log_enabled = 1;
  const char* hosts[] = {"plain.example", "quo\"te", "back\\slash", "sl/ash", "tab\tnl\ncr\rbs\bff\f",
                         "ctl\x01\x1f\x7f", "utf8-\xc3\xa4.example"};
  for (const char* host : hosts) {
    SCOPED_TRACE(host);
    // Leaves exactly one record per host, which the whole-document comparison below relies on.
    nt_access_log_discard();
    ASSERT_EQ(create_non_tunnel_access_log(ctx.get(), host, 8080, 0), 0);
    const std::string document = nt_access_log_document();
    json_object* doc = json_tokener_parse(document.c_str());
    ASSERT_NE(doc, nullptr) << document;
    const std::vector<json_object*> got = records(doc);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(json_member(got[0], "hnip"), host);
    json_object* expected = json_object_new_object();
    // The accessor and the time are copied from the record itself, since the time changes from run
    // to run. The comparison is therefore about escaping, member order and spacing. Each added
    // value belongs to `expected`, so one put frees them all.
    json_object_object_add(expected, "accessor_id", json_object_new_string(json_member(got[0], "accessor_id").c_str()));
    json_object_object_add(expected, "hnip", json_object_new_string(host));
    json_object_object_add(expected, "port", json_object_new_string("8080"));
    json_object_object_add(expected, "time", json_object_new_string(json_member(got[0], "time").c_str()));
    json_object_object_add(expected, "access", json_object_new_string("DENY"));
    // The plain flag drops optional spaces, and the other keeps "sl/ash" as it is where json-c
    // would otherwise write "sl\/ash".
    EXPECT_EQ(document, std::string("{\"non-tunnel-log\":[") +
                            json_object_to_json_string_ext(expected, JSON_C_TO_STRING_PLAIN |
                                                                         JSON_C_TO_STRING_NOSLASHESCAPE) +
                            "]}");
    json_object_put(expected);
    json_object_put(doc);
  }
}

TEST_F(AccessLog, NothingIsRecordedWhileLoggingIsOffOrWithoutAnAccessor) {
  core_ctx_ptr ctx = make_test_context(nullptr, CORE_CTX_STATE_PRIMARY);
  ctx->nt_access_log_enabled = 0;
  // Logging being off is no error: the call returns 0 and stores nothing.
  EXPECT_EQ(create_non_tunnel_access_log(ctx.get(), "a.example", 443, 1), 0);
  EXPECT_EQ(nt_access_log_document(), "");

  ctx->nt_access_log_enabled = 1;
  EXPECT_EQ(create_non_tunnel_access_log(ctx.get(), "", 443, 1), 152);
  EXPECT_EQ(create_non_tunnel_access_log(ctx.get(), nullptr, 443, 1), 152);
  // Ports run from 1 to 65535; the values just outside, 0 and 65536, are refused.
  EXPECT_EQ(create_non_tunnel_access_log(ctx.get(), "a.example", 0, 1), 151);
  EXPECT_EQ(create_non_tunnel_access_log(ctx.get(), "a.example", 65536, 1), 151);
  EXPECT_EQ(create_non_tunnel_access_log(nullptr, "a.example", 443, 1), 48);
  {
    // The inner block releases the lock before the next create call.
    core_ctx_lock_t guard(ctx.get());
    core_session_ticket_clear(&ctx->primary_session->ticket);  // no session id: nobody to name
  }
  EXPECT_EQ(create_non_tunnel_access_log(ctx.get(), "a.example", 443, 1), 132);
  // None of the refused calls may leave a partial record behind.
  EXPECT_EQ(nt_access_log_document(), "");
}

}  // namespace
