// The challenge model against gateway JSON fixtures: a reply read into the context, single
// challenges, the answers written back, the result-and-challenge object, version comparison.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "challenge_test_support.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_records.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/record_store.h"
#include "core/context/session_records.h"
#include "base/pellar/core_log.h"

namespace {

// Owns a C string that the code under test hands out through a char** argument or as a return
// value, and releases it with free. The pointer starts null and free accepts null, so a test may
// stop at a failed assertion before the text was written.
struct Text {
  char* p = nullptr;
  ~Text() { std::free(p); }
};

// Holds a challenge list together with the count the parser reports for it. The release call gets
// the address of the list pointer and not the count, so count is there just for the tests to
// compare.
struct Batch {
  core_challenge_t** p = nullptr;
  int count = 0;
  ~Batch() { core_free_challenge_list(&p); }
};

// Owns one challenge record. The destructor also runs when p is null, which is the normal outcome
// after a refused element or a null one, so the release call has to accept an empty holder.
struct Challenge {
  core_challenge_t* p = nullptr;
  ~Challenge() { core_free_single_challenge(&p); }
};

// Owns a result object. One test below releases its object by hand and the destructor then runs
// again on the same holder. That works because the release call sets the pointer to null, which
// the test checks.
struct Obj {
  core_challenge_response_t* p = nullptr;
  ~Obj() { core_free_challenge_response_obj(&p); }
};

// Copies a null-terminated list of C strings into a vector so that whole lists can be compared at
// once. A null list gives an empty vector, so a list that was not filled shows up as a failed
// comparison and not as a crash.
std::vector<std::string> texts(char** list) {
  std::vector<std::string> out;
  for (size_t i = 0; list && list[i]; ++i) out.emplace_back(list[i]);
  return out;
}

// Shortcut for tests that look at the context and not at the other outputs. The parser wants the
// address of a context pointer, hence the local holder. The challenge text is freed on return, and
// null goes in for the outputs not asked for. The return value is the parser's own result code.
int parse(core_ctx_t* ctx, const std::string& text, int* status = nullptr, int api = 34) {
  Text chlng;
  core_ctx_t* holder = ctx;
  return parseChallenges(text.c_str(), &holder, &chlng.p, status, nullptr, nullptr, nullptr, nullptr, nullptr, api);
}

// Returns a document the caller has to release with json_object_put, or null when the text is not
// JSON.
json_object* parse_json(const std::string& text) { return json_tokener_parse(text.c_str()); }

// ---- a reply read into the context ---------------------------------------------------------------

TEST(ParseChallenges, ReadsTheLoginReplyIntoTheContext) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  {
    // The guard's block ends before the parser is called, so the context is written under its lock
    // but is not handed over with the lock held. The other tests that set context fields directly
    // keep the same shape.
    core_ctx_lock_t guard(ctx.get());
    ctx->login_id_mandatory = 1;
  }
  // The user's configured authenticator is known from an earlier login on this device.
  host.put(FakeHost::name_of(kTestAppUuid, "puid-alice", "CONFIGUREDAUTH"), protect(R"({"auths":[3]})"));
  const std::string reply = read_fixture("login_reply.json");

  core_ctx_t* holder = ctx.get();
  Text chlng, message, user_data_text;
  // The two flags start at -1, a value neither expectation uses, so the 0 and the 1 checked
  // further down must have been written by the parser.
  int status = 0, is_update = -1, create_session = -1, user_data_idx = 0;
  ASSERT_EQ(parseChallenges(reply.c_str(), &holder, &chlng.p, &status, &message.p, &is_update, &create_session,
                            &user_data_idx, &user_data_text.p, 34),
            0);
  core_ctx_t* c = ctx.get();
  EXPECT_STREQ(c->engine->gateway_version, "25.10.03");
  EXPECT_EQ(status, 100);
  EXPECT_STREQ(message.p, "Challenges follow");
  EXPECT_STREQ(c->user_id, "alice");
  EXPECT_STREQ(c->primary_user_id, "puid-alice");
  EXPECT_STREQ(c->primary_user_name, "Alice Example");
  EXPECT_STREQ(c->engine->activation_token, "act-token-1");
  EXPECT_STREQ(c->engine->primary_group_name, "Retail");
  EXPECT_EQ(texts(c->engine->secondary_group_names), (std::vector<std::string>{"Cards", "Loans"}));
  ASSERT_NE(c->engine->available_group_names, nullptr);  // the null element is skipped
  // The second slot is checked before it is read through on the next line. With "Cards" in slot 1
  // and null in slot 2, the list holds exactly two groups.
  ASSERT_NE(c->engine->available_group_names[1], nullptr);
  EXPECT_STREQ(c->engine->available_group_names[1]->name, "Cards");
  EXPECT_EQ(c->engine->available_group_names[2], nullptr);

  // Names differ and two login ids came: nothing to prompt; every id maps to the primary id.
  EXPECT_EQ(c->engine->login_ids_pending, 0);
  EXPECT_EQ(texts(c->engine->login_ids), (std::vector<std::string>{"alice@example.test", "+15550100"}));
  // The primary id is itself one of the keys, so a lookup with an id that is already primary gives
  // that id back and does not fail.
  for (const char* id : {"puid-alice", "alice@example.test", "+15550100"}) {
    Text puid;
    ASSERT_EQ(GetPUIDForLID(c, id, &puid.p), 0) << id;
    EXPECT_STREQ(puid.p, "puid-alice");
  }
  EXPECT_EQ(c->authenticated_with_type, 3);  // the configured authenticator, status 100
  EXPECT_EQ(c->engine->workflow_state, CORE_WORKFLOW_BOUND);
  EXPECT_STREQ(c->workflow_name, "activeUserBoundState");

