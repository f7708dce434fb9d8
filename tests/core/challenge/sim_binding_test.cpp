// SIM binding inside the core, with a host that reports a mobile platform: the check at the
// "checkuser" challenge, the records of a binding (named after the SIM, sealed in the store), the
// token and the SMS that carries it (opened here with OpenSSL under the session key), the setters'
// state checks, reset and clear, the security-event payload and the tables of host errors and
// state names.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "challenge_test_support.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_flows.h"
#include "core/challenge/sim_binding.h"
#include "core/challenge/sim_binding_internal.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/crypto/crypto_settings.h"
#include "base/errors/core_error.h"
#include "base/pellar/pellar.h"
#include "tests/support/ctx_member.h"

namespace {

using Call = FakeHost::ChallengeCall;

// Builds the gateway's challenge element as text. The configuration travels as a string value
// holding JSON, not as a nested object, so a test can pass text that is not JSON at all. An empty
// config leaves "chlng_info" as an empty array, which is how the "no configuration" case is made.
std::string checkuser_with_config(const std::string& config) {
  json_object* element = json_tokener_parse(
      R"({"chlng_name": "checkuser", "sub_chlng_count": 1, "chlngs_per_batch": 1, "attempts_left": 5,
          "chlng_prompt": [["Login id"]], "chlng_resp": [{"challenge": "Login id", "response": ""}]})");
  json_object* info = json_object_new_array();
  if (!config.empty()) {
    json_object* entry = json_object_new_object();
    json_object_object_add(entry, "key", json_object_new_string("sim_binding_config"));
    json_object_object_add(entry, "value", json_object_new_string(config.c_str()));
    json_object_array_add(info, entry);
  }
  // The add calls hand ownership to the parent, so the single put on the element below frees the
  // info array and its entry as well.
  json_object_object_add(element, "chlng_info", info);
  // The serialised text belongs to the element, so it is copied into a std::string before the
  // element is released.
  const std::string text = json_object_to_json_string_ext(element, JSON_C_TO_STRING_PLAIN);
  json_object_put(element);
  return text;
}

// The smallest configuration the check accepts as complete: it names a gateway number. Templates
// and the enforce mode are left out, so tests using it run on the defaults.
constexpr const char* kConfig = R"({"sms_gateway_numbers": "+15550001111", "sms_key": "QORA-SB"})";

// Gives each test an Android context with secure storage and one "checkuser" challenge already
// loaded. The host is declared before the context because the context holds a pointer to it and
// must be destroyed first.
class SimBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.enable_sim_binding_entries();
    host_.set_accept_secure(true);
    ctx_ = std::make_unique<LoopContext>(&host_);
    set_platform("android");
    load_checkuser(kConfig);
    core_ctx_lock_t guard(ctx());
    ctx()->secure_storage_available = 1;
  }
  void TearDown() override {
    // The context goes first, so the count of locked calls read below also covers whatever the
    // host is asked during shutdown.
    ctx_.reset();
    EXPECT_EQ(host_.locked_calls(), 0);
  }

  core_ctx_t* ctx() const { return ctx_->get(); }
  void set_platform(const char* name) { set_ctx_text(ctx(), &core_ctx_t::platform, name); }

  // Replaces the engine's current batch with one freshly parsed challenge, on the loop. A failed
  // ASSERT here only leaves this helper, not the test that called it.
  void load_checkuser(const std::string& config) {
    // Starts as a failure, so the assertion at the end also fails if the parser never gets to set
    // a result.
    int rc = -1;
    ctx_->run_on_loop([&] {
      core_challenge_t** batch = nullptr;
      int count = 0;
      // Parsing fills local variables first; the lock is then taken just for the exchange, so the
      // batch, its count and its index change together.
      rc = parseChallengesToStructure(ctx(), reply_with({checkuser_with_config(config)}).c_str(), &batch, &count, 0);
      core_ctx_lock_t guard(ctx());
      // The engine owns its batch, so the old one is released before its pointer is overwritten.
      core_free_challenge_list(&ctx()->engine->current_chlng_batch);
      ctx()->engine->current_chlng_batch = batch;
      ctx()->engine->current_chlng_count = count;
      ctx()->engine->current_chlng_index = 0;
      ctx()->engine->current_chlng_type = CORE_CHLNG_CHECKUSER;
    });
    ASSERT_EQ(rc, 0);
  }

  // Returns by value: the copy is made while the guard is still held, so a caller never keeps a
  // reference into the context after the lock is gone.
  template <typename Member>
  auto get(Member member) {
    core_ctx_lock_t guard(ctx());
    return ctx_member(ctx(), member);
  }
  template <typename Member, typename T>
  void put(Member member, T value) {
    core_ctx_lock_t guard(ctx());
    ctx_member(ctx(), member) = value;
  }
  template <typename Member>
  std::string text(Member member) {
    core_ctx_lock_t guard(ctx());
    const char* v = ctx_member(ctx(), member);
    return v ? v : "<none>";
  }
  // Each row is type, carrier, slot, in that order. The engine takes over the list, so the entries
  // are separate heap copies and the previous list is freed first.
  void set_sims(const std::vector<std::vector<const char*>>& sims) {
    core_ctx_lock_t guard(ctx());
    core_free_sim_list(&ctx()->engine->sb_sim_list);
    // One slot more than there are SIMs; calloc leaves it null, and that null ends the list.
    auto** list = static_cast<core_sim_entry_t**>(std::calloc(sims.size() + 1, sizeof(core_sim_entry_t*)));
    for (size_t i = 0; i < sims.size(); ++i) {
      list[i] = static_cast<core_sim_entry_t*>(std::calloc(1, sizeof(core_sim_entry_t)));
      list[i]->sim_type = core_strdup(sims[i][0]);
      list[i]->carrier = core_strdup(sims[i][1]);
      list[i]->slot = core_strdup(sims[i][2]);
    }
    ctx()->engine->sb_sim_list = list;
  }
  size_t count(const std::string& entry) const { return host_.challenge_count(entry); }

  FakeHost host_;
  std::unique_ptr<LoopContext> ctx_;
};

