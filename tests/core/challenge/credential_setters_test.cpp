// The password-policy validator against a table of policies and passwords, the salted answer
// digest against OpenSSL computed here, and the setters' refusals on a context with a batch.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/crypto/protected_text.h"
#include "base/errors/error_state.h"
#include "base/pellar/pellar.h"
#include "challenge_test_support.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/credential_setters.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"

namespace {

// ---- the policy table ----------------------------------------------------------------------------

struct PolicyCase {
  // Becomes part of the test's name with punctuation and spaces turned into underscores, so two
  // rows must differ in more than those.
  const char* name;
  const char* policy;
  const char* password;
  // 0 accepts the password, 427 is a broken rule and 429 a policy that is not JSON.
  int expected;  // 0, 427 or 429
};

// Some rows pin down rules that are easy to get wrong. A minimum of -1 forbids upper case or
// digits, but does nothing for minSc. Only the first character of a charsNotAllowed entry counts:
// "#x" bars "ab#c" and lets "abxc" pass. SeqCheck needs the whole password to be one run, so
// "abcd" fails while "xabcd" and "abce" pass. Repetition gives the longest run allowed.
// UserIDcheck ignores case when the password equals the user id, but not when it merely contains
// it.
const PolicyCase kPolicyCases[] = {
    {"no policy", "", "x", 0},
    {"not JSON", "{minL: 8", "whatever", 429},
    {"minL too short", R"({"minL": 8, "msg": "Eight at least"})", "abc", 427},
    {"minL met", R"({"minL": 8})", "abcdefgh", 0},
    {"maxL exceeded", R"({"maxL": 4})", "abcde", 427},
    {"maxL before minL", R"({"maxL": 4, "minL": 10})", "abcdefgh", 427},
    {"keys without regard to case", R"({"MINL": 8})", "abc", 427},
    {"minLc missing", R"({"minLc": 2})", "aBCD", 427},
    {"minLc met", R"({"minLc": 2})", "abCD", 0},
    {"minUc -1 forbids upper case", R"({"minUc": -1})", "abcD", 427},
    {"minDg -1 forbids digits", R"({"minDg": -1})", "abc1", 427},
    {"minDg -1 without digits", R"({"minDg": -1})", "abcd", 0},
    {"minSc counts non-ASCII", R"({"minSc": 1})", "abc\xc3\xa9", 0},
    {"minSc missing", R"({"minSc": 1})", "abc9", 427},
    {"minSc -1 forbids nothing", R"({"minSc": -1})", "a!b?", 0},
    {"charsNotAllowed first character", R"({"charsNotAllowed": ["#x", ""]})", "ab#c", 427},
    {"charsNotAllowed later characters pass", R"({"charsNotAllowed": ["#x"]})", "abxc", 0},
    {"charsNotAllowed not an array", R"({"charsNotAllowed": "#"})", "ab#c", 0},
    {"Repetition two equal pass", R"({"Repetition": 2})", "abbc", 0},
    {"Repetition three equal fail", R"({"Repetition": 2})", "abbbc", 427},
    {"Repetition without regard to case", R"({"Repetition": 2})", "abBbc", 427},
    {"SeqCheck ASC letters", R"({"SeqCheck": "ASC"})", "abcd", 427},
    {"SeqCheck ASC two digits", R"({"SeqCheck": "asc"})", "12", 427},
    {"SeqCheck ASC skipped letter", R"({"SeqCheck": "ASC"})", "abce", 0},
    {"SeqCheck ASC part only", R"({"SeqCheck": "ASC"})", "xabcd", 0},
    {"SeqCheck DSC", R"({"SeqCheck": "DSC"})", "dcba", 427},
    {"SeqCheck BOTH descending", R"({"SeqCheck": "BOTH"})", "dcba", 427},
    {"SeqCheck other value", R"({"SeqCheck": "SIDEWAYS"})", "abcd", 0},
    {"UserIDcheck equal any case", R"({"UserIDcheck": "TRUE"})", "ALICE", 427},
    {"UserIDcheck contains", R"({"UserIDcheck": "true"})", "xxalicexx", 427},
    {"UserIDcheck contains other case", R"({"UserIDcheck": "true"})", "xxALICExx", 0},
    {"UserIDcheck off", R"({"UserIDcheck": "false"})", "alice", 0},
    {"unknown keys skipped", R"({"colour": "blue", "minL": 2})", "ab", 0},
};

// Each row runs as a test of its own, with a fresh host and context, so a failing policy does not
// hide the rows after it.
class PolicyTable : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyTable, Validates) {
  const PolicyCase& c = GetParam();
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host);  // user id "alice"
  // Starts at a value that no row expects, which proves that the validator writes the operation on
  // success too.
  uint16_t operation = 99;
  char* message = nullptr;
  EXPECT_EQ(core_validate_password_policy(ctx.get(), c.policy, c.password, &operation, &message), c.expected);
  // Only the unreadable policy reports operation 6; a broken rule leaves it at 0 like a pass.
  EXPECT_EQ(operation, c.expected == 429 ? 6 : 0);
  // The caller owns the message. Most rows have no "msg", and free accepts the null that may
  // remain.
  std::free(message);
}

INSTANTIATE_TEST_SUITE_P(Policies, PolicyTable, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) {
                           // GoogleTest wants names of letters, digits and underscores: "minDg -1
                           // forbids digits" becomes "minDg__1_forbids_digits".
                           std::string n = info.param.name;
                           for (char& ch : n) {
                             // The cast matters because isalnum is undefined for negative char
                             // values.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return n;
                         });

// These calls pass no context and no operation pointer: the length rule needs neither.
TEST(PasswordPolicy, MessageComesBackWhetherThePasswordPassesOrNot) {
  char* message = nullptr;
  EXPECT_EQ(core_validate_password_policy(nullptr, R"({"minL": 8, "msg": "Eight at least"})", "abc", nullptr, &message),
            427);
  ASSERT_NE(message, nullptr);
  EXPECT_STREQ(message, "Eight at least");
  std::free(message);
  // Cleared so that the check after the second call cannot be met by the pointer just freed.
  message = nullptr;
  EXPECT_EQ(core_validate_password_policy(nullptr, R"({"minL": 8, "msg": "Eight at least"})", "abcdefgh", nullptr,
                                          &message),
            0);
  ASSERT_NE(message, nullptr);
  std::free(message);
  // A missing password is error 27, not a broken rule, and the message pointer may be null as
  // well.
  EXPECT_EQ(core_validate_password_policy(nullptr, R"({"minL": 8})", nullptr, nullptr, nullptr), 27);
}

// A server policy is checked only when it asks for it ("SDKValidation").
TEST(PasswordPolicy, ServerPolicyOnlyWithSdkValidation) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host);
  {
    core_ctx_lock_t guard(ctx.get());
    // Marks the policy as the server's. Without this flag, as in the policy table, minL applies
    // with no "SDKValidation" key at all.
    ctx->engine->server_password_policy_active = 1;
  }
  // "abc" breaks minL 8 in each row, so a result of 0 can only mean that the policy was skipped.
  // The key is found without regard to case, and true, 1 and "TRUE" all switch the check on.
  const struct {
    const char* policy;
    int expected;
  } cases[] = {
      {R"({"minL": 8})", 0},
      {R"({"minL": 8, "SDKValidation": false})", 0},
      {R"({"minL": 8, "SDKValidation": 0})", 0},
      {R"({"minL": 8, "sdkvalidation": true})", 427},
      {R"({"minL": 8, "SDKValidation": 1})", 427},
      {R"({"minL": 8, "SDKValidation": "TRUE"})", 427},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    EXPECT_EQ(core_validate_password_policy(ctx.get(), c.policy, "abc", nullptr, nullptr), c.expected);
  }
}