  // The challenge text: json-c's default form of {"chlng": [...]}.
  ASSERT_NE(chlng.p, nullptr);
  // With a start position of 0, rfind can match at the very beginning only, which makes this a
  // test for a prefix: 0 on a match, npos otherwise. The spaces are part of what is compared, so a
  // change of json-c output flags would fail here.
  EXPECT_EQ(std::string(chlng.p).rfind("{ \"chlng\": [ { \"chlng_idx\": 1, ", 0), 0u) << chlng.p;
  json_object* doc = parse_json(chlng.p);
  json_object* array = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(doc, "chlng", &array));
  EXPECT_EQ(json_object_array_length(array), 2u);
  // The array is borrowed from doc and is gone after this call, so its length has to be read
  // first.
  json_object_put(doc);

  // Only the element with a non-empty cipher name gives a cipher entry.
  ASSERT_NE(c->chlng_cipher_specs, nullptr);
  ASSERT_NE(c->chlng_cipher_specs[0], nullptr);
  EXPECT_EQ(c->chlng_cipher_specs[1], nullptr);
  EXPECT_STREQ(c->chlng_cipher_specs[0]->chlng_idx, "1");
  EXPECT_EQ(texts(c->chlng_cipher_specs[0]->cipher_spec), (std::vector<std::string>{"SHA-256", "SHA-512"}));
  EXPECT_STREQ(c->chlng_cipher_specs[0]->cipher_salt, "c2FsdA==");
  EXPECT_STREQ(c->zavrid_cipher_spec, "AES/256/CFB/NoPadding:SHA-256");
  EXPECT_STREQ(c->zavrid_cipher_salt, "zsalt");

  // The first element with data ends the scan.
  EXPECT_EQ(user_data_idx, 3);
  EXPECT_STREQ(user_data_text.p, "Password");
  EXPECT_STREQ(c->user_data, "c3BsaXQta2V5");
  EXPECT_EQ(c->has_server_data, 1);
  // The two counts do not mean the same thing: the decryption list counts 2 for the entries 3 and
  // -1, while the encryption list counts 1 for the entry 3. Code that walks the decryption list
  // must expect the -1 inside the counted range.
  ASSERT_EQ(c->user_data_decryption_key_count, 2);
  EXPECT_EQ(c->user_data_decryption_key_index[0], 3);
  EXPECT_EQ(c->user_data_decryption_key_index[1], -1);
  ASSERT_EQ(c->user_data_encryption_key_count, 1);
  EXPECT_EQ(c->user_data_encryption_key_index[0], 3);

  EXPECT_EQ(c->engine->is_device_details_required, 1);
  EXPECT_STREQ(c->uri, "/checkChallenge.htm");
  EXPECT_EQ(c->engine->is_activate_and_create_uri, 0);
  EXPECT_EQ(is_update, 0);
  EXPECT_EQ(create_session, 1);
  EXPECT_EQ(c->is_ad_user, 1);
  // The mask 0x3 keeps the two lowest bits. Bit 0x1 must be set and bit 0x2, which a true
  // is_lda_token_set sets in the next test, must be clear. Other bits may have either value.
  EXPECT_EQ(c->auth_flags & 0x3, 0x1);
  EXPECT_STREQ(c->user_role, "CUSTOMER");
  // The reply is kept character for character, not printed again from the parsed form, so later
  // reads of the kept reply see what the gateway sent.
  EXPECT_STREQ(c->response_json, reply.c_str());
  EXPECT_EQ(host.locked_calls(), 0);
}

// Sends two replies into one context. The second leaves the version out and contradicts the other
// three members, which separates two rules: a missing member leaves the old value alone, and a
// workflow state, group list or token flag that is already set is not replaced by a later reply.
TEST(ParseChallenges, LaterRepliesKeepWhatIsWrittenOnce) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  ASSERT_EQ(parse(ctx.get(), R"({"version": "25.02.01", "workflow_name": "inactiveUserState",
                                 "available_group_names": [{"groupName": "A"}], "is_lda_token_set": true})"),
            0);
  ASSERT_EQ(parse(ctx.get(), R"({"workflow_name": "activeUserBoundState",
                                 "available_group_names": [{"groupName": "B"}], "is_lda_token_set": false})"),
            0);
  EXPECT_STREQ(ctx->engine->gateway_version, "25.02.01");
  // The second reply names activeUserBoundState, which would read as CORE_WORKFLOW_BOUND if the
  // state could be overwritten.
  EXPECT_EQ(ctx->engine->workflow_state, CORE_WORKFLOW_INACTIVE_USER);
  EXPECT_STREQ(ctx->engine->available_group_names[0]->name, "A");
  EXPECT_EQ(ctx->auth_flags & 0x2, 0x2);  // never cleared here
}

// Spoils one argument per call, so each result code belongs to one cause: 48 for no context, 245
// for a null or empty reply, 27 for no place to put the challenge text, 133 for text that is not
// JSON.
TEST(ParseChallenges, RefusesWhatItCannotRead) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  core_ctx_t* holder = ctx.get();
  core_ctx_t* none = nullptr;
  Text chlng;
  // The holder's address is valid here and the context pointer inside it is null. The check
  // therefore has to look through the holder, not just at it.
  EXPECT_EQ(parseChallenges("{}", &none, &chlng.p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 34), 48);
  EXPECT_EQ(parseChallenges(nullptr, &holder, &chlng.p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 34), 245);
  EXPECT_EQ(parseChallenges("", &holder, &chlng.p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 34), 245);
  EXPECT_EQ(parseChallenges("{}", &holder, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 34), 27);
  // Unreadable JSON is 133 in this function, while get_status_code_msg_from_resp_obj reports 138
  // for an unreadable kept reply. Code that tests for one must not expect the other.
  EXPECT_EQ(parseChallenges("{not json", &holder, &chlng.p, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 34),
            133);
}

// A missing leading slash is added and an existing one is not doubled. The activate-and-create
// name is recognised in upper case too, while the stored uri keeps the case it came in.
TEST(ParseChallenges, UriAndItsActivateAndCreateForm) {
  struct Case {
    const char* uri;
    const char* stored;
    int activate_and_create;
  } cases[] = {
      {"checkChallenge.htm", "/checkChallenge.htm", 0},
      {"/checkChallenge.htm", "/checkChallenge.htm", 0},
      {"activateAndCreateUserSession.htm", "/activateAndCreateUserSession.htm", 1},
      {"/ACTIVATEANDCREATEUSERSESSION.HTM", "/ACTIVATEANDCREATEUSERSESSION.HTM", 1},
      {"", nullptr, 0},
  };
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  // The rows share one context, so their order matters. The row before the last leaves a stored
  // uri and a flag of 1, and the empty uri that follows must bring these back to null and 0. Moved
  // to the front, the last row would prove nothing about clearing.
  for (const Case& c : cases) {
    ASSERT_EQ(parse(ctx.get(), std::string(R"({"uri": ")") + c.uri + "\"}"), 0);
    if (c.stored) {
      EXPECT_STREQ(ctx->uri, c.stored) << c.uri;
    } else {
      EXPECT_EQ(ctx->uri, nullptr);
    }
    EXPECT_EQ(ctx->engine->is_activate_and_create_uri, c.activate_and_create) << c.uri;
  }
}

