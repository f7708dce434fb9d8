// Device details both ways, notification answers, and the authorisation word.
#include "sdk/qora_json_converters.h"

#include "base/pellar/core_settings.h"

#include <json-c/json.h>

#include <memory>
#include <strings.h>

namespace {

// Converts device lists to and from JSON, reads notification lists and their history into status
// records, builds a small request text and compares an authorisation word. The parsers share one
// pattern: a json_ptr owns the parsed tree, member() borrows nodes from it, and take_text() copies
// strings out, so nothing in the results points into the tree. Missing members leave the target's
// value alone, and missing arrays read as empty. Parsed entries are appended, so a caller wanting
// only new ones must pass an empty target.
struct json_deleter {
  void operator()(json_object* obj) const { json_object_put(obj); }
};
using json_ptr = std::unique_ptr<json_object, json_deleter>;

// The type test lets callers pass whatever an array element holds: a number or null in place of an
// object just yields nullptr, as does a member whose value is JSON null.
json_object* member(json_object* obj, const char* key) {
  json_object* value = nullptr;
  if (!obj || !json_object_is_type(obj, json_type_object) || !json_object_object_get_ex(obj, key, &value)) {
    return nullptr;
  }
  return value;
}

// Numbers and other non-string values come back as their JSON text.
std::string text_of(json_object* value) {
  const char* text = value ? json_object_get_string(value) : nullptr;
  return text ? std::string(text) : std::string();
}

// The member's text when present; the target keeps its value otherwise.
void take_text(json_object* obj, const char* key, std::string& target) {
  // JSON null counts as absent and keeps the target, while an empty string does overwrite it.
  if (json_object* v = member(obj, key)) target = text_of(v);
}

// Gives 0 for a missing or mistyped list, which makes the loops over it do nothing.
size_t array_length(json_object* value) {
  return value && json_object_is_type(value, json_type_array) ? json_object_array_length(value) : 0;
}

// Pairs a status text with the number stored in a device record.
struct StatusWord {
  const char* word;
  int status;
};

// The words each array may carry; anything else (or none) gives 0.
const StatusWord kPermanentWords[] = {{"Active", 1}, {"INACTIVE", 4}, {"Blocked", 5}, {"Suspend", 6}};
// There is no "INACTIVE" here, so a temporary device with that word gets 0 where a permanent one
// gets 4.
const StatusWord kTemporaryWords[] = {{"Active", 1}, {"Blocked", 5}, {"Suspend", 6}};

// Case doesn't matter: "ACTIVE" and "active" both give 1. The table size N is deduced, so a table
// can grow without a change here.
template <size_t N>
int status_of(json_object* device, const StatusWord (&words)[N]) {
  json_object* v = member(device, "status");
  if (!v) return 0;
  const std::string word = text_of(v);
  for (const StatusWord& w : words) {
    if (strcasecmp(word.c_str(), w.word) == 0) return w.status;
  }
  return 0;
}

// The bind type comes from the list a device stands in, not from the device itself: the caller
// passes 0 for the permanent list and 1 for the temporary one.
template <size_t N>
void read_devices(json_object* list, int bind_type, const StatusWord (&words)[N], std::vector<QORADeviceDetails>& out) {
  for (size_t i = 0; i < array_length(list); ++i) {
    json_object* device = json_object_array_get_idx(list, i);
    std::string uuid, last_accessed, created, name, app_uuid;  // fresh for every device
    take_text(device, "devUUID", uuid);
    take_text(device, "lastAccessedTs", last_accessed);
    take_text(device, "createdTs", created);
    take_text(device, "devName", name);
    take_text(device, "appUuid", app_uuid);
    json_object* current = member(device, "currentDevice");
    // A missing member means false; json_object_get_boolean also takes a nonzero number as true.
    const bool is_current = current && json_object_get_boolean(current);
    out.emplace_back(bind_type, status_of(device, words), name, last_accessed, created, uuid, app_uuid, is_current);
  }
}

}  // namespace

