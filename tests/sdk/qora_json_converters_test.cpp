// The JSON converters against fixtures in both directions: gateway challenge batches into
// records and answers back into the core's "chlng" form (each answer at its own position),
// device details both ways, notifications and their history.
#include "sdk/qora_json_converters.h"

#include "base/pellar/core_settings.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads a file from the test fixture directory as one text. A file that cannot be opened leaves
// the stream empty, so the check reports it by name. It is an EXPECT because gtest's ASSERT macros
// can't be used in a function that returns a value; the caller therefore goes on with an empty
// string.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QORA_SOURCE_DIR) + "/tests/sdk/fixtures/" + name);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

// A parsed document without its "_about" note.
json_object* document(const std::string& text) {
  // The parse gives null for text that is not JSON, and the deletion below needs an object, hence
  // the test. The caller owns the returned reference and releases it with json_object_put.
  json_object* doc = json_tokener_parse(text.c_str());
  if (doc) json_object_object_del(doc, "_about");
  return doc;
}

// Serialises and hands back the text (empty when nothing was written).
std::string serialized(const std::vector<QORAChallenge_s>& records) {
  // Must start as null: for an empty list serializeChallenge succeeds without touching the
  // pointer, and the null is what turns into an empty string below. Text that was written is a
  // heap buffer that the caller frees.
  char* text = nullptr;
  EXPECT_EQ(serializeChallenge(records, &text), 0);
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

// Compares by content, not by spelling: json_object_equal ignores whitespace and the order of an
// object's members, but array elements must match position by position. Tests that care about
// member order therefore collect the keys themselves. The function returns void so that the
// ASSERTs can leave it; they end this helper, not the test that called it.
void expect_same_json(const std::string& actual, const std::string& expected) {
  json_object* a = document(actual);
  json_object* e = document(expected);
  ASSERT_NE(a, nullptr) << actual;
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(json_object_equal(a, e)) << "actual:   " << json_object_to_json_string(a)
                                       << "\nexpected: " << json_object_to_json_string(e);
  json_object_put(a);
  json_object_put(e);
}

// ---- challenges -------------------------------------------------------------------------------------

TEST(ChallengeJson, GatewayBatchBecomesOneRecordPerSubChallenge) {
  std::vector<QORAChallenge_s> records;
  // The last argument is not read from the JSON; it comes back as opMode in the record checked
  // below.
  ASSERT_EQ(parseChallenge(fixture("challenge_batch.json").c_str(), records, 2), 0);
  ASSERT_EQ(records.size(), 3u);

  const QORAChallenge_s& user = records[0];
  EXPECT_EQ(user.chlng_name, "checkuser");
  EXPECT_EQ(user.chlng_idx, 1);
  EXPECT_EQ(user.chlng_type, 1);
  EXPECT_EQ(user.attempts_left, 5);
  EXPECT_EQ(user.challenge, "Login id");
  EXPECT_EQ(user.respIndex, 0);
  EXPECT_EQ(user.chlng_prompt, std::vector<std::string>{"Login id"});
  EXPECT_TRUE(user.chlng_response_validation);
  EXPECT_EQ(user.opMode, 2);
  ASSERT_EQ(user.chlng_info.size(), 2u);
  EXPECT_EQ(user.chlng_info[1].key, "AUTH_TYPE");
  EXPECT_EQ(user.chlng_info[1].value, "ZAVRID_MANUAL_ONLY");

  // Two secret questions, one prompt batch each.
  for (int i = 0; i < 2; ++i) {
    const QORAChallenge_s& q = records[1 + i];
    SCOPED_TRACE(i);
    EXPECT_EQ(q.chlng_name, "secqa");
    EXPECT_EQ(q.chlng_type, 4);  // missing: the default
    EXPECT_EQ(q.respIndex, i);
    EXPECT_FALSE(q.chlng_response_validation);  // the text "true" is not the boolean
    // The policy belongs to the whole challenge, so both of its records carry the full list.
    EXPECT_EQ(q.challenge_response_policy, (std::vector<std::string>{"ALPHANUMERIC", "MIN_LEN_3"}));
    // An entry missing a half has that half empty, never the previous entry's.
    ASSERT_EQ(q.chlng_info.size(), 3u);
    EXPECT_EQ(q.chlng_info[1].key, "");
    EXPECT_EQ(q.chlng_info[1].value, "no key");
    EXPECT_EQ(q.chlng_info[2].key, "no value");
    EXPECT_EQ(q.chlng_info[2].value, "");
  }
  // The challenge text is the first prompt of the record's own batch. The first batch offers two
  // questions and the record keeps both in chlng_prompt; the second offers one.
  EXPECT_EQ(records[1].challenge, "Name of your first pet?");
  EXPECT_EQ(records[1].chlng_prompt, (std::vector<std::string>{"Name of your first pet?", "Colour of your first car?"}));
  EXPECT_EQ(records[2].challenge, "City you were born in?");
  EXPECT_EQ(records[2].chlng_prompt, std::vector<std::string>{"City you were born in?"});
}

TEST(ChallengeJson, AnswersGoBackAtTheirOwnPositionsWhateverTheOrder) {
  std::vector<QORAChallenge_s> records;
  ASSERT_EQ(parseChallenge(fixture("challenge_batch.json").c_str(), records, 0), 0);
  ASSERT_EQ(records.size(), 3u);
  records[0].response = "alice";
  records[1].response = "Rex";
  records[2].response = "Oslo";
  // The second answer of index 3 comes first: it must not take position 0.
  std::vector<QORAChallenge_s> answers = {records[2], records[1], records[0]};
  // Records with the same challenge index are gathered into one object, and the objects stand in
  // the order in which their first record was met. Here the secqa object comes before checkuser,
  // although the gateway sent them the other way round.
  expect_same_json(serialized(answers), fixture("answers_expected.json"));

  // And what the core would read back parses into the same answers.
  std::vector<QORAChallenge_s> reread;
  std::string text = serialized(answers);
  json_object* doc = json_tokener_parse(text.c_str());
  // The list, its elements and the pairs are borrowed from doc, so the single json_object_put(doc)
  // releases them all.
  json_object* list = json_object_object_get(doc, "chlng");
  for (size_t i = 0; i < json_object_array_length(list); ++i) {
    json_object* element = json_object_array_get_idx(list, i);
    json_object* pairs = json_object_object_get(element, "chlng_resp");
    // The written form has no counts; give it the ones the reader needs.
    const int n = static_cast<int>(json_object_array_length(pairs));
    // One prompt per batch means that n pairs need n batches. For secqa n is 2, so the reader is
    // told of two sub-challenges and gets two empty prompt arrays; a pair without its batch would
    // make it return 71. The add calls hand the new objects over to the element, so they need no
    // release here.
    json_object_object_add(element, "sub_chlng_count", json_object_new_int(n));
    json_object_object_add(element, "chlngs_per_batch", json_object_new_int(1));
    json_object* prompts = json_object_new_array();
    for (int k = 0; k < n; ++k) json_object_array_add(prompts, json_object_new_array());
    json_object_object_add(element, "chlng_prompt", prompts);
  }
  ASSERT_EQ(parseChallenge(json_object_to_json_string(doc), reread, 0), 0);
  json_object_put(doc);
  ASSERT_EQ(reread.size(), 3u);
  // The answers went in as Oslo, Rex, alice. Within secqa, respIndex decides the place, so Rex
  // returns at 0 and Oslo at 1; alice follows because her record was last.
  EXPECT_EQ(reread[0].response, "Rex");
  EXPECT_EQ(reread[0].respIndex, 0);
  EXPECT_EQ(reread[1].response, "Oslo");
  EXPECT_EQ(reread[1].respIndex, 1);
  EXPECT_EQ(reread[2].response, "alice");
}

// Places pairs by respIndex alone. For the single index 2 the array must grow to three entries,
// with 0 and 1 as empty pairs, so that the answer still stands at its own position.
TEST(ChallengeJson, PairPlacementTable) {
  struct Case {
    const char* name;
    std::vector<int> resp_indexes;  // of the records, in the order given
    const char* expected_pairs;     // the "chlng_resp" of the one object
  } cases[] = {
      {"in order", {0, 1}, R"([{"challenge":"c0","response":"r0"},{"challenge":"c1","response":"r1"}])"},
      {"reversed", {1, 0}, R"([{"challenge":"c0","response":"r0"},{"challenge":"c1","response":"r1"}])"},
      {"gap filled with empty pairs", {2},
       R"([{"challenge":"","response":""},{"challenge":"","response":""},{"challenge":"c2","response":"r2"}])"},
      {"same position twice: the later wins", {0, 0}, R"([{"challenge":"c0","response":"r0"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QORAChallenge_s> records;
    for (int index : c.resp_indexes) {
      QORAChallenge_s r;
      // The same index and name for every record of a case, so that they end up in one object; the
      // list length is checked for this below.
      r.chlng_idx = 7;
      r.chlng_name = "secqa";
      r.respIndex = index;
      // The texts carry the index, so a pair in the wrong place shows where it came from: in the
      // reversed case c1 is given first but must be found second.
      r.challenge = "c" + std::to_string(index);
      r.response = "r" + std::to_string(index);
      records.push_back(r);
    }
    json_object* doc = json_tokener_parse(serialized(records).c_str());
    json_object* list = json_object_object_get(doc, "chlng");
    ASSERT_EQ(json_object_array_length(list), 1u);
    json_object* pairs = json_object_object_get(json_object_array_get_idx(list, 0), "chlng_resp");
    json_object* expected = json_tokener_parse(c.expected_pairs);
    EXPECT_TRUE(json_object_equal(pairs, expected)) << json_object_to_json_string(pairs);
    json_object_put(expected);
    json_object_put(doc);
  }
}

TEST(ChallengeJson, WrittenObjectsKeepTheKeyOrder) {
  QORAChallenge_s r;
  r.chlng_idx = 2;
  r.chlng_name = "pass";
  r.chlng_type = 3;
  std::string text = serialized({r});
  json_object* doc = json_tokener_parse(text.c_str());
  json_object* element = json_object_array_get_idx(json_object_object_get(doc, "chlng"), 0);
  std::vector<std::string> keys;
  // json-c walks the members in the order they were added, which for a parsed text is the order in
  // the text. The macro declares both key and value, and the unused value needs the cast.
  json_object_object_foreach(element, key, value) {
    (void)value;
    keys.emplace_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"chlng_type", "chlng_idx", "attempts_left", "chlng_name",
                                            "chlng_response_validation", "chlng_resp"}));
  json_object_put(doc);

  // A marker address that is not null and must not be read or freed. It shows that an empty list
  // is a success which leaves the caller's pointer as it was, so callers have to set it to null
  // beforehand.
  char* untouched = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(serializeChallenge({}, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
}

TEST(ChallengeJson, ABadElementIsReportedEvenWhenALaterOneIsFine) {
  std::vector<QORAChallenge_s> records;
  // The error of one element outlives the success of a later one, and parsing does not stop at it.
  // A caller can thus get a non-zero result together with usable records.
  EXPECT_EQ(parseChallenge(fixture("challenge_bad_counts.json").c_str(), records, 0), 71);
  ASSERT_EQ(records.size(), 1u);  // the good element still counts
  EXPECT_EQ(records[0].chlng_name, "pass");
  EXPECT_EQ(records[0].chlng_type, 3);
}

TEST(ChallengeJson, WhatGivesNothing) {
  // Input without any challenge counts as success, even when it is null or not JSON, so a result
  // of 0 does not prove that records were added.
  const char* texts[] = {
      nullptr, "", "not json", "[]", R"({"other": 1})", R"({"chlng": []})",
      R"({"chlng": [{"chlng_idx": 1}]})",  // no counts and no pairs: no sub-challenge
  };
  for (const char* text : texts) {
    std::vector<QORAChallenge_s> records;
    EXPECT_EQ(parseChallenge(text, records, 0), 0) << (text ? text : "(null)");
    EXPECT_TRUE(records.empty());
  }
  std::vector<QORAChallenge_s> records;
  // Both counts promise one sub-challenge and there is one pair, but no chlng_prompt. That is an
  // error, unlike the element above that has neither counts nor pairs.
  EXPECT_EQ(parseChallenge(R"({"chlng": [{"sub_chlng_count": 1, "chlngs_per_batch": 1, "chlng_resp": [{}]}]})",
                           records, 0),
            71);  // a pair without its prompt batch
  EXPECT_TRUE(records.empty());
}

// ---- device details ---------------------------------------------------------------------------------

TEST(DeviceJson, PermanentThenTemporaryEachFromScratch) {
  std::vector<QORADeviceDetails> devices;
  std::string cooling;
  ASSERT_EQ(parseDeviceDetails(fixture("device_details.json").c_str(), devices, cooling), 0);
  EXPECT_EQ(cooling, "2026-12-20T10:00:00");
  // bind is 0 for the permanent devices and 1 for the temporary ones. The status number depends on
  // which array the device is in, since each has its own words; a word that is unknown there gives
  // 0.
  struct Expect {
    const char* uuid;
    int bind;
    int status;
    const char* name;
    bool current;
  } expected[] = {
      {"dev-1", 0, 1, "Work laptop", true},
      {"dev-2", 0, 4, "Old desktop", false},  // the word in another case
      {"dev-3", 0, 0, "Unknown word", false}, // not a word of the array
      {"dev-4", 0, 0, "", false},             // nothing carried over from dev-3
      {"dev-5", 1, 6, "Kiosk", false},
      {"dev-6", 1, 0, "Borrowed", false},     // "INACTIVE" is no temporary word
  };
  // Has to be fatal: the loop indexes the six expected rows by the number of parsed devices.
  ASSERT_EQ(devices.size(), 6u);
  for (size_t i = 0; i < devices.size(); ++i) {
    SCOPED_TRACE(expected[i].uuid);
    EXPECT_EQ(devices[i].devUUID, expected[i].uuid);
    EXPECT_EQ(devices[i].bindType, expected[i].bind);
    EXPECT_EQ(devices[i].status, expected[i].status);
    EXPECT_EQ(devices[i].devName, expected[i].name);
    EXPECT_EQ(devices[i].currentDevice, expected[i].current);
  }
  EXPECT_EQ(devices[0].lastAccessedTs, "2026-12-14T09:00:00");
  EXPECT_EQ(devices[0].createdTs, "2026-01-01T08:00:00");
  EXPECT_EQ(devices[0].appUuid, "app-1");
  EXPECT_EQ(devices[3].appUuid, "");

  std::vector<QORADeviceDetails> none;
  // Broken text is an error here, whereas parseChallenge accepts it with 0. Null is still a
  // success without devices.
  EXPECT_EQ(parseDeviceDetails("{not json", none, cooling), 70);
  EXPECT_EQ(parseDeviceDetails(nullptr, none, cooling), 0);
  EXPECT_TRUE(none.empty());
}

TEST(DeviceJson, WrittenForTheCore) {
  // The constructor takes bind type, status, name, last access, creation, device id, application
  // id and the current-device mark. Last access comes before creation, the reverse of the written
  // order.
  std::vector<QORADeviceDetails> devices = {
      QORADeviceDetails(1, 3, "Kiosk", "t-last", "t-created", "dev-5", "app-5", false),
      QORADeviceDetails(0, 2, "Laptop", "l", "c", "dev-1", "app-1", true),
      QORADeviceDetails(0, 1, "Desktop", "l2", "c2", "dev-2", "app-2", false),
  };
  std::string text;
  ASSERT_EQ(serializeDeviceDetails(devices, text), 0);
  // The bind type picks the array, so Kiosk, given first, lands under Temporary, while Laptop and
  // Desktop keep their order. Status 2 is written as "Update" and 3 as "Delete"; 1 gives no status
  // member at all. The bind type and the current-device mark are not written as members, as an
  // extra one would break the equality.
  expect_same_json(text, R"({
    "Permanent": [
      {"devName": "Laptop", "createdTs": "c", "devUUID": "dev-1", "lastAccessedTs": "l", "appUuid": "app-1",
       "status": "Update"},
      {"devName": "Desktop", "createdTs": "c2", "devUUID": "dev-2", "lastAccessedTs": "l2", "appUuid": "app-2"}
    ],
    "Temporary": [
      {"devName": "Kiosk", "createdTs": "t-created", "devUUID": "dev-5", "lastAccessedTs": "t-last",
       "appUuid": "app-5", "status": "Delete"}
    ]})");
  json_object* doc = json_tokener_parse(text.c_str());
  json_object* kiosk = json_object_array_get_idx(json_object_object_get(doc, "Temporary"), 0);
  std::vector<std::string> keys;
  json_object_object_foreach(kiosk, key, value) {
    (void)value;
    keys.emplace_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"devName", "createdTs", "devUUID", "lastAccessedTs", "appUuid", "status"}));
  json_object_put(doc);

  std::string empty = "left over";
  // An empty list clears the text, unlike serializeChallenge, which leaves its output alone.
  EXPECT_EQ(serializeDeviceDetails({}, empty), 0);
  EXPECT_EQ(empty, "");
}