// Three statuses file the user id in three separate fields: 141 in blocked_user_id, 167 in
// status167_user_id, 168 in sb_user_id. Status 100 is the control that fills none of them. A fresh
// context per row keeps one row's mark out of the next row's checks.
TEST(ParseChallenges, StatusesThatMarkTheUser) {
  struct Case {
    int status;
    bool blocked;
    bool kept_167;
    bool sim_binding;
  } cases[] = {{141, true, false, false}, {167, false, true, false}, {168, false, false, true}, {100, false, false, false}};
  for (const Case& c : cases) {
    FakeHost host;
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    {
      core_ctx_lock_t guard(ctx.get());
      // Status 167 also keeps the authenticator type in use at that moment. The 9 is put in
      // beforehand so that status167_auth_type has a recognisable value to copy.
      ctx->authenticated_with_type = 9;
    }
    int status = 0;
    ASSERT_EQ(parse(ctx.get(), R"({"user_id": "bob", "status_code": )" + std::to_string(c.status) + "}", &status), 0);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(ctx->engine->blocked_user_id != nullptr, c.blocked) << c.status;
    EXPECT_EQ(ctx->engine->status167_user_id != nullptr, c.kept_167) << c.status;
    if (c.kept_167) {
      EXPECT_STREQ(ctx->engine->status167_user_id, "bob");
      EXPECT_EQ(ctx->engine->status167_auth_type, 9);
    }
    EXPECT_EQ(ctx->engine->sb_user_id != nullptr, c.sim_binding) << c.status;
    if (c.sim_binding) {
      EXPECT_EQ(ctx->engine->sb_status, 168);
    }
  }
  // Without the status output nothing of this is touched.
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  ASSERT_EQ(parse(ctx.get(), R"({"user_id": "bob", "status_code": 141})", nullptr), 0);
  EXPECT_EQ(ctx->engine->blocked_user_id, nullptr);
}

// With the mandate on, a name that differs from the primary id leaves the prompt pending until two
// login ids are there: none or one gives 1, two give 0. When the names are the same, the prompt is
// pending only if ids are mandated and none came. Ids that do come are mapped to the primary user,
// unless the context already had ids, in which case the step is skipped as a whole.
TEST(ParseChallenges, LoginIdPromptAndMapping) {
  struct Case {
    const char* name;
    const char* reply;
    bool context_has_ids;
    int mandate;
    int pending;
    bool mapping_of_id;  // "id-1" maps to the primary user
  } cases[] = {
      {"names differ, one id", R"({"primary_user_Id": "p", "primary_user_name": "N", "login_ids": ["id-1"]})", false, 1, 1,
       true},
      {"names differ, two ids", R"({"primary_user_Id": "p", "primary_user_name": "N", "login_ids": ["id-1", "id-2"]})",
       false, 1, 0, true},
      {"names differ, no ids", R"({"primary_user_Id": "p", "primary_user_name": "N"})", false, 1, 1, false},
      {"same names, ids", R"({"primary_user_Id": "p", "primary_user_name": "p", "login_ids": ["id-1"]})", false, 1, 0,
       true},
      {"same names, no ids, mandated", R"({"primary_user_Id": "p", "primary_user_name": "p"})", false, 1, 1, false},
      {"same names, no ids", R"({"primary_user_Id": "p", "primary_user_name": "p"})", false, 0, 0, false},
      {"same names, ids known", R"({"primary_user_Id": "p", "primary_user_name": "p", "login_ids": ["id-1"]})", true, 1,
       7, false},
  };
  for (const Case& c : cases) {
    FakeHost host;
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    {
      core_ctx_lock_t guard(ctx.get());
      ctx->login_id_mandatory = c.mandate;
      // The 7 is a marker the parser does not produce in these rows. Where it survives, in the row
      // with known ids, the parser left the field alone, which a start value of 0 could not show.
      ctx->engine->login_ids_pending = 7;
      if (c.context_has_ids) {
        // Two zeroed slots make a list of one id followed by its terminating null.
        ctx->engine->login_ids = static_cast<char**>(std::calloc(2, sizeof(char*)));
        ctx->engine->login_ids[0] = core_strdup("known");
      }
    }
    ASSERT_EQ(parse(ctx.get(), c.reply), 0) << c.name;
    EXPECT_EQ(ctx->engine->login_ids_pending, c.pending) << c.name;
    Text puid;
    const int rc = GetPUIDForLID(ctx.get(), "id-1", &puid.p);
    // A missing mapping is reported through a non-zero result, so the text is compared only after
    // a lookup that worked.
    EXPECT_EQ(rc == 0, c.mapping_of_id) << c.name;
    if (rc == 0) {
      EXPECT_STREQ(puid.p, "p");
    }
  }
}

// Fixes the order in which a reply is read. The raw text and the secure storage flag are written
// before the credential check, the uri after it. A call that ends with 800 therefore leaves the
// context partly updated, and callers cannot take a failure to mean that nothing changed.
TEST(ParseChallenges, MissingCredentialRecordStopsBeforeTheChallenges) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->chlng_auth_type = 1;  // the credential record is the user's token
  }
  const std::string reply = R"({"workflow_name": "activeUserBoundState", "is_secure_storage": true,
                                "uri": "/next.htm", "chlng": []})";
  EXPECT_EQ(parse(ctx.get(), reply, nullptr, 34), 800);
  EXPECT_STREQ(ctx->response_json, reply.c_str());
  EXPECT_EQ(ctx->is_secure_storage, 1);
  EXPECT_EQ(ctx->uri, nullptr);  // nothing after the check was read
  // Other APIs do not check.
  FakeHost host2;
  core_ctx_ptr other = make_test_context(&host2, CORE_CTX_STATE_PRIMARY);
  EXPECT_EQ(parse(other.get(), reply, nullptr, 38), 0);
  EXPECT_STREQ(other->uri, "/next.htm");
}

// The bound state comes first as a control and must leave the record in place; the new device
// state must then remove it. Neither reply names a user, so the removal does not depend on an id
// in the reply.
TEST(ParseChallenges, ActivationWorkflowStartsWithoutTheEarlierUsersRecords) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  const std::string configured = FakeHost::name_of(kTestAppUuid, "puid-1", "CONFIGUREDAUTH");
  host.put(configured, protect(R"({"auths":[4]})"));
  ASSERT_EQ(parse(ctx.get(), R"({"workflow_name": "activeUserBoundState"})"), 0);
  EXPECT_TRUE(host.has(configured));
  {
    core_ctx_lock_t guard(ctx.get());
    // A workflow state that is already set is not replaced by a later reply. Without this reset
    // the context would stay in the bound state and the second reply would not start the
    // activation workflow.
    ctx->engine->workflow_state = 0;
  }
  ASSERT_EQ(parse(ctx.get(), R"({"workflow_name": "ActiveUserNewDeviceRegistrationState"})"), 0);
  EXPECT_EQ(ctx->engine->workflow_state, CORE_WORKFLOW_NEW_DEVICE);
  EXPECT_FALSE(host.has(configured));
}

