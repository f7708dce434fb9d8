// The dispatcher on a real runtime: batches walked challenge by challenge on the loop thread,
// one host entry per challenge kind, answers from the test's thread, stepping back, restarts at
// the session's initial challenge, and the password paths by authentication type.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "challenge_test_support.h"
#include "core/challenge/challenge_dispatcher.h"
#include "core/challenge/challenge_engine.h"
#include "core/challenge/challenge_model.h"
#include "core/challenge/device_auth.h"
#include "core/challenge/engine_records.h"
#include "core/context/status_payload.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "base/crypto/protected_text.h"
#include "core/context/request_path.h"
#include "core/context/user_records.h"
#include "base/crypto/core_crypto.h"
#include "base/crypto/crypto_settings.h"

namespace {

using Call = FakeHost::ChallengeCall;

// A one-challenge-kind element with extra information entries.
std::string with_info(const std::string& element, const std::vector<std::pair<std::string, std::string>>& info) {
  // Keys and values are pasted in as they come, so a value that holds quotes must arrive already
  // escaped for JSON. One pair K and V gives {"key": "K", "value": "V"}; further pairs follow
  // after a comma.
  std::string entries;
  for (const auto& kv : info) {
    if (!entries.empty()) entries += ", ";
    entries += "{\"key\": \"" + kv.first + "\", \"value\": \"" + kv.second + "\"}";
  }
  // Drops the element's last character and closes the object again behind the new list, so the
  // element must end in its own closing brace with nothing after it. {"a": 1} with the pair K, V
  // becomes {"a": 1, "chlng_info": [{"key": "K", "value": "V"}]}. An empty info still adds an
  // empty list.
  return element.substr(0, element.size() - 1) + ", \"chlng_info\": [" + entries + "]}";
}

// One password prompt with a single answer slot. Tests that check attempts_left == 4 for a
// password or local authenticator call get that number from here.
const std::string kPassElement =
    R"({"chlng_name": "pass", "sub_chlng_count": 1, "chlngs_per_batch": 1, "attempts_left": 4,
        "chlng_prompt": [["Password"]], "chlng_resp": [{"challenge": "Password", "response": ""}]})";

// Common ground for the tests that need one context on a running loop. host_ is declared before
// ctx_ because the context is built on a pointer to it: members go in reverse order, and TearDown
// also drops the context first, so the host outlives every call the loop can still make.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = std::make_unique<LoopContext>(&host_); }
  void TearDown() override { ctx_.reset(); }

  core_ctx_t* ctx() const { return ctx_->get(); }

  // Reads a reply into the context on the loop thread (as a response handler would).
  void parse_reply(const std::string& reply) {
    // The lambda writes rc by reference and it is read right after, which relies on run_on_loop
    // returning only once the lambda has run. The start value -1 makes a lambda that never ran
    // fail the check below instead of passing as 0.
    int rc = -1;
    ctx_->run_on_loop([&] {
      char* chlng = nullptr;
      core_ctx_t* holder = ctx();
      // The call takes the address of a context pointer, so it gets a local copy rather than the
      // one ctx_ owns. The text it may hand back in chlng belongs to the caller and is freed
      // unread; the tests look at the batch in the engine instead.
      rc = parseChallenges(reply.c_str(), &holder, &chlng, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 34);
      std::free(chlng);
    });
    // A fatal assertion leaves just this helper, not the test that called it. A reply that fails
    // to parse is reported here and the test then goes on with no usable batch.
    ASSERT_EQ(rc, 0);
  }
  // Sets the session's initial challenge, the reply that a restart goes back to. A test that
  // expects a restart has to call this before it provokes one.
  void set_init(const std::string& init) { set_ctx_text(ctx(), &core_ctx_t::init_chlng, init.c_str()); }

  // Runs one dispatch on the loop thread and returns its raw result. With status_code 0 the
  // dispatcher gets no status at all, as for a plain step; any other value is wrapped in a status
  // whose payload lives on the lambda's stack, so it is valid for the length of the call and no
  // longer.
  int handle(int init_flag = 0, int status_code = 0, int error = 0, int offer_choice = 1) {
    int rc = -1;
    ctx_->run_on_loop([&] {
      core_status_payload_t payload = {};
      payload.status_code = status_code;
      core_status_t_ status = {};
      status.core_ctx = ctx();
      status.payload = &payload;
      rc = HandleChallenge(ctx(), status_code ? &status : nullptr, error, init_flag, offer_choice, nullptr);
    });
    return rc;
  }

  // Waits for the nth call (1-based) of the entry and returns it.
  Call wait_entry(const std::string& entry, size_t nth = 1) {
    // A call that never comes is recorded as a non-fatal failure and an empty Call is returned, so
    // the checks that follow in the test run against default values and may fail too. The first
    // failure in the output is the one to read.
    Call c;
    if (!host_.wait_challenge_call(entry, nth, &c)) ADD_FAILURE() << "no call " << nth << " of " << entry;
    return c;
  }
  // Counts the calls made so far without waiting. To prove that an entry was not called, first
  // wait for a call that could only come after it.
  size_t count(const std::string& entry) const { return host_.challenge_count(entry); }

  std::string live_response(int index, int pair = 0) {
    core_ctx_lock_t guard(ctx());
    if (!ctx()->engine->current_chlng_batch || index >= ctx()->engine->current_chlng_count) return "<no batch>";
    const char* r = ctx()->engine->current_chlng_batch[index]->chlng_resp[pair]->response;
    return r ? r : "<none>";
  }
  int index() {
    core_ctx_lock_t guard(ctx());
    return ctx()->engine->current_chlng_index;
  }

  FakeHost host_;
  std::unique_ptr<LoopContext> ctx_;
};

// ---- walking a batch -------------------------------------------------------------------------------

