// The pieces of initialisation, the session creation and the request path that need no gateway:
// argument and agent-information checks, the settings of the session-creation answer, the notice
// intervals, the local proxy decision, the device tag and storage self-test, gateway-given paths,
// the standard and meta headers and the masking of request logs.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/errors/core_error.h"
#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "base/pellar/http_message.h"
#include "core/context/app_session.h"
#include "core/context/init_host.h"
#include "core/context/initialize.h"
#include "core/context/record_store.h"
#include "core/context/request_log.h"
#include "core/context/request_path.h"
#include "core/context/session_records.h"
#include "core/context/standard_headers.h"
#include "support/fake_host.h"
#include "support/test_context.h"
#include "tunnels/tunnel_records.h"
#include "vunt/vunt.h"

namespace {

using inittest::Decoded;
using inittest::InitHost;

// ---- initialisation's own checks ---------------------------------------------------------------------

std::string agent_json(const std::string& uuid, const std::string* zavrid) {
  // The text is joined without escaping, so uuid and zavrid must hold no quote or backslash. A
  // null zavrid leaves the member out, while an empty string writes an empty one; the rows "no
  // key" (error 37) and "empty key" (error 33) depend on that difference.
  std::string json = "{\"agent_uuid\":\"" + uuid + "\"";
  if (zavrid) json += ",\"agent_zavrid\":\"" + *zavrid + "\"";
  return json + "}";
}

// Each row spoils one argument or one layer of the agent information and keeps the rest valid, so
// the packed result must name exactly the check that the row is about.
TEST(Initialize, RefusesBadArgumentsAndAgentInformation) {
  InitHost host;
  const core_callbacks_t newer = host.newer_table();
  const core_callbacks_legacy_t older = host.older_table();
  const std::string good_zavrid = inittest::encrypt_agent_layer(0, make_split_key_text());
  const std::string good = inittest::make_agent_info(agent_json("uuid-1", &good_zavrid));
  const std::string empty_zavrid;
  // The text is encrypted as properly as the good key, and only its third line, V1, sets it apart.
  // It therefore gets past the Base64 checks of steps 2 and 3 and is refused at step 5 with error
  // 34.
  const std::string v1_zavrid = inittest::encrypt_agent_layer(
      0, "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9\nid\nV1\nlabel\n1 2\n3 4\n5\n6\n7\n8\n");
  const std::string bad_zavrid = "%%%";
  struct Case {
    const char* name;
    bool holder;
    const core_callbacks_legacy_t* older;
    const core_callbacks_t* newer;
    const char* host;
    int port;
    std::string agent;
    // Step is the operation part of the packed result and is needed beside the error, because
    // errors repeat. 92 comes from step 2 when the whole agent text is not Base64 and from step 3
    // when only the key inside is not; 33 comes from step 1 for no agent text and from step 6 for
    // an empty key.
    int step, error;
  } cases[] = {
      {"no holder", false, nullptr, &newer, "gw", 443, good, 1, 28},
      {"no table", true, nullptr, nullptr, "gw", 443, good, 1, 29},
      {"both tables", true, &older, &newer, "gw", 443, good, 1, 372},
      {"no host", true, nullptr, &newer, "", 443, good, 1, 30},
      {"port 0", true, nullptr, &newer, "gw", 0, good, 1, 32},
      {"port 65536", true, nullptr, &newer, "gw", 65536, good, 1, 32},
      {"no agent", true, nullptr, &newer, "gw", 443, "", 1, 33},
      {"not Base64", true, nullptr, &newer, "gw", 443, "***", 2, 92},
      {"not JSON", true, nullptr, &newer, "gw", 443, inittest::make_agent_info("plain text"), 6, 37},
      {"no uuid", true, nullptr, &newer, "gw", 443, inittest::make_agent_info(agent_json("", &good_zavrid)), 6, 38},
      {"no key", true, nullptr, &newer, "gw", 443, inittest::make_agent_info(agent_json("u", nullptr)), 6, 37},
      {"empty key", true, nullptr, &newer, "gw", 443, inittest::make_agent_info(agent_json("u", &empty_zavrid)), 6, 33},
      {"key not Base64", true, nullptr, &newer, "gw", 443, inittest::make_agent_info(agent_json("u", &bad_zavrid)), 3,
       92},
      {"version-1 key", true, nullptr, &newer, "gw", 443, inittest::make_agent_info(agent_json("u", &v1_zavrid)), 5,
       34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh null holder for each row, so the last check of the loop shows that a refused
    // initialisation hands out no context.
    core_ctx_t* ctx = nullptr;
    const int rc = coreInitializeEx(c.holder ? &ctx : nullptr, nullptr, c.agent.c_str(), c.older, c.newer, c.host,
                                    c.port, nullptr, nullptr, nullptr, nullptr, nullptr, CORE_LOG_REQRESP,
                                    host.app_ctx(), nullptr);
    const Decoded d = inittest::decode(rc);
    EXPECT_EQ(d.layer, 1);
    EXPECT_EQ(d.api, CORE_API_INITIALIZE);
    EXPECT_EQ(d.operation, c.step);
    EXPECT_EQ(d.error, c.error);
    EXPECT_EQ(ctx, nullptr);
  }
  // Nothing was started and nothing reached the host but log lines; no line shows the agent
  // information.
  EXPECT_EQ(vunt_live_runtime_count(), 0);
  EXPECT_EQ(host.events().size(), 0u);
  // The first 24 characters are enough to recognise the agent information, even in a line that
  // shows only its beginning.
  for (const auto& line : host.log_lines()) EXPECT_EQ(line.find(good.substr(0, 24)), std::string::npos) << line;
  // The call takes no context, so it acts on log state that is not tied to this test. It runs
  // while host is still alive, before the end of the test destroys it.
  core_log_clear();
}

// ---- the settings of the session-creation answer --------------------------------------------------------

class SessionSettings : public ::testing::Test {
 protected:
  // The defaults are written into a fresh context before each test, under its lock. The helpers
  // general and sdk take the same lock around their calls.
  void SetUp() override {
    ctx_ = make_test_context(&host_);
    core_ctx_lock_t guard(ctx_.get());
    core_app_session_defaults(ctx_.get());
  }
  // These three settings take no context, so they belong to the whole process and would carry over
  // into later tests. The values are seconds; the tests read them back as 15000 and 30000
  // milliseconds.
  void TearDown() override {
    vunt_set_req_resp_timeout(15);
    vunt_set_ssn_pooled_channel_ttl(30);
    vunt_set_kesp_pooled_channel_ttl(30);
  }
  void general(const char* json, bool with_store = true) {
    json_object* config = json_tokener_parse(json);
    core_ctx_lock_t guard(ctx_.get());
    core_read_general_config(ctx_.get(), config, with_store);
    // Gives up the reference that json_tokener_parse returned. The tests look at the context only
    // after this, so the settings must not depend on the parsed object staying alive.
    json_object_put(config);
  }
  // The result is no plain success code. The tests expect -1 for a null text, 2048 when the
  // settings name a key size of 2048, and -1 for 4096, although that size is stored in the
  // context.
  int sdk(const char* json) {
    core_ctx_lock_t guard(ctx_.get());
    return core_read_sdk_app_settings(ctx_.get(), json);
  }
  // Copies a zero-terminated array up to its first 0. A null pointer and an array that starts with
  // 0 both give an empty vector, so a test that must tell them apart has to check the pointer
  // itself.
  std::vector<int> list(const int* values) {
    std::vector<int> out;
    for (const int* p = values; p && *p; ++p) out.push_back(*p);
    return out;
  }
  // Declared before ctx_ because members are destroyed in reverse order: the context goes first,
  // and its destruction still reports to the host.
  FakeHost host_;
  core_ctx_ptr ctx_;
};

TEST_F(SessionSettings, DefaultsAlwaysGiveNoticeTexts) {
  core_ctx_t* c = ctx_.get();
  EXPECT_STREQ(c->idle_notice_text, CORE_IDLE_NOTICE_TEXT);
  EXPECT_STREQ(c->hard_notice_text, CORE_HARD_NOTICE_TEXT);
  EXPECT_EQ(c->session_timeout, 0);
  EXPECT_EQ(c->totp_modified_ts, -1);
  EXPECT_EQ(c->mtls_key_size, 2048);
  EXPECT_EQ(c->mtls_cert_expiry_days, 365);
  EXPECT_EQ(c->primary_session->system_wide_proxy, 1);
  EXPECT_EQ(c->idle_notice_intervals, nullptr);
  // The setter takes seconds and this getter answers in milliseconds, so the default of 15 reads
  // as 15000.
  EXPECT_EQ(vunt_req_resp_timeout_ms(), 15000);
  // Without "sdk_app_settings" the texts stay the defaults.
  EXPECT_EQ(sdk(nullptr), -1);
  EXPECT_STREQ(c->idle_notice_text, CORE_IDLE_NOTICE_TEXT);
}

// The calls build on one context and on the process-wide time-out, so the order of the steps
// matters: the second call raises the request time-out that the later tunnel values are measured
// against.
TEST_F(SessionSettings, GeneralConfig) {
  general(R"({"req_resp_timeout": 10, "tunnel_req_resp_timeout": 5})");
  EXPECT_EQ(vunt_req_resp_timeout_ms(), 15000);  // below 16: kept
  // The tunnel value of 5 lies below the request time-out and is raised to it: 15 here, and 20
  // after the next call has raised the request time-out to 20.
  EXPECT_EQ(ctx_->tunnel_req_resp_timeout, 15);
  general(R"({"req_resp_timeout": 20, "tunnel_req_resp_timeout": 5})");
  EXPECT_EQ(vunt_req_resp_timeout_ms(), 20000);
  EXPECT_EQ(ctx_->tunnel_req_resp_timeout, 20);
  general(R"({"tunnel_req_resp_timeout": 0})");
  // Zero is exempt from that raising and is stored as 0.
  EXPECT_EQ(ctx_->tunnel_req_resp_timeout, 0);
  general(R"({"tunnel_req_resp_timeout": 45})");
  // 45 lies above the request time-out and is taken as given.
  EXPECT_EQ(ctx_->tunnel_req_resp_timeout, 45);

  general(R"({"session_timeout": -5, "session_idle_timeout": 0, "secure_proxy_port": 7, "system_wide_proxy": 0,
              "dfp_time_interval": "60", "is_login_id_mandate": true})");
  EXPECT_EQ(ctx_->session_timeout, 0);
  EXPECT_EQ(ctx_->session_idle_timeout, 0);
  // Any number but 0 or 1 would be lost here: 7 reads as 1, so the field is an on/off switch and
  // holds no port number.
  EXPECT_EQ(ctx_->secure_proxy_port, 1);
  EXPECT_EQ(ctx_->primary_session->system_wide_proxy, 0);
  EXPECT_EQ(ctx_->dfp_time_interval, 0);  // a text is not an integer
  EXPECT_EQ(ctx_->login_id_mandatory, 1);

  // The time-based-code keys are read only when the host can store records.
  general(R"({"is_totp_enabled": true, "reset_totp_config": true})", false);
  EXPECT_EQ(ctx_->is_totp_enabled, 0);
  EXPECT_EQ(ctx_->reset_totp_config, 0);
  // The same JSON as in the call before, so only with_store can account for the different outcome.
  general(R"({"is_totp_enabled": true, "reset_totp_config": true})", true);
  EXPECT_EQ(ctx_->is_totp_enabled, 1);
  EXPECT_EQ(ctx_->reset_totp_config, 1);
}

TEST_F(SessionSettings, SdkAppSettings) {
  EXPECT_EQ(sdk(R"({"MTLS_KEY_SIZE_IN_BITS": 2048, "MTLS_CERT_EXPIRY_IN_DAYS": 0, "SSN_CHAN_POOL_TTL": "5"})"), 2048);
  EXPECT_EQ(ctx_->mtls_key_size, 2048);
  // An expiry of 0 days is not accepted and the default of 365 stays. A pool time-to-live of 0, in
  // the next call, is a valid value.
  EXPECT_EQ(ctx_->mtls_cert_expiry_days, 365);
  EXPECT_EQ(vunt_ssn_pooled_channel_ttl_ms(), 30000);  // a text is ignored

  EXPECT_EQ(sdk(R"({"MTLS_KEY_SIZE_IN_BITS": 4096, "MTLS_CERT_EXPIRY_IN_DAYS": 90, "SSN_CHAN_POOL_TTL": 5,
                    "TUNNEL_CHAN_POOL_TTL": 0, "TERMINATE_SESSION_ON_PASS_CHANGE_FLOW": ["x", "all"],
                    "is_access_server_enabled": false, "terminate_session_on_lda_change": 0,
                    "message_idle_timeout_notification": "Idle: __SECONDS_LEFT__"})"),
            -1);
  EXPECT_EQ(ctx_->mtls_key_size, 4096);
  EXPECT_EQ(ctx_->mtls_cert_expiry_days, 90);
  EXPECT_EQ(vunt_ssn_pooled_channel_ttl_ms(), 5000);
  EXPECT_EQ(vunt_kesp_pooled_channel_ttl_ms(), 0);
  // A newly allocated context has all five low bits (mask 0x1F) set. The list with "all" in it
  // must clear every one of them and set at least one of the three bits above (mask 0xE0); the
  // unknown "x" does not stop that.
  EXPECT_EQ(ctx_->pass_change_flows & 0x1F, 0);
  EXPECT_NE(ctx_->pass_change_flows & 0xE0, 0);
  // Off may be written as false or as 0: this setting uses the first form, the next one the
  // second.
  EXPECT_EQ(ctx_->is_access_server_enabled, 0);
  EXPECT_EQ(ctx_->terminate_session_on_lda_change, 0);
  // The placeholder is stored as it came; reading the settings does not fill in a number. The hard
  // notice has no text in this JSON and so keeps its default.
  EXPECT_STREQ(ctx_->idle_notice_text, "Idle: __SECONDS_LEFT__");
  EXPECT_STREQ(ctx_->hard_notice_text, CORE_HARD_NOTICE_TEXT);