// ---- the check ----------------------------------------------------------------------------------------------

TEST_F(SimBinding, CheckDecidesByPlatformConfigurationStorageModeAndTheDevicesUsers) {
  struct Case {
    const char* name;
    const char* platform;
    std::string config;
    int secure;
    int mode;
    std::vector<const char*> stored;
    const char* last_user;
    // Whether a binding marker for alice is stored before the check runs.
    bool marker;
    int outcome;  // -1: left as the caller set it
    int rc;
    // Expected state of bit 0x2 in sb_flags after the check.
    bool enabled;
  };
  const std::string no_numbers = R"({"sms_key": "QORA-SB"})";
  // The rows show the order of the decisions. Without gateway numbers the check ends in 435 with
  // the flag unset, while missing secure storage ends in 434 with the flag already set, so the
  // configuration is taken in before storage is looked at. "Android" and "iOS" show that the
  // platform's case does not matter. Only the last row, with a marker for the last user, reaches
  // outcome 2.
  const std::vector<Case> cases = {
      {"desktop platform", "MACOS", kConfig, 1, 2, {}, nullptr, false, 0, 0, false},
      {"no configuration", "android", "", 1, 2, {}, nullptr, false, -1, 0, false},
      {"configuration not JSON", "android", "{not json", 1, 2, {}, nullptr, false, -1, 0, false},
      {"no gateway numbers", "android", no_numbers, 1, 2, {}, nullptr, false, 1, 435, false},
      {"no secure storage", "Android", kConfig, 0, 2, {}, nullptr, false, 1, 434, true},
      {"not an SDK challenge", "android", kConfig, 1, 0, {}, nullptr, false, 0, 0, true},
      {"stored users, none last", "android", kConfig, 1, 2, {"bob"}, nullptr, false, 0, 0, true},
      {"a device without users", "iOS", kConfig, 1, 2, {}, nullptr, false, 1, 0, true},
      {"last user not bound", "android", kConfig, 1, 1, {"alice"}, "alice", false, 0, 0, true},
      {"last user bound", "android", kConfig, 1, 1, {"alice"}, "alice", true, 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_platform(c.platform);
    load_checkuser(c.config);
    put(&core_ctx_t::secure_storage_available, c.secure);
    if (c.marker) {
      // Operation 2 writes the marker and operation 1, at the end of the loop, removes it;
      // operation 0, used in the record test, asks whether it is there.
      ASSERT_EQ(intern_check_if_simbinding_exists(ctx(), 2, "alice", nullptr), 0);
    }
    // All rows share one host, so requests are counted relative to this point rather than from
    // zero.
    const size_t asked_before = count("sb_sim_details");
    std::vector<char*> stored;
    for (const char* s : c.stored) stored.push_back(const_cast<char*>(s));
    // The check takes a null-terminated array without a length, so even an empty user list needs
    // this last entry.
    stored.push_back(nullptr);
    int outcome = -1;
    EXPECT_EQ(intern_check_for_simbinding(ctx(), &outcome, stored.data(), c.last_user, c.mode), c.rc);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ((get(&core_engine_state_t::sb_flags) & 0x2) != 0, c.enabled);
    // A bound last user does not end the matter: the check moves to state 4, remembers the user
    // and asks the host for the SIM details. The other outcomes must not cause that request.
    if (c.outcome == 2) {
      ASSERT_TRUE(host_.wait_for_challenge_calls(host_.challenge_calls().size()));
      EXPECT_EQ(count("sb_sim_details"), asked_before + 1);
      EXPECT_EQ(host_.challenge_calls().back().op_mode, 21);
      EXPECT_EQ(get(&core_engine_state_t::sim_binding_state), 4);
      EXPECT_EQ(text(&core_engine_state_t::sb_user_id), "alice");
    } else {
      EXPECT_EQ(count("sb_sim_details"), asked_before);
    }
    if (c.marker) intern_check_if_simbinding_exists(ctx(), 1, "alice", nullptr);
  }
}

TEST_F(SimBinding, ConfigurationFillsTheBindingsSettings) {
  struct Case {
    const char* enforce;
    int mode;
  };
  // The mode is matched without regard to case: "POST_SB" and "post_sb" both give 2, "Pre_Sb"
  // gives 1 and "BOTH" gives 3. An unknown word such as "sometimes" gives 0 and is not an error.
  for (const Case& c : {Case{"POST_SB", 2}, Case{"post_sb", 2}, Case{"Pre_Sb", 1}, Case{"BOTH", 3},
                        Case{"sometimes", 0}}) {
    SCOPED_TRACE(c.enforce);
    load_checkuser(std::string(R"({"sms_gateway_numbers": "+1555", "enforce_smsotp": ")") + c.enforce +
                   R"(", "ios_sim_details": "__SIMSLOT__/__CARRIER__", "android_sim_details": ""})");
    int outcome = -1;
    char* none[] = {nullptr};
    ASSERT_EQ(intern_check_for_simbinding(ctx(), &outcome, none, nullptr, 2), 0);
    EXPECT_EQ(get(&core_engine_state_t::sb_enforce_otp), c.mode);
    EXPECT_EQ(text(&core_engine_state_t::sb_gateway_numbers), "+1555");
    EXPECT_EQ(text(&core_engine_state_t::sb_ios_sim_details), "__SIMSLOT__/__CARRIER__");
    // The configuration gave an empty Android template and no payload template. Both end up with
    // built-in defaults, so empty and absent are treated alike, whereas the iOS template given
    // above is kept as written.
    EXPECT_EQ(text(&core_engine_state_t::sb_android_sim_details), "__SIMTYPE__:__CARRIER__:__SIMSLOT__");
    EXPECT_EQ(text(&core_engine_state_t::sb_payload_template), "__AGENTNAME__:__DEVICEUUID__:__USERUUID__:__EPOCH__");
  }
}