TEST_F(Dispatcher, WalksTheBatchAndRestartsAfterAFailedSubmission) {
  const std::string init = read_fixture("init_batch.json");
  set_init(init);
  parse_reply(init);
  // Another thread reads and answers wrongly all along: every access is guarded.
  std::atomic<bool> stop{false};
  // The thread uses the raw context, so it has to be stopped and joined before the fixture takes
  // the context down. Its answers carry the type 99, which matches no challenge of the batch; the
  // index checks below show that they move nothing.
  std::thread reader([&] {
    while (!stop) {
      char* workflow = intern_get_current_workflow_name(ctx());
      std::free(workflow);
      core_update_challenge_response(ctx(), 99, "noise", nullptr, 0);
    }
  });

  // The same reply serves as current batch and as initial challenge. This first pass therefore
  // shows the login id asked without an error, and the restart further down shows the same entry
  // asked again with one.
  ASSERT_EQ(handle(1), 0);
  Call get_user = wait_entry("get_user");
  EXPECT_TRUE(get_user.list.empty());
  EXPECT_FALSE(get_user.has_text);
  EXPECT_EQ(get_user.status_code, 100);
  EXPECT_EQ(get_user.session_id, "app-ssn");
  EXPECT_EQ(get_user.workflow, "NormalLogin");
  EXPECT_EQ(get_user.error, 0);

  // A refused answer must leave the batch where it is. A password while the login id is due gives
  // 379 and an empty login id gives 27, yet the valid login id after them is still taken for index
  // 0.
  EXPECT_EQ(core_update_challenge_response(ctx(), CORE_CHLNG_PASS, "x", nullptr, 4), word(60, 0, 379));
  EXPECT_EQ(core_update_challenge_response(ctx(), CORE_CHLNG_CHECKUSER, "", nullptr, 0), word(60, 0, 27));
  ASSERT_EQ(core_update_challenge_response(ctx(), CORE_CHLNG_CHECKUSER, "bob", nullptr, 0), 0);
  // The answer call returns before the next host entry is known to have run, because the batch is
  // walked on the loop thread. Hence the wait before index and stored answer are read.
  Call get_password = wait_entry("get_password");
  EXPECT_EQ(get_password.op_mode, 0);
  EXPECT_EQ(get_password.attempts_left, 4);
  EXPECT_EQ(index(), 1);
  EXPECT_EQ(live_response(0), "bob");

  // The last answer submits the batch. Without a submission path the request cannot leave: the
  // status handler starts again at the initial challenge with the road's error.
  {
    // Both fields are changed under the lock because the loop and the reader thread are live. uri
    // is set to null after the free so that the context does not free the same block again when it
    // goes.
    core_ctx_lock_t guard(ctx());
    ctx()->status_cb = &VuntStatusUpdate_cb_ex;
    std::free(ctx()->uri);
    ctx()->uri = nullptr;
  }
  // The answer itself is accepted with 0. The failed submission shows up later and elsewhere, as
  // the error of the second get_user call.
  ASSERT_EQ(core_update_challenge_response(ctx(), CORE_CHLNG_PASS, "s3cret", nullptr, 4), 0);
  Call again = wait_entry("get_user", 2);
  EXPECT_EQ(again.error, word(34, 64, 228));
  // The flag has to be set before the join, as the reader loops until it sees it.
  stop = true;
  reader.join();
  // The host's call can be seen while the loop is still finishing the step that made it, so the
  // engine's state is read after the drain.
  ctx_->drain();
  EXPECT_EQ(index(), 0);
  core_ctx_lock_t guard(ctx());
  EXPECT_EQ(ctx()->engine->restarted_flow, 1);
  EXPECT_EQ(ctx()->engine->current_chlng_type, CORE_CHLNG_CHECKUSER);
  EXPECT_EQ(host_.locked_calls(), 0);
}

TEST_F(Dispatcher, PasswordAnswerIsKeptProtectedInTheBatch) {
  // The second challenge keeps the password from being the last answer. The batch is then not
  // submitted, and the stored password can still be looked at.
  parse_reply(reply_with({kPassElement, kind_element("actcode")}));
  {
    core_ctx_lock_t guard(ctx());
    ctx()->chlng_auth_type = CORE_CHLNG_AUTH_MANUAL_ONLY;
  }
  ASSERT_EQ(handle(), 0);
  wait_entry("get_password");
  ASSERT_EQ(core_update_challenge_response(ctx(), CORE_CHLNG_PASS, "s3cret", nullptr, 4), 0);
  Call code = wait_entry("get_activation_code");
  EXPECT_EQ(code.text, "Activation code sent to a...@example.test");
  // Two checks are needed: the stored text must differ from the password, and unprotect must give
  // the password back. The first alone would also pass for a damaged value, the second alone would
  // not show that anything was protected.
  const std::string stored = live_response(0);
  EXPECT_NE(stored, "s3cret");
  EXPECT_EQ(unprotect(stored.c_str()), "s3cret");
  core_ctx_lock_t guard(ctx());
  EXPECT_EQ(ctx()->authenticated_with_type, 4);
}

TEST_F(Dispatcher, LoginIdAnsweredFromTheLastLoggedInUser) {
  // The login id is filled in without asking just when a single user is stored and the flow was
  // not restarted. With carol and dave stored the host has to choose, and after a restart it is
  // asked even for carol alone, since answering by itself again would leave no way to log in as
  // someone else.
  struct Case {
    std::vector<const char*> stored;
    bool restarted;
    bool automatic;
  } cases[] = {{{"carol"}, false, true}, {{"carol", "dave"}, false, false}, {{"carol"}, true, false}};
  for (const Case& c : cases) {
    // Each case gets its own host and context, so the users stored for one do not count in the
    // next. The host comes first because the context uses it and must be destroyed before it.
    FakeHost host;
    LoopContext lc(&host);
    for (const char* user : c.stored) ASSERT_EQ(SaveUserInLocalStorage(lc.get(), CORE_USER_LIST, user), 0);
    // The last user is stored as "Carol" and the user list as "carol". The automatic case still
    // works, so the difference in case does not keep the two from matching, and the answer takes
    // the spelling of the last login.
    ASSERT_EQ(SaveLLUserInLocalStorage(lc.get(), "Carol"), 0);
    const std::string init = read_fixture("init_batch.json");  // SEMIAUTO
    // Here the reply is put into the context as raw text and HandleChallenge builds the batch from
    // it. The fixture's parse_reply takes the other way and has the batch ready before the
    // dispatch.
    set_ctx_text(lc.get(), &core_ctx_t::response_json, init.c_str());
    {
      core_ctx_lock_t guard(lc.get());
      lc->engine->restarted_flow = c.restarted ? 1 : 0;
    }
    lc.run_on_loop([&] { HandleChallenge(lc.get(), nullptr, 0, 0, 1, nullptr); });
    ASSERT_TRUE(host.wait_for_challenge_calls(1));
    lc.drain();
    const std::vector<Call> calls = host.challenge_calls();
    if (c.automatic) {
      ASSERT_EQ(calls.back().entry, "get_password");
      core_ctx_lock_t guard(lc.get());
      EXPECT_STREQ(lc->engine->current_chlng_batch[0]->chlng_resp[0]->response, "Carol");
    } else {
      // When the host is asked, it gets all stored users as the list and the last one as the text,
      // so it can still propose Carol.
      ASSERT_EQ(calls[0].entry, "get_user");
      EXPECT_EQ(calls[0].list.size(), c.stored.size());
      EXPECT_EQ(calls[0].text, "Carol");
    }
  }
}