// An empty device list gives an empty text, not JSON with two empty arrays. Once there is a
// device, both arrays are written even if one stays empty.
int serializeDeviceDetails(std::vector<QORADeviceDetails> devices, std::string& out) {
  out.clear();
  if (devices.empty()) return 0;
  json_ptr root(json_object_new_object());
  json_object* permanent = json_object_new_array();
  json_object* temporary = json_object_new_array();
  // The root owns both arrays from here on; the two pointers stay valid for filling them below.
  json_object_object_add(root.get(), "Permanent", permanent);
  json_object_object_add(root.get(), "Temporary", temporary);
  for (const QORADeviceDetails& d : devices) {
    json_object* device = json_object_new_object();
    json_object_object_add(device, "devName", json_object_new_string(d.devName.c_str()));
    json_object_object_add(device, "createdTs", json_object_new_string(d.createdTs.c_str()));
    json_object_object_add(device, "devUUID", json_object_new_string(d.devUUID.c_str()));
    json_object_object_add(device, "lastAccessedTs", json_object_new_string(d.lastAccessedTs.c_str()));
    json_object_object_add(device, "appUuid", json_object_new_string(d.appUuid.c_str()));
    // Only 2 and 3 are written as a status. The word tables never yield these, so a device read as
    // "Active" (1) and passed back unchanged carries no status member.
    if (d.status == 2) json_object_object_add(device, "status", json_object_new_string("Update"));
    if (d.status == 3) json_object_object_add(device, "status", json_object_new_string("Delete"));
    json_object_array_add(d.bindType != 0 ? temporary : permanent, device);
  }
  const char* text = json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_SPACED);
  // The text is owned by the root, so it must be copied into out before the root is released.
  out = text ? text : "";
  return 0;
}

// A NULL text is no error and changes nothing, but a text that can't be parsed gives 70. Permanent
// devices are added before temporary ones.
int parseDeviceDetails(const char* text, std::vector<QORADeviceDetails>& out, std::string& coolingPeriodEndTs) {
  if (!text) return 0;
  json_ptr root(json_tokener_parse(text));
  if (!root) return 70;
  take_text(root.get(), "devMgmtCoolingPeriodEndTs", coolingPeriodEndTs);
  read_devices(member(root.get(), "Permanent"), 0, kPermanentWords, out);
  read_devices(member(root.get(), "Temporary"), 1, kTemporaryWords, out);
  return 0;
}

// Returns 0 even for an unparsable text, unlike parseDeviceDetails; out then stays as it was. The
// count member is stored as sent and not compared with the list's length.
int parseNotificationDetails(const char* text, QORAStatusGetNotifications_s& out) {
  if (!text) return 0;
  json_ptr root(json_tokener_parse(text));
  if (!root) return 0;
  if (json_object* v = member(root.get(), "start")) out.start = json_object_get_int(v);
  if (json_object* v = member(root.get(), "total")) out.total = json_object_get_int(v);
  if (json_object* v = member(root.get(), "count")) out.count = json_object_get_int(v);
  json_object* list = member(root.get(), "notifications");
  for (size_t i = 0; i < array_length(list); ++i) {
    json_object* item = json_object_array_get_idx(list, i);
    QORANotification notification;
    take_text(item, "notification_uuid", notification.notification_uuid);
    take_text(item, "expiry_timestamp", notification.expiry_timestamp);
    take_text(item, "enterprise_id", notification.enterprise_id);
    take_text(item, "ds_required", notification.ds_required);
    json_object* bodies = member(item, "body");
    // Counted from the array itself, so it matches the number of bodies added below.
    notification.bodyCount = static_cast<int>(array_length(bodies));
    for (size_t k = 0; k < array_length(bodies); ++k) {
      json_object* b = json_object_array_get_idx(bodies, k);
      QORANotificationBody body;
      take_text(b, "lng", body.lng);
      take_text(b, "subject", body.subject);
      take_text(b, "message", body.message);
      json_object* labels = member(b, "label");
      // The foreach macro walks the object's own table and does no type check, so anything but an
      // object has to be kept out here.
      if (labels && json_object_is_type(labels, json_type_object)) {
        json_object_object_foreach(labels, key, value) {
          // The key becomes the action and the value its label: {"Accept": "Yes"} gives action
          // "Accept" with label "Yes".
          QORANotificationAction label;
          label.label = text_of(value);
          label.action = key;
          label.authlevel = 0;
          body.labels.push_back(std::move(label));
        }
      }
      notification.bodies.push_back(std::move(body));
    }
    json_object* actions = member(item, "actions");
    for (size_t k = 0; k < array_length(actions); ++k) {
      json_object* a = json_object_array_get_idx(actions, k);
      QORANotificationAction action;
      take_text(a, "label", action.label);
      take_text(a, "action", action.action);
      if (json_object* v = member(a, "authlevel")) action.authlevel = json_object_get_int(v);
      notification.actions.push_back(std::move(action));
    }
    out.notifications.push_back(std::move(notification));
  }
  return 0;
}