// A binding the gateway asked for (status 168, 169 or 12317, or error 427) keeps the user it is for;
// consent shows the gateway's status and message.
TEST_F(SimBinding, StartingKeepsTheUserOfABindingTheGatewayAskedFor) {
  struct Case {
    int status;
    int error;
    bool keeps;
  };
  // The fourth row has the ordinary status 100 and is recognised only by the 427 packed into its
  // error word. Status 400 is a failure too, but not a request to bind, so the user is dropped.
  for (const Case& c : {Case{168, 0, true}, Case{169, 0, true}, Case{12317, 0, true}, Case{100, word(59, 0, 427), true},
                        Case{100, 0, false}, Case{400, 0, false}}) {
    SCOPED_TRACE(c.status);
    // Both fields are filled again for every row, since the previous start has cleared at least
    // one of them.
    set_ctx_text(ctx(), &core_engine_state_t::sb_user_id, "alice");
    set_ctx_text(ctx(), &core_engine_state_t::otp_uuid, "otp-1");
    const size_t before = count("sb_consent");
    intern_initiate_simbinding(ctx(), 106, 0, c.status, "Bind this device", c.error);
    ASSERT_EQ(count("sb_consent"), before + 1);
    const Call consent = host_.challenge_calls().back();
    EXPECT_EQ(consent.error, c.error);
    EXPECT_EQ(consent.status_code, c.status);
    // With status 100 the message passed in is not shown; the consent prompt gets an empty one.
    EXPECT_EQ(consent.status_message, c.status == 100 ? "" : "Bind this device");
    EXPECT_EQ(get(&core_engine_state_t::sim_binding_state), 1);
    EXPECT_EQ(text(&core_engine_state_t::sb_user_id), c.keeps ? "alice" : "<none>");
    // The OTP id is dropped in every row, even where the user stays: a new start never reuses the
    // old one.
    EXPECT_EQ(text(&core_engine_state_t::otp_uuid), "<none>");
  }
  // The SIM prompt continues without a reset.
  set_ctx_text(ctx(), &core_engine_state_t::sb_mobile_number, "+1555");
  // The first number selects the prompt: 106 began at consent in state 1, while 23 goes to the SIM
  // prompt in state 2. The mobile number set just before must survive, which the reset done on a
  // fresh start would not allow.
  intern_initiate_simbinding(ctx(), 23, 0, 100, nullptr, 0);
  ASSERT_EQ(count("sb_sim_info"), 1u);
  EXPECT_EQ(host_.challenge_calls().back().op_mode, 20);
  EXPECT_EQ(get(&core_engine_state_t::sim_binding_state), 2);
  EXPECT_EQ(text(&core_engine_state_t::sb_mobile_number), "+1555");
}