  // Every session creation starts the pool time-to-lives from the defaults again.
  sdk("{}");
  // The 5000 and 0 of the call before are gone, although the empty object names neither key.
  EXPECT_EQ(vunt_ssn_pooled_channel_ttl_ms(), 30000);
  EXPECT_EQ(vunt_kesp_pooled_channel_ttl_ms(), 30000);
}

TEST_F(SessionSettings, NoticeIntervals) {
  sdk(R"({"time_intervals_before_idle_timeout": [60, 30, 60], "time_intervals_before_hard_timeout": [-5, 10]})");
  // The second 60 is dropped and the first-seen order stays, so 60, 30, 60 becomes 60, 30.
  EXPECT_EQ(list(ctx_->idle_notice_intervals), (std::vector<int>{60, 30}));
  // A negative interval reads as 0, which ends the list.
  EXPECT_EQ(list(ctx_->hard_notice_intervals), (std::vector<int>{}));
  // The list helper gives an empty vector for a null pointer too, so this check is what proves
  // that an array was stored, one whose first element is 0. The 10 behind that 0 is out of reach
  // for any reader that stops at the terminator.
  ASSERT_NE(ctx_->hard_notice_intervals, nullptr);
  sdk(R"({"time_intervals_before_idle_timeout": []})");
  EXPECT_EQ(list(ctx_->idle_notice_intervals), (std::vector<int>{60, 30}));  // an empty list changes nothing
}