// The stated total must match the list: total_count 3 with two entries gives 83, with total_count
// already stored but no history added. A total of 0 or less, or no list, ends with 0 before that
// check.
int parseNotificationHistoryDetails(const char* text, QORAStatusGetNotificationHistory_s& out) {
  if (!text) return 0;
  json_ptr root(json_tokener_parse(text));
  if (!root) return 0;
  if (json_object* v = member(root.get(), "total_count")) out.total_count = json_object_get_int(v);
  json_object* list = member(root.get(), "history");
  if (out.total_count <= 0 || !list) return 0;
  if (static_cast<long>(array_length(list)) != out.total_count) return 83;
  for (size_t i = 0; i < array_length(list); ++i) {
    json_object* item = json_object_array_get_idx(list, i);
    QORANotificationHistory entry;
    json_object* bodies = member(item, "body");
    entry.bodyCount = static_cast<int>(array_length(bodies));
    take_text(item, "notification_uuid", entry.notification_uuid);
    take_text(item, "status", entry.status);
    for (size_t k = 0; k < array_length(bodies); ++k) {
      json_object* b = json_object_array_get_idx(bodies, k);
      QORANotificationHistoryBody body;
      take_text(b, "lng", body.lng);
      take_text(b, "subject", body.subject);
      take_text(b, "message", body.message);
      entry.bodies.push_back(std::move(body));
    }
    take_text(item, "action_performed", entry.action_performed);
    take_text(item, "device_alias", entry.device_alias);
    take_text(item, "action_device_uuid", entry.action_device_uuid);
    take_text(item, "create_ts", entry.create_ts);
    take_text(item, "update_ts", entry.update_ts);
    take_text(item, "expiry_timestamp", entry.expiry_timestamp);
    take_text(item, "enterprise_id", entry.enterprise_id);
    take_text(item, "signing_status", entry.signing_status);
    take_text(item, "delivery_status", entry.delivery_status);
    out.history.push_back(std::move(entry));
  }
  return 0;
}

// json-c does the quoting, so a quote or backslash in the ID can't break the JSON: a"b becomes
// {"chlng" : "a\"b"}. The flag leaves "/" unescaped, and passing the length keeps an ID with a
// zero byte whole.
std::string configRequestText(const std::string& userID) {
  json_ptr value(json_object_new_string_len(userID.data(), static_cast<int>(userID.size())));
  const char* quoted = json_object_to_json_string_ext(value.get(), JSON_C_TO_STRING_NOSLASHESCAPE);
  return std::string("{\"chlng\" : ") + (quoted ? quoted : "\"\"") + "}";
}

// Gives 1 only for an exact, case-sensitive match. The test for an empty word comes first because
// an empty text would otherwise match an empty setting.
int checkAuthorization(const std::string& text) {
  const std::string word = core_setting_string("sdk_authorization_word");
  return !word.empty() && text == word ? 1 : 0;
}