// ---- the records ---------------------------------------------------------------------------------------------

TEST_F(SimBinding, TokenIsStoredUnderItsSimAndFoundAmongTheDevicesSims) {
  int outcome = 0;
  char* none[] = {nullptr};
  // Run for its side effect: the check loads the settings, among them the template that turns
  // type, carrier and slot into "esim:Acme:2" below.
  ASSERT_EQ(intern_check_for_simbinding(ctx(), &outcome, none, nullptr, 2), 0);
  set_ctx_text(ctx(), &core_engine_state_t::sb_sim_type, "esim");
  set_ctx_text(ctx(), &core_engine_state_t::sb_carrier, "Acme");
  set_ctx_text(ctx(), &core_engine_state_t::sb_sim_slot, "2");
  set_ctx_text(ctx(), &core_engine_state_t::sim_binding_token, "token-of-sim-2");
  // Forgets earlier host calls so that the two writes counted below can only come from storing
  // this token.
  host_.clear_calls();
  ASSERT_EQ(intern_manage_simbinding_token(ctx(), 2, nullptr, nullptr), 0);
  EXPECT_EQ(text(&core_engine_state_t::sb_sim_details), "esim:Acme:2");
  // The token first, the marker only once the token is stored; both secure and sealed.
  std::vector<std::string> stored;
  for (const FakeHost::Call& c : host_.calls()) {
    if (c.entry == "store") {
      stored.push_back(c.name);
      EXPECT_EQ(c.storage_class, 1);
      // The stored value must not contain the token in readable form.
      EXPECT_EQ(host_.value(c.name).find("token-of-sim-2"), std::string::npos);
    }
  }
  ASSERT_EQ(stored.size(), 2u);
  int exists = 0;
  // Asks for the marker with a null user, the same way the token was stored.
  ASSERT_EQ(intern_check_if_simbinding_exists(ctx(), 0, nullptr, &exists), 0);
  EXPECT_EQ(exists, 1);

  // Two SIMs: the first misses, the second's token is found.
  set_sims({{"physical", "Other", "1"}, {"esim", "Acme", "2"}});
  char* token = nullptr;
  // The token was stored with a null user and is found here for alice, so both lead to the same
  // record name in this context. The caller owns the returned copy and frees it.
  ASSERT_EQ(intern_manage_simbinding_token(ctx(), 0, "alice", &token), 0);
  ASSERT_NE(token, nullptr);
  EXPECT_STREQ(token, "token-of-sim-2");
  std::free(token);
  int bound = 0;
  // Emptied first, so finding the token in the context afterwards proves that the check read it
  // back from the store.
  set_ctx_text(ctx(), &core_engine_state_t::sim_binding_token, nullptr);
  ASSERT_EQ(intern_check_simbinding_for_user(ctx(), "alice", &bound), 0);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(text(&core_engine_state_t::sim_binding_token), "token-of-sim-2");

  // Cleared under every listed SIM's name; then nothing is found.
  ASSERT_EQ(intern_manage_simbinding_token(ctx(), 1, "alice", nullptr), 0);
  token = nullptr;
  // A missing record is not an error: the call returns 0 and leaves the token null, so callers
  // must test the pointer and not just the result.
  EXPECT_EQ(intern_manage_simbinding_token(ctx(), 0, "alice", &token), 0);
  EXPECT_EQ(token, nullptr);
  // Reading without a place for the result is refused with 27.
  EXPECT_EQ(intern_manage_simbinding_token(ctx(), 0, "alice", nullptr), 27);
}

