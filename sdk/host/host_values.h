// Values the core asks of the host at initialisation: the platform name and the wrapper values
// it sends as request headers. The texts that name the platform on the wire come from the
// shared settings file.
#pragma once

#include "core/context/core_callbacks.h"

#include <string>

// The platform name the core sends to the gateway (setting "platform_name"); the application
// answers getApplicationSpecificValues(QORA_APP_PLATFORM) with it.
std::string qoraPlatformName();

// Entry pfnGetPlatform: with a host context whose QORAEx object is set, a heap copy of the
// application's answer for QORA_APP_PLATFORM; an empty answer gives qoraPlatformName(), because
// an empty platform name would switch the core's SIM-binding check on. Otherwise the output
// stays untouched.
void fn_get_platform_cb(void* host, char** out_text);

// Entry pfnGetWrapperSpecificValues: "NA" for 5 and 6, "QT" for 7 (heap copies); any other
// query leaves the output untouched. Always 1.
int fn_get_wrapper_specific_values_cb(void* host, e_wrapper_type_info_t query, char** out_text);
