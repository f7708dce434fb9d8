// Login-id management in the core, one row per API: the headers each request carries (in order,
// no body), the host entry its reply reaches, and what a success changes locally (an add: the
// last user, the user list, the session's user id and the mapping; a delete, edit or list: the
// login ids as the gateway has them). Refusals before anything is queued.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/challenge/engine_records.h"
#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/context/user_records.h"
#include "core/postlogin/postlogin.h"
#include "postlogin_fixture.h"
#include "tests/support/ctx_member.h"

namespace {

using pltest::Call;
using pltest::core_word;
using pltest::decode;

// The scripted replies, the header checks and the counts of requests sent all use this one path.
// The requests differ by their ACTION header, or by GET_ALL_LOGIN_IDS for the list.
constexpr const char* kPath = "/manageLoginIds.htm";

// The names own_headers() picks out of a request; any other header is passed over. USER_UUID is in
// no row's expected headers, so a request that began to carry it would fail its row.
const std::vector<std::string> kOwnHeaders = {"PRIMARY_USER_ID", "PRIMARY_USER_NAME", "LOGIN_ID", "USER_UUID",
                                              "NEW_LOGIN_ID", "ACTION", "GET_ALL_LOGIN_IDS",
                                              "FGT_LID_SRCH_DATA_VALUE", "FGT_LID_SRCH_DATA_TYPE"};

// The helpers return copies, taken under the context lock where they read the context, so a test
// compares values without holding the lock.
class LoginIds : public pltest::PostLoginCore {
 protected:
  // Leaves a context whose login ids are just "alice". The primary id "puid-1" and the user id
  // "alice" that the rows expect are not set here, so they have to come from start().
  void start_user() {
    start();
    set_text(&core_ctx_t::primary_user_name, "Alice Example");
    core_ctx_lock_t guard(ctx_);
    core_free_text_list(&ctx_->engine->login_ids);
    // Two zeroed slots: the first takes the id and the second stays null, which is the end mark
    // that login_ids() stops at. The context owns the array and the text.
    ctx_->engine->login_ids = static_cast<char**>(std::calloc(2, sizeof(char*)));
    ctx_->engine->login_ids[0] = core_strdup("alice");
  }
  // The request's own headers (name=value), in the order sent.
  std::vector<std::string> own_headers() {
    // Reads only the first request on the path, so each row needs a start that leaves no request
    // of the row before. No request, or one without headers, gives an empty list.
    std::vector<std::string> out;
    gwt::Json list = requests(kPath);
    if (json_object_array_length(list.obj) == 0) return out;
    json_object* headers = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(list.obj, 0), "headers", &headers);
    for (size_t i = 0; headers && i < json_object_array_length(headers); ++i) {
      json_object* pair = json_object_array_get_idx(headers, i);
      const std::string name = json_object_get_string(json_object_array_get_idx(pair, 0));
      for (const std::string& own : kOwnHeaders) {
        // Header names match in any letter case and are written out in the spelling of
        // kOwnHeaders, so "login_id" with the value al-2 becomes "LOGIN_ID=al-2". The order is
        // that of the request, not of kOwnHeaders.
        if (strcasecmp(own.c_str(), name.c_str()) == 0) {
          out.push_back(own + "=" + json_object_get_string(json_object_array_get_idx(pair, 1)));
        }
      }
    }
    return out;
  }
  // The -1 keeps a missing request or a missing "body_len" apart from a body that was sent with
  // length 0, which is what the rows expect.
  long long body_length() {
    gwt::Json list = requests(kPath);
    json_object* n = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(list.obj, 0), "body_len", &n);
    return n ? json_object_get_int64(n) : -1;
  }
  // A null array and an array holding only its end mark both come back as an empty list.
  std::vector<std::string> login_ids() {
    std::vector<std::string> out;
    core_ctx_lock_t guard(ctx_);
    for (char** id = ctx_->engine->login_ids; id && *id; ++id) out.emplace_back(*id);
    return out;
  }
  // Reads the list back through the host's own fetch entry, so it shows what was stored and not
  // what the context holds. The fetched list belongs to this helper, which frees it after copying.
  std::vector<std::string> user_list() {
    char** list = nullptr;
    FetchUserListFromLocalStorage(host_->app_ctx(), app_uuid_.c_str(), "USERLIST", host_->table().pfnFetchData, &list);
    std::vector<std::string> out;
    for (char** u = list; u && *u; ++u) out.emplace_back(*u);
    core_free_text_list(&list);
    return out;
  }
  // Takes a member of core_ctx_t or of core_engine_state_t. A null field reads as "", so the two
  // can't be told apart here.
  template <typename Member>
  std::string text(Member field) {
    core_ctx_lock_t guard(ctx_);
    const char* v = ctx_member(ctx_, field);
    return v ? v : "";
  }
};

