// The user-session request (being built: until then it reports that it is not available).
#include "core/context/user_session.h"

#include "core/context/not_available.h"

int create_user_session_request(core_ctx_t* ctx) {
  (void)ctx;
  core_log_not_available(__func__);
  return -1;
}

int handle_create_user_session_response(vunt_channel_t* channel, void* record) {
  (void)channel;
  (void)record;
  return -1;
}
