// The session timers' handlers: the periodic device-details report (timer types 1, 2 and 3) and
// the idle and hard time-out notices (types 4 and 5). Loop thread; the argument is the context.
#pragma once

void core_send_device_details_cb(void* ctx);
void core_send_idle_timeout_notify_probe_cb(void* ctx, int seconds, int type);
void core_send_hard_timeout_notify_probe_cb(void* ctx, int seconds, int type);