struct Row {
  const char* name;
  // Set after start_user() and before the call: 4 for the calls made after login, 3 for the
  // forgotten id, which is asked for before it.
  int state;
  // Takes the context as an argument because the rows are built before start_user() runs for them.
  std::function<int(core_ctx_t*)> call;
  std::vector<std::string> headers;
  const char* reply;
  const char* entry;
  int status;
  // A packed word of API, operation and error, as core_word() builds it; 0 when the gateway's own
  // status is the outcome, even for a 409.
  int error;
  const char* login_id;  // reported with the status ("" for none)
};

TEST_F(LoginIds, EachRequestItsHeadersAndItsReport) {
  const Row rows[] = {
      {"add", 4, [](core_ctx_t* c) { return AddAlternateLoginID(c, "al-2"); },
       {"PRIMARY_USER_ID=puid-1", "PRIMARY_USER_NAME=Alice Example", "LOGIN_ID=al-2", "ACTION=ADD"},
       R"({"status_code": 100, "message": "Added", "login_ids": ["alice", "al-2"]})", "login_id_status", 100, 0,
       "al-2"},
      {"add refused", 4, [](core_ctx_t* c) { return AddAlternateLoginID(c, "bobby"); },
       {"PRIMARY_USER_ID=puid-1", "PRIMARY_USER_NAME=Alice Example", "LOGIN_ID=bobby", "ACTION=ADD"},
       R"({"status_code": 409, "message": "In use"})", "login_id_status", 409, 0, ""},
      {"delete", 4, [](core_ctx_t* c) { return DeleteLoginID(c, "alice"); },
       {"PRIMARY_USER_ID=puid-1", "PRIMARY_USER_NAME=Alice Example", "LOGIN_ID=alice", "ACTION=DELETE"},
       R"({"status_code": 100, "message": "Deleted", "login_ids": ["al-3"]})", "login_id_status", 100, 0, "alice"},
      {"edit", 4, [](core_ctx_t* c) { return EditLoginID(c, "alice", "al-4"); },
       {"PRIMARY_USER_ID=puid-1", "PRIMARY_USER_NAME=Alice Example", "LOGIN_ID=alice", "NEW_LOGIN_ID=al-4",
        "ACTION=EDIT"},
       R"({"status_code": 100, "message": "Edited", "login_ids": ["al-4"]})", "login_id_status", 100, 0, "alice"},
      {"list", 4, [](core_ctx_t* c) { return GetRegisteredLoginIDs(c); },
       {"PRIMARY_USER_ID=puid-1", "PRIMARY_USER_NAME=Alice Example", "LOGIN_ID=", "GET_ALL_LOGIN_IDS=true"},
       R"({"status_code": 100, "message": "Ids", "login_ids": ["a", "b"]})", "login_id_status", 100, 0, ""},
      {"forgotten, before login", 3, [](core_ctx_t* c) { return ForgotLoginID(c, "alice@example.test", "EMAILID"); },
       {"ACTION=FGT_LID", "FGT_LID_SRCH_DATA_VALUE=alice@example.test", "FGT_LID_SRCH_DATA_TYPE=EMAILID"},
       R"({"status_code": 100, "message": "Sent"})", "forgot_login_id", 100, 0, ""},
      {"a reply without body", 4, [](core_ctx_t* c) { return AddAlternateLoginID(c, "al-5"); },
       {"PRIMARY_USER_ID=puid-1", "PRIMARY_USER_NAME=Alice Example", "LOGIN_ID=al-5", "ACTION=ADD"}, R"("")",
       "login_id_status", -1, core_word(18, 118, 418), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start_user();
    // A fatal failure inside start_user() returns only from that helper, so the test has to look
    // for it before it uses the context.
    if (HasFatalFailure()) return;
    set(&core_ctx_t::core_state, static_cast<int32_t>(row.state));
    // The reply has to be in place before the call, since the request may reach the gateway at
    // once.
    ASSERT_TRUE(reply_once(kPath, row.reply));
    // A 0 means only that the request is on its way; the outcome comes later through the host
    // entry waited for below.
    ASSERT_EQ(row.call(ctx_), 0);
    Call call;
    ASSERT_TRUE(wait_call(row.entry, 1, &call));
    EXPECT_EQ(own_headers(), row.headers);
    EXPECT_EQ(body_length(), 0);
    EXPECT_EQ(call.request_status, row.status);
    EXPECT_EQ(call.error, row.error);
    // A success names the id the caller passed, so the edit reports the old "alice" and not
    // "al-4". The refused add of "bobby" reports no id.
    EXPECT_EQ(call.text, row.login_id);
    const std::string name = row.name;
    // The row's name chooses the checks, so a renamed row falls through to the last branch, which
    // expects no local change. "add refused" lands there on purpose, as the match is on the whole
    // name.
    if (name == "add") {
      EXPECT_EQ(text(&core_ctx_t::user_id), "al-2");
      EXPECT_EQ(text(&core_engine_state_t::last_logged_in_user), "al-2");
      EXPECT_EQ(login_ids(), (std::vector<std::string>{"alice", "al-2"}));
      EXPECT_EQ(user_list(), std::vector<std::string>{"al-2"});
      char* puid = nullptr;
      EXPECT_EQ(GetPUIDForLID(ctx_, "al-2", &puid), 0);
      EXPECT_STREQ(puid, "puid-1");
      std::free(puid);
    } else if (name == "delete" || name == "edit" || name == "list") {
      // The gateway's list; the session's user, the last user and the user list stay.
      gwt::Json reply = gwt::Json::parse(row.reply);
      // The expected ids come from the scripted reply. The delete's reply lists "al-3", which was
      // not there locally, so merely removing "alice" from the old list would fail the row.
      std::vector<std::string> expected;
      json_object* ids = reply.get("login_ids");
      for (size_t i = 0; i < json_object_array_length(ids); ++i) {
        expected.emplace_back(json_object_get_string(json_object_array_get_idx(ids, i)));
      }
      EXPECT_EQ(login_ids(), expected);
      EXPECT_EQ(text(&core_ctx_t::user_id), "alice");
      EXPECT_TRUE(user_list().empty());
    } else {
      // The refused add, the forgotten id and the reply without a body leave everything as
      // start_user() set it.
      EXPECT_EQ(text(&core_ctx_t::user_id), "alice");
      EXPECT_EQ(login_ids(), std::vector<std::string>{"alice"});
      EXPECT_TRUE(user_list().empty());
    }
    end();
  }
}

TEST_F(LoginIds, RefusedBeforeAnythingIsQueued) {
  start_user();
  // One context serves all the cases, each setting its own state first. A line break is refused
  // with 27, like an empty value: copied into a header, it would end that header and begin
  // another.
  struct Case {
    const char* name;
    int state;
    std::function<int(core_ctx_t*)> call;
    // The call returns this itself, with operation 0: core_word(20, 0, 417) is API 20, the delete,
    // with error 417.
    int word;
  } cases[] = {
      {"add: no context", 4, [](core_ctx_t*) { return AddAlternateLoginID(nullptr, "x"); }, core_word(18, 0, 48)},
      {"add: empty", 4, [](core_ctx_t* c) { return AddAlternateLoginID(c, ""); }, core_word(18, 0, 27)},
      {"add: the primary id", 4, [](core_ctx_t* c) { return AddAlternateLoginID(c, "puid-1"); }, core_word(18, 0, 426)},
      {"add: the primary name", 4, [](core_ctx_t* c) { return AddAlternateLoginID(c, "Alice Example"); },
       core_word(18, 0, 426)},
      {"add: a line break", 4, [](core_ctx_t* c) { return AddAlternateLoginID(c, "al\r\nACTION: DELETE"); },
       core_word(18, 0, 27)},
      {"add: before login", 3, [](core_ctx_t* c) { return AddAlternateLoginID(c, "al-2"); }, core_word(18, 0, 61)},
      {"add: timed out", 9, [](core_ctx_t* c) { return AddAlternateLoginID(c, "al-2"); }, core_word(18, 0, 31)},
      {"forgot: after login", 4, [](core_ctx_t* c) { return ForgotLoginID(c, "a@b", "EMAILID"); },
       core_word(19, 0, 61)},
      {"forgot: no type", 3, [](core_ctx_t* c) { return ForgotLoginID(c, "a@b", ""); }, core_word(19, 0, 27)},
      {"forgot: a line feed", 3, [](core_ctx_t* c) { return ForgotLoginID(c, "a@b\nX", "EMAILID"); },
       core_word(19, 0, 27)},
      {"delete: the primary id", 4, [](core_ctx_t* c) { return DeleteLoginID(c, "puid-1"); }, core_word(20, 0, 417)},
      {"delete: empty", 4, [](core_ctx_t* c) { return DeleteLoginID(c, ""); }, core_word(20, 0, 27)},
      {"edit: no new id", 4, [](core_ctx_t* c) { return EditLoginID(c, "alice", ""); }, core_word(21, 0, 27)},
      {"list: before login", 3, [](core_ctx_t* c) { return GetRegisteredLoginIDs(c); }, core_word(22, 0, 61)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(&core_ctx_t::core_state, static_cast<int32_t>(c.state));
    EXPECT_EQ(c.call(ctx_), c.word);
  }
  set(&core_ctx_t::core_state, static_cast<int32_t>(CORE_CTX_STATE_SECONDARY));
  // Gives a request queued by mistake time to reach the gateway; without the wait the count below
  // could be 0 too early.
  settle();
  EXPECT_EQ(json_object_array_length(requests(kPath).obj), 0u);
}

// The primary id and name are compared exactly: an id that differs only in letter case is the
// gateway's to judge, and goes out.
TEST_F(LoginIds, PrimaryIdInAnotherLetterCaseGoesToTheGateway) {
  struct Case {
    const char* name;
    std::function<int(core_ctx_t*)> call;
    const char* action;
  } cases[] = {
      {"add: the primary id", [](core_ctx_t* c) { return AddAlternateLoginID(c, "PUID-1"); }, "ACTION=ADD"},
      {"add: the primary name", [](core_ctx_t* c) { return AddAlternateLoginID(c, "alice example"); }, "ACTION=ADD"},
      {"delete: the primary id", [](core_ctx_t* c) { return DeleteLoginID(c, "Puid-1"); }, "ACTION=DELETE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_user();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(reply_once(kPath, R"({"status_code": 409, "message": "Primary id"})"));
    // The exact spelling "puid-1" gets 426 from the add and 417 from the delete without a request;
    // "PUID-1" and "Puid-1" must be taken and return 0.
    ASSERT_EQ(c.call(ctx_), 0);
    Call call;
    ASSERT_TRUE(wait_call("login_id_status", 1, &call));
    EXPECT_EQ(call.request_status, 409);
    const std::vector<std::string> headers = own_headers();
    // Finding the action shows that the 409 answered the request meant, and was not made up
    // locally.
    EXPECT_NE(std::find(headers.begin(), headers.end(), c.action), headers.end());
    end();
  }
}

// A request that cannot be queued is refused with the queue's error, not taken as on its way: the
// caller would wait for a status that never comes.
TEST_F(LoginIds, QueueRefusalIsReportedToTheCaller) {
  start_user();
  // Lets work left from the start finish before the runtime is taken away.
  settle();
  // Without its runtime the context's queue refuses every step.
  vunt_runtime_t* runtime = nullptr;
  {
    core_ctx_lock_t guard(ctx_);
    runtime = ctx_->runtime;
    ctx_->runtime = nullptr;
  }
  // The results are only kept here and checked once the runtime is back, so no check can leave the
  // test while the context is without it.
  const int add = AddAlternateLoginID(ctx_, "al-9");
  const int list = GetRegisteredLoginIDs(ctx_);
  {
    core_ctx_lock_t guard(ctx_);
    ctx_->runtime = runtime;
  }
  EXPECT_EQ(decode(add).api, 18);
  EXPECT_EQ(decode(add).operation, 77);
  // Only a non-zero error is asked for, because the value is the queue's own; the API and
  // operation 77 tell where the refusal arose.
  EXPECT_NE(decode(add).error, 0);
  EXPECT_EQ(decode(list).api, 22);
  EXPECT_EQ(decode(list).operation, 77);
  EXPECT_NE(decode(list).error, 0);
  settle();
  EXPECT_EQ(json_object_array_length(requests(kPath).obj), 0u);
  // The host hears nothing either, so the returned word is the caller's only notice.
  EXPECT_TRUE(calls("login_id_status").empty());
}

}  // namespace
