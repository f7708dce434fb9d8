#include "sdk/host/device_fingerprint.h"

#include "core/context/core_callbacks.h"
#include "base/pellar/core_log.h"
#include "sdk/host/device_info.h"
#include "sdk/host/host_routing.h"
#include "sdk/host/host_context.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

char* heap_copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// The fingerprint with every member of the extra object added (replacing one of the same
// name). An extra text that is no JSON object leaves the fingerprint as it is.
std::string merge_extra(const std::string& fingerprint, const std::string& extra) {
  json_object* fp = json_tokener_parse(fingerprint.c_str());
  if (!fp) return fingerprint;
  json_object* more = json_tokener_parse(extra.c_str());
  if (!more || !json_object_is_type(more, json_type_object) || !json_object_is_type(fp, json_type_object)) {
    if (more) json_object_put(more);
    json_object_put(fp);
    return fingerprint;
  }
  json_object_object_foreach(more, name, value) { json_object_object_add(fp, name, json_object_get(value)); }
  const char* text = json_object_to_json_string_ext(fp, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  std::string merged = text ? text : "";
  json_object_put(more);
  json_object_put(fp);
  return merged;
}

}  // namespace

char* getDeviceSignatureObjC(const char* appName, const char* appVersion) {
  std::string fp =
      DeviceInfo::getDeviceFingerPrintWithAppName(appName ? appName : "", appVersion ? appVersion : "", 0, 0, 0);
  if (fp.empty()) return nullptr;
  return heap_copy(fp);
}

int onDeviceFPRequested_cb(char** out_text, void* host, int /*details_kind*/) {
  if (!out_text) return 1;
  if (*out_text) {
    std::free(*out_text);
    *out_text = nullptr;
  }

  std::string name, version, extra;
  bool newer_path = false;
  {
    HostCall call(host);  // only while the application is asked
    if (QORACallbacksEx* callbacks = call.callbacks()) {
      newer_path = true;
      name = host_app_value(callbacks, QORA_APP_NAME);
      version = host_app_value(callbacks, QORA_APP_VERSION);
      extra = host_app_value(callbacks, QORA_APP_FINGERPRINT_EXTRA);
    } else if (QORACallbacks* old_callbacks = call.old_callbacks()) {
      name = host_app_value(old_callbacks, QORA_APP_NAME);
      version = host_app_value(old_callbacks, QORA_APP_VERSION);
    }
  }
  if (newer_path) core_log(CORE_LOG_DEBUG, "GENERIC_DFP is => [%s]", extra.c_str());

  char* built = getDeviceSignatureObjC(name.c_str(), version.c_str());
  if (!built) return 1;
  std::string fingerprint = built;
  std::free(built);
  // Without extra members the fingerprint still goes out: the gateway needs the device facts
  // whether or not the application adds its own.
  if (!extra.empty()) fingerprint = merge_extra(fingerprint, extra);
  if (fingerprint.empty()) return 1;
  *out_text = heap_copy(fingerprint);
  return *out_text ? 0 : 1;
}
