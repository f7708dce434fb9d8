// The request bodies of the challenge check and of the credential update, one case per kind of
// answer, built without a gateway and compared with the bodies these requests have always carried
// (salted digests, user data closed under the answer, answers in clear where the gateway checks
// them itself). Each case also says what the context keeps of the answer afterwards: the
// password answer and the pending credential stay protected.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "base/pellar/pellar.h"
#include "challenge_test_support.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/engine_state.h"
#include "core/challenge/request_builders.h"
#include "core/context/core_context.h"
#include "core/context/session_records.h"
#include "support/fake_host.h"
#include "support/test_context.h"
#include "tests/support/ctx_member.h"

namespace {

// A bare pair of JSON members without braces or a trailing comma; reply() pastes it into the
// object and adds the separators.
const char kSpec[] = R"("zavrid_cipher_spec": "AES/256/CFB/NoPadding:SHA-256", "zavrid_cipher_salt": "UahX+5t4UGW2V09/aZNijg==")";

// What goes into pair j of element i of the batch: challenge (NULL keeps the gateway's) and answer.
struct Answer {
  // Both indexes start at 0, while the chlng_idx in the replies starts at 1: element 1 is the one
  // with chlng_idx 2. SetUp() uses them unchecked, so they must exist in the case's reply.
  int element;
  int pair;
  const char* challenge;
  const char* response;
  bool protect;  // the engine keeps password answers protected
};

// Decides the state of the context, the batch that receives the answers and the builder that is
// called.
enum Path { kLogin, kUpdatePassword, kUpdateSecretAnswers };

struct BodyCase {
  const char* name;
  Path path;
  std::string reply;  // the held gateway reply
  std::vector<Answer> answers;
  int update_kind = 0;  // the kind of credential an update changes (3 password, 4 secret answers)
};

// A non-empty members text must bring its own leading comma, as in ', "is_ad_user": true', because
// it follows the cipher members directly. Several elements come as one text with commas between
// them.
std::string reply(const std::string& members, const std::string& elements) {
  return "{\"status_code\": 100, \"uri\": \"/checkChallenge.htm\", " + std::string(kSpec) + members +
         ", \"chlng\": [" + elements + "]}";
}

// Time and version change from run to run and from release to release: their texts are blanked.
std::string normalised(std::string body) {
  // The keys include the space after the colon and the opening quote, so only members written in
  // exactly that form are blanked: "version": "1.2" becomes "version": "V". The search resumes one
  // character past the key's start, which finds later occurrences but not the same one again.
  for (const auto& [key, blank] : {std::make_pair("\"timestamp\": \"", "T"), std::make_pair("\"version\": \"", "V")}) {
    for (size_t at = body.find(key); at != std::string::npos; at = body.find(key, at + 1)) {
      const size_t start = at + std::strlen(key);
      const size_t end = body.find('"', start);
      if (end == std::string::npos) break;
      body.replace(start, end - start, blank);
    }
  }
  return body;
}

// Member is a template parameter because the test passes pointers to members of two different
// structs, the context and its engine state. A field that was never set gives an empty text, so it
// compares equal to an empty fixture entry.
template <typename Member>
std::string kept_clear(core_ctx_t* ctx, Member field) {
  core_ctx_lock_t guard(ctx);
  const char* v = ctx_member(ctx, field);
  return v ? unprotect(v) : "";
}

// Fixed input, since the bodies are compared byte for byte with stored ones. SetUp() puts it into
// the user session in protected form.
const std::string kKeyText = make_split_key_text("11111111-2222-3333-4444-555555555555", "user-id");

// Each name is both the test's suffix and the key of its entry in the fixture, so a new or renamed
// case needs the same change there. Where a reply carries user_data_encryption_key_index, it names
// the chlng_idx of the element being answered: [2] goes with answers for element 1. The static is
// built on the first call, so it is ready whenever the suite is instantiated.
const std::vector<BodyCase>& cases() {
  static const std::vector<BodyCase> all = {
      {"LoginId", kLogin, reply("", R"({"chlng_idx": 1, "chlng_name": "checkuser", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["Login id"]], "chlng_resp": [{"challenge": "Login id", "response": ""}]})"),
       {{0, 0, nullptr, "alice", false}},
       0},
      {"PasswordAsItsDigest", kLogin, reply("", R"({"chlng_idx": 1, "chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["Password"]], "chlng_resp": [{"challenge": "Password", "response": ""}], "chlng_cipher_spec": ["SHA-256", "SHA-512"], "chlng_cipher_salt": "c2FsdA=="})"),
       {{0, 0, nullptr, "Pw-alice-4711", true}},
       0},
      {"PasswordClosesTheUserData", kLogin, reply(R"(, "user_data_encryption_key_index": [1])", R"({"chlng_idx": 1, "chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["Password"]], "chlng_resp": [{"challenge": "Password", "response": ""}], "chlng_cipher_spec": ["SHA-256"], "chlng_cipher_salt": "c2FsdA=="})"),
       {{0, 0, nullptr, "Pw-alice-4711", true}},
       0},
      {"DirectoryPasswordInClear", kLogin, reply(R"(, "is_ad_user": true)", R"({"chlng_idx": 1, "chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["Password"]], "chlng_resp": [{"challenge": "Password", "response": ""}]})"),
       {{0, 0, nullptr, "Dir-Pw-1", true}},
       0},
      {"OneTimeCodeAsItsDigest", kLogin, reply("", R"({"chlng_idx": 1, "chlng_name": "otp", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["One-time code"]], "chlng_resp": [{"challenge": "OTP", "response": ""}], "chlng_cipher_spec": ["SHA-256"], "chlng_cipher_salt": "b3Rw"})"),
       {{0, 0, nullptr, "482913", false}},
       0},
      {"ActivationCodeClosesTheUserData", kLogin, reply(R"(, "user_data_encryption_key_index": [1])", R"({"chlng_idx": 1, "chlng_name": "actcode", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["Activation code"]], "chlng_resp": [{"challenge": "Activation code", "response": ""}]})"),
       {{0, 0, nullptr, "ACT-7781", false}},
       0},
      {"SecretAnswersAsTheirDigests", kLogin, reply("", R"({"chlng_idx": 1, "chlng_name": "secqa", "sub_chlng_count": 2, "chlngs_per_batch": 2, "chlng_prompt": [["First pet?", "First school?", "Favourite city?"]], "chlng_resp": [{"challenge": "", "response": ""}, {"challenge": "", "response": ""}], "chlng_cipher_spec": ["SHA-512"], "chlng_cipher_salt": "cWE="})"),
       {{0, 0, "First pet?", "Rex", false}, {0, 1, "Favourite city?", "Oslo", false}},
       0},
      {"DeviceName", kLogin, reply("", R"({"chlng_idx": 1, "chlng_name": "devname", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["Device name"]], "chlng_resp": [{"challenge": "Device name", "response": "proposed-name"}]})"),
       {{0, 0, nullptr, "alice-laptop", false}},
       0},
      {"NewPasswordClosesTheUserData", kUpdatePassword, reply(R"(, "user_data_encryption_key_index": [2])", R"({"chlng_idx": 1, "chlng_name": "secqa", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["First pet?"]], "chlng_resp": [{"challenge": "First pet?", "response": ""}]}, {"chlng_idx": 2, "chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["New password"]], "chlng_resp": [{"challenge": "pass", "response": ""}], "chlng_cipher_spec": ["SHA-256"], "chlng_cipher_salt": "bmV3"})"),
       {{1, 0, nullptr, "New-Pw-2026", true}},
       3},
      {"NewPasswordUnderAnotherPrompt", kUpdatePassword, reply(R"(, "user_data_encryption_key_index": [1])", R"({"chlng_idx": 1, "chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["New password"]], "chlng_resp": [{"challenge": "New password", "response": ""}], "chlng_cipher_spec": ["SHA-256"], "chlng_cipher_salt": "bmV3"})"),
       {{0, 0, nullptr, "New-Pw-2026", true}},
       3},
      {"NewSecretAnswersCloseTheUserData", kUpdateSecretAnswers, reply(R"(, "user_data_encryption_key_index": [2])", R"({"chlng_idx": 1, "chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_prompt": [["New password"]], "chlng_resp": [{"challenge": "New password", "response": ""}]}, {"chlng_idx": 2, "chlng_name": "secqa", "sub_chlng_count": 2, "chlngs_per_batch": 2, "chlng_prompt": [["First pet?", "First school?", "Favourite city?"]], "chlng_resp": [{"challenge": "", "response": ""}, {"challenge": "", "response": ""}], "chlng_cipher_spec": ["SHA-256"], "chlng_cipher_salt": "c2Vj"})"),
       {{1, 0, "First pet?", "Rex", false}, {1, 1, "First school?", "Hill Road", false}},
       4},
  };
  return all;
}

