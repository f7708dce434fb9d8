// Pieces of the login requests built from plain values: the "user_data" member and the login's
// events. Their member names and order are what the gateway reads.
#include <gtest/gtest.h>

#include <json-c/json.h>

#include <string>

#include "core/context/lifecycle_internal.h"
#include "core/context/user_session.h"

namespace {

// Serialises the object, then drops the caller's reference, so a builder's result can be passed
// straight in without leaking. The text is copied before the put because json-c keeps the
// serialised buffer inside the object and frees it with it. The flags drop the whitespace and
// leave "/" unescaped, so "a/b" stays "a/b" and the tests can compare whole strings, member order
// included.
std::string text_of(json_object* object) {
  const std::string text =
      json_object_to_json_string_ext(object, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  json_object_put(object);
  return text;
}

// Null and empty differ for the name but not for the data: a null name drops "challenge" while an
// empty one is kept as "", and null data still yields "data":"".
TEST(UserDataMember, OneElementUnderTheAnswersIndex) {
  struct Case {
    const char* challenge;
    int index;
    const char* data;
    const char* expected;
  } cases[] = {
      {"pass", 2, "c2VhbGVk", R"([{"chlng_idx":2,"value":{"challenge":"pass","data":"c2VhbGVk"}}])"},
      // An element without a name: the member is left out, not sent empty.
      {nullptr, 1, "DATA_STORED_ON_SECURE_STORAGE", R"([{"chlng_idx":1,"value":{"data":"DATA_STORED_ON_SECURE_STORAGE"}}])"},
      {"secqa", 3, nullptr, R"([{"chlng_idx":3,"value":{"challenge":"secqa","data":""}}])"},
      {"", 0, "a/b", R"([{"chlng_idx":0,"value":{"challenge":"","data":"a/b"}}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text_of(lifecycle::user_data_list(c.challenge, c.index, c.data)), c.expected);
  }
}

TEST(LoginEvents, WorkflowAndAuthenticatorNames) {
  const std::string none = R"({"sdk_logs":[]})";
  // The name is spliced in as raw JSON, so callers bring their own quotes, or pass the bare word
  // null for a JSON null.
  auto workflow = [](const char* name) {
    return std::string(R"({"tag":"user_workflow","details":[{"event_name":"workflow","events":[{"name":)") + name +
           "}]}]}";
  };
  auto authentication = [](const char* name) {
    return std::string(
               R"({"tag":"chlng_auth","details":[{"event_name":"authentication","events":[{"authenticated_with":)") +
           name + "}]}]}";
  };
  // The second event is optional; when both are present the workflow event comes first, as in the
  // {4, 4} case.
  auto logs = [](const std::string& a, const std::string& b = "") {
    return R"({"sdk_logs":[)" + a + (b.empty() ? "" : "," + b) + "]}";
  };
  // Zero in either of the first two columns means no event of that kind. The platform matters only
  // for authenticator values 1 and 2 here: any letter case of "android" turns both into "Android
  // Biometric", while a null platform with 2 gives "FaceID". The AD flag turns value 4 from
  // "Password" into "AD Password".
  struct Case {
    int workflow_state;
    int authenticated_with;
    const char* platform;
    int is_ad_user;
    std::string expected;
  } cases[] = {
      {0, 0, "ios", 0, none},
      {1, 0, nullptr, 0, logs(workflow(R"("FirstTimeUserActivation")"))},
      {2, 0, nullptr, 0, logs(workflow(R"("AdditionalDeviceActivation")"))},
      {3, 0, nullptr, 0, logs(workflow(R"("ForgotCredentials")"))},
      {4, 4, "linux", 0, logs(workflow(R"("NormalLogin")"), authentication(R"("Password")"))},
      // A state the engine never sets keeps its event, with a null name.
      {7, 0, nullptr, 0, logs(workflow("null"))},
      {0, 4, nullptr, 1, logs(authentication(R"("AD Password")"))},
      {0, 1, "ios", 0, logs(authentication(R"("TouchID")"))},
      {0, 2, "ios", 0, logs(authentication(R"("FaceID")"))},
      {0, 1, "Android", 0, logs(authentication(R"("Android Biometric")"))},
      {0, 2, "ANDROID", 0, logs(authentication(R"("Android Biometric")"))},
      {0, 2, nullptr, 0, logs(authentication(R"("FaceID")"))},
      {0, 3, nullptr, 0, logs(authentication(R"("Pattern")"))},
      {0, 9, nullptr, 0, logs(authentication(R"("DeviceLDA")"))},
      {0, 11, nullptr, 0, logs(authentication(R"("IDVServerBiometric")"))},
      {0, 5, nullptr, 0, logs(authentication("null"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(text_of(core_login_events(c.workflow_state, c.authenticated_with, c.platform, c.is_ad_user)),
              c.expected);
  }
}

}  // namespace
