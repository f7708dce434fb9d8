// The core's fingerprint entry: the device facts merged with the application's extra members.
#pragma once

// Entry pfnDeviceFPRequested. Frees a text already in *out_text, builds the fingerprint (with
// the application's name, version and extra members when the host context has a callback
// interface) and hands out a heap copy the core frees. 0 with a text, 1 without.
int onDeviceFPRequested_cb(char** out_text, void* host, int details_kind);

// The fingerprint JSON of the device facts alone, as a heap text the caller frees; NULL when it
// cannot be built.
char* getDeviceSignatureObjC(const char* appName, const char* appVersion);
