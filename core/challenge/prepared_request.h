// Requests of the engine that carry their own reply and clean-up handlers (configuration, user
// management, post-login checks): the whole HTTP request is built here (path, standard headers,
// the device-details header, the body), sent on a pooled session channel or a new one, and its
// reply head read by the handlers with the common rules.
//
// Loop thread, except core_prepare_request, which may run on any thread. Call without holding
// the context's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "vunt/vunt.h"

typedef struct core_ctx_t core_ctx_t;
typedef struct core_queued_request_t core_queued_request_t;

// Operation numbers of the preparation.
enum { CORE_PREP_OP_HEADERS = 62, CORE_PREP_OP_SERIALISE = 58, CORE_PREP_OP_QUEUE = 77 };

// A POST to path at the context's gateway host and port with the standard headers (the
// device-details header for a kind of 0 or more), an optional extra header and the body,
// serialised into a new zeroed record with the api id, the handlers (the record as their
// argument) and the context. 0, or the error with *out_operation set (62 headers, 58 stream,
// 0 body); the message model's "no message" (3038) comes back as 303.
int core_prepare_request(core_ctx_t* ctx, const char* path, int details_kind, const char* extra_header,
                         const char* extra_value, const std::string& body, uint16_t api,
                         vunt_activity_handler_fn resp_handler, vunt_cleaner_fn cleanup_handler,
                         core_queued_request_t** out, int* out_operation);

// Sends a prepared record while the context is logged in or has its application session: on a
// pooled channel (the user session's first) or on a new one. 0 when it is on its way (its
// handlers own it from then on); otherwise the record is still the caller's and nothing was
// reported: 31 timed out, 61 another state, or the channel's error.
int core_send_prepared_request(core_ctx_t* ctx, core_queued_request_t* record);

// What a reply handler read so far.
struct core_reply_read_t {
  enum outcome_t { wait, failed, complete } outcome = wait;
  int layer = 1;         // of a failure
  int error = 0;         // of a failure (31: the session expired at the gateway)
  bool read_error = false;  // the channel could not be read at all (error is the channel's)
  char* body = nullptr;  // the complete body (NUL-terminated, may be NULL for an empty one)
  long body_len = 0;
};

// Reads the reply on the channel: nothing yet or an incomplete body waits; a channel that cannot
// be read or a head that does not parse fails (layer 3 when the gateway gave a return code, else
// 1; a channel read error is layer 2); a complete reply hands its body over (the caller frees it).
core_reply_read_t core_read_reply(vunt_channel_t* channel, core_ctx_t* ctx);

// The channel is given up by this request: neither handler of it runs any more.
void core_detach_request(vunt_channel_t* channel);