TEST(ParseChallenges, ReplyIsLoggedWithItsSecretsMasked) {
  // The log sink is a lambda without captures, as the logger takes a separate context pointer, and
  // such a lambda can reach a static but not a plain local. Being static, the vector survives a
  // repeated run of the test, hence the clear on the next line.
  static std::vector<std::string> lines;
  lines.clear();
  core_log_configure([](void*, int, const char* line) { lines.emplace_back(line); }, nullptr, CORE_LOG_REQRESP);
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  // Puts three secrets at three places in the reply: a top-level member, the data inside a
  // user_data value and the response inside a challenge pair. Their texts differ, so a failed
  // search shows which masking rule was missed.
  const std::string reply = R"({"status_code": 100, "activation_token": "tok-SECRET-1",
      "user_data": [{"chlng_idx": 1, "value": {"challenge": "Password", "data": "DATA-SECRET-2"}}],
      "chlng": [{"chlng_name": "actcode", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["c"]],
                 "chlng_resp": [{"challenge": "c", "response": "ANSWER-SECRET-3"}]}]})";
  EXPECT_EQ(parse(ctx.get(), reply), 0);
  core_log_clear();
  // Without this flag the test would also pass when nothing was logged, because the loop would
  // have no line to search.
  bool reply_line = false;
  for (const std::string& line : lines) {
    for (const char* secret : {"tok-SECRET-1", "DATA-SECRET-2", "ANSWER-SECRET-3"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
    // The expected line carries the reply's length in bytes, taken from the same string that was
    // parsed. The mask must be on this very line, which shows that the reply was printed with
    // parts replaced and not simply left out.
    if (line.find("gateway reply of api 34: status 100, " + std::to_string(reply.size()) + " bytes") !=
        std::string::npos) {
      reply_line = true;
      EXPECT_NE(line.find(CORE_LOG_MASK), std::string::npos);
    }
  }
  EXPECT_TRUE(reply_line);
}

// Walks from a null context (48) through no kept reply (63) and an unreadable one (138) to two
// readable ones. Status 118 is turned into 100 and its message into "Success", while 141 comes
// through as sent. The result object test below keeps 118 and its own message, so the two ways of
// reading a status are not interchangeable.
TEST(StatusOfTheKeptReply, PasswordAboutToExpireReadsAsSuccess) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  int status = 0;
  Text message;
  EXPECT_EQ(get_status_code_msg_from_resp_obj(nullptr, &status, &message.p), 48);
  EXPECT_EQ(get_status_code_msg_from_resp_obj(ctx.get(), &status, &message.p), 63);
  set_ctx_text(ctx.get(), &core_ctx_t::response_json, "{oops");
  EXPECT_EQ(get_status_code_msg_from_resp_obj(ctx.get(), &status, &message.p), 138);
  set_ctx_text(ctx.get(), &core_ctx_t::response_json, R"({"status_code": 118, "message": "Expires soon"})");
  ASSERT_EQ(get_status_code_msg_from_resp_obj(ctx.get(), &status, &message.p), 0);
  EXPECT_EQ(status, 100);
  EXPECT_STREQ(message.p, "Success");
  set_ctx_text(ctx.get(), &core_ctx_t::response_json, R"({"status_code": 141, "message": "Blocked"})");
  ASSERT_EQ(get_status_code_msg_from_resp_obj(ctx.get(), &status, &message.p), 0);  // replaces the old text
  EXPECT_EQ(status, 141);
  EXPECT_STREQ(message.p, "Blocked");
}

// ---- single challenges -------------------------------------------------------------------------------

TEST(SingleChallenge, CountsMustAgree) {
  struct Case {
    const char* element;
    int result;
  } cases[] = {
      {R"({"sub_chlng_count": 2, "chlngs_per_batch": 2, "chlng_prompt": [["a", "b"]],
           "chlng_resp": [{"challenge": "a", "response": "1"}, {"challenge": "b", "response": "2"}]})", 0},
      {R"({"sub_chlng_count": 2, "chlngs_per_batch": 2, "chlng_prompt": [["a", "b"]],
           "chlng_resp": [{"challenge": "a"}, {"challenge": "b"}, {"challenge": "c"}]})", 373},
      {R"({"sub_chlng_count": 2, "chlngs_per_batch": 1, "chlng_prompt": [["a"]],
           "chlng_resp": [{"challenge": "a"}, {"challenge": "b"}]})", 373},
      {R"({"sub_chlng_count": 2, "chlngs_per_batch": 1, "chlng_prompt": [["a"], ["b"]],
           "chlng_resp": [{"challenge": "a"}, {"challenge": "b"}]})", 0},
      {R"({"chlng_name": "devbind"})", 0},
      {R"({"sub_chlng_count": 1})", 373},
  };
  for (const Case& c : cases) {
    json_object* element = parse_json(c.element);
    Challenge challenge;
    // Starts from a pointer that is not null and not valid, to show that the parser writes its
    // output on failure too. It has to be overwritten before the holder goes out of scope, since
    // the destructor would otherwise release that address.
    challenge.p = reinterpret_cast<core_challenge_t*>(0x1);
    EXPECT_EQ(core_parse_single_challenge(nullptr, element, &challenge.p, 0, 0), c.result) << c.element;
    EXPECT_EQ(challenge.p != nullptr, c.result == 0) << c.element;
    json_object_put(element);
  }
  Challenge none;
  // A null element is not an error: the result is 0 and the output is null. Callers have to look
  // at the pointer as well as at the result.
  EXPECT_EQ(core_parse_single_challenge(nullptr, nullptr, &none.p, 0, 0), 0);
  EXPECT_EQ(none.p, nullptr);
}