TEST_F(Dispatcher, LoginIdKeptFromStatus167) {
  parse_reply(read_fixture("init_batch.json"));
  {
    // A login id kept from an earlier status answers the login id challenge in place of the host.
    // The old user data is planted to show that the same step clears it. Both are heap copies
    // because the context owns them from here on.
    core_ctx_lock_t guard(ctx());
    ctx()->engine->status167_user_id = core_strdup("kept-user");
    ctx()->user_data = core_strdup("old-user-data");
  }
  ASSERT_EQ(handle(0, 167), 0);
  wait_entry("get_password");
  // get_user would have come before get_password in this batch, so once the password is asked the
  // zero is final.
  EXPECT_EQ(count("get_user"), 0u);
  EXPECT_EQ(live_response(0), "kept-user");
  core_ctx_lock_t guard(ctx());
  EXPECT_EQ(ctx()->user_data, nullptr);
  EXPECT_EQ(ctx()->secondary_session, nullptr);
}

// ---- one host entry per kind ------------------------------------------------------------------------

TEST(DispatcherKinds, OneHostEntryPerChallengeKind) {
  struct Case {
    const char* kind;
    const char* entry;
    const char* text;  // expected text, or nullptr
    int attempts;      // -1: not checked
    int op_mode;       // -1: not checked
    // An empty list means that the list is not checked, so a row here cannot demand that the host
    // gets an empty one.
    std::vector<std::string> list;
  } cases[] = {
      {"actcode", "get_activation_code", "Activation code sent to a...@example.test", 3, -1, {}},
      {"otp", "get_activation_code", "One-time code", 2, -1, {}},
      {"secqa_login", "get_secret_answer", "First pet?", 3, 0, {}},
      {"devname", "get_device_name", "proposed-name", -1, -1, {}},
      {"verifyauth", "activate_new_device_options", nullptr, -1, -1, {"ZAVRID Verify Authentication"}},
      {"serverbiometric_listed", "get_users_biometrics", nullptr, 2, 0, {}},
      {"emailotp", "email_code", "Code sent to a...@example.test", 3, -1, {}},
      {"smsotp", "sms_code", "Code sent to +1555", 3, 0, {}},
      {"whatsappotp", "whatsapp_code", "Code sent by WhatsApp", 3, -1, {}},
      {"mobileotp", "mobile_code", "Code from the mobile app", 3, -1, {}},
      {"idv_docscan", "idv_doc_scan", nullptr, 2, 8, {"Scan your document"}},
      {"idv_kyc", "idv_kyc", nullptr, -1, 8, {"KYC"}},
      {"register_selfie", "register_selfie", nullptr, 2, 1, {"Selfie"}},
  };
  // Every kind runs alone in its reply on a fresh host, so the first recorded call is the one
  // under test. actcode and otp share get_activation_code and are told apart by text and attempts:
  // 3 for the first, 2 for the second.
  for (const Case& c : cases) {
    FakeHost host;
    LoopContext lc(&host);
    set_ctx_text(lc.get(), &core_engine_state_t::primary_group_name, "Retail");
    set_ctx_text(lc.get(), &core_ctx_t::response_json, reply_with({kind_element(c.kind)}).c_str());
    lc.run_on_loop([&] { EXPECT_EQ(HandleChallenge(lc.get(), nullptr, 0, 0, 1, nullptr), 0) << c.kind; });
    ASSERT_TRUE(host.wait_for_challenge_calls(1)) << c.kind;
    const Call call = host.challenge_calls()[0];
    EXPECT_EQ(call.entry, c.entry) << c.kind;
    EXPECT_EQ(call.user_id, "alice") << c.kind;
    if (c.text) {
      EXPECT_EQ(call.text, c.text) << c.kind;
    }
    if (c.attempts >= 0) {
      EXPECT_EQ(call.attempts_left, c.attempts) << c.kind;
    }
    if (c.op_mode >= 0) {
      EXPECT_EQ(call.op_mode, c.op_mode) << c.kind;
    }
    if (!c.list.empty()) {
      EXPECT_EQ(call.list, c.list) << c.kind;
    }
    core_ctx_lock_t guard(lc.get());
    // The type is what an answer is checked against, and a wrong one is refused with 379. It must
    // therefore agree with the name of the challenge on show, not just with the entry that was
    // called.
    EXPECT_EQ(lc->engine->current_chlng_type, core_challenge_type_by_name(
                                          lc->engine->current_chlng_batch[0]->chlng_name))
        << c.kind;
  }
}

TEST(DispatcherKinds, CustomChallengesGetTheirGatewayElement) {
  // A challenge whose name the core does not map ends at the same host entry as one that is custom
  // by name. The element stands second in the reply, so "chlng_idx": 2 shows that the host got the
  // current element and not the first.
  for (const char* kind : {"custom", "unnamed"}) {
    FakeHost host;
    LoopContext lc(&host);
    set_ctx_text(lc.get(), &core_ctx_t::response_json, reply_with({kind_element("actcode"), kind_element(kind)}).c_str());
    lc.run_on_loop([&] { HandleChallenge(lc.get(), nullptr, 0, 0, 1, nullptr); });
    // No wait for the host's call is needed before this answer: the dispatch has already made the
    // activation code the current challenge when run_on_loop returns.
    ASSERT_EQ(core_update_challenge_response(lc.get(), CORE_CHLNG_ACTCODE, "123456", nullptr, 0), 0);
    ASSERT_TRUE(host.wait_for_challenge_calls(2));
    const Call call = host.challenge_calls()[1];
    EXPECT_EQ(call.entry, "custom_challenge");
    EXPECT_NE(call.text.find("\"chlng_idx\": 2"), std::string::npos) << call.text;
    // Just the "custom" element is expected to carry extra data, and it must reach the host as it
    // stands in the reply. The search text includes the space after the colon, so the check
    // depends on how the JSON is printed.
    if (std::string(kind) == "custom") {
      EXPECT_NE(call.text.find("\"digits\": 6"), std::string::npos) << call.text;
    }
  }
}

