// The channel pool of a gateway session: a FIFO of idle gateway channels that have passed their
// authenticator chain. Channels go in at the tail and come out at the head; there is no size
// limit. The pool belongs to its session and lives as long as it does.
//
// Threads: pooled channels belong to the loop thread; the pool itself hangs off the session and
// is read and changed under the context's lock.
#pragma once

typedef struct vunt_channel_s vunt_channel_t;
typedef struct core_ctx_t core_ctx_t;

typedef struct core_pool_entry_t {
  vunt_channel_t* channel;
  struct core_pool_entry_t* next;
} core_pool_entry_t;

typedef struct core_channel_pool_t {
  core_pool_entry_t* head;
  core_pool_entry_t* tail;
} core_channel_pool_t;

enum core_pool_error_t {
  CORE_POOL_ERR_NO_CHANNEL = 283,  // no channel, or no output place
  CORE_POOL_ERR_NO_POOL = 284,     // no pool, or no usable pool for the selection
  CORE_POOL_ERR_EMPTY = 146,       // no pooled channel / channel not in the pool
};

// Creates an empty pool: 284 without an out place, 26 without memory.
int initSessionChannelPool(core_channel_pool_t** out);

// Shuts every pooled channel down (after clearing its clean-up hook, so that the pool is not
// touched again), frees the entries and the pool, and clears the reference. 0; a missing
// reference or pool does nothing. Loop thread (channels are shut down).
int clearSessionChannelPool(core_channel_pool_t** pool);

// ---- borrow and return (loop thread; core/context/channel_pool.cpp) --------------------------------
//
// Pool types: 1 the application session's pool (usable when the request's set-credential flag
// and the context's sec_chnl_flag are both 0), 2 the user session's pool (usable when either is 1).
// A returned channel goes to the pool of the session it authenticated under: the user session's
// when its parameter "IS_SECONDARY_CHANNEL" is 1, else the application session's.

// Puts an authenticated idle channel at the tail of its session's pool, in the pooled state:
// keepalive on, no activity handler, clean-up hook session_obj_cleanup_cb, reverse-access and
// verification marks cleared, the context-wide request/response time-out, the session kind's
// time-to-live timer, the in-pool mark. 0; 48 no context; 31 timed out, 49 neither primary nor
// secondary; 283 no channel; 284 no pool for it; 26. On a failure the channel's hook and handler
// are cleared and the caller ends the channel.
int returnChannelToPool(core_ctx_t* ctx, vunt_channel_t* channel);

// Takes the oldest channel of the chosen pool out of the pooled state. 0 with *out_channel; 48;
// 283 no out place; 284 the pool may not be used for this request (or does not exist); 146 empty.
int getChannelFromPool(int pool_type, core_ctx_t* ctx, vunt_channel_t** out_channel, int set_credential);

// Takes the channel's entry out of its session's pool (none: 0). 48, 283, 146.
int removeChannelFromPool(core_ctx_t* ctx, vunt_channel_t* channel);
// The same on one pool. 48, 284 no pool, 146 not in the pool. Caller holds the context's lock.
int internRemoveChannelFromPool(core_channel_pool_t* pool, core_ctx_t* ctx, vunt_channel_t* channel);

// Clean-up hook of a pooled channel (argument: the core context): clears itself and takes the
// channel out of its pool. Always 0.
int session_obj_cleanup_cb(vunt_channel_t* channel, void* ctx, int error);

// Number of channels in a pool (0 for none). Caller holds the context's lock.
int core_pool_size(const core_channel_pool_t* pool);

// Which pools clear_session_pool clears.
enum { CORE_POOL_APP_SESSION = 1, CORE_POOL_USER_SESSION = 2, CORE_POOL_BOTH = 3 };

// For each chosen session that exists: clears its channel pool, its tunnel channels and its IWA
// requests. 1 application session, 2 user session, 3 both (application first); other values do
// nothing. Takes the context's lock around the session fields.
void clear_session_pool(core_ctx_t* ctx, int which);