TEST(SingleChallenge, RecordFromTheElement) {
  json_object* element = parse_json(R"({
    "chlng_idx": 3, "chlng_name": "secqa", "attempts_left": 2, "chlng_type": 5, "sub_chlng_count": 2,
    "chlngs_per_batch": 1, "chlng_prompt": [["Pet?", "School?"], null],
    "chlng_resp": [{"challenge": "Pet?", "response": "Rex"}, {"challenge": "School?", "response": "Elm"}],
    "chlng_info": [{"key": "K1", "value": "V1"}, {"key": "K2", "value": "V2"}],
    "chlng_response_validation": true, "challenge_response_policy": ["len>3", "no digits"],
    "idv_audit_info": {"session": "s-1"}})");
  Challenge c;
  // The 1 in fourth place comes back as op_mode. The element declares 2 sub-challenges at 1 per
  // batch, and its prompt array has two entries, one of them null, so a null entry still counts as
  // a batch.
  ASSERT_EQ(core_parse_single_challenge(nullptr, element, &c.p, 1, 0), 0);
  // The element is released before the record is read, so the checks below hold only if the record
  // has its own copies of the texts.
  json_object_put(element);
  EXPECT_STREQ(c.p->chlng_name, "secqa");
  EXPECT_EQ(c.p->type, CORE_CHLNG_SECQA);
  EXPECT_EQ(c.p->op_mode, 1);
  EXPECT_EQ(c.p->chlng_idx, 3);
  EXPECT_EQ(c.p->attempts_left, 2);
  EXPECT_EQ(c.p->chlng_type, 5);
  EXPECT_EQ(c.p->sub_chlng_count, 2);
  // Two different pairs keep their own texts.
  EXPECT_STREQ(c.p->chlng_resp[0]->challenge, "Pet?");
  EXPECT_STREQ(c.p->chlng_resp[0]->response, "Rex");
  EXPECT_STREQ(c.p->chlng_resp[1]->challenge, "School?");
  EXPECT_STREQ(c.p->chlng_resp[1]->response, "Elm");
  // The pair list ends with a null after the declared two entries, so it can be walked without the
  // count.
  EXPECT_EQ(c.p->chlng_resp[2], nullptr);
  EXPECT_EQ(c.p->chlng_info_count, 2);
  EXPECT_STREQ(c.p->chlng_info[1]->value, "V2");
  EXPECT_EQ(c.p->chlng_response_validation, 1);
  EXPECT_EQ(texts(c.p->chlng_prompt[0]), (std::vector<std::string>{"Pet?", "School?"}));
  // A null prompt element keeps an empty list in its slot.
  ASSERT_NE(c.p->chlng_prompt[1], nullptr);
  EXPECT_EQ(c.p->chlng_prompt[1][0], nullptr);
  EXPECT_EQ(c.p->chlng_prompt[2], nullptr);
  EXPECT_EQ(texts(c.p->challenge_response_policy), (std::vector<std::string>{"len>3", "no digits"}));
  // The audit object is kept as JSON text in json-c's default spaced form, which is why the
  // expected text has spaces the input lacks.
  EXPECT_STREQ(c.p->idv_audit_info, R"({ "session": "s-1" })");

  Challenge copy;
  copy.p = core_clone_single_challenge(c.p);
  ASSERT_NE(copy.p, nullptr);
  // Different addresses with equal texts show a deep copy. Both holders release their record at
  // the end of the test, which would free the same pairs twice if the clone shared them.
  EXPECT_NE(copy.p->chlng_resp[1], c.p->chlng_resp[1]);
  EXPECT_STREQ(copy.p->chlng_resp[1]->response, "Elm");
  EXPECT_STREQ(copy.p->chlng_prompt[0][1], "School?");
}

// Names are matched as a whole and without regard to case: "PASS" is 3, but "password" and "passx"
// are not taken as forms of it and fall to 16, as "bankpin" does. A null name gives 0, so an
// absent name and an unknown one stay distinguishable.
TEST(SingleChallenge, TypesByName) {
  struct Case {
    const char* name;
    int type;
  } cases[] = {
      {"checkuser", 1}, {"PASS", 3}, {"password", 16}, {"passx", 16}, {"secqa", 4}, {"devbind", 5},
      {"zavrid-idv-kyc", 14}, {"ZAVRID-IDV-DocScan", 10}, {"ZAVRID-IDV-SelfieBiometricTemplate", 15},
      {"emailotp", 17}, {"WhatsAppOTP", 19}, {"RegisterSelfieBiometric", 21}, {"activationtoken", 22},
      {"bankpin", 16}, {nullptr, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(core_challenge_type_by_name(c.name), c.type) << (c.name ? c.name : "none");
  EXPECT_EQ(getChlngTypeByName("PASS"), 3);
  EXPECT_EQ(getChlngTypeByName("secQA"), 4);
  // The two lookups disagree on this name: core_challenge_type_by_name gives 1 for it and
  // getChlngTypeByName gives 0. One cannot stand in for the other.
  EXPECT_EQ(getChlngTypeByName("checkuser"), 0);
}

TEST(SingleChallenge, BatchFailsAsAWhole) {
  Batch batch;
  std::vector<std::string> good = {kind_element("actcode"), kind_element("devname")};
  ASSERT_EQ(parseChallengesToStructure(nullptr, reply_with(good).c_str(), &batch.p, &batch.count, 0), 0);
  EXPECT_EQ(batch.count, 2);
  EXPECT_EQ(batch.p[1]->type, CORE_CHLNG_DEVNAME);
  EXPECT_EQ(batch.p[2], nullptr);

  Batch bad;
  // Starts at 9 so that the 0 expected after the failure shows the count being reset and not
  // merely left alone.
  bad.count = 9;
  // The first element is good and would parse alone. The second declares 3 sub-challenges with no
  // pairs, and that one mismatch discards the whole batch, including the record already built.
  std::vector<std::string> elements = {kind_element("actcode"),
                                       R"({"chlng_name": "pass", "sub_chlng_count": 3, "chlng_resp": []})"};
  EXPECT_EQ(parseChallengesToStructure(nullptr, reply_with(elements).c_str(), &bad.p, &bad.count, 0), 373);
  EXPECT_EQ(bad.p, nullptr);
  EXPECT_EQ(bad.count, 0);

  // A reply without "chlng" and a text that is not JSON both give 0 with a null list. A result of
  // 0 therefore does not promise challenges, and the list pointer has to be tested before it is
  // used.
  EXPECT_EQ(parseChallengesToStructure(nullptr, R"({"status_code": 100})", &bad.p, &bad.count, 0), 0);
  EXPECT_EQ(bad.p, nullptr);
  EXPECT_EQ(parseChallengesToStructure(nullptr, "{broken", &bad.p, &bad.count, 0), 0);
  EXPECT_EQ(bad.p, nullptr);
}

TEST(SingleChallenge, PasswordChallengeIsKeptForStepUps) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  {
    core_ctx_lock_t guard(ctx.get());
    // Set so that the stored policy can be recognised: parsing the password challenge also writes
    // this value to the LDA_POLICY record, as the text "1".
    ctx->engine->lda_policy = 1;
  }
  json_object* element = parse_json(R"({"chlng_idx": 2, "chlng_name": "pass", "attempts_left": 4,
      "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["Password"]],
      "chlng_resp": [{"challenge": "Password", "response": ""}]})");
  Challenge parsed;
  ASSERT_EQ(core_parse_single_challenge(ctx.get(), element, &parsed.p, 0, 1), 0);
  json_object_put(element);
  EXPECT_EQ(host.value(FakeHost::name_of(kTestAppUuid, "LDA_POLICY")), "1");
  EXPECT_EQ(host.storage_class(FakeHost::name_of(kTestAppUuid, "AUTHCHLNG")), 0);

  Challenge saved;
  ASSERT_EQ(core_get_saved_auth_chlng(ctx.get(), &saved.p), 0);
  ASSERT_NE(saved.p, nullptr);
  EXPECT_EQ(saved.p->type, CORE_CHLNG_PASS);
  // The challenge was parsed with mode 0, yet the saved one comes back with the notification mode.
  // The mode is thus changed somewhere between saving and loading, while the type and the attempts
  // left stay as they were.
  EXPECT_EQ(saved.p->op_mode, CORE_CHLNG_OP_NOTIFICATION_AUTH);
  EXPECT_EQ(saved.p->attempts_left, 4);
  Challenge via_ex;
  // With null as its second argument, the extended form finds the same saved challenge.
  ASSERT_EQ(core_get_saved_auth_chlng_ex(ctx.get(), nullptr, &via_ex.p), 0);
  ASSERT_NE(via_ex.p, nullptr);
  EXPECT_EQ(via_ex.p->chlng_idx, 2);

  // Other challenges and the no-save flag keep nothing.
  FakeHost host2;
  core_ctx_ptr other = make_test_context(&host2, CORE_CTX_STATE_PRIMARY);
  element = parse_json(kind_element("actcode").c_str());
  Challenge actcode;
  ASSERT_EQ(core_parse_single_challenge(other.get(), element, &actcode.p, 0, 1), 0);
  json_object_put(element);
  EXPECT_EQ(host2.count("store"), 0u);
  EXPECT_EQ(host.locked_calls() + host2.locked_calls(), 0);
}