// Twenty descending values come back in their own order. The last row has 22 values, 21 of them
// distinct, and comes back ascending from 1 to 21, so callers may rely on the given order only for
// short lists.
TEST(RemoveDuplicateInts, KeepsFirstSeenUpToTwentyAndSortsBeyond) {
  struct Case {
    std::vector<int> in;
    std::vector<int> out;
  } cases[] = {
      {{}, {}},
      {{5}, {5}},
      {{60, 30, 60}, {60, 30}},
      {{3, 1, 3, 2, 1}, {3, 1, 2}},
      {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, {20, 19, 18, 17, 16, 15, 14, 13, 12,
                                                                                  11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
      {{21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 21},
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
  };
  for (const auto& c : cases) {
    int* out = nullptr;
    const int n = remove_duplicate_ints(c.in.data(), static_cast<int>(c.in.size()), &out);
    ASSERT_EQ(n, static_cast<int>(c.out.size()));
    // Empty input gives a count of 0 and no array at all, so there is no terminator to read and
    // nothing to free.
    if (c.in.empty()) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<int>(out, out + n), c.out);
    // The count leaves out a closing 0, so the array has n + 1 elements. Readers that get only the
    // pointer, such as the list helper above, need that 0 to stop.
    EXPECT_EQ(out[n], 0);
    // The caller owns the array and releases it with free.
    std::free(out);
  }
  int* out = nullptr;
  const int one = 1;
  // A null input is an error only when the count claims values: count 1 gives -1, count 0 gives 0.
  EXPECT_EQ(remove_duplicate_ints(nullptr, 1, &out), -1);
  EXPECT_EQ(remove_duplicate_ints(nullptr, 0, &out), 0);
  EXPECT_EQ(remove_duplicate_ints(&one, -1, &out), -1);
  EXPECT_EQ(remove_duplicate_ints(&one, 1, nullptr), -1);
}

TEST(LocalProxyDecision, BySessionAndState) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host);
  core_ctx_t* c = ctx.get();
  // Sets the three inputs of the decision afresh on each call, so no case inherits the deny list
  // of an earlier one.
  auto decide = [&](int state, int default_access, bool deny) {
    {
      // The inner block ends this lock before shouldStartVuntProxy is called.
      core_ctx_lock_t guard(c);
      c->core_state = state;
      tunnels_of(c->primary_session)->non_tunnel.default_access = default_access;
      // Releases the list of the previous call first; the assignment below would otherwise lose
      // the only pointer to it.
      core_free_text_list(&tunnels_of(c->primary_session)->non_tunnel.deny_list);
      if (deny) {
        // Two zeroed slots make one entry and the null that ends the list. Both the array and its
        // text come from the heap because core_free_text_list releases them later.
        tunnels_of(c->primary_session)->non_tunnel.deny_list = static_cast<char**>(std::calloc(2, sizeof(char*)));
        tunnels_of(c->primary_session)->non_tunnel.deny_list[0] = core_strdup("*.blocked.test");
      }
    }
    return shouldStartVuntProxy(c);
  };
  // In the primary state the proxy is needed as soon as something has to be held back: when
  // default access is 0, or when the deny list has an entry despite default access 1. In the
  // timed-out state the answer is 0 whatever those two say.
  EXPECT_EQ(decide(CORE_CTX_STATE_PRIMARY, 1, false), 0);
  EXPECT_EQ(decide(CORE_CTX_STATE_PRIMARY, 0, false), 1);
  EXPECT_EQ(decide(CORE_CTX_STATE_PRIMARY, 1, true), 1);
  EXPECT_EQ(decide(CORE_CTX_STATE_TIMEDOUT, 0, true), 0);
  EXPECT_EQ(decide(CORE_CTX_STATE_SECONDARY, 0, true), 0);  // no user session
  EXPECT_EQ(shouldStartVuntProxy(nullptr), 0);
  // Brings the context back to the primary state and empties the deny list before the context is
  // destroyed; the secondary state set above has no user session behind it.
  decide(CORE_CTX_STATE_PRIMARY, 1, false);
}