TEST_F(SimBinding, RecordNamesNeedAMobilePlatformAndAUser) {
  int outcome = 0;
  char* none[] = {nullptr};
  ASSERT_EQ(intern_check_for_simbinding(ctx(), &outcome, none, nullptr, 2), 0);
  struct Case {
    const char* platform;
    const char* primary_user;
    int rc;
    const char* details;
  };
  // A name is made for either mobile platform in any case. Another platform gives 821, and a
  // missing primary user gives 822 because "nobody-mapped" has no id of its own to use instead.
  for (const Case& c : {Case{"ANDROID", "puid-1", 0, "t:c:1"}, Case{"ios", "puid-1", 0, "t:c:1"},
                        Case{"MACOS", "puid-1", 821, nullptr}, Case{"android", nullptr, 822, nullptr}}) {
    SCOPED_TRACE(c.platform);
    set_platform(c.platform);
    set_ctx_text(ctx(), &core_ctx_t::primary_user_id, c.primary_user);
    // Cleared for each row, so a refused call can be seen to have written no details.
    set_ctx_text(ctx(), &core_engine_state_t::sb_sim_details, nullptr);
    char* name = nullptr;
    // The arguments come as slot, type, carrier, but the default template orders them type,
    // carrier, slot: "1", "t", "c" become "t:c:1".
    EXPECT_EQ(intern_generate_simbinding_key_ex(ctx(), "nobody-mapped", "1", "t", "c", &name), c.rc);
    EXPECT_EQ(name != nullptr, c.rc == 0);
    if (name) {
      EXPECT_EQ(std::strlen(name), 44u);
    }
    std::free(name);
    EXPECT_EQ(text(&core_engine_state_t::sb_sim_details), c.details ? c.details : "<none>");
  }
  set_ctx_text(ctx(), &core_engine_state_t::sim_binding_token, "t");
  // The last row left the platform at android and the primary user unset, so storing a token fails
  // while naming its record and passes on the same 822.
  EXPECT_EQ(intern_manage_simbinding_token(ctx(), 2, "nobody-mapped", nullptr), 822);
}