TEST(DispatcherKinds, SecretQuestionsToChooseAndAnswer) {
  FakeHost host;
  LoopContext lc(&host);
  // The activation code behind the questions keeps the batch from being submitted, so the stored
  // pairs can be read at the end.
  set_ctx_text(lc.get(), &core_ctx_t::response_json, reply_with({kind_element("secqa_set"), kind_element("actcode")}).c_str());
  {
    core_ctx_lock_t guard(lc.get());
    lc->is_update_challenge = 1;  // a credential being set
  }
  lc.run_on_loop([&] { HandleChallenge(lc.get(), nullptr, 0, 0, 1, nullptr); });
  ASSERT_TRUE(host.wait_for_challenge_calls(1));
  const Call select = host.challenge_calls()[0];
  EXPECT_EQ(select.entry, "select_secret_qa");
  EXPECT_EQ(select.op_mode, 1);
  // Two questions have to be answered out of the three on offer.
  EXPECT_EQ(select.count, 2);
  EXPECT_EQ(select.list, (std::vector<std::string>{"First pet?", "First school?", "Favourite city?"}));
  chlng_resp_t_ a = {const_cast<char*>("First pet?"), const_cast<char*>("Rex")};
  chlng_resp_t_ b = {const_cast<char*>("Favourite city?"), const_cast<char*>("Oslo")};
  // The pairs carry both question and answer, so the plain response argument is null. The array
  // has no length beside it and ends at the null pointer.
  chlng_resp_t_* pairs[] = {&a, &b, nullptr};
  ASSERT_EQ(core_update_challenge_response(lc.get(), CORE_CHLNG_SECQA, nullptr, pairs, 5), 0);
  ASSERT_TRUE(host.wait_for_challenge_calls(2));
  core_ctx_lock_t guard(lc.get());
  core_challenge_t* c = lc->engine->current_chlng_batch[0];
  // The pairs go into the slots in the order given, and the chosen question replaces the slot's
  // own text: "Favourite city?", third on offer, ends up in slot 1.
  EXPECT_STREQ(c->chlng_resp[0]->challenge, "First pet?");
  EXPECT_STREQ(c->chlng_resp[1]->challenge, "Favourite city?");
  EXPECT_STREQ(c->chlng_resp[1]->response, "Oslo");
}

TEST(DispatcherKinds, ChallengesTheCoreAnswersItself) {
  // Each kind is followed by an activation code. If the first host call is get_activation_code,
  // the kind before it was answered without the host, and its answer can be read from slot 0.
  struct Case {
    const char* kind;
    const char* token;  // the context's activation token, or nullptr
    const char* answer;
  } cases[] = {
      {"devbind", nullptr, "true"},
      {"devname_auto", nullptr, "proposed-name"},
      {"serverbiometric_other", nullptr, "NON-BIOMETRIC"},
      {"activationtoken", "tok-9", "tok-9"},
      {"activationtoken", nullptr, "NO_ACTIVATION_TOKEN"},
  };
  for (const Case& c : cases) {
    FakeHost host;
    LoopContext lc(&host);
    set_ctx_text(lc.get(), &core_engine_state_t::primary_group_name, "Retail");
    set_ctx_text(lc.get(), &core_engine_state_t::activation_token, c.token);
    // Planted in all rows so that the activationtoken rows can show it being cleared.
    set_ctx_text(lc.get(), &core_engine_state_t::status167_user_id, "kept");
    set_ctx_text(lc.get(), &core_ctx_t::response_json,
                 reply_with({kind_element(c.kind), kind_element("actcode")}).c_str());
    lc.run_on_loop([&] { HandleChallenge(lc.get(), nullptr, 0, 0, 1, nullptr); });
    ASSERT_TRUE(host.wait_for_challenge_calls(1)) << c.kind;
    EXPECT_EQ(host.challenge_calls()[0].entry, "get_activation_code") << c.kind;
    core_ctx_lock_t guard(lc.get());
    EXPECT_STREQ(lc->engine->current_chlng_batch[0]->chlng_resp[0]->response, c.answer) << c.kind;
    // The token is good for one answer. It and the kept login id are gone afterwards, and the row
    // without a token clears the login id just the same while answering NO_ACTIVATION_TOKEN.
    if (std::string(c.kind) == "activationtoken") {
      EXPECT_EQ(lc->engine->activation_token, nullptr);
      EXPECT_EQ(lc->engine->status167_user_id, nullptr);
    }
  }
}

TEST(DispatcherKinds, EmptyEntryRestartsAtTheInitialChallengeWithItsError) {
  // The error belongs to the missing entry: both code entries here share 29, the other four have
  // one each. The table fixes the pairs because the host sees the number.
  struct Case {
    const char* kind;
    const char* entry;
    int error;
  } cases[] = {
      {"whatsappotp", "whatsapp_code", 29}, {"emailotp", "email_code", 29},
      {"idv_docscan", "idv_doc_scan", 484}, {"idv_kyc", "idv_kyc", 478},
      {"register_selfie", "register_selfie", 432}, {"custom", "custom_challenge", 378},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.remove_entry(c.entry);
    LoopContext lc(&host);
    // The restart needs an initial challenge to go to; its login id prompt is what brings the
    // get_user call below.
    set_ctx_text(lc.get(), &core_ctx_t::init_chlng, read_fixture("init_batch.json").c_str());
    set_ctx_text(lc.get(), &core_ctx_t::response_json, reply_with({kind_element(c.kind)}).c_str());
    // The dispatcher returns the bare error although the restart succeeded, while the host gets it
    // packed: 484 here becomes word(59, 0, 484) in the get_user call.
    lc.run_on_loop([&] { EXPECT_EQ(HandleChallenge(lc.get(), nullptr, 0, 0, 1, nullptr), c.error) << c.kind; });
    ASSERT_TRUE(host.wait_for_challenge_calls(1)) << c.kind;
    const Call call = host.challenge_calls()[0];
    EXPECT_EQ(call.entry, "get_user") << c.kind;
    EXPECT_EQ(call.error, word(59, 0, c.error)) << c.kind;
    lc.drain();
    core_ctx_lock_t guard(lc.get());
    EXPECT_EQ(lc->engine->restarted_flow, 1) << c.kind;
  }
}

// ---- back and forth ------------------------------------------------------------------------------------

TEST_F(Dispatcher, StepsBackAndRestartsBeforeTheFirstChallenge) {
  set_init(read_fixture("init_batch.json"));
  // Index 0 asks the host, index 1 is answered by the core, index 2 asks the host again. Stopping
  // at index 1 on the way back would answer it at once and land on index 2 again, so a step back
  // from 2 has to reach 0.
  parse_reply(reply_with({kind_element("actcode"), kind_element("devname_auto"), kind_element("otp")}));
  ASSERT_EQ(handle(), 0);
  wait_entry("get_activation_code");
  ASSERT_EQ(core_update_challenge_response(ctx(), CORE_CHLNG_ACTCODE, "111111", nullptr, 0), 0);
  // The device name is answered by the core; the one-time code goes to the host.
  Call otp = wait_entry("get_activation_code", 2);
  EXPECT_EQ(otp.text, "One-time code");
  EXPECT_EQ(index(), 2);
  // Back: over the automatic challenge to the first one.
  ASSERT_EQ(queue_req_onto_vunt_channel(&HandlePreviousChallenge, ctx(), nullptr), 0);
  Call first = wait_entry("get_activation_code", 3);
  EXPECT_EQ(first.text, "Activation code sent to a...@example.test");
  EXPECT_EQ(index(), 0);
  // Back again: the flow starts over at the initial challenge, without answering it by itself.
  ASSERT_EQ(queue_req_onto_vunt_channel(&HandlePreviousChallenge, ctx(), nullptr), 0);
  Call restart = wait_entry("get_user");
  // Going back past the first challenge is a choice and not a failure, so the restart carries no
  // error, unlike the restarts after a missing entry.
  EXPECT_EQ(restart.error, 0);
  ctx_->drain();
  core_ctx_lock_t guard(ctx());
  // The flag keeps the restarted flow from answering the login id with the last user, as
  // LoginIdAnsweredFromTheLastLoggedInUser shows.
  EXPECT_EQ(ctx()->engine->restarted_flow, 1);
}