// ---- the answers written back -------------------------------------------------------------------------

TEST(Serialize, AnswersGoBackIntoTheGatewaysForm) {
  const std::string reply = read_fixture("init_batch.json");
  Batch batch;
  ASSERT_EQ(parseChallengesToStructure(nullptr, reply.c_str(), &batch.p, &batch.count, 0), 0);
  ASSERT_EQ(batch.count, 2);
  // The record owns its response text, so the old text is released before the pointer is
  // overwritten. The new one comes from core_strdup because the batch releases it later, which a
  // string literal would not survive.
  core_free_secret(&batch.p[0]->chlng_resp[0]->response);
  batch.p[0]->chlng_resp[0]->response = core_strdup("bob");
  // Pair 0 of the password challenge stays empty.
  Text text;
  // Neither this test nor the next one releases the document it passes in. A caller should not
  // touch it after the call.
  text.p = serialize_challenge_to_json(parse_json(reply), batch.p);
  ASSERT_NE(text.p, nullptr);
  EXPECT_EQ(std::string(text.p).rfind("{ \"chlng\": [ {", 0), 0u) << text.p;
  // Together with the prefix check this shows that "chlng" is both the first and the last member
  // of the text, so nothing else from the reply was sent along.
  EXPECT_EQ(std::string(text.p).substr(std::strlen(text.p) - 4), " ] }") << text.p;
  json_object* doc = parse_json(text.p);
  json_object* array = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(doc, "chlng", &array));
  // The pairs are borrowed from doc, so the checks that read them have to come before doc is
  // released.
  json_object* pair0 = json_object_array_get_idx(
      json_object_object_get(json_object_array_get_idx(array, 0), "chlng_resp"), 0);
  EXPECT_STREQ(json_object_get_string(json_object_object_get(pair0, "response")), "bob");
  EXPECT_STREQ(json_object_get_string(json_object_object_get(pair0, "challenge")), "Login id");
  json_object* pair1 = json_object_array_get_idx(
      json_object_object_get(json_object_array_get_idx(array, 1), "chlng_resp"), 0);
  // An answer that was not filled in goes back as an empty string, not as null and not as a
  // missing member.
  EXPECT_STREQ(json_object_get_string(json_object_object_get(pair1, "response")), "");
  // The rest of the element stays as the gateway sent it; members outside "chlng" are gone.
  EXPECT_EQ(json_object_array_length(json_object_object_get(json_object_array_get_idx(array, 0), "chlng_info")), 3u);
  // With null as the third argument, json-c only reports whether the member exists.
  EXPECT_FALSE(json_object_object_get_ex(doc, "uri", nullptr));
  json_object_put(doc);

  EXPECT_EQ(serialize_challenge_to_json(parse_json(R"({"status_code": 100})"), batch.p), nullptr);
}

// Covers three ways an element can be treated: the question set gets both its questions and its
// answers written back, the custom challenge keeps its empty response although the batch holds an
// answer, and an index unknown to the batch passes through unchanged.
TEST(Serialize, TwoPairsCustomAndForeignIndexes) {
  const std::string reply = reply_with({kind_element("secqa_set"), kind_element("custom")});
  Batch batch;
  ASSERT_EQ(parseChallengesToStructure(nullptr, reply.c_str(), &batch.p, &batch.count, 0), 0);
  for (int i = 0; i < 2; ++i) {
    chlng_resp_t_* pair = batch.p[0]->chlng_resp[i];
    // The question text is replaced as well as the answer, because in a question set both are
    // filled in on this side. The old texts are released first, since the pair owns them.
    core_free_secret(&pair->challenge);
    core_free_secret(&pair->response);
    pair->challenge = core_strdup(i == 0 ? "First pet?" : "Favourite city?");
    pair->response = core_strdup(i == 0 ? "Rex" : "Oslo");
  }
  core_free_secret(&batch.p[1]->chlng_resp[0]->response);
  batch.p[1]->chlng_resp[0]->response = core_strdup("custom answers travel their own way");
  // An element whose index the batch does not have stays as it is.
  json_object* doc = parse_json(reply);
  json_object* extra = parse_json(R"({"chlng_idx": 7, "chlng_resp": [{"challenge": "x", "response": "kept"}]})");
  // Adding extra to the array hands its reference over to doc, so it is not released separately.
  json_object_array_add(json_object_object_get(doc, "chlng"), extra);
  Text text;
  text.p = serialize_challenge_to_json(doc, batch.p);
  ASSERT_NE(text.p, nullptr);
  json_object* out = parse_json(text.p);
  json_object* array = json_object_object_get(out, "chlng");
  // Returns a copy of one text from the serialized output, so the result does not depend on out
  // staying alive. The member must exist, because a std::string cannot be built from a null text.
  auto pair = [&](int element, int index, const char* key) {
    json_object* p = json_object_array_get_idx(
        json_object_object_get(json_object_array_get_idx(array, element), "chlng_resp"), index);
    return std::string(json_object_get_string(json_object_object_get(p, key)));
  };
  EXPECT_EQ(pair(0, 0, "challenge"), "First pet?");
  EXPECT_EQ(pair(0, 0, "response"), "Rex");
  EXPECT_EQ(pair(0, 1, "challenge"), "Favourite city?");
  EXPECT_EQ(pair(0, 1, "response"), "Oslo");
  EXPECT_EQ(pair(1, 0, "response"), "");  // custom challenges are not written back here
  EXPECT_EQ(pair(2, 0, "response"), "kept");
  json_object_put(out);
}