// ---- the device tag and the storage self-test ----------------------------------------------------------

TEST(DeviceTag, FetchAndStore) {
  FakeHost host;
  host.set_accept_secure(true);
  core_ctx_ptr ctx = make_test_context(&host);
  const std::string name = FakeHost::name_of(kTestAppUuid, "DEVICETAG");
  char* tag = nullptr;
  // No tag has been stored yet, and that is no error: the call returns 0 and hands out a marker
  // text. Callers must compare the text to know whether they hold a real tag, and must free it in
  // either case.
  ASSERT_EQ(intern_fetch_device_tag(ctx.get(), &tag), 0);
  EXPECT_STREQ(tag, "NOT_AVAILABLE");
  std::free(tag);

  // The self-test finds a store that keeps class-1 records and stores the device id as the tag.
  {
    core_ctx_lock_t guard(ctx.get());
    core_replace_text(&ctx->device_id, "device-77");
  }
  EXPECT_EQ(core_storage_self_test_and_device_tag(ctx.get()), 0);
  EXPECT_EQ(ctx->secure_storage_available, 1);
  EXPECT_FALSE(host.has("DUMMY"));
  ASSERT_TRUE(host.has(name));
  // The tag has to be kept as a class-1 record, the same class whose acceptance sets
  // secure_storage_available.
  EXPECT_EQ(host.storage_class(name), 1);
  ASSERT_EQ(intern_fetch_device_tag(ctx.get(), &tag), 0);
  EXPECT_STREQ(tag, "device-77");
  std::free(tag);

  // Replaces the stored record with text that was never protected. The fetch still returns 0 and
  // reports the failure only through the marker text.
  host.put(name, "not-protected-text", 1);
  ASSERT_EQ(intern_fetch_device_tag(ctx.get(), &tag), 0);
  EXPECT_STREQ(tag, "TAG_DEC_FAILED");
  std::free(tag);

  EXPECT_EQ(intern_fetch_device_tag(nullptr, &tag), 48);
  EXPECT_EQ(intern_fetch_device_tag(ctx.get(), nullptr), 27);
}