TEST_F(Dispatcher, PasswordUnderTheGatewaysPolicyTravelsUnderTheSessionKey) {
  parse_reply(reply_with({kPassElement, kind_element("actcode")}));
  {
    core_ctx_lock_t guard(ctx());
    ctx()->chlng_auth_type = CORE_CHLNG_AUTH_MANUAL_ONLY;
    ctx()->is_update_challenge = 1;
  }
  ASSERT_EQ(handle(), 0);
  wait_entry("get_password");
  {
    // The policy comes with the challenge; here it is switched on as the settings step would.
    core_ctx_lock_t guard(ctx());
    // Set after the password was asked and before it is answered, so that it governs the answer.
    // The cipher list holds nothing but its null end; it is there so that the checks below can see
    // the answer drop it.
    ctx()->engine->server_password_policy_active = 1;
    ctx()->chlng_cipher_specs =
        static_cast<core_chlng_cipher_spec_t**>(std::calloc(1, sizeof(core_chlng_cipher_spec_t*)));
  }
  ASSERT_EQ(core_update_challenge_response(ctx(), CORE_CHLNG_PASS, "N3w-Passw0rd", nullptr, 4), 0);
  wait_entry("get_activation_code");
  core_ctx_lock_t guard(ctx());
  // The password is kept twice: here in protected form for later use, and in the batch encrypted
  // for the gateway.
  EXPECT_EQ(unprotect(ctx()->engine->new_password_enc), "N3w-Passw0rd");
  EXPECT_EQ(ctx()->chlng_cipher_specs, nullptr);  // the submission must not encrypt it again
  // The batch's answer has two layers. unprotect takes off the local one, and what is left must
  // not contain the password, since the layer under the session key is still on.
  const std::string sealed = unprotect(ctx()->engine->current_chlng_batch[0]->chlng_resp[0]->response);
  EXPECT_EQ(sealed.find("N3w-Passw0rd"), std::string::npos);
  const std::string iv = core_iv_string();
  unsigned char* plain = nullptr;
  int32_t plain_len = 0;
  uint16_t operation = 0;
  // The inner layer is opened with the session key and the core's own initialisation vector. The
  // sealed bytes are passed with their full size because cipher text may hold zero bytes.
  ASSERT_EQ(core_decrypt_digest("AES/256/CFB/NoPadding", reinterpret_cast<const unsigned char*>(kTestAppSessionKey),
                                static_cast<int32_t>(std::strlen(kTestAppSessionKey)),
                                reinterpret_cast<const unsigned char*>(iv.data()), static_cast<int32_t>(iv.size()),
                                &operation, reinterpret_cast<const unsigned char*>(sealed.data()),
                                static_cast<int32_t>(sealed.size()), &plain, &plain_len, 0, 1),
            0);
  // Built from pointer and length, so the check does not rely on a terminating zero. The buffer
  // belongs to the caller and is freed below.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), static_cast<size_t>(plain_len)), "N3w-Passw0rd");
  std::free(plain);
}

TEST(DispatcherAnswers, AnswersThatChangeOrStopTheFlow) {
  const std::string optin =
      R"({"chlng_name": "ZAVRID-IDV-BiometricOptIn", "sub_chlng_count": 1, "chlngs_per_batch": 1,
          "chlng_prompt": [["Opt in?"]], "chlng_resp": [{"challenge": "opt", "response": ""}]})";
  const std::string checkuser = R"({"chlng_name": "checkuser", "sub_chlng_count": 1, "chlngs_per_batch": 1,
                                    "chlng_prompt": [["id"]], "chlng_resp": [{"challenge": "id"}]})";
  // Each row answers the first of two challenges. An opt-in sets the authentication type to 11, an
  // opt-out is accepted without setting one, and the two refused answers give 810 for a login id
  // with model 2 and no secure storage, and 133 for text that is not JSON.
  struct Case {
    const char* name;
    std::string element;
    int type;
    int model;
    const char* answer;
    int result;
    int authenticated_with;
  } cases[] = {
      {"login id without secure storage for LDA_ONLY", checkuser, CORE_CHLNG_CHECKUSER, 2, "bob",
       word(60, 0, 810), 0},
      {"opt-in of a passwordless user", optin, CORE_CHLNG_IDV_BIOMETRIC_OPTIN, 0, R"({"opt_in": true})", 0, 11},
      {"opt-out", optin, CORE_CHLNG_IDV_BIOMETRIC_OPTIN, 0, R"({"opt_in": "false"})", 0, 0},
      {"opt-in that is not JSON", optin, CORE_CHLNG_IDV_BIOMETRIC_OPTIN, 0, "yes", word(60, 0, 133), 0},
  };
  for (const Case& c : cases) {
    FakeHost host;
    LoopContext lc(&host);
    set_ctx_text(lc.get(), &core_ctx_t::response_json, reply_with({c.element, kind_element("actcode")}).c_str());
    lc.run_on_loop([&] { HandleChallenge(lc.get(), nullptr, 0, 0, 1, nullptr); });
    ASSERT_TRUE(host.wait_for_challenge_calls(1)) << c.name;
    {
      // Set once the host has been asked, so these values bear on the answer and not on how the
      // challenge was dispatched.
      core_ctx_lock_t guard(lc.get());
      lc->chlng_auth_type = CORE_CHLNG_AUTH_PASSWORDLESS;
      lc->engine->authenticator_model = c.model;
      lc->secure_storage_available = 0;
    }
    EXPECT_EQ(core_update_challenge_response(lc.get(), c.type, c.answer, nullptr, 0), c.result) << c.name;
    lc.drain();
    core_ctx_lock_t guard(lc.get());
    EXPECT_EQ(lc->authenticated_with_type, c.authenticated_with) << c.name;
    // An accepted answer moves on to index 1; a refused one stays at 0, where the host can answer
    // again.
    EXPECT_EQ(lc->engine->current_chlng_index, c.result == 0 ? 1 : 0) << c.name;
  }
}