// ---- notifications ----------------------------------------------------------------------------------

TEST(NotificationJson, NotificationsWithBodiesLabelsAndActions) {
  QORAStatusGetNotifications_s record;
  ASSERT_EQ(parseNotificationDetails(fixture("notifications.json").c_str(), record), 0);
  EXPECT_EQ(record.start, 0);
  // total may be larger than what was delivered: 7 in all, of which this answer holds the 2 that
  // count gives.
  EXPECT_EQ(record.total, 7);
  EXPECT_EQ(record.count, 2);
  ASSERT_EQ(record.notifications.size(), 2u);
  const QORANotification& n = record.notifications[0];
  EXPECT_EQ(n.notification_uuid, "n-1");
  // Kept as text, not turned into a boolean.
  EXPECT_EQ(n.ds_required, "true");
  EXPECT_EQ(n.enterprise_id, "bank");
  EXPECT_EQ(n.bodyCount, 2);
  ASSERT_EQ(n.bodies.size(), 2u);
  ASSERT_EQ(n.bodies[0].labels.size(), 2u);  // in member order: key as action, text as label
  EXPECT_EQ(n.bodies[0].labels[0].action, "ACCEPT");
  EXPECT_EQ(n.bodies[0].labels[0].label, "Approve");
  EXPECT_EQ(n.bodies[0].labels[1].action, "REJECT");
  EXPECT_EQ(n.bodies[0].labels[1].authlevel, 0);
  ASSERT_EQ(n.actions.size(), 2u);
  EXPECT_EQ(n.actions[0].authlevel, 2);
  EXPECT_EQ(n.actions[1].authlevel, 0);
  const QORANotification& second = record.notifications[1];
  EXPECT_EQ(second.notification_uuid, "n-2");
  EXPECT_EQ(second.enterprise_id, "");  // nothing carried over
  EXPECT_EQ(second.bodyCount, 0);

  QORAStatusGetNotifications_s untouched;
  // A value set beforehand shows that unreadable text leaves the record as it was. The result is
  // still 0, so the caller can't tell this from a success by the code.
  untouched.total = 3;
  EXPECT_EQ(parseNotificationDetails("[broken", untouched), 0);
  EXPECT_EQ(untouched.total, 3);
}

