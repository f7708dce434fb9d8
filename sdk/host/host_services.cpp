/*
 * Answers the core's service requests, either from the platform layer or by asking the
 * application. Log lines and credential requests open a HostCall first, which fixes the callback
 * pointers and holds off a detach on another thread until the function returns. The port lookup
 * reports bad arguments through the same log path, so those lines also vanish once the object is
 * detached.
 */
#include "sdk/host/host_services.h"

#include "sdk/host/host_routing.h"
#include "sdk/host/host_context.h"

#include "platform/process_lookup.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace {

// The size plus one carries the terminating zero along. The block comes from malloc, so free
// releases it; NULL means no memory.
char* heap_copy(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out) std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

void wipe(std::string& s) {
  // A plain memset on a string about to die may be optimised away, OPENSSL_cleanse is not. It must
  // run before clear, which sets the size to 0.
  if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
  s.clear();
}

}  // namespace

void onPrintLogRequest(void* host, int level, const char* text) {
  if (!text) return;
  // A host context whose interface object has gone drops the line.
  HostCall call(host);
  if (!call.old_callbacks() && !call.callbacks()) return;
  const std::string line = text;
  // HostCall fills the older or the newer pointers, not both, so one branch at most applies.
  if (call.old_callbacks()) {
    host_log_line(call.old_callbacks(), call.app_ctx(), level, line);
  } else {
    host_log_line(call.callbacks(), call.app_ctx(), level, line);
  }
}

void getCredentials_cb(void* host, const char* url, char** out_user, char** out_password,
                       e_core_iwa_auth_status* out_status) {
  // A null host returns before any output is written, the status included.
  if (!host) return;
  HostCall call(host);
  const std::string target = url ? url : "";
  QORAIWACreds_s answer;
  if (call.old_callbacks()) {
    answer = host_credentials(call.old_callbacks(), target);
  } else if (call.callbacks()) {
    answer = host_credentials(call.callbacks(), target);
  }
  if (out_status) *out_status = static_cast<e_core_iwa_auth_status>(answer.iwaStatus);
  if (!answer.userName.empty() && out_user) {
    *out_user = heap_copy(answer.userName);
    if (!answer.password.empty() && out_password) *out_password = heap_copy(answer.password);
  }
  // Wipes the local copy only; the heap copy now belongs to the core.
  wipe(answer.password);
}

int getDeviceToken_cb(char** out_text, void* /*host*/) {
  if (out_text) *out_text = nullptr;
  return 0;
}

int onGetOwnPID_cb(void* /*host*/) { return platform_own_pid(); }

int onGetRequestor_cb(void* host, int local_port, int* out_pid) {
  if (local_port < 1 || local_port > 65535) {
    onPrintLogRequest(host, 2, "Invalid requestor port provided");
    return 1;
  }
  if (!out_pid) {
    onPrintLogRequest(host, 2, "Invalid requestor arguments");
    return 1;
  }
  int pid = platform_find_pid_by_local_port(local_port);
  // Zero or less counts as not found, and *out_pid keeps its old value.
  if (pid <= 0) return 1;
  *out_pid = pid;
  return 0;
}

std::vector<std::string> splitString(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  // find matches an empty delimiter at once without moving start, so the loop below would never
  // end.
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    size_t at = text.find(delimiter, start);
    if (at == std::string::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    // Neighbouring delimiters give empty pieces: "a,,b" split at "," gives "a", "" and "b", and
    // "a," gives "a" and "".
    pieces.push_back(text.substr(start, at - start));
    start = at + delimiter.size();
  }
}

int onStoreCRData(core_ctx_t*, void*, const char*, const char*, const char*) { return 1; }
int onClearCRData(core_ctx_t*, void*, const char*, const char*) { return 1; }
int onFetchCRData(core_ctx_t*, void*, const char*, const char*, char**) { return 1; }
int onCheckIsCRDataAvailable(core_ctx_t*, void*, const char*, const char*) { return 1; }