TEST_F(Dispatcher, AnswerOfAChallengeNoLongerThere) {
  // No reply was parsed, so there is no current challenge and the answer is refused with 381
  // whatever it holds.
  EXPECT_EQ(core_update_challenge_response(ctx(), 0, "x", nullptr, 0), word(60, 0, 381));
  EXPECT_EQ(core_update_challenge_response(nullptr, 0, "x", nullptr, 0), word(60, 0, 48));
}

// ---- reset and start-up ---------------------------------------------------------------------------------

TEST(DispatcherReset, OnlyInThePrimaryStateWithAnInitialChallenge) {
  FakeHost host;
  // This context has an initial challenge, so the refusal with 61 can only come from its state.
  // The reply and the user must be untouched afterwards: a refused reset changes nothing.
  core_ctx_ptr user = make_test_context(&host, CORE_CTX_STATE_SECONDARY);
  set_ctx_text(user.get(), &core_ctx_t::response_json, "{\"kept\": true}");
  set_ctx_text(user.get(), &core_ctx_t::init_chlng, read_fixture("init_batch.json").c_str());
  EXPECT_EQ(coreResetChallenge(user.get()), word(40, 0, 61));
  EXPECT_STREQ(user->response_json, "{\"kept\": true}");
  EXPECT_STREQ(user->user_id, "alice");

  core_ctx_ptr app = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  // The state is right here but the initial challenge is missing, which gives 64.
  EXPECT_EQ(coreResetChallenge(app.get()), word(40, 0, 64));
  EXPECT_EQ(coreResetChallenge(nullptr), word(40, 0, 48));
  const std::string init = read_fixture("init_batch.json");
  set_ctx_text(app.get(), &core_ctx_t::init_chlng, init.c_str());
  // An older reply is planted to show that the reset replaces it with the initial challenge.
  set_ctx_text(app.get(), &core_ctx_t::response_json, "{\"older\": true}");
  ASSERT_EQ(coreResetChallenge(app.get()), 0);
  EXPECT_STREQ(app->response_json, init.c_str());
  EXPECT_EQ(app->user_id, nullptr);  // the login state went with the reset
  // An initial challenge that does not parse fails the reset with 133, the number that opt-in text
  // without JSON gets too.
  set_ctx_text(app.get(), &core_ctx_t::init_chlng, "{bad");
  EXPECT_EQ(coreResetChallenge(app.get()), word(40, 70, 133));
}

TEST(DispatcherStartUp, StartBatchThatCannotStartFailsTheInitialisation) {
  FakeHost host;
  // A context from make_test_context does not bring the challenge entries along; without this call
  // the host has none, as the bare host in DeviceAuthenticatorsFromTheHostsCapabilities shows.
  host.enable_challenge_entries();
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  // Current reply and initial challenge are the same, so a restart would meet the same obstacle
  // again. With init_flag 1 the host gets a single init_failure instead.
  set_ctx_text(ctx.get(), &core_ctx_t::response_json, reply_with({kind_element("actcode")}).c_str());
  set_ctx_text(ctx.get(), &core_ctx_t::init_chlng, reply_with({kind_element("actcode")}).c_str());
  // Without a runtime the context goes at once.
  EXPECT_EQ(HandleChallenge(ctx.get(), nullptr, 0, 1, 1, nullptr), 416);
  // HandleChallenge has already destroyed the context, so the owner must let go of the pointer
  // without deleting it a second time.
  ctx.release();
  ASSERT_EQ(host.challenge_calls().size(), 1u);
  EXPECT_EQ(host.challenge_calls()[0].entry, "init_failure");
  EXPECT_EQ(host.challenge_calls()[0].error, word(59, 0, 416));
  EXPECT_EQ(host.count("update"), 1u);  // the host was told that the context is gone
}

TEST(DispatcherStartUp, EmptyInitialBatchDoesNotLoop) {
  FakeHost host;
  host.enable_challenge_entries();
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  set_ctx_text(ctx.get(), &core_ctx_t::response_json, R"({"status_code": 100, "chlng": []})");
  set_ctx_text(ctx.get(), &core_ctx_t::init_chlng, R"({"status_code": 100, "chlng": []})");
  // Restarting at an initial challenge that is itself empty would lead straight back here. The
  // dispatcher returns 0 with no host call, and the context stays alive for the next step.
  EXPECT_EQ(HandleChallenge(ctx.get(), nullptr, 0, 1, 1, nullptr), 0);
  EXPECT_TRUE(host.challenge_calls().empty());
  // With neither a batch nor a reply to build one from, the dispatch ends with 63.
  set_ctx_text(ctx.get(), &core_ctx_t::response_json, nullptr);
  EXPECT_EQ(HandleChallenge(ctx.get(), nullptr, 0, 0, 1, nullptr), 63);
}

// ---- the password challenge by authentication type ----------------------------------------------------------

TEST_F(Dispatcher, CisLoginKeepsThePasswordAsConfiguredAuthenticator) {
  // The authentication type is left as the context came. The host is then first asked which
  // authenticators it has, and the password follows when none of them can be used.
  parse_reply(reply_with({kPassElement}));
  ASSERT_EQ(handle(), 0);
  Call caps = wait_entry("check_lda_capabilities");
  EXPECT_EQ(caps.list, (std::vector<std::string>{"FingerPrint", "FaceRecognition", "Pattern", "Password"}));
  Call password = wait_entry("get_password");
  EXPECT_EQ(password.op_mode, 0);
  const char* name = nullptr;
  int kind = 0;
  // No answer has been given yet: the password becomes the user's configured authenticator as soon
  // as it is asked for.
  get_configured_auth_for_user(ctx(), "puid-1", &name, &kind);
  EXPECT_EQ(kind, CORE_LDA_PASSWORD);
}

TEST_F(Dispatcher, CisLoginWithAConfiguredAuthenticatorTheDeviceLacks) {
  set_init(read_fixture("init_batch.json"));
  // Stores authenticator 1, the number of FingerPrint, as configured for the user. The entry is
  // protected like the real one, since it is read back through the same path. The host announces
  // no fingerprint, so the stored choice cannot be met.
  host_.put(FakeHost::name_of(kTestAppUuid, "puid-1", "CONFIGUREDAUTH"), protect(R"({"auths":[1]})"));
  parse_reply(reply_with({with_info(kPassElement, {{"SDK_CHLNG", "YES"}})}));
  // Neither the missing authenticator nor a fallback to the password is offered: the dispatch
  // returns 374 and the login starts over with that error.
  EXPECT_EQ(handle(), 374);
  Call restart = wait_entry("get_user");
  EXPECT_EQ(restart.error, word(59, 0, 374));
  EXPECT_EQ(count("get_password"), 0u);
}

