// Borrowing and returning idle gateway channels of a session's pool.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/context/session_pool.h"
#include "core/context/session_records.h"
#include "vunt/vunt.h"

namespace {

// These codes share one int return with the CORE_POOL_ERR_* values. The context and allocation
// failures use the codes here, the pool's own conditions use the others, and 0 is success for
// both.
enum { kErrNoMemory = 26, kErrTimedOut = 31, kErrNoContext = 48, kErrNotInitialized = 49 };

// The parameter holds the number 1 itself in the pointer, not an address, so it is compared and
// not dereferenced. A failed look-up or a different value makes the channel a primary one.
bool is_secondary_channel(vunt_channel_t* channel) {
  void* value = nullptr;
  return vunt_channel_get_parameter(channel, "IS_SECONDARY_CHANNEL", &value) == 0 &&
         reinterpret_cast<intptr_t>(value) == 1;
}

// The context-wide request/response time-out in whole seconds (a shortened test value of less
// than a second still gives one).
long context_req_resp_timeout_s() {
  // Rounds up: 1500 ms gives (1500 + 999) / 1000 = 2, 200 ms gives 1, and zero or a negative value
  // gives 0.
  const long long ms = vunt_req_resp_timeout_ms();
  return ms <= 0 ? 0 : static_cast<long>((ms + 999) / 1000);
}

// The pool a returned channel goes to; NULL when its session has none. Caller holds the lock.
core_channel_pool_t* pool_for(core_ctx_t* ctx, bool secondary) {
  core_session_t* session = secondary ? ctx->secondary_session : ctx->primary_session;
  return session ? session->channel_pool : nullptr;
}

// A std::string must not be built from NULL, hence the empty text. The temporary string lives
// until the end of the log call that uses its c_str().
std::string describe(vunt_channel_t* channel) {
  const char* desc = vunt_get_channel_desc(channel);
  return desc ? desc : "";
}

}  // namespace

// Walks the list without taking the lock, so the pool must not change meanwhile. A NULL pool
// counts as 0, and entries without a channel are counted too.
int core_pool_size(const core_channel_pool_t* pool) {
  int n = 0;
  for (const core_pool_entry_t* e = pool ? pool->head : nullptr; e; e = e->next) ++n;
  return n;
}

// Works in three steps: check state and pool under the lock, prepare the channel without it, then
// link the entry under it again. A NULL channel in a live session returns at once, while in a dead
// one the state error wins.
int returnChannelToPool(core_ctx_t* ctx, vunt_channel_t* channel) {
  if (!ctx) return kErrNoContext;
  // The runtime's channel calls log through the host: they run without the context's lock.
  const bool secondary = channel && is_secondary_channel(channel);
  int rc = 0;
  {
    core_ctx_lock_t guard(ctx);
    const int state = ctx->core_state;
    if (state != CORE_CTX_STATE_PRIMARY && state != CORE_CTX_STATE_SECONDARY) {
      rc = state == CORE_CTX_STATE_TIMEDOUT ? kErrTimedOut : kErrNotInitialized;
    } else if (!channel) {
      return CORE_POOL_ERR_NO_CHANNEL;
    } else if (!pool_for(ctx, secondary)) {
      rc = CORE_POOL_ERR_NO_POOL;
    }
  }
  core_pool_entry_t* entry = nullptr;
  if (rc == 0) {
    entry = static_cast<core_pool_entry_t*>(std::calloc(1, sizeof(core_pool_entry_t)));
    if (!entry) rc = kErrNoMemory;
  }
  if (rc != 0) {
    // The channel stays out of the pool, so callbacks set on it earlier must not fire any more. It
    // is not closed here.
    if (channel) {
      vunt_channel_set_cleanerup(channel, nullptr, nullptr);
      vunt_channel_set_activity_handler(channel, nullptr, nullptr);
    }
    return rc;
  }

  if (secondary) {
    void* old = nullptr;
    vunt_channel_remove_parameter(channel, "IS_SET_CREDENTIAL_CHLNG", &old);
  }
  vunt_enable_keepalive(channel, 1);
  vunt_channel_set_activity_handler(channel, nullptr, nullptr);
  // The cleaner gets the context as its argument. Through it a channel cleaned up while idle
  // leaves the pool; otherwise the entry would keep a dead pointer.
  vunt_channel_set_cleanerup(channel, session_obj_cleanup_cb, ctx);
  vunt_set_is_kesp_chan_on_channel(0, channel);
  vunt_set_is_va_chan_on_channel(0, channel);
  entry->channel = channel;
  {
    core_ctx_lock_t guard(ctx);
    // Only the loop thread changes pools, so the pool chosen above is still there.
    core_channel_pool_t* pool = pool_for(ctx, secondary);
    // Appends at the tail, since borrowing takes from the head. Head and tail are either both NULL
    // or both set, so a NULL tail means an empty pool.
    if (pool->tail) {
      pool->tail->next = entry;
    } else {
      pool->head = entry;
    }
    pool->tail = entry;
  }
  core_log(CORE_LOG_NETWORK, "SSN CHANNEL POOl: Add channel to session pool (%s) (%p) and cleaner is (%p)",
           describe(channel).c_str(), static_cast<void*>(channel), reinterpret_cast<void*>(&session_obj_cleanup_cb));
  vunt_update_req_resp_timeout(channel, context_req_resp_timeout_s());
  vunt_add_ttl_on_pooled_channel(1, channel, 0);
  vunt_set_channel_in_pool(channel, 1);
  return 0;
}