// The number is the longest run allowed: "aab" holds a run of 2 and passes, while "aAa" counts as
// a run of 3 because case is ignored. A limit of 0 switches the check off, and a null text has no
// runs.
TEST(PasswordPolicy, RepetitionRuns) {
  EXPECT_EQ(check_repetition("aab", 2), 0);
  EXPECT_EQ(check_repetition("aAa", 2), 1);
  EXPECT_EQ(check_repetition("aaa", 0), 0);
  EXPECT_EQ(check_repetition(nullptr, 2), 0);
}

// ---- the salted digest ------------------------------------------------------------------------------

std::vector<unsigned char> evp_digest(const char* name, const std::vector<unsigned char>& data) {
  const EVP_MD* md = EVP_get_digestbyname(name);
  // Sized for the largest digest and cut to the real length afterwards, for example 32 bytes for
  // SHA256.
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
  out.resize(len);
  return out;
}

std::string b64(const std::vector<unsigned char>& bytes) {
  size_t len = 0;
  char* text = base64_encode(&len, bytes.data(), bytes.size());
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

std::string digest_of(const char* text, std::vector<const char*> names, const char* salt) {
  // getPswdDigest gets no count, so a null entry ends the list. The vector is taken by value so
  // that it can be appended here.
  names.push_back(nullptr);
  char* out = nullptr;
  int32_t len = 0;
  const int rc = getPswdDigest(text, names.data(), salt, &out, &len);
  // A failure turns into text such as "rc 125", so one string comparison covers both the digest
  // and the error code.
  std::string s = rc == 0 && out ? std::string(out, static_cast<size_t>(len)) : "rc " + std::to_string(rc);
  std::free(out);
  return s;
}

// The salt is appended again before each digest of the chain. Here 4 bytes of text and 5 of salt
// go into SHA-256, then its 32 bytes and the same 5 go into SHA-512, and only the final 64 bytes
// are Base64 encoded.
TEST(SaltedDigest, ChainOfDigestsOverTextAndSalt) {
  // The zero byte in the middle shows that the salt is handled by length: read as a C string it
  // would end after three bytes.
  const std::vector<unsigned char> salt = {0x01, 0x02, 0xFE, 0x00, 0x7F};
  const std::string salt_b64 = b64(salt);
  std::vector<unsigned char> w = {'p', 'w', '-', '1'};
  w.insert(w.end(), salt.begin(), salt.end());
  std::vector<unsigned char> first = evp_digest("SHA256", w);
  first.insert(first.end(), salt.begin(), salt.end());
  const std::vector<unsigned char> second = evp_digest("SHA512", first);
  // Unknown names are passed over.
  EXPECT_EQ(digest_of("pw-1", {"SHA-256", "NOT-A-DIGEST", "SHA-512"}, salt_b64.c_str()), b64(second));
  EXPECT_EQ(digest_of("pw-1", {"SHA-256"}, salt_b64.c_str()), b64(evp_digest("SHA256", w)));
  // A salt that is not Base64 is left out; without a known name the text itself comes back.
  EXPECT_EQ(digest_of("pw-1", {"SHA-256"}, "***"), b64(evp_digest("SHA256", {'p', 'w', '-', '1'})));
  // The salt is valid here and still absent from the result, since it is only added for a digest
  // that is known.
  EXPECT_EQ(digest_of("pw-1", {"ROT13"}, salt_b64.c_str()), b64({'p', 'w', '-', '1'}));
  // An empty text is refused with 125 even though the digest name is known.
  EXPECT_EQ(digest_of("", {"SHA-256"}, nullptr), "rc 125");
}

// ---- the setters on a context with a batch ---------------------------------------------------------

const std::string kPassElement =
    R"({"chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "attempts_left": 4,
        "chlng_prompt": [["Password"]], "chlng_resp": [{"challenge": "Password", "response": ""}]})";