// The token opens under SHA-256 of the session's privacy key with the IV string: the SHA-256 of the
// payload and the IV string, then the time it was made.
TEST_F(SimBinding, SmsCarriesTheKeyAndATokenThatOpensUnderTheSessionKey) {
  int outcome = 0;
  char* none[] = {nullptr};
  ASSERT_EQ(intern_check_for_simbinding(ctx(), &outcome, none, nullptr, 2), 0);
  struct Case {
    const char* key;
    const char* separator;
    std::string prefix;
  };
  // Without a separator a single space follows the key. Without a key the separator is left out
  // too, so the SMS is the bare token even though "#" is set.
  for (const Case& c : {Case{"QORA-SB", nullptr, "QORA-SB "}, Case{"QORA-SB", "#", "QORA-SB#"},
                        Case{nullptr, "#", ""}}) {
    set_ctx_text(ctx(), &core_engine_state_t::sb_sms_key, c.key);
    set_ctx_text(ctx(), &core_engine_state_t::sb_sms_key_separator, c.separator);
    // Taken before the token is made; together with the time read afterwards it brackets the
    // epoch, whose exact second the test cannot know.
    const long long before = static_cast<long long>(std::time(nullptr));
    char* sms = nullptr;
    ASSERT_EQ(intern_generate_sms_payload(ctx(), &sms), 0);
    const std::string token = text(&core_engine_state_t::sim_binding_token);
    EXPECT_EQ(std::string(sms), c.prefix + token);
    std::free(sms);

    size_t sealed_len = 0;
    unsigned char* sealed = base64_decode(&sealed_len, token.c_str(), static_cast<long>(token.size()));
    ASSERT_NE(sealed, nullptr);
    unsigned char key[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(kTestAppSessionKey), std::strlen(kTestAppSessionKey), key);
    const std::string iv = core_iv_string();
    std::string plain(sealed_len, '\0');
    int out_len = 0;
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    // CFB works as a stream: the plain text is as long as the sealed bytes and has no padding, so
    // one update yields all of it and no final call is needed.
    ASSERT_EQ(EVP_DecryptInit_ex(cipher, EVP_aes_256_cfb128(), nullptr, key,
                                 reinterpret_cast<const unsigned char*>(iv.data())),
              1);
    ASSERT_EQ(EVP_DecryptUpdate(cipher, reinterpret_cast<unsigned char*>(&plain[0]), &out_len, sealed,
                                static_cast<int>(sealed_len)),
              1);
    EVP_CIPHER_CTX_free(cipher);
    std::free(sealed);
    plain.resize(static_cast<size_t>(out_len));

    // The epoch is whatever follows the last colon; the part before it is the base64 digest.
    const size_t colon = plain.rfind(':');
    ASSERT_NE(colon, std::string::npos) << plain;
    const std::string epoch = plain.substr(colon + 1);
    EXPECT_GE(std::stoll(epoch), before);
    EXPECT_LE(std::stoll(epoch), static_cast<long long>(std::time(nullptr)));
    // Rebuilds the hashed text from the default payload template: agent, device, user and epoch
    // joined by colons, with the IV string appended directly and no colon between. The epoch must
    // be the one found in the token, or the digests differ.
    const std::string payload = "agent-app-id:device-77:puid-1:" + epoch + iv;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), digest);
    char* digest_text = base64_encode(nullptr, digest, sizeof(digest));
    EXPECT_EQ(plain.substr(0, colon), digest_text);
    std::free(digest_text);
  }
  // Only before login.
  put(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_SECONDARY));
  char* sms = nullptr;
  EXPECT_EQ(intern_generate_sms_payload(ctx(), &sms), 61);
  // Puts the state back so that the context is torn down as it was set up.
  put(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_PRIMARY));
}

// ---- the setters' checks --------------------------------------------------------------------------------------

TEST_F(SimBinding, SettersRefuseAnswersOutsideTheirState) {
  struct Case {
    const char* name;
    int sb_state;
    int core_state;
    std::function<int(core_ctx_t*)> call;
    int expected;
  };
  // Each setter reports under its own number, the first argument of word: 106 for consent, 23 for
  // the SIM, 108 for the account, 91 for the code. The last argument is the reason: 256 for the
  // wrong binding state, 27 for a bad argument, 61 after login, 133 for text that is not JSON and
  // 818 when there is no account list. The SMS status differs: outside state 4 it returns 0 and is
  // simply ignored.
  const std::vector<Case> cases = {
      {"consent in state 2", 2, CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) { return SetUserConsentForSIMBinding(c, 1, 18, 0); }, word(106, 0, 256)},
      {"consent 2", 1, CORE_CTX_STATE_PRIMARY, [](core_ctx_t* c) { return SetUserConsentForSIMBinding(c, 2, 18, 0); },
       word(106, 0, 27)},
      {"consent after login", 1, CORE_CTX_STATE_SECONDARY,
       [](core_ctx_t* c) { return SetUserConsentForSIMBinding(c, 1, 18, 0); }, word(106, 0, 61)},
      {"SIM not JSON", 2, CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) { return SetSimDetailsFromUserForSIMBinding(c, "{mobile", 20, 0); }, word(23, 0, 133)},
      {"SIM in state 1", 1, CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) { return SetSimDetailsFromUserForSIMBinding(c, "{}", 20, 0); }, word(23, 0, 256)},
      {"account in state 5", 5, CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) { return SetSelectedUserIDForSimBinding(c, 24, "alice"); }, word(108, 0, 256)},
      {"account without list", 6, CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) { return SetSelectedUserIDForSimBinding(c, 24, "alice"); }, word(108, 0, 818)},
      {"code in state 4", 4, CORE_CTX_STATE_PRIMARY, [](core_ctx_t* c) { return intern_validate_otp(c, 23, "1"); },
       word(91, 0, 256)},
      {"code missing", 5, CORE_CTX_STATE_PRIMARY, [](core_ctx_t* c) { return intern_validate_otp(c, 23, nullptr); },
       word(91, 0, 27)},
      {"SMS status outside state 4", 2, CORE_CTX_STATE_PRIMARY,
       [](core_ctx_t* c) { return SetSimbindingInitiatedStatus(c, 1, 1, 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(&core_engine_state_t::sim_binding_state, static_cast<int32_t>(c.sb_state));
    put(&core_ctx_t::core_state, static_cast<int32_t>(c.core_state));
    EXPECT_EQ(c.call(ctx()), c.expected);
    // Work a setter may have queued gets to run before the state is read; otherwise a late change
    // would go unnoticed.
    ctx_->drain();
    EXPECT_EQ(get(&core_engine_state_t::sim_binding_state), c.sb_state);
  }
  put(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_PRIMARY));
  // A refused answer must not lead to a new prompt either.
  EXPECT_EQ(count("sb_consent") + count("sb_sim_info") + count("sb_account"), 0u);

  // An account id is taken exactly as the gateway listed it.
  {
    core_ctx_lock_t guard(ctx());
    ctx()->engine->sim_binding_state = 6;
    // Two slots for one account: the second stays null and ends the list.
    ctx()->engine->sb_users = static_cast<char**>(std::calloc(2, sizeof(char*)));
    ctx()->engine->sb_users[0] = core_strdup("Alice");
  }
  // The comparison is case-sensitive, so "alice" does not match the listed "Alice" and gives 819.
  // An empty id is turned away earlier as a bad argument.
  EXPECT_EQ(SetSelectedUserIDForSimBinding(ctx(), 24, "alice"), word(108, 0, 819));
  EXPECT_EQ(SetSelectedUserIDForSimBinding(ctx(), 24, ""), word(108, 0, 27));
}