TEST(DeviceTag, StoreThatRefusesSecureRecords) {
  FakeHost host;  // refuses class 1
  core_ctx_ptr ctx = make_test_context(&host);
  {
    core_ctx_lock_t guard(ctx.get());
    core_replace_text(&ctx->device_id, "device-78");
  }
  EXPECT_EQ(core_storage_self_test_and_device_tag(ctx.get()), 0);
  EXPECT_EQ(ctx->secure_storage_available, 0);
  EXPECT_EQ(host.record_count(), 0u);
  // One store call and no record: after the refusal the device tag is not offered to the host in
  // some other class. The self-test still returns 0, so only secure_storage_available tells the
  // caller about the refusal.
  EXPECT_EQ(host.count("store"), 1u);

  // Without a store entry the older credential-record entries are asked.
  FakeHost old_host;
  old_host.set_old_location(true);
  core_ctx_ptr old_ctx = make_test_context(&old_host);
  {
    core_ctx_lock_t guard(old_ctx.get());
    // With this entry null the self-test has only the older entries to use, which is why the count
    // of store calls must stay 0 below.
    old_ctx->callbacks.pfnStoreData = nullptr;
  }
  core_storage_self_test_and_device_tag(old_ctx.get());
  EXPECT_EQ(old_host.count("store"), 0u);
  // Host functions must be called with the context's lock released; neither host may have seen a
  // call made under it.
  EXPECT_EQ(host.locked_calls() + old_host.locked_calls(), 0);
}

