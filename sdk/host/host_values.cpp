/*
 * Answers the core's questions about platform name and wrapper values with heap copies, asking the
 * application first for the platform and using fixed texts for the rest.
 */
#include "sdk/host/host_values.h"

#include "base/pellar/core_settings.h"
#include "sdk/host/host_routing.h"
#include "sdk/host/host_context.h"

#include <cstdlib>
#include <cstring>

namespace {

char* heap_copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

}  // namespace

std::string qoraPlatformName() { return core_setting_string("platform_name"); }

void fn_get_platform_cb(void* host, char** out_text) {
  // The HostCall lasts until the function returns, so a detach on another thread waits for the
  // application's answer.
  HostCall call(host);
  if (!out_text || !call.callbacks()) return;
  std::string platform = host_app_value(call.callbacks(), QORA_APP_PLATFORM);
  // host_app_value also answers empty when the application throws, so that case takes the setting
  // too.
  if (platform.empty()) platform = qoraPlatformName();
  *out_text = heap_copy(platform);
}

int fn_get_wrapper_specific_values_cb(void* /*host*/, e_wrapper_type_info_t query, char** out_text) {
  if (!out_text) return 1;
  const char* value = nullptr;
  switch (query) {
    case CORE_WRAPPER_IDV_SDK_VERSION:  // no identity-verification add-on in this client
    case CORE_WRAPPER_ADDON_VERSION:
      value = "NA";
      break;
    case CORE_WRAPPER_SDK_FRAMEWORK:
      value = "QT";
      break;
    default:
      return 1;
  }
  *out_text = heap_copy(value);
  // The result is 1 with or without a value; only the output tells the core whether the query was
  // known.
  return 1;
}