// Gives each test its own context with a running loop and a way to put any batch of challenges in
// front of the setters.
class Setters : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = std::make_unique<LoopContext>(&host_); }
  void TearDown() override { ctx_.reset(); }
  core_ctx_t* ctx() const { return ctx_->get(); }

  // Puts a batch in place (as the dispatcher holds it) with the challenge at index current.
  void batch(const std::vector<std::string>& elements, int current = 0) {
    const std::string reply = reply_with(elements);
    // The batch is swapped in on the loop thread, where the dispatcher's steps run, so no such
    // step is halfway through the old batch meanwhile.
    ctx_->run_on_loop([&] {
      char* chlng = nullptr;
      // The parser takes the address of a context pointer, so it gets a local one and the
      // fixture's own stays untouched.
      core_ctx_t* holder = ctx();
      ASSERT_EQ(parseChallenges(reply.c_str(), &holder, &chlng, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                34),
                0);
      std::free(chlng);
      core_challenge_t** list = nullptr;
      int count = 0;
      ASSERT_EQ(parseChallengesToStructure(ctx(), reply.c_str(), &list, &count, 0), 0);
      core_ctx_lock_t guard(ctx());
      // Frees the batch of an earlier call, since a test may call batch() more than once. The
      // engine state then holds the new list.
      core_free_challenge_list(&ctx()->engine->current_chlng_batch);
      ctx()->engine->current_chlng_batch = list;
      ctx()->engine->current_chlng_count = count;
      ctx()->engine->current_chlng_index = current;
      // The type has to follow the index, and current must be below the number of elements given.
      ctx()->engine->current_chlng_type = list[current]->type;
      std::free(ctx()->uri);
      ctx()->uri = nullptr;  // nothing is submitted from here
    });
  }

  // Declared before ctx_, which is built on its address, so that it is destroyed after it.
  FakeHost host_;
  std::unique_ptr<LoopContext> ctx_;
};