// Elements of the wanted kind stay, and so do elements without a name, listed here as "-",
// whichever kind is asked for. "SECQA" is kept next to "secqa", so the name is matched without
// regard to case.
TEST(Serialize, KeepOnlyTheChallengesOfOneKind) {
  const std::string text = read_fixture("update_challenges.json");
  auto names = [](const char* kept) {
    std::vector<std::string> out;
    json_object* doc = json_tokener_parse(kept);
    json_object* array = json_object_object_get(doc, "chlng");
    for (size_t i = 0; i < json_object_array_length(array); ++i) {
      json_object* name = json_object_object_get(json_object_array_get_idx(array, i), "chlng_name");
      out.emplace_back(name ? json_object_get_string(name) : "-");
    }
    json_object_put(doc);
    return out;
  };
  Text passwords;
  passwords.p = keep_chlng_with_chlng_name(text.c_str(), CORE_CHLNG_PASS);
  ASSERT_NE(passwords.p, nullptr);
  EXPECT_EQ(names(passwords.p), (std::vector<std::string>{"pass", "-"}));
  Text questions;
  questions.p = keep_chlng_with_chlng_name(text.c_str(), CORE_CHLNG_SECQA);
  EXPECT_EQ(names(questions.p), (std::vector<std::string>{"secqa", "secqa", "SECQA", "-"}));
  // Members outside "chlng" survive this filter, whereas serialize_challenge_to_json drops them.
  EXPECT_EQ(std::string(questions.p).rfind("{ \"status_code\": 100, ", 0), 0u);
  EXPECT_EQ(keep_chlng_with_chlng_name("{x", 3), nullptr);
}

TEST(Serialize, CredentialUpdateNeedsItsBatch) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
  EXPECT_EQ(core_serialize_updatechlng_to_json(ctx.get(), CORE_CHLNG_PASS), 0);  // nothing to send
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->update_challenges = core_strdup("{broken");
    // One zeroed slot is an empty list that holds just its terminating null. Since the batch and
    // the text both exist now, the call no longer returns 0 early and gets as far as parsing the
    // broken text.
    ctx->engine->update_chlng_batch = static_cast<core_challenge_t**>(std::calloc(1, sizeof(core_challenge_t*)));
  }
  // The three numbers are the API, the operation and the error code. The 138 is the same code the
  // kept reply gives when it cannot be read.
  EXPECT_EQ(core_serialize_updatechlng_to_json(ctx.get(), CORE_CHLNG_PASS), word(62, 6, 138));
  // A batch that parses goes to the credential update, which cannot queue its request in a
  // context without a runtime (550 of API 35, operation 77).
  const std::string text = read_fixture("update_challenges.json");
  {
    core_ctx_lock_t guard(ctx.get());
    core_replace_text(&ctx->update_challenges, text.c_str());
  }
  EXPECT_EQ(core_serialize_updatechlng_to_json(ctx.get(), CORE_CHLNG_PASS), word(35, 77, 550));
}

// ---- the result-and-challenge object ---------------------------------------------------------------------

TEST(ResultObject, FromPayloadContextAndChallenge) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
  ASSERT_EQ(parse(ctx.get(), read_fixture("login_reply.json")), 0);
  core_status_payload_t payload = {};
  payload.status_code = 118;
  // The payload lives on the stack and the test does not release it, so literals can stand in for
  // its texts. The casts are needed because the members are plain char pointers.
  payload.message = const_cast<char*>("Password expires soon");
  payload.flags = 0x6;
  payload.number_b = 8080;
  payload.number_c = 3;
  // Set to 0 against the 1 that the login reply put into the context, so the result shows which of
  // the two wins.
  payload.is_ad_user = 0;
  payload.text_1 = const_cast<char*>("t1");
  payload.text_4 = const_cast<char*>("t4");
  core_status_t_ status = {};
  status.payload = &payload;
  json_object* element = parse_json(kind_element("idv_docscan"));
  Challenge challenge;
  ASSERT_EQ(core_parse_single_challenge(nullptr, element, &challenge.p, 0, 0), 0);
  json_object_put(element);
  core_challenge_info_t info = {const_cast<char*>("K"), const_cast<char*>("V")};
  core_challenge_info_t* infos[] = {&info, nullptr};
  // Two zeroed slots hold one entry and the terminating null. The entry and its texts are
  // allocated one by one because the challenge's holder releases them, which would not work for
  // the stack copies above.
  challenge.p->chlng_info = static_cast<core_challenge_info_t**>(std::calloc(2, sizeof(void*)));
  challenge.p->chlng_info[0] = static_cast<core_challenge_info_t*>(std::calloc(1, sizeof(core_challenge_info_t)));
  challenge.p->chlng_info[0]->key = core_strdup(infos[0]->key);
  challenge.p->chlng_info[0]->value = core_strdup(infos[0]->value);
  challenge.p->chlng_info_count = 1;

  Obj obj;
  EXPECT_EQ(core_generate_challenge_response_obj(ctx.get(), challenge.p, &status, &obj.p), 0);
  ASSERT_NE(obj.p, nullptr);
  EXPECT_EQ(obj.p->status_code, 118);
  EXPECT_STREQ(obj.p->status_message, "Password expires soon");
  EXPECT_EQ(obj.p->payload_flag, 1);
  EXPECT_EQ(obj.p->payload_number_b, 8080);
  EXPECT_EQ(obj.p->payload_number_c, 3);
  EXPECT_STREQ(obj.p->payload_text_1, "t1");
  EXPECT_STREQ(obj.p->payload_text_4, "t4");
  EXPECT_EQ(obj.p->payload_text_2, nullptr);
  EXPECT_EQ(obj.p->is_ad_user, 1);  // the context's value comes last
  EXPECT_EQ(obj.p->session_type, 1);
  EXPECT_STREQ(obj.p->session_id, "user-ssn");
  // The login reply set the bound workflow, which reads as "NormalLogin" in the primary state. In
  // the secondary state that name gives way to "USER_LOGGED_IN".
  EXPECT_STREQ(obj.p->workflow_name, "USER_LOGGED_IN");
  EXPECT_STREQ(obj.p->primary_user_Id, "puid-alice");
  EXPECT_EQ(texts(obj.p->login_ids), (std::vector<std::string>{"alice@example.test", "+15550100"}));
  EXPECT_STREQ(obj.p->primary_group_name, "Retail");
  EXPECT_EQ(texts(obj.p->secondary_group_names), (std::vector<std::string>{"Cards", "Loans"}));
  EXPECT_STREQ(obj.p->user_role, "CUSTOMER");
  ASSERT_NE(obj.p->available_groups, nullptr);
  EXPECT_STREQ(obj.p->available_groups[0]->name, "Retail");
  EXPECT_STREQ(obj.p->idv_audit_info, R"({ "session": "idv-1" })");
  ASSERT_NE(obj.p->chlng_info, nullptr);
  EXPECT_NE(obj.p->chlng_info[0], challenge.p->chlng_info[0]);  // a copy
  EXPECT_STREQ(obj.p->chlng_info[0]->value, "V");
  // The object holds copies: the context may change while the host reads it.
  EXPECT_NE(obj.p->primary_user_Id, ctx->primary_user_id);
  // Released by hand to check that the holder is emptied. The destructor later makes one more call
  // on the null pointer.
  core_free_challenge_response_obj(&obj.p);
  EXPECT_EQ(obj.p, nullptr);
  core_free_challenge_response_obj(&obj.p);  // an empty holder is fine
}