// ---- paths the gateway gives ----------------------------------------------------------------------------

TEST(GatewayPath, OnlyOriginFormPathsReachTheRequestLine) {
  // A path without a leading slash gets one, unless its start could be read as a scheme or a host
  // with a port; behind a leading slash a colon is harmless. A double slash is refused because it
  // introduces a host name. Blanks and control characters are refused because a blank ends the
  // path in a request line, and a line break would begin a new header.
  struct Case {
    const char* in;
    const char* out;  // NULL: refused with 228
  } cases[] = {
      {"/checkChallenges.htm", "/checkChallenges.htm"},
      {"relative/path.htm", "/relative/path.htm"},
      {"/a/b?x=1&y=%20", "/a/b?x=1&y=%20"},
      {"/colon:inside", "/colon:inside"},
      {"", nullptr},
      {"http://evil.example/x", nullptr},
      {"HTTPS://evil.example/x", nullptr},
      {"//evil.example/x", nullptr},
      {"evil.example:80/x", nullptr},
      {"javascript:alert(1)", nullptr},
      {"/a b", nullptr},
      {"/a\r\nX-Injected: 1", nullptr},
      {"/a\nb", nullptr},
      {"/a\tb", nullptr},
      {"/a\x7f", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Starts as null in each round, so the refused rows can show that the output stays unset, and
    // the free at the end of the loop does nothing for them.
    char* out = nullptr;
    const int rc = core_check_gateway_path(c.in, &out);
    if (c.out) {
      EXPECT_EQ(rc, 0);
      EXPECT_STREQ(out, c.out);
    } else {
      EXPECT_EQ(rc, REQ_ERR_NO_PATH);
      EXPECT_EQ(out, nullptr);
    }
    std::free(out);
  }
}

// ---- standard and meta headers ------------------------------------------------------------------------

std::string fingerprint_text;
// A plain function, as the callback table needs, so the tests pass the text through
// fingerprint_text. With an empty text the output is left untouched and the result is still 0. The
// copy comes from strdup, for the receiver to free.
int test_fingerprint(char** out_text, void*, int) {
  if (!fingerprint_text.empty()) *out_text = strdup(fingerprint_text.c_str());
  return 0;
}

std::vector<std::pair<std::string, std::string>> headers_of(http_message_t* message) {
  std::vector<std::pair<std::string, std::string>> out;
  for (http_header_t* h = message->headers_head; h; h = h->next) {
    // A removed header stays linked in the list and only carries this flag, so anyone walking the
    // list has to skip it.
    if (h->flags & HTTP_HEADER_REMOVED) continue;
    std::string value;
    // One value may be spread over several pieces, which are joined without a separator. The
    // pieces and the name are read by their stored lengths, not up to a terminating zero.
    for (http_header_value_t* v = h->values_head; v; v = v->next) value.append(v->data, static_cast<size_t>(v->len));
    out.emplace_back(std::string(h->name, static_cast<size_t>(h->name_len)), value);
  }
  return out;
}

// Returns the first header whose name matches exactly. The text for a missing header is not empty,
// so a test can tell an absent header from one sent with an empty value, as SSN-TOKEN is before
// there is a session.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& headers, const std::string& name) {
  for (const auto& h : headers) {
    if (h.first == name) return h.second;
  }
  return "<absent>";
}