// Brings a context to the point where the user has answered but nothing has been sent. SetUp()
// parses the case's reply, writes the answers into the batch and hands it to the engine state;
// build() then runs the builder of that path.
class RequestBody : public ::testing::TestWithParam<BodyCase> {
 protected:
  void SetUp() override {
    const BodyCase& c = GetParam();
    ctx_ = make_test_context(&host_, c.path == kLogin ? CORE_CTX_STATE_PRIMARY : CORE_CTX_STATE_SECONDARY);
    core_ctx_t* holder = ctx();
    char* chlng_text = nullptr;
    // The reply is parsed twice: here into the context, and below into the batch structures that
    // take the answers. The text returned here is not needed and is freed at once.
    ASSERT_EQ(parseChallenges(c.reply.c_str(), &holder, &chlng_text, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, c.path == kLogin ? 34 : 38),
              0);
    std::free(chlng_text);
    core_challenge_t** batch = nullptr;
    int count = 0;
    ASSERT_EQ(parseChallengesToStructure(nullptr, c.reply.c_str(), &batch, &count, 0), 0);
    for (const Answer& a : c.answers) {
      chlng_resp_t_* pair = batch[a.element]->chlng_resp[a.pair];
      // The secret question replies arrive with empty challenge texts, so those cases supply the
      // chosen question; the others keep the gateway's prompt.
      if (a.challenge) {
        core_free_secret(&pair->challenge);
        pair->challenge = core_strdup(a.challenge);
      }
      // The parsed value is released before its pointer is overwritten. The copy is made while the
      // temporary from protect() still exists, as it ends with the statement.
      core_free_secret(&pair->response);
      pair->response = core_strdup(a.protect ? protect(a.response).c_str() : a.response);
    }
    core_ctx_lock_t guard(ctx());
    // The user's key information, as the user session holds it once opened.
    if (!ctx()->secondary_session) ctx()->secondary_session = core_session_new();
    core_free_secret(&ctx()->secondary_session->zavrid_info);
    ctx()->secondary_session->zavrid_info = core_strdup(protect(kKeyText.c_str()).c_str());
    // The engine state receives the batch pointer itself, not a copy, and the test does not free
    // it afterwards.
    if (c.path == kLogin) {
      ctx()->engine->current_chlng_batch = batch;
      ctx()->engine->current_chlng_count = count;
    } else {
      // An update also keeps the reply's text in the context, next to the parsed batch and the
      // kind of credential being changed.
      core_replace_text(&ctx()->update_challenges, c.reply.c_str());
      ctx()->engine->update_chlng_batch = batch;
      ctx()->engine->update_chlng_count = count;
      ctx()->engine->update_cred_kind = c.update_kind;
    }
  }
  core_ctx_t* ctx() const { return ctx_.get(); }