// Without a status the object still exists and reports 100. In the primary state it carries
// session type 0 and the "app-ssn" id, where the secondary state gives type 1 and "user-ssn".
TEST(ResultObject, WithoutPayloadInThePrimaryState) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  {
    core_ctx_lock_t guard(ctx.get());
    ctx->engine->workflow_state = CORE_WORKFLOW_INACTIVE_USER;
    ctx->user_role = core_strdup("IDV_AGENT");
  }
  Obj obj;
  core_generate_challenge_response_obj(ctx.get(), nullptr, nullptr, &obj.p);
  ASSERT_NE(obj.p, nullptr);
  EXPECT_EQ(obj.p->status_code, 100);
  EXPECT_EQ(obj.p->session_type, 0);
  EXPECT_STREQ(obj.p->session_id, "app-ssn");
  EXPECT_STREQ(obj.p->workflow_name, "FirstTimeUserActivation");
  EXPECT_EQ(obj.p->login_ids, nullptr);
  EXPECT_EQ(obj.p->primary_user_Id, nullptr);
  EXPECT_EQ(obj.p->user_role, nullptr);  // only with a payload
  Obj bare;
  // Even a null context gives an object, with status 100 and no workflow name, so the holder can
  // be read without a special case.
  core_generate_challenge_response_obj(nullptr, nullptr, nullptr, &bare.p);
  EXPECT_EQ(bare.p->status_code, 100);
  EXPECT_EQ(bare.p->workflow_name, nullptr);
  // With no place to put the object the call still returns 0, so the result alone does not tell
  // whether an object was made.
  EXPECT_EQ(core_generate_challenge_response_obj(ctx.get(), nullptr, nullptr, nullptr), 0);
}

TEST(ResultObject, AuthenticationOptionsForARegisteredDeviceAuthenticator) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  json_object* element = parse_json(kind_element("actcode"));
  Challenge challenge;
  ASSERT_EQ(core_parse_single_challenge(nullptr, element, &challenge.p, 0, 0), 0);
  json_object_put(element);
  Obj obj;
  core_generate_challenge_response_obj(ctx.get(), challenge.p, nullptr, &obj.p);
  EXPECT_EQ(add_data_in_challenge_info(ctx.get(), 1, challenge.p, obj.p, "DeviceLDA"), 27);  // no list
  // Installs a list of one authenticator. The second, zeroed slot ends the list, and the list is
  // not freed here because the context keeps it. The setter is called with the context lock held.
  auto set_list = [&](int registered) {
    auto* list = static_cast<core_device_auth_detail_t*>(std::calloc(2, sizeof(core_device_auth_detail_t)));
    list[0] = {CORE_LDA_DEVICE, registered};
    core_ctx_lock_t guard(ctx.get());
    core_set_device_auth_details(ctx.get(), list);
  };
  set_list(0);
  EXPECT_EQ(add_data_in_challenge_info(ctx.get(), 1, challenge.p, obj.p, "DeviceLDA"), 0);
  // A list whose authenticator is not registered counts as success but adds nothing, unlike a
  // missing list, which gives 27.
  EXPECT_EQ(obj.p->chlng_info, nullptr);
  set_list(1);
  // The device is registered by now, so the 27 comes from the 0 in second place alone.
  EXPECT_EQ(add_data_in_challenge_info(ctx.get(), 0, challenge.p, obj.p, "DeviceLDA"), 27);
  ASSERT_EQ(add_data_in_challenge_info(ctx.get(), 1, challenge.p, obj.p, "DeviceLDA"), 0);
  ASSERT_NE(obj.p->chlng_info, nullptr);
  EXPECT_STREQ(obj.p->chlng_info[0]->key, "authenticationOptions");
  // The value is the text of a JSON array, not the bare name, so a reader has to parse it. The
  // same option is also kept as a plain list in the context, which the next check reads.
  EXPECT_STREQ(obj.p->chlng_info[0]->value, "[\"DeviceLDA\"]");
  EXPECT_EQ(texts(ctx->engine->auth_options), (std::vector<std::string>{"DeviceLDA"}));
}

// ---- names and versions --------------------------------------------------------------------------------

TEST(Versions, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"25.2", "25.02.01", 1},      {"25.10.03", "25.02.01", -1}, {"25.02.01", "25.2.1", 0},
      {"24.12.99", "25.0.0", 1},    {"26", "25.99.99", -1},       {"", "0.0.0", 0},
      {nullptr, "0.0.1", 1},        {"25.02.01.7", "25.02.01", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.result) << (c.a ? c.a : "null") << " vs " << c.b;
  }
  int major = 0, minor = 0, patch = 0;
  // Only the first 49 characters count.
  const std::string long_text = std::string(47, '0') + "3.4.5";
  parseVersion(long_text.c_str(), &major, &minor, &patch);
  EXPECT_EQ(major, 3);
  EXPECT_EQ(minor, 0);
  EXPECT_EQ(patch, 0);
}

// Checks two steps in a row: reply name to state number, then state number to workflow name. The
// mapping is not one to one: two names share state 2, and states 5 and 0 both read as "NONE", so
// the workflow name cannot be used to find the state again.
TEST(Names, WorkflowStatesAndNames) {
  struct Case {
    const char* name;
    int state;
    const char* workflow;
  } cases[] = {
      {"inactiveUserState", 1, "FirstTimeUserActivation"},
      {"ActiveUserNewDeviceRegistrationState", 2, "AdditionalDeviceActivation"},
      {"activeusernotboundstate", 2, "AdditionalDeviceActivation"},
      {"activeUserForgetCredentialsState", 3, "ForgotCredentials"},
      {"activeUserBoundState", 4, "NormalLogin"},
      {"UserOnboardingState", 5, "NONE"},
      {"somethingElse", 0, "NONE"},
  };
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  for (const Case& c : cases) {
    EXPECT_EQ(core_workflow_state_by_name(c.name), c.state) << c.name;
    {
      core_ctx_lock_t guard(ctx.get());
      // The state is set directly, because a state taken from one reply would not be replaced by
      // the next.
      ctx->engine->workflow_state = c.state;
    }
    Text name;
    name.p = intern_get_current_workflow_name(ctx.get());
    EXPECT_STREQ(name.p, c.workflow) << c.name;
  }
  {
    core_ctx_lock_t guard(ctx.get());
    // The last row left workflow state 0, which has just read as "NONE". The null below is
    // therefore due to the timed-out core state alone, and callers must be ready for null as well
    // as for "NONE".
    ctx->core_state = CORE_CTX_STATE_TIMEDOUT;
  }
  EXPECT_EQ(intern_get_current_workflow_name(ctx.get()), nullptr);
}

}  // namespace