TEST_F(Dispatcher, ManualWithLocalAuthenticatorsPrefersARegisteredOne) {
  host_.set_lda_capabilities({"Password", "FingerPrint"});
  // Two equal password challenges, so that the same question can be dispatched before and after a
  // fingerprint is registered.
  parse_reply(reply_with({kPassElement, kPassElement}));
  {
    core_ctx_lock_t guard(ctx());
    ctx()->chlng_auth_type = CORE_CHLNG_AUTH_MANUAL_LDA;
  }
  ASSERT_EQ(handle(), 0);
  // A fingerprint on the device is not enough; until one is registered for the user the password
  // is asked.
  EXPECT_EQ(wait_entry("get_password").op_mode, 0);  // nothing registered yet
  {
    core_ctx_lock_t guard(ctx());
    // Registering an authenticator stores the password behind it, so the protected password has to
    // be in the context before the token call.
    ctx()->encrypted_pass_response = core_strdup(protect("pw").c_str());
  }
  char* none = nullptr;
  ASSERT_EQ(FetchOrGenerateToken(ctx(), &none, CORE_TOKEN_STORE_AUTH_SECRET, "FingerPrint", nullptr, nullptr), 0);
  {
    core_ctx_lock_t guard(ctx());
    // Moves to the second password challenge by hand. Answering the first would bring the whole
    // answer path into a test about the choice of entry.
    ctx()->engine->current_chlng_index = 1;
  }
  ASSERT_EQ(handle(), 0);
  Call lda = wait_entry("get_lda_auth");
  EXPECT_EQ(lda.lda_type, CORE_LDA_FINGERPRINT);
  EXPECT_EQ(lda.attempts_left, 4);
}

TEST_F(Dispatcher, PasswordlessLoginOffersTheChoice) {
  host_.set_lda_capabilities({"Password", "DevicePasscode"});
  // The choice rests on several things at once: a password and a local token are both set for the
  // user, the challenge allows the choice, and the login is passwordless.
  parse_reply(R"({"status_code": 100, "workflow_name": "activeUserBoundState", "is_user_pass_set": true,
                  "is_lda_token_set": true, "chlng": [)" +
              with_info(kPassElement, {{"EnableAuthenticatorChoice", "TRUE"}}) + "]}");
  {
    core_ctx_lock_t guard(ctx());
    ctx()->chlng_auth_type = CORE_CHLNG_AUTH_PASSWORDLESS;
  }
  ASSERT_EQ(handle(), 0);
  Call options = wait_entry("authentication_options");
  EXPECT_EQ(options.list, (std::vector<std::string>{"Password", "DeviceLDA"}));
  // The device's authenticator list was built from the passwordless candidates.
  core_ctx_lock_t guard(ctx());
  const core_device_auth_detail_t* list = core_device_auth_details(ctx());
  // Password is one of the options but not a device authenticator, so of the two capabilities just
  // the device passcode is listed. It is not registered, as this test stores no token.
  ASSERT_EQ(core_device_auth_count(list), 1u);
  EXPECT_EQ(list[0].kind, CORE_LDA_DEVICE);
  EXPECT_EQ(list[0].registered, 0);
}

TEST_F(Dispatcher, PasswordlessWithAnExpiringPasswordAsksForThePassword) {
  host_.set_lda_capabilities({"Password", "DevicePasscode"});
  parse_reply(R"({"status_code": 100, "workflow_name": "activeUserBoundState", "is_user_pass_set": true,
                  "is_lda_token_set": true, "chlng": [)" +
              with_info(kPassElement, {{"EnableAuthenticatorChoice", "true"}}) + "]}");
  {
    core_ctx_lock_t guard(ctx());
    ctx()->chlng_auth_type = CORE_CHLNG_AUTH_PASSWORDLESS;
  }
  // The reply matches the one in the test before, with the choice allowed. Status 118 is what
  // takes the choice away and leads straight to the password.
  ASSERT_EQ(handle(0, 118), 0);
  Call password = wait_entry("get_password");
  EXPECT_EQ(password.status_code, 118);
  EXPECT_EQ(count("authentication_options"), 0u);
}

// ---- settings and the device's authenticators --------------------------------------------------------------

TEST(DispatcherSettings, PasswordChallengeInformation) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  // The policies pass through two readers. The C++ text {\\\"min\\\": 8} leaves {\"min\": 8} in
  // the JSON, and the parser turns that into {"min": 8}, which is what the context must hold.
  const std::string element = with_info(kPassElement, {{"is_user_pass", "true"}, {"MANUAL_PASSWORD_ONLY", "TRUE"},
                                                       {"PASS_EXP_TS", "1767225600000"},
                                                       {"FALLBACK_INCASE_LDA_ERR", "false"},
                                                       {"PROMPT_LDA_CONSENT", "false"},
                                                       {"LDA_CATEGORY", "LDA_STRONG"},
                                                       {"SDK_PASSWORD_POLICY", "{\\\"min\\\": 8}"},
                                                       {"ZAVRID_PASSWORD_POLICY", "{\\\"max\\\": 64}"},
                                                       {"SDK_CHLNG", "yes"}, {"SDK_CHLNG_MODE", "semiauto"}});
  // The policy becomes active in the first row alone: version 25.2 with the same type does not do,
  // nor does 25.10.03 under type 0, nor a missing version.
  struct Case {
    const char* version;
    int auth_type;
    int policy_active;
  } cases[] = {{"25.02.01", 1, 1}, {"25.2", 1, 0}, {"25.10.03", 0, 0}, {nullptr, 1, 0}};
  for (const Case& c : cases) {
    {
      // All rows share one context. Row two expects 0 after row one left 1, so the call must write
      // the policy flag both ways. The consent is put back to 1 each time so that the -1 below is
      // the work of this round.
      core_ctx_lock_t guard(ctx.get());
      core_replace_text(&ctx->engine->gateway_version, c.version);
      ctx->chlng_auth_type = c.auth_type;
      ctx->engine->lda_consent = 1;
    }
    json_object* doc = json_tokener_parse(element.c_str());
    core_challenge_t* chlng = nullptr;
    ASSERT_EQ(core_parse_single_challenge(nullptr, doc, &chlng, 0, 0), 0);
    json_object_put(doc);
    int handles = 0, mode = 0;
    ASSERT_EQ(core_get_sdk_cis_details(ctx.get(), chlng, &handles, &mode), 0);
    // The challenge goes before the context is checked, so the texts compared below have to be the
    // context's own copies.
    core_free_single_challenge(&chlng);
    EXPECT_EQ(handles, 1);
    EXPECT_EQ(mode, CORE_SDK_CHLNG_MODE_SEMIAUTO);
    core_ctx_lock_t guard(ctx.get());
    EXPECT_EQ(ctx->engine->is_user_pass, 1);
    EXPECT_EQ(ctx->engine->manual_password_only, 1);
    EXPECT_STREQ(ctx->password_expiry_ts, "1767225600000");
    // Turning off the fallback on errors leaves the fallback on cancel alone; they are separate
    // switches.
    EXPECT_EQ(ctx->engine->lda_fallback_on_error, 0);
    EXPECT_EQ(ctx->engine->lda_fallback_on_cancel, 1);
    EXPECT_EQ(ctx->engine->lda_consent, -1);
    EXPECT_EQ(ctx->engine->lda_consent_disabled, 1);
    EXPECT_EQ(ctx->engine->lda_category_strong, 1);
    EXPECT_EQ(ctx->engine->lda_policy, 1);  // any entry of a password challenge outside passwordless logins
    EXPECT_STREQ(ctx->engine->local_password_policy, "{\"min\": 8}");
    EXPECT_EQ(ctx->engine->server_password_policy_active, c.policy_active) << (c.version ? c.version : "none");
  }
}

