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

// Which pools clear_session_pool clears.
enum { CORE_POOL_APP_SESSION = 1, CORE_POOL_USER_SESSION = 2, CORE_POOL_BOTH = 3 };

// For each chosen session that exists: clears its channel pool, its tunnel channels and its IWA
// requests. 1 application session, 2 user session, 3 both (application first); other values do
// nothing. Takes the context's lock around the session fields.
void clear_session_pool(core_ctx_t* ctx, int which);
