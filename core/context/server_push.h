// Server push: the long-lived gateway channel on which the gateway pushes events to the client
// once the user session exists, and the extension of the session's idle time-out through the
// same request ("/subscribeForServerEvents.htm" with other headers).
//
// Pushed events: "req_type" "cache_cleanup" ends the session as a time-out, "sb_cache_cleanup"
// ends it as terminated with error 840 (core/context/session_end.h). A subscription whose request
// fails is made again after a delay that starts at "core_push_resubscribe_base_s" seconds and
// doubles up to "core_push_resubscribe_max_s"; a successful subscription resets it.
//
// Also here: the clean-up handler of requests written with coreFlushOnChannel
// (handle_flush_cleanup_cb), which the user-session request uses.
//
// Threads: intern_subscribe_for_server_push queues and may be called on any thread; the handlers
// run on the context's loop thread.
#pragma once

#include "core/context/core_timer_types.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct vunt_channel_s vunt_channel_t;

enum core_push_error_t {
  PUSH_ERR_HEADER = 238,
  PUSH_ERR_SESSION_TERMINATED = 840,
};

// Operations of the session-extension reports (API 105).
enum { PUSH_OP_CONNECT = 4, PUSH_OP_RESPONSE = 135, PUSH_OP_REQUEST = 136 };

// register_channel 1 opens the push channel; 0 asks the gateway to extend the idle time-out (the
// outcome goes to the host's session-extension entry). Plain core error: 0 queued, 48, 26, 238,
// or the message model's or queue's error.
int intern_subscribe_for_server_push(core_ctx_t* ctx, int register_channel);

// Response and clean-up handlers of the subscription request (argument: its record).
int handle_subscription_resp_cb(vunt_channel_t* channel, void* record);
int handle_subscription_cleanup_cb(vunt_channel_t* channel, void* record, int error);

// Activity handler and cleaner of the push channel (argument: the core context).
int subsciption_resp_handler(vunt_channel_t* channel, void* ctx);
int subsciption_cleaner_cb(vunt_channel_t* channel, void* ctx, int error);

// Clean-up handler of a request written with coreFlushOnChannel (argument: its record): reports
// the failure by the record's api id (34 and 43 as status type 6, 35 as 7, 36 as 5, 38 as 8, 42
// as 10) while the context is in state 3 or 4, ends the session on a time-out, frees the record.
int handle_flush_cleanup_cb(vunt_channel_t* channel, void* record, int error);
