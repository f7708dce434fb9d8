// The time-based-code context: kept beside the core context by the interface layer, with its own
// copy of the host's table so that codes can be produced offline.
#pragma once

#include "core/context/core_callbacks.h"

typedef struct totp_ctx_t {
  core_ctx_t* core_ctx;      // the core context attached by the last public call
  void* app_ctx;             // the host's application context
  char* app_uuid;            // its own copy
  char* user_name;           // the user whose code is being produced
  char* primary_user_id;     // looked up with GetPUIDForLIDEx
  char* cached_config;       // the user's configuration (stored form, then protected JSON)
  core_callbacks_t callbacks;
  int state;                 // 1 ready, 2 waiting for the password, 3 waiting for an authenticator
  int user_auth_type;        // e_core_chlng_auth_type
  int initialised;
  int log_level;
} totp_ctx_t;
