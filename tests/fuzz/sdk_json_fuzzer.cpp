// The SDK's JSON converters on hostile text: challenge lists, device details and the two
// notification answers come from the gateway through the core; the configuration request body
// is built from a user id the application hands in.
//
// The first byte chooses the converter; the rest is the text. Challenge records that parse are
// written back to a JSON text; device details written back read to the same devices (the
// fields the writer carries); the configuration body is JSON whose "chlng" is the user id.
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sdk/qora_json_converters.h"

namespace {

void challenges(const char* text, const std::string& raw) {
  std::vector<QORAChallenge_s> records;
  const int rc = parseChallenge(text, records, 1);
  FUZZ_CHECK(rc == 0 || rc == 71);
  for (const QORAChallenge_s& r : records) FUZZ_CHECK(r.respIndex >= 0 && r.opMode == 1);
  char* out = nullptr;
  FUZZ_CHECK(serializeChallenge(records, &out) == 0);
  FUZZ_CHECK((out != nullptr) == !records.empty());
  if (out) {
    json_object* doc = json_tokener_parse(out);
    json_object* list = nullptr;
    FUZZ_CHECK(doc && json_object_object_get_ex(doc, "chlng", &list) && json_object_is_type(list, json_type_array));
    json_object_put(doc);
    std::free(out);
  }
  // One element on its own, as the bridge reads it.
  json_object* doc = json_tokener_parse(raw.c_str());
  std::vector<QORAChallenge_s> one;
  const int single = parseSingleChallenge(doc, one, 2);
  FUZZ_CHECK(single == 0 || single == 71);
  if (single == 71) FUZZ_CHECK(one.empty());
  json_object_put(doc);
}

void devices(const char* text) {
  std::vector<QORADeviceDetails> list;
  std::string cooling;
  if (parseDeviceDetails(text, list, cooling) != 0) {
    FUZZ_CHECK(list.empty());
    return;
  }
  std::string written;
  FUZZ_CHECK(serializeDeviceDetails(list, written) == 0);
  FUZZ_CHECK(written.empty() == list.empty());
  if (list.empty()) return;
  std::vector<QORADeviceDetails> back;
  std::string cooling_back;
  FUZZ_CHECK(parseDeviceDetails(written.c_str(), back, cooling_back) == 0);
  FUZZ_CHECK(back.size() == list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    FUZZ_CHECK(back[i].bindType == (list[i].bindType != 0 ? 1 : 0));
    FUZZ_CHECK(back[i].devName == list[i].devName && back[i].lastAccessedTs == list[i].lastAccessedTs &&
               back[i].createdTs == list[i].createdTs && back[i].devUUID == list[i].devUUID &&
               back[i].appUuid == list[i].appUuid);
  }
}

void notifications(const char* text) {
  QORAStatusGetNotifications_s out;
  FUZZ_CHECK(parseNotificationDetails(text, out) == 0);
  for (const QORANotification& n : out.notifications) {
    FUZZ_CHECK(n.bodyCount == static_cast<int>(n.bodies.size()));
  }
}

void history(const char* text) {
  QORAStatusGetNotificationHistory_s out;
  const int rc = parseNotificationHistoryDetails(text, out);
  FUZZ_CHECK(rc == 0 || rc == 83);
  if (rc == 83) FUZZ_CHECK(out.history.empty());
  for (const QORANotificationHistory& h : out.history) {
    FUZZ_CHECK(h.bodyCount == static_cast<int>(h.bodies.size()));
  }
}

void config_request(const std::string& user_id) {
  const std::string body = configRequestText(user_id);
  json_object* doc = json_tokener_parse(body.c_str());
  json_object* value = nullptr;
  FUZZ_CHECK(doc && json_object_object_get_ex(doc, "chlng", &value) && json_object_is_type(value, json_type_string));
  FUZZ_CHECK(std::string(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value))) ==
             user_id);
  json_object_put(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::Heap<char> text = fuzz::text_copy(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      challenges(text.get(), text.get());
      break;
    case 1:
      devices(text.get());
      break;
    case 2:
      notifications(text.get());
      break;
    case 3:
      history(text.get());
      break;
    default:
      config_request(raw);
      break;
  }
  return 0;
}
