/*
 * Forwards value, credential and log requests to either generation of the application's callback
 * interface. Each application call runs as a lambda inside contained, which turns an exception
 * into the fallback passed beside it. A null interface gets the same default without a call. The
 * pointers are borrowed, so the caller keeps them valid until the function returns.
 */
#include "sdk/host/host_routing.h"

#include <cstdio>

namespace {

// T is deduced from fallback alone and fn's result converts to it. The fallback is built before fn
// runs, so the handler has only to return it.
template <typename Fn, typename T>
T contained(const char* what, Fn fn, T fallback) {
  try {
    return fn();
  } catch (...) {
    // The log sink itself may be what threw, so this goes to standard error only.
    std::fprintf(stderr, "host adapter: the application's %s threw; its answer is ignored\n", what);
    return fallback;
  }
}

}  // namespace

std::string host_app_value(QORACallbacksEx* callbacks, QORAApplicationValueType type) {
  if (!callbacks) return std::string();
  return contained("getApplicationSpecificValues", [&] { return callbacks->getApplicationSpecificValues(type); },
                   std::string());
}

std::string host_app_value(QORACallbacks* callbacks, QORAApplicationValueType type) {
  if (!callbacks) return std::string();
  return contained("getApplicationSpecificValues", [&] { return callbacks->getApplicationSpecificValues(type); },
                   std::string());
}

QORAIWACreds_s host_credentials(QORACallbacksEx* callbacks, const std::string& url) {
  if (!callbacks) return QORAIWACreds_s{};
  return contained("getCredentials", [&] { return callbacks->getCredentials(url); }, QORAIWACreds_s{});
}

QORAIWACreds_s host_credentials(QORACallbacks* callbacks, const std::string& url) {
  if (!callbacks) return QORAIWACreds_s{};
  return contained("getCredentials", [&] { return callbacks->getCredentials(url); }, QORAIWACreds_s{});
}

void host_log_line(QORACallbacksEx* callbacks, void* app_ctx, int level, const std::string& text) {
  if (!callbacks) return;
  contained("onSdkLogPrintRequest", [&] {
    callbacks->onSdkLogPrintRequest(app_ctx, static_cast<QORALoggingLevel>(level), text);
    // contained has to return something, so the void callback is given a dummy 0 that matches the
    // int fallback.
    return 0;
  }, 0);
}

void host_log_line(QORACallbacks* callbacks, void* app_ctx, int level, const std::string& text) {
  if (!callbacks) return;
  contained("onSdkLogPrintRequest", [&] {
    callbacks->onSdkLogPrintRequest(app_ctx, static_cast<QORALoggingLevel>(level), text);
    return 0;
  }, 0);
}