TEST_F(Setters, EachSetterAnswersOnlyItsOwnKind) {
  // The current challenge is an activation code, so the setters for a user, password, device name
  // or e-mail code must answer 379.
  batch({kind_element("actcode")});
  EXPECT_EQ(SetUser(ctx(), "bob"), word(60, 0, 379));
  EXPECT_EQ(SetPassword(ctx(), "pw", 0), word(60, 0, 379));
  EXPECT_EQ(SetDeviceName(ctx(), "laptop"), word(60, 0, 379));
  EXPECT_EQ(SetEmailAccessCode(ctx(), "123"), word(60, 0, 379));
  // The kind fits here, but an empty code is refused with 27; a null context below gives 48.
  EXPECT_EQ(SetActivationCode(ctx(), ""), word(60, 0, 27));
  EXPECT_EQ(SetActivationCode(nullptr, "1"), word(60, 0, 48));
  // Password uses after login go through their own flows.
  EXPECT_EQ(SetPassword(ctx(), "pw", 2), word(35, 0, 419));
  // Modes 2 and 4 are refused with 419 under API 35, whereas mode 0 above is refused for its kind
  // with 379 under API 60.
  EXPECT_EQ(SetPassword(ctx(), "pw", 4), word(35, 0, 419));
  chlng_resp_t_ pair = {const_cast<char*>("q"), const_cast<char*>("a")};
  // The list of pairs ends with a null pointer, as no count is passed.
  chlng_resp_t_* pairs[] = {&pair, nullptr};
  // Mode 3 returns 0 although the current challenge is of another kind; mode 0 with the same pairs
  // is refused for it.
  EXPECT_EQ(SetSecretQuestionAnswer(ctx(), pairs, 3), 0);  // another mode does nothing
  EXPECT_EQ(SetSecretQuestionAnswer(ctx(), pairs, 0), word(35, 0, 379));
}

// The activation code is kept, protected, to open the user data of the reply; a one-time code is
// accepted by the same setter but not kept.
TEST_F(Setters, ActivationCodeIsKeptProtectedOnlyForActivation) {
  // The one-time code comes first, while activation_code is still null, so a value kept by mistake
  // would show.
  batch({kind_element("otp")});
  ASSERT_EQ(SetActivationCode(ctx(), "4321"), 0);
  {
    core_ctx_lock_t guard(ctx());
    EXPECT_EQ(ctx()->engine->activation_code, nullptr);
  }
  batch({kind_element("actcode")});
  ASSERT_EQ(SetActivationCode(ctx(), "818851"), 0);
  // Lets the steps queued by the accepted answer finish before the engine state is read.
  ctx_->drain();
  core_ctx_lock_t guard(ctx());
  ASSERT_NE(ctx()->engine->activation_code, nullptr);
  // Differing from the plain code is not enough, so the stored text is also opened again below.
  EXPECT_STRNE(ctx()->engine->activation_code, "818851");
  char* plain = nullptr;
  ASSERT_EQ(intern_decrypt_secret_data(ctx()->engine->activation_code, &plain, nullptr), 0);
  EXPECT_STREQ(plain, "818851");
  core_free_secret(&plain);
}