TEST(StandardHeaders, OrderAndValues) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host);
  core_ctx_t* c = ctx.get();
  {
    core_ctx_lock_t guard(c);
    core_replace_text(&c->device_id, "device-1");
    core_replace_text(&c->app_id, "app-1");
    core_replace_text(&c->device_tag, "tag-1");
  }
  http_message_t* message = nullptr;
  ASSERT_EQ(format_http_header_request(c, "/auditInfo.htm", "gw.example.test", 8443, CORE_HTTP_METHOD_POST, &message,
                                       0),
            0);
  auto headers = headers_of(message);
  std::vector<std::string> names;
  // The names are collected in list order because the comparison covers the order of the headers
  // as well as their presence.
  for (const auto& h : headers) names.push_back(h.first);
  EXPECT_EQ(names, (std::vector<std::string>{"HOST", "CLIENT-TIMESTAMP", "API-SDK-VERSION", "SSN-TOKEN", "SESSION-ID",
                                             "APP-SESSION-ID", "APP-UUID", "APP-ID", "USER-ID", "DEVICE-ID",
                                             "DEVICE-DETAILS"}));
  EXPECT_EQ(value_of(headers, "HOST"), "gw.example.test:8443");
  EXPECT_EQ(value_of(headers, "API-SDK-VERSION"), "25.10.03");
  EXPECT_EQ(value_of(headers, "SSN-TOKEN"), "app-token");
  EXPECT_EQ(value_of(headers, "SESSION-ID"), "app-ssn");
  EXPECT_EQ(value_of(headers, "USER-ID"), "alice");
  EXPECT_EQ(value_of(headers, "DEVICE-DETAILS"), "EMPTY");  // no fingerprint entry
  // CORE_HTTP_METHOD_POST shows up in the message as 3, the number that the refused calls at the
  // end of this test pass directly.
  EXPECT_EQ(message->method, 3);
  free_http_message(&message);

  // The code registration names the user by his primary id; no details kind, no DEVICE-DETAILS.
  ASSERT_EQ(format_http_header_request(c, "/validateTOTP.htm", "gw.example.test", 8443, CORE_HTTP_METHOD_POST,
                                       &message, -1),
            0);
  headers = headers_of(message);
  EXPECT_EQ(value_of(headers, "USER-ID"), "puid-1");
  EXPECT_EQ(value_of(headers, "DEVICE-DETAILS"), "<absent>");
  free_http_message(&message);

  // The user-session requests carry the device tag inside the fingerprint; a fingerprint that is
  // not JSON goes out as it came.
  {
    core_ctx_lock_t guard(c);
    c->callbacks.pfnDeviceFPRequested = test_fingerprint;
  }
  fingerprint_text = R"({"AppName":"A"})";
  ASSERT_EQ(format_http_header_request(c, "/createUserSession.htm", "h", 1, CORE_HTTP_METHOD_POST, &message, 0), 0);
  // The tag is added as a last member, Device_Tag, of the fingerprint's JSON object. The
  // /auditInfo.htm request that follows has the same tag in its context and sends the fingerprint
  // without it.
  EXPECT_EQ(value_of(headers_of(message), "DEVICE-DETAILS"), R"({"AppName":"A","Device_Tag":"tag-1"})");
  free_http_message(&message);
  ASSERT_EQ(format_http_header_request(c, "/auditInfo.htm", "h", 1, CORE_HTTP_METHOD_POST, &message, 1), 0);
  EXPECT_EQ(value_of(headers_of(message), "DEVICE-DETAILS"), R"({"AppName":"A"})");
  free_http_message(&message);
  fingerprint_text = "not json";
  ASSERT_EQ(format_http_header_request(c, "/activateAndCreateUserSession.htm", "h", 1, CORE_HTTP_METHOD_POST,
                                       &message, 0),
            0);
  EXPECT_EQ(value_of(headers_of(message), "DEVICE-DETAILS"), "not json");
  free_http_message(&message);

  // A missing context, path or output each has its own error: 48, 228 and 210. 228 is also the
  // code for a refused gateway path.
  EXPECT_EQ(format_http_header_request(nullptr, "/x", "h", 1, 3, &message, 0), 48);
  EXPECT_EQ(format_http_header_request(c, nullptr, "h", 1, 3, &message, 0), 228);
  EXPECT_EQ(format_http_header_request(c, "/x", "h", 1, 3, nullptr, 0), 210);
  EXPECT_EQ(host.locked_calls(), 0);
}