TEST(NotificationJson, HistoryMustMatchItsCount) {
  QORAStatusGetNotificationHistory_s record;
  ASSERT_EQ(parseNotificationHistoryDetails(fixture("notification_history.json").c_str(), record), 0);
  EXPECT_EQ(record.total_count, 2);
  ASSERT_EQ(record.history.size(), 2u);
  EXPECT_EQ(record.history[0].delivery_status, "DELIVERED");
  EXPECT_EQ(record.history[0].bodyCount, 1);
  EXPECT_EQ(record.history[0].bodies[0].subject, "Approve transfer");
  EXPECT_EQ(record.history[1].status, "EXPIRED");
  EXPECT_EQ(record.history[1].device_alias, "");

  std::string wrong = fixture("notification_history.json");
  // The 16 characters are the whole of "total_count": 2 with its quotes, colon and blank. The
  // fixture must keep that exact spacing, or find returns npos and replace throws.
  wrong.replace(wrong.find("\"total_count\": 2"), 16, "\"total_count\": 3");
  QORAStatusGetNotificationHistory_s mismatch;
  // Three announced against two entries present is refused as a whole: the two good entries are
  // not handed out either.
  EXPECT_EQ(parseNotificationHistoryDetails(wrong.c_str(), mismatch), 83);
  EXPECT_TRUE(mismatch.history.empty());

  QORAStatusGetNotificationHistory_s zero;
  // A count of zero is taken at its word: the one entry in the list is ignored and no mismatch is
  // reported.
  EXPECT_EQ(parseNotificationHistoryDetails(R"({"total_count": 0, "history": [{}]})", zero), 0);
  EXPECT_TRUE(zero.history.empty());
}