// ---- reset and clear -------------------------------------------------------------------------------------------

TEST_F(SimBinding, ResetAndClearKeepWhatABindingTheGatewayAskedForNeeds) {
  // Prepares a binding in progress. The check loads the settings, then the fields under test are
  // written after it, so that it cannot change them.
  auto fill = [this](int status, int error) {
    int outcome = 0;
    char* none[] = {nullptr};
    // Removes a gateway status such as 168 left by an earlier fill before the check runs; the
    // wanted status is set afterwards.
    put(&core_engine_state_t::sb_status, static_cast<int32_t>(100));
    ASSERT_EQ(intern_check_for_simbinding(ctx(), &outcome, none, nullptr, 2), 0);
    core_ctx_lock_t guard(ctx());
    ctx()->engine->sb_status = status;
    ctx()->engine->sb_error = error;
    ctx()->engine->sim_binding_state = 3;
    ctx()->engine->sb_otp_retries_left = 0;
    core_replace_text(&ctx()->engine->sb_user_id, "alice");
    core_replace_text(&ctx()->engine->otp_uuid, "otp-1");
    core_replace_text(&ctx()->engine->sb_mobile_number, "+1555");
  };

  // With status 168 the clear leaves everything in place: user, OTP id, settings and state 3.
  fill(168, 0);
  intern_clear_simbinding_context(ctx());
  EXPECT_EQ(text(&core_engine_state_t::sb_user_id), "alice");
  EXPECT_EQ(text(&core_engine_state_t::otp_uuid), "otp-1");
  EXPECT_EQ(text(&core_engine_state_t::sb_gateway_numbers), "+15550001111");
  EXPECT_EQ(get(&core_engine_state_t::sim_binding_state), 3);
  // A new check keeps it too.
  int outcome = 0;
  char* none[] = {nullptr};
  intern_check_for_simbinding(ctx(), &outcome, none, nullptr, 2);
  EXPECT_EQ(text(&core_engine_state_t::sb_user_id), "alice");

  // Here the gateway's request shows only in the error. Reset is narrower than the clear above: it
  // keeps the user and the error, drops the OTP id and mobile number, and puts the retries back
  // from 0 to 3.
  fill(100, 427);
  intern_reset_simbinding_state(ctx());
  EXPECT_EQ(text(&core_engine_state_t::sb_user_id), "alice");
  EXPECT_EQ(text(&core_engine_state_t::otp_uuid), "<none>");
  EXPECT_EQ(text(&core_engine_state_t::sb_mobile_number), "<none>");
  EXPECT_EQ(get(&core_engine_state_t::sb_otp_retries_left), 3);
  EXPECT_EQ(get(&core_engine_state_t::sb_error), 427);

  // Nothing marks this one as asked for by the gateway, so clear empties the user and the
  // settings, returns to state 0 and takes down flag bits 0x2 and 0x4. The status itself stays at
  // 100.
  fill(100, 0);
  intern_clear_simbinding_context(ctx());
  EXPECT_EQ(text(&core_engine_state_t::sb_user_id), "<none>");
  EXPECT_EQ(text(&core_engine_state_t::sb_gateway_numbers), "<none>");
  EXPECT_EQ(get(&core_engine_state_t::sim_binding_state), 0);
  EXPECT_EQ(get(&core_engine_state_t::sb_enforce_otp), 0);
  EXPECT_EQ(get(&core_engine_state_t::sb_flags) & 0x6, 0);
  EXPECT_EQ(get(&core_engine_state_t::sb_status), 100);
}