// A new password under the policy: refused with the policy's own text for the host.
TEST_F(Setters, NewPasswordAgainstThePolicy) {
  batch({kPassElement});
  set_ctx_text(ctx(), &core_engine_state_t::local_password_policy, R"({"minL": 8, "minDg": 1, "msg": "Eight with a digit"})");
  // Drops any text left by earlier work, so the one read below must come from this refusal.
  core_clear_custom_error_msg();
  // "short1" has its digit but only 6 of the 8 characters.
  EXPECT_EQ(SetPassword(ctx(), "short1", 1), word(60, 0, 427));
  char* text = core_copy_custom_error_msg();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Eight with a digit");
  std::free(text);
  set_ctx_text(ctx(), &core_engine_state_t::local_password_policy, "{not json");
  // A policy that cannot be parsed refuses the password instead of letting it through, with
  // operation 6 in the packed word.
  EXPECT_EQ(SetPassword(ctx(), "whatever", 1), word(60, 6, 429));
  set_ctx_text(ctx(), &core_engine_state_t::local_password_policy, R"({"minL": 8, "minDg": 1})");
  // 17 characters satisfy minL, but there is no digit. "Activ8ted" below has 9 characters and one
  // digit and passes.
  EXPECT_EQ(SetPassword(ctx(), "longer-than-eight", 1), word(60, 0, 427));
  EXPECT_EQ(SetPassword(ctx(), "Activ8ted", 1), 0);
  // The message is not tied to a context, so it is cleared for the tests that follow.
  core_clear_custom_error_msg();
}

TEST_F(Setters, CustomAnswerMustNameTheCurrentChallenge) {
  const std::string custom =
      R"({"chlng_name": "favouriteNumber", "sub_chlng_count": 1, "chlngs_per_batch": 1, "attempts_left": 3,
          "chlng_prompt": [["Number?"]], "chlng_resp": [{"challenge": "Number?", "response": ""}]})";
  // The activation code comes second so that the step to the next challenge can be seen at the
  // host.
  batch({custom, kind_element("actcode")});
  EXPECT_EQ(SubmitCustomChallengeResponse(ctx(), "not json"), word(70, 0, 245));
  // Valid JSON without "chlng_name" gets the same 245 as text that is not JSON; a name that
  // differs gets 438.
  EXPECT_EQ(SubmitCustomChallengeResponse(ctx(), R"({"value": 1})"), word(70, 0, 245));
  EXPECT_EQ(SubmitCustomChallengeResponse(ctx(), R"({"chlng_name": "otherName"})"), word(70, 0, 438));
  // The name matches without regard to case.
  EXPECT_EQ(SubmitCustomChallengeResponse(ctx(), R"({"chlng_name": "FAVOURITENUMBER", "chlng_idx": 1,
                                                     "chlng_resp": [{"challenge": "Number?", "response": "42"}]})"),
            0);
  // The answer takes the challenge's place in the held reply; the next challenge follows.
  ASSERT_TRUE(host_.wait_for_challenge_calls(1));
  EXPECT_EQ(host_.challenge_calls().back().entry, "get_activation_code");
  core_ctx_lock_t guard(ctx());
  ASSERT_NE(ctx()->response_json, nullptr);
  // The batch was built with an empty response, so the quoted 42 can only come from the submitted
  // answer.
  EXPECT_NE(std::string(ctx()->response_json).find("\"42\""), std::string::npos);
}

TEST_F(Setters, AuthenticationOptionMustBeOffered) {
  batch({kPassElement});
  {
    core_ctx_lock_t guard(ctx());
    // Two zeroed entries: the first takes the one option, the second stays null and ends the list.
    ctx()->engine->auth_options = static_cast<char**>(std::calloc(2, sizeof(char*)));
    ctx()->engine->auth_options[0] = core_strdup("DeviceLDA");
  }
  // Only "DeviceLDA" is on offer, so "Password" is refused with 380, and a refusal must leave the
  // list in place for another try.
  EXPECT_EQ(AuthenticateUsing(ctx(), "Password", 0), word(104, 0, 380));
  {
    core_ctx_lock_t guard(ctx());
    EXPECT_NE(ctx()->engine->auth_options, nullptr);  // still offered
  }
  EXPECT_EQ(AuthenticateUsing(ctx(), "", 0), word(104, 0, 27));
  // ActivateUsing reports under its own API, 61, and answers the same option with 387.
  EXPECT_EQ(ActivateUsing(ctx(), "Password"), word(61, 0, 387));
}

}  // namespace