TEST(ConfigRequest, TheUserIdAsAJsonString) {
  // Compared as exact text, so the blanks on both sides of the colon are part of the expected
  // form.
  EXPECT_EQ(configRequestText("alice"), R"({"chlng" : "alice"})");
  EXPECT_EQ(configRequestText(" "), R"({"chlng" : " "})");
  EXPECT_EQ(configRequestText(R"(a"b\c)"), R"({"chlng" : "a\"b\\c"})");
  // Whatever the id holds, the request stays one JSON object with that id.
  const std::string odd = std::string("x\n\x01}\"{", 6) + "/y";
  json_object* doc = json_tokener_parse(configRequestText(odd).c_str());
  ASSERT_NE(doc, nullptr);
  // One member, equal to the id after parsing, shows that nothing in the id was read as JSON
  // structure.
  EXPECT_EQ(json_object_object_length(doc), 1);
  EXPECT_EQ(std::string(json_object_get_string(json_object_object_get(doc, "chlng"))), odd);
  json_object_put(doc);
}

TEST(Authorization, OnlyAConfiguredWordMatches) {
  // With no word configured nothing matches, not even the empty string.
  EXPECT_EQ(checkAuthorization(""), 0);
  EXPECT_EQ(checkAuthorization("anything"), 0);
  // The value is given as JSON text, hence the inner quotes. The match is then exact: another case
  // or a trailing blank gives 0.
  ASSERT_TRUE(core_settings_override("sdk_authorization_word", "\"open-sesame\""));
  EXPECT_EQ(checkAuthorization("open-sesame"), 1);
  EXPECT_EQ(checkAuthorization("Open-sesame"), 0);
  EXPECT_EQ(checkAuthorization("open-sesame "), 0);
  // The override is shared by the whole process; without the reset it would still apply to tests
  // that run later.
  core_settings_reset();
}

}  // namespace