// ---- security-event payload and tables ----------------------------------------------------------------------

TEST_F(SimBinding, SecurityEventPayloadCarriesTheUseCaseInItsAdditionalInformation) {
  struct Case {
    const char* custom;
    const char* expected;
  };
  // The result is compared as exact text, so key order, spacing and the escaped slash all count.
  // In the second row "for_user_id" is copied to the top level and also stays inside, while the
  // caller's "usecase" of "old" is overwritten with "UC" in its original position.
  for (const Case& c :
       {Case{nullptr, R"({ "event_id": "E-1", "event_logs": [ "a\/b" ], "additional_info": { "usecase": "UC" } })"},
        Case{R"({"for_user_id": 7, "usecase": "old", "n": "x"})",
             R"({ "event_id": "E-1", "event_logs": [ "a\/b" ], "for_user_id": 7, "additional_info": )"
             R"({ "for_user_id": 7, "usecase": "UC", "n": "x" } })"}}) {
    char* payload = intern_create_siem_json_payload("UC", "E-1", "a/b", c.custom);
    ASSERT_NE(payload, nullptr);
    EXPECT_STREQ(payload, c.expected);
    std::free(payload);
  }
  // An array is valid JSON, but the additional information must be an object, so no payload is
  // made.
  EXPECT_EQ(intern_create_siem_json_payload("UC", "E-1", "log", "[1]"), nullptr);
  // The public call checks its input and reports under 28: a missing event id gives 27, custom
  // text that does not parse gives 133, and a null context gives 48.
  EXPECT_EQ(LogSIEMEvents(ctx(), "UC", nullptr, "log", nullptr), word(28, 0, 27));
  EXPECT_EQ(LogSIEMEvents(ctx(), "UC", "E-1", "log", "not json"), word(28, 0, 133));
  EXPECT_EQ(LogSIEMEvents(nullptr, "UC", "E-1", "log", nullptr), word(28, 0, 48));
}

TEST_F(SimBinding, HostErrorsAndStatesHaveTheirNumbersAndNames) {
  struct Case {
    int host_code;
    int error;
    const char* message;
  };
  // In the rows from 1006 to 1016 the error is the host code minus 177, for example 1006 to 829.
  // Codes outside the table, such as 1017 and -1, fall back to 823 with the same generic message
  // that 1016 has.
  for (const Case& c : {Case{0, 0, "Sim binding SMS token sent"}, Case{1006, 829, "User cancelled sim binding process"},
                        Case{1011, 834, "Failed to send sim binding token SMS: SMS recipients list empty empty"},
                        Case{1016, 839, "Generic error during initiating sim binding process"},
                        Case{1017, 823, "Generic error during initiating sim binding process"},
                        Case{-1, 823, "Generic error during initiating sim binding process"}}) {
    EXPECT_EQ(get_simbinding_error_enum(c.host_code), c.error) << c.host_code;
    EXPECT_STREQ(get_simbinding_error_message(c.host_code), c.message) << c.host_code;
  }
  EXPECT_STREQ(core_sim_binding_state_name(0), "Sim Binding disabled");
  EXPECT_STREQ(core_sim_binding_state_name(6), "Post SMS OTP validation");
  EXPECT_STREQ(core_sim_binding_state_name(9), "Sim Binding Exists");
  // Numbers beyond either end of the table give an empty string, not null, so the result can be
  // printed without a check.
  EXPECT_STREQ(core_sim_binding_state_name(10), "");
  EXPECT_STREQ(core_sim_binding_state_name(-1), "");
}

}  // namespace