TEST(DispatcherSettings, CheckuserAuthenticationTypeAndModel) {
  FakeHost host;
  core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
  const std::string checkuser = R"({"chlng_name": "checkuser", "sub_chlng_count": 0, "chlng_info": [
      {"key": "AUTH_TYPE", "value": "zavrid_passwordless"},
      {"key": "ZAVRID_PASSWORDLESS_AUTHENTICATOR_MODEL", "value": "lda_only"}]})";
  json_object* doc = json_tokener_parse(checkuser.c_str());
  core_challenge_t* chlng = nullptr;
  ASSERT_EQ(core_parse_single_challenge(nullptr, doc, &chlng, 0, 0), 0);
  json_object_put(doc);
  // Both start at 1 so that the zeros below prove that the call writes them even when the
  // challenge has no SDK_CHLNG entry.
  int handles = 1, mode = 1;
  ASSERT_EQ(core_get_sdk_cis_details(ctx.get(), chlng, &handles, &mode), 0);
  core_free_single_challenge(&chlng);
  EXPECT_EQ(handles, 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(ctx->chlng_auth_type, CORE_CHLNG_AUTH_PASSWORDLESS);
  // Model 2 comes from the value lda_only and is the one that refuses a login id without secure
  // storage in AnswersThatChangeOrStopTheFlow. The values are in lower case here and are still
  // recognised.
  EXPECT_EQ(ctx->engine->authenticator_model, 2);
  EXPECT_EQ(ctx->engine->lda_toggle_state, 2);
}

TEST(DispatcherSettings, DeviceAuthenticatorsFromTheHostsCapabilities) {
  // Password never becomes a list entry and an unknown name such as Retina is dropped, so the
  // first row leaves 1 and 3. Under type 5 the passcode and the fingerprint fold into one entry,
  // 9. A host with just Password gives an empty list and success, while one with no capabilities
  // at all is an error, 455.
  struct Case {
    std::vector<std::string> caps;
    int auth_type;
    int result;
    std::vector<int> kinds;
  } cases[] = {
      {{"Password", "FingerPrint", "Pattern", "Retina"}, 0, 0, {1, 3}},
      {{"Password", "DevicePasscode"}, 0, 0, {8}},
      {{"Password", "DevicePasscode", "FingerPrint"}, 5, 0, {9}},
      {{"Password"}, 0, 0, {}},
      {{}, 0, 455, {}},
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.enable_challenge_entries();
    host.set_lda_capabilities(c.caps);
    core_ctx_ptr ctx = make_test_context(&host, CORE_CTX_STATE_PRIMARY);
    {
      core_ctx_lock_t guard(ctx.get());
      ctx->chlng_auth_type = c.auth_type;
      // The token call stores this secret behind the pattern, so it must be set first.
      ctx->encrypted_pass_response = core_strdup("protected-secret");
    }
    char* none = nullptr;
    // Registers a pattern in every row, also where the device does not offer one. Just the first
    // row lists kind 3 and must show it as registered; its fingerprint must not.
    ASSERT_EQ(FetchOrGenerateToken(ctx.get(), &none, CORE_TOKEN_STORE_AUTH_SECRET, "Pattern", nullptr, "1-2-3"), 0);
    core_device_auth_detail_t* list = nullptr;
    int count = -1;
    uint16_t operation = 0;
    EXPECT_EQ(internGetSupportedDeviceAuthDetails(ctx.get(), &list, &count, &operation, 1), c.result);
    EXPECT_EQ(core_device_auth_count(list), c.kinds.size());
    for (size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(list[i].kind, c.kinds[i]);
      EXPECT_EQ(list[i].registered, c.kinds[i] == CORE_LDA_PATTERN ? 1 : 0);
    }
    // The count is left unchecked for empty lists; there core_device_auth_count must find no
    // entry.
    if (!c.kinds.empty()) {
      EXPECT_EQ(count, static_cast<int>(c.kinds.size()));
    }
    if (c.result != 0) {
      EXPECT_EQ(operation, 131);
    }
    // The list belongs to the caller. Freeing a null pointer does nothing, so rows without a list
    // need no special case.
    std::free(list);
  }
  // A host without the capabilities entry gives 29, the number a missing code entry gives too, and
  // a null context gives 48. Neither needs the output pointers to be set.
  FakeHost bare;
  core_ctx_ptr ctx = make_test_context(&bare, CORE_CTX_STATE_PRIMARY);
  EXPECT_EQ(internGetSupportedDeviceAuthDetails(ctx.get(), nullptr, nullptr, nullptr, 1), 29);
  EXPECT_EQ(internGetSupportedDeviceAuthDetails(nullptr, nullptr, nullptr, nullptr, 1), 48);
}

TEST(DispatcherSettings, IdentityVerificationOptIn) {
  // Consent has to be plain: the JSON value true or the text TRUE counts, while the number 1, a
  // missing key and false all mean no. Text that is not JSON is an error and still writes 0, so a
  // caller that overlooks the result does not read a consent.
  struct Case {
    const char* text;
    int result;
    int opt_in;
  } cases[] = {{R"({"opt_in": true})", 0, 1}, {R"({"opt_in": "TRUE"})", 0, 1}, {R"({"opt_in": false})", 0, 0},
               {R"({"opt_in": 1})", 0, 0},    {"{}", 0, 0},                   {"no json", 133, 0}};
  for (const Case& c : cases) {
    // Starts at -1, a value the call does not give back in any row, so an output left unwritten
    // fails the check.
    int opt_in = -1;
    EXPECT_EQ(intern_parse_idv_optin_consent_chlng(c.text, &opt_in), c.result) << c.text;
    EXPECT_EQ(opt_in, c.opt_in) << c.text;
  }
  EXPECT_EQ(intern_parse_idv_optin_consent_chlng(nullptr, nullptr), 27);
}

}  // namespace