// Unlinks one entry under the lock, then undoes the pool settings on the channel without it. The
// caller gets the bare channel; the entry is already freed.
int getChannelFromPool(int pool_type, core_ctx_t* ctx, vunt_channel_t** out_channel, int set_credential) {
  if (!ctx) return kErrNoContext;
  if (!out_channel) return CORE_POOL_ERR_NO_CHANNEL;
  *out_channel = nullptr;
  std::vector<vunt_channel_t*> taken;
  {
    core_ctx_lock_t guard(ctx);
    core_channel_pool_t* pool = nullptr;
    // The type asked for must agree with the flags. A user-session request with set_credential 0
    // and sec_chnl_flag 0 gets CORE_POOL_ERR_NO_POOL even when that pool exists, as does an
    // unknown type.
    if (pool_type == CORE_POOL_APP_SESSION) {
      if (ctx->primary_session && ctx->primary_session->channel_pool && set_credential == 0 &&
          ctx->sec_chnl_flag == 0) {
        pool = ctx->primary_session->channel_pool;
      }
    } else if (pool_type == CORE_POOL_USER_SESSION) {
      if (ctx->secondary_session && ctx->secondary_session->channel_pool &&
          (set_credential == 1 || ctx->sec_chnl_flag == 1)) {
        pool = ctx->secondary_session->channel_pool;
      }
    }
    if (!pool) return CORE_POOL_ERR_NO_POOL;
    // Oldest first; entries without a channel are dropped on the way.
    while (pool->head) {
      core_pool_entry_t* entry = pool->head;
      pool->head = entry->next;
      // A tail left behind would point at the entry freed below, and the next return would write
      // through it.
      if (!pool->head) pool->tail = nullptr;
      vunt_channel_t* channel = entry->channel;
      std::free(entry);
      if (channel) {
        taken.push_back(channel);
        break;
      }
    }
  }
  if (taken.empty()) return CORE_POOL_ERR_EMPTY;
  vunt_channel_t* found = taken.front();
  core_log(CORE_LOG_NETWORK, "SSN CHANNEL POOl: Fetch Channel from Session Pool (%s) (%p)", describe(found).c_str(),
           static_cast<void*>(found));
  vunt_enable_keepalive(found, 0);
  vunt_channel_set_cleanerup(found, nullptr, nullptr);
  vunt_channel_set_activity_handler(found, nullptr, nullptr);
  vunt_add_ttl_on_pooled_channel(0, found, 0);
  vunt_set_channel_in_pool(found, 0);
  *out_channel = found;
  return 0;
}

// Frees the entry, not the channel, and takes no lock: the caller must hold it. With A, B, C
// pooled, removing C makes B the tail; removing a sole entry leaves head and tail NULL.
int internRemoveChannelFromPool(core_channel_pool_t* pool, core_ctx_t* ctx, vunt_channel_t* channel) {
  if (!ctx) return kErrNoContext;
  if (!pool) return CORE_POOL_ERR_NO_POOL;
  core_pool_entry_t* previous = nullptr;
  for (core_pool_entry_t* entry = pool->head; entry; previous = entry, entry = entry->next) {
    if (entry->channel != channel) continue;
    if (previous) {
      previous->next = entry->next;
    } else {
      pool->head = entry->next;
    }
    if (pool->tail == entry) pool->tail = previous;
    std::free(entry);
    return 0;
  }
  return CORE_POOL_ERR_EMPTY;
}

int removeChannelFromPool(core_ctx_t* ctx, vunt_channel_t* channel) {
  if (!ctx) return kErrNoContext;
  if (!channel) return CORE_POOL_ERR_NO_CHANNEL;
  const bool secondary = is_secondary_channel(channel);
  int rc = 0;
  {
    core_ctx_lock_t guard(ctx);
    core_session_t* session = secondary ? ctx->secondary_session : ctx->primary_session;
    // Without a pool there is nothing to remove, which counts as success but skips the log line
    // below.
    if (!session || !session->channel_pool) return 0;
    rc = internRemoveChannelFromPool(session->channel_pool, ctx, channel);
  }
  if (rc == 0) {
    core_log(CORE_LOG_DEBUG, "SSN CHANNEL POOl: CHANNEL POOl Session Cleanup, cleaning channel (%s) (%p)",
             describe(channel).c_str(), static_cast<void*>(channel));
  }
  return rc;
}

// Unregisters itself first, then drops the pool entry. The result is ignored because the channel
// may have left the pool already.
int session_obj_cleanup_cb(vunt_channel_t* channel, void* ctx, int /*error*/) {
  if (!channel) return 0;
  vunt_channel_set_cleanerup(channel, nullptr, nullptr);
  removeChannelFromPool(static_cast<core_ctx_t*>(ctx), channel);
  return 0;
}
