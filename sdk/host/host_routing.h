// Calls from the host functions into the application's callback interfaces. The application's
// code must not unwind into the core (C frames, often the network-runtime thread), so every
// call here contains what it throws and answers with the default instead.
#pragma once

#include "sdk/qora_callbacks.h"

#include <string>

// getApplicationSpecificValues of either interface; empty when it throws.
std::string host_app_value(QORACallbacksEx* callbacks, QORAApplicationValueType type);
std::string host_app_value(QORACallbacks* callbacks, QORAApplicationValueType type);

// getCredentials of either interface; the default answer when it throws.
QORAIWACreds_s host_credentials(QORACallbacksEx* callbacks, const std::string& url);
QORAIWACreds_s host_credentials(QORACallbacks* callbacks, const std::string& url);

// onSdkLogPrintRequest of either interface; a throw is dropped.
void host_log_line(QORACallbacksEx* callbacks, void* app_ctx, int level, const std::string& text);
void host_log_line(QORACallbacks* callbacks, void* app_ctx, int level, const std::string& text);
