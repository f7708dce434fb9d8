// The session timers' handlers and the idle-time-out extension.
//
// Timer types (registered at session creation, core/context/app_session.h):
//   1 device details, 2 session-time-out probe, 3 idle probe: each firing sends the device
//     fingerprint to "/deviceDetails.htm" on a channel of its own; a gateway that answers with
//     return code 35 (or refuses the channel with status 7035 or 7059) ends the session;
//   4 idle-time-out notice, 5 hard-time-out notice: tell the host's session-notification entry
//     how many seconds are left, once per entry (traffic restarts the idle notices; after the hard
//     notice no idle notice is raised any more).
// Loop thread; the timer argument is the context.
#pragma once

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;
typedef struct core_queued_request_t core_queued_request_t;

void core_send_device_details_cb(void* ctx);
// seconds: the entry's period (the time-out minus the notice's lead).
void core_send_idle_timeout_notify_probe_cb(void* ctx, int seconds, int type);
void core_send_hard_timeout_notify_probe_cb(void* ctx, int seconds, int type);

// Public (any thread): asks the gateway to extend the session's idle time-out; the outcome goes
// to the host's session-extension entry. Packed error (1, 105, 0, error): 48, 61 outside states 3
// and 4, or the queue's error; 0 when queued.
int ExtendSessionIdleTimeout(core_ctx_t* ctx);
// Its queued step (the record is not used).
int core_request_session_extension(core_ctx_t* ctx, void* record);

// The device-details request on a new channel (never a pooled one; its traffic does not count
// as user activity). 48, 47, or the connect's error (the record stays the caller's).
int coreConnectAndSendDFPRequest(core_ctx_t* ctx, core_queued_request_t* record);
// Activity handler of that channel once authenticated: writes the request.
int coreFlushOnDFPChannel(vunt_channel_t* channel, void* record);
int handle_device_details_response_cb(vunt_channel_t* channel, void* record);
int handle_device_details_cleanup_cb(vunt_channel_t* channel, void* record, int error);
