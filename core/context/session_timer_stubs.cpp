// The session timers' handlers, until the device-details report and the time-out notices are part
// of the build: each expiry is logged and nothing is sent.
#include "core/context/not_available.h"
#include "core/context/session_timers.h"

void core_send_device_details_cb(void* ctx) {
  (void)ctx;
  core_log_not_available(__func__);
}

void core_send_idle_timeout_notify_probe_cb(void* ctx, int seconds, int type) {
  (void)ctx;
  (void)seconds;
  (void)type;
  core_log_not_available(__func__);
}

void core_send_hard_timeout_notify_probe_cb(void* ctx, int seconds, int type) {
  (void)ctx;
  (void)seconds;
  (void)type;
  core_log_not_available(__func__);
}