  // A login takes two steps, collecting the answered elements into a document and then building
  // the request around it; an update has one builder, which gets the same kind as the case, 3 or
  // 4. Time and version are blanked before the body is returned.
  std::string build() {
    core_built_request_t request;
    int rc = 0;
    if (GetParam().path == kLogin) {
      json_object* answered = nullptr;
      // Starts as true so that a builder that never reports an answer fails the expectation below.
      bool nothing = true;
      rc = core_answered_batch_document(ctx(), &answered, &nothing);
      EXPECT_FALSE(nothing);
      if (rc == 0) rc = core_build_check_request(ctx(), "alice", 5, nullptr, answered, 1, &request);
      // Runs after a failure as well: json-c accepts a null object here.
      json_object_put(answered);
    } else {
      rc = core_build_updatechlng_request(ctx(), GetParam().path == kUpdatePassword ? 3 : 4, &request);
    }
    EXPECT_EQ(rc, 0);
    return normalised(request.body.value);
  }

  // Declared before the context, which is created with its address: members are destroyed in
  // reverse order, so the host outlives the context.
  FakeHost host_;
  core_ctx_ptr ctx_;
};

// fixtures/request_bodies.json holds, per case, the body (timestamp and version blanked) and what
// the context keeps afterwards in clear: the pending credential and the password answer.
TEST_P(RequestBody, SameBytesAndProtectedWhatIsKept) {
  const BodyCase& c = GetParam();
  json_object* all = json_tokener_parse(read_fixture("request_bodies.json").c_str());
  ASSERT_NE(all, nullptr);
  // This is a borrowed reference into the parsed fixture, so it is not released on its own and
  // stays valid only until the final put.
  json_object* expected = json_object_object_get(all, c.name);
  ASSERT_NE(expected, nullptr) << c.name;
  // An entry must hold all three keys as texts, with an empty one where nothing is kept, because a
  // missing key gives a null pointer and std::string cannot be built from that.
  auto text = [&](const char* key) { return std::string(json_object_get_string(json_object_object_get(expected, key))); };
  // Building comes first: the two fields checked below are expected in the state the builder
  // leaves them in.
  const std::string body = build();
  EXPECT_EQ(body, text("body"));
  EXPECT_EQ(kept_clear(ctx(), &core_engine_state_t::pending_credential), text("pending"));
  EXPECT_EQ(kept_clear(ctx(), &core_ctx_t::encrypted_pass_response), text("kept_password"));
  json_object_put(all);
}

// GoogleTest needs these suffixes to be unique and made of letters, digits and underscores; a
// failing case then shows up as, for example, SameBytesAndProtectedWhatIsKept/DeviceName.
INSTANTIATE_TEST_SUITE_P(AnswerKinds, RequestBody, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

}  // namespace
