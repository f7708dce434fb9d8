// The authenticator chain of a channel: the short row of steps (authers) that every connection
// of the core passes before its activity handler may use it: an HTTP proxy tunnel, the TLS
// handshake, and the gateway channel handshake. The channel holds the current auther as its
// authenticator and calls it at connect completion and on every readable event until the chain
// reports that it is done (1) or fails (any value but 0 and 1: the channel fails with 600).
//
// A failing auther records why in the channel parameter "error" (a core error number, never 0)
// before it returns; the clean-up handler of the channel's request reads it.
//
// Everything here runs on the channel's loop thread.
#pragma once

#include <cstdint>

typedef struct vunt_channel_s vunt_channel_t;
typedef struct auther_t auther_t;

// Kinds of step.
enum auther_type_t {
  AUTHER_PASS = 0,     // pass-through
  AUTHER_PROXY = 1,    // HTTP proxy CONNECT with proxy authentication (gateway/proxy_auther.h)
  AUTHER_GATEWAY = 2,  // the gateway channel handshake (gateway/gateway_handshake.h)
  AUTHER_TLS = 3,      // the TLS handshake
};

// Results of a step function.
enum auther_result_t {
  AUTHER_WAIT = 0,  // in progress: call again when more input arrives
  AUTHER_DONE = 1,  // this auther and every auther after it are done
};

// Chain-construction errors (and codes the chain records in "error").
enum auther_error_t {
  AUTHER_ERR_NO_CHANNEL = 3,
  AUTHER_ERR_NO_CORE_CTX = 4,
  AUTHER_ERR_COUNT = 5,
  AUTHER_ERR_TYPE = 6,
  AUTHER_ERR_FIRST = 7,            // unsupported first type, first allocation failed, no auther
  AUTHER_ERR_NO_PROXY_HOST = 8,
  AUTHER_ERR_TLS_HANDSHAKE = 9,
  AUTHER_ERR_NO_SERVERNAME = 21,
  AUTHER_ERR_NO_SESSION_TOKEN = 22,
  AUTHER_ERR_FAILURE_BELOW_2 = 25,  // what "error" holds for a failure result below 2
  AUTHER_ERR_NO_KEY_INFO = 488,
};

// Step: 0 wait, 1 done (the whole rest of the chain), anything else failure.
typedef int (*auther_step_fn)(vunt_channel_t* channel, auther_t* auther);
// Release: frees the auther and its state and clears the pointer; 0, or -1 (13 for the gateway
// handshake) without pointer or auther.
typedef int (*auther_release_fn)(auther_t** auther);

struct auther_t {
  int32_t type;  // auther_type_t
  auther_step_fn step;
  auther_release_fn release;
  void* state;   // the step's own state (proxy_auth_state_t, gq_state_t) or none
  auther_t* next;
};

// Builds a chain of count (1..4) authers of the given types, in order, prepares the first with
// auther_setup and registers it as the channel's authenticator. 0, or 3 no channel, 5 count
// outside 1..4, 6 unsupported type after the first, 7 unsupported first type or failed first
// allocation, -1 (or the allocator's result) for a failed later allocation, or auther_setup's
// error. A call that fails releases whatever it built.
int auther_alloc(vunt_channel_t* channel, int count, ...);
// The same with the types in an array.
int auther_alloc_list(vunt_channel_t* channel, int count, const int* types);

// Gives one auther what it needs from the channel and the core context and registers it as the
// channel's authenticator. 0, or 3, 7, 4, 8, 21, 22, 488.
int auther_setup(vunt_channel_t* channel, auther_t* auther);

// Completes auther and hands over to its next: prepares the next with auther_setup and runs its
// step at once, returning that step's result. When the preparation fails, its code goes into
// "error", the rest of the chain is released and the result is -1 (the channel fails). Without a
// next, auther is released and the result is 1. 2 for a null auther.
int initiate_next_auther(vunt_channel_t* channel, auther_t* auther);

// Releases auther and every auther after it; 0.
int free_all_auther(vunt_channel_t* channel, auther_t* auther);

// Releases what is left of the channel's chain: after a failed step, or when the channel ends
// before the chain has finished. Clean-up handlers of channels that carry a chain call it; it
// does nothing once the chain has completed (every auther is released by then). True when a
// chain was still under way. Loop thread.
bool auther_release_channel_chain(vunt_channel_t* channel);

// Pass-through and TLS authers (0, or -1 without output place or memory).
int da_alloc(auther_t** out);
int sa_alloc(auther_t** out);
int da_run(vunt_channel_t* channel, auther_t* auther);
int da_release(auther_t** auther);
int sa_run(vunt_channel_t* channel, auther_t* auther);
int sa_release(auther_t** auther);

// ---- channel-parameter helpers shared by the authers ------------------------------------------

// Stores code (never 0) in the channel parameter "error".
void auther_set_error(vunt_channel_t* channel, int code);
// The channel's "error" parameter, or 0 when none is set.
int auther_get_error(vunt_channel_t* channel);
// Reads a parameter whose value is a small integer (flags, ports); 0 when absent.
intptr_t auther_get_int_parameter(vunt_channel_t* channel, const char* name);
// Reads a parameter whose value is a text; NULL when absent.
const char* auther_get_text_parameter(vunt_channel_t* channel, const char* name);