TEST(StandardHeaders, BeforeTheGatewayIsKnown) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_CONNECTING);
  core_ctx_t* c = ctx.get();
  {
    core_ctx_lock_t guard(c);
    std::free(c->auth_server_name);
    // The pointer is cleared right after the free, so that neither the header code nor the
    // destruction of the context touches the released text.
    c->auth_server_name = nullptr;
    core_session_ticket_clear(&c->primary_session->ticket);
  }
  http_message_t* message = nullptr;
  // An empty host name with port 0 is accepted; the HOST header is left out and the message is
  // still built.
  ASSERT_EQ(format_http_header_request(c, "/x", "", 0, CORE_HTTP_METHOD_POST, &message, -1), 0);
  const auto headers = headers_of(message);
  EXPECT_EQ(value_of(headers, "HOST"), "<absent>");
  EXPECT_EQ(value_of(headers, "SSN-TOKEN"), "");  // always there, empty
  EXPECT_EQ(value_of(headers, "SESSION-ID"), "<absent>");
  EXPECT_EQ(value_of(headers, "APP-SESSION-ID"), "<absent>");
  free_http_message(&message);
}

TEST(MetaHeaders, OrderAndPresence) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host);
  core_ctx_t* c = ctx.get();
  {
    core_ctx_lock_t guard(c);
    core_replace_text(&c->idv_sdk_version, "NA");
    core_replace_text(&c->platform, "MACOS");
    core_replace_text(&c->sdk_framework, "QT");
    core_replace_text(&c->os_version, "12");
  }
  http_message_t* message = nullptr;
  ASSERT_EQ(init_http_message(&message, HTTP_KIND_REQUEST), 0);
  EXPECT_EQ(intern_add_zavrid_meta_headers(c, message), 0);
  const auto headers = headers_of(message);
  // An assertion that ends the test, since the lines below index four headers and would read past
  // the end of a shorter list.
  ASSERT_EQ(headers.size(), 4u);
  EXPECT_EQ(headers[0], std::make_pair(std::string("IDV-SDK-VERSION"), std::string("NA")));
  EXPECT_EQ(headers[1], std::make_pair(std::string("OS-PLATFORM"), std::string("MACOS")));
  EXPECT_EQ(headers[2], std::make_pair(std::string("SDK-FRAMEWORK"), std::string("QT")));
  EXPECT_EQ(headers[3], std::make_pair(std::string("OS-VERSION"), std::string("12")));
  free_http_message(&message);
}

// ---- request logs ----------------------------------------------------------------------------------------

TEST(RequestLog, SecretsAreMasked) {
  const std::string request =
      "POST /auditInfo.htm HTTP/1.1\r\nHOST: gw:1\r\nSSN-TOKEN: tok-123\r\nDEVICE-DETAILS: {\"serial\":\"S-9\"}\r\n"
      "APP-ID: app-1\r\nContent-Length: 60\r\n\r\n"
      "{\"user_id\":\"alice\",\"chlng_resp\":[{\"response\":\"pw-1\"}],\"password\":\"pw-2\",\"n\":1}";
  // The secrets sit in four different places: a plain header, a header holding JSON, a member
  // nested in an array of the body, and a top-level member. Masking only the headers or only the
  // outer JSON level would let some of them through.
  const std::string masked = core_mask_http_text(request.data(), request.size());
  for (const char* secret : {"tok-123", "S-9", "pw-1", "pw-2"}) {
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
  }
  // The request line, the application id and the user id must stay readable, so masking the whole
  // text would fail here.
  EXPECT_NE(masked.find("POST /auditInfo.htm HTTP/1.1"), std::string::npos);
  EXPECT_NE(masked.find("APP-ID: app-1"), std::string::npos);
  EXPECT_NE(masked.find("alice"), std::string::npos);
  // Text that does not parse as JSON cannot be searched for secret members, so the mask replaces
  // all of it.
  EXPECT_EQ(core_mask_json_text("not json"), CORE_LOG_MASK);
  const std::string answer = core_mask_json_text(
      R"({"session_ticket":"{\"ssnid\":\"s\",\"rnnc\":\"r-1\"}","privacy_keys":{"session":"k-1"},"device_id":"d"})");
  // The ticket is JSON written inside a JSON string, so r-1 is hidden behind a second layer of
  // quoting; k-1 sits one object deeper, under privacy_keys.
  EXPECT_EQ(answer.find("r-1"), std::string::npos);
  EXPECT_EQ(answer.find("k-1"), std::string::npos);
  EXPECT_NE(answer.find("\"device_id\":\"d\""), std::string::npos);
  // A challenge reply's server data is the gateway's and never reaches the log.
  const std::string reply = core_mask_json_text(R"({"status_code":100,"server_data":"sd-7","uri":"/c"})");
  EXPECT_EQ(reply.find("sd-7"), std::string::npos);
  // json-c by default writes a slash as a backslash and a slash. The check therefore also requires
  // the masked text to show the path unescaped.
  EXPECT_NE(reply.find("\"uri\":\"/c\""), std::string::npos);
}

}  // namespace
