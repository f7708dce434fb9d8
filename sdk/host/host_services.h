// Small services the core asks of the host: the sink for its log lines, credentials for
// integrated Windows authentication, a device token, our own process id, the process behind a
// local port, and the challenge-response data this host does not keep.
#pragma once

#include "core/context/core_callbacks.h"

#include <string>
#include <vector>

// Entry pfnPrintLogRequest: hands the line, exactly as the core formatted it, to the
// application's onSdkLogPrintRequest (older interface when the host context has the older
// object and callbacks, else the newer one when it has QORAEx and its callbacks).
void onPrintLogRequest(void* host, int level, const char* text);

// Entry pfnGetCredentials: asks the application's getCredentials for the URL. The status goes
// to *out_status; user name and password are heap copies the core frees, set only when the
// user name is not empty (the password only when it is not empty either).
void getCredentials_cb(void* host, const char* url, char** out_user, char** out_password,
                       e_core_iwa_auth_status* out_status);

// Entry pfnGetDeviceToken: this host has none; *out_text becomes NULL, result 0.
int getDeviceToken_cb(char** out_text, void* host);

// Entry pfnGetOwnPID.
int onGetOwnPID_cb(void* host);

// Entry pfnGetRequestor: the largest id of a process with a TCP socket whose local port is
// local_port. 0 with *out_pid set; 1 when none is found, the port lies outside 1 to 65535 or
// out_pid is missing (the last two with a level-2 line through the log sink).
int onGetRequestor_cb(void* host, int local_port, int* out_pid);

// The pieces of text between occurrences of a non-empty delimiter; an empty text gives none.
std::vector<std::string> splitString(const std::string& text, const std::string& delimiter);

// Challenge-response data: not kept by this host. Each answers 1 and touches nothing.
int onStoreCRData(core_ctx_t* core, void* host, const char* user_id, const char* app_id, const char* data);
int onClearCRData(core_ctx_t* core, void* host, const char* user_id, const char* app_id);
int onFetchCRData(core_ctx_t* core, void* host, const char* user_id, const char* app_id, char** out_text);
int onCheckIsCRDataAvailable(core_ctx_t* core, void* host, const char* user_id, const char* app_id);
