// Creation and release of a session's channel pool.
#include "core/context/session_pool.h"

#include <cstdlib>

#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "vunt/vunt.h"

int initSessionChannelPool(core_channel_pool_t** out) {
  if (!out) return CORE_POOL_ERR_NO_POOL;
  *out = static_cast<core_channel_pool_t*>(std::calloc(1, sizeof(core_channel_pool_t)));
  return *out ? 0 : 26;
}

int clearSessionChannelPool(core_channel_pool_t** pool) {
  if (!pool || !*pool) return 0;
  core_pool_entry_t* entry = (*pool)->head;
  while (entry) {
    core_pool_entry_t* next = entry->next;
    if (entry->channel) {
      core_log(CORE_LOG_NETWORK, "SSN CHANNEL POOl: Pool Cleanup, cleaning channel (%s) (%p)",
               vunt_get_channel_desc(entry->channel), static_cast<void*>(entry->channel));
      // The pool's own clean-up hook must not run for a channel the pool is dropping.
      vunt_channel_set_cleanerup(entry->channel, nullptr, nullptr);
      vunt_channel_shutdown(entry->channel, 1);
    }
    std::free(entry);
    entry = next;
  }
  std::free(*pool);
  *pool = nullptr;
  return 0;
}

void clear_session_pool(core_ctx_t* ctx, int which) {
  if (!ctx) return;
  const bool app = which == CORE_POOL_APP_SESSION || which == CORE_POOL_BOTH;
  const bool user = which == CORE_POOL_USER_SESSION || which == CORE_POOL_BOTH;
  // The pools are taken off their sessions under the lock and emptied outside it: shutting
  // channels down logs, and log lines go to the host.
  core_session_t* sessions[2] = {nullptr, nullptr};
  core_channel_pool_t* pools[2] = {nullptr, nullptr};
  {
    core_ctx_lock_t guard(ctx);
    sessions[0] = app ? ctx->primary_session : nullptr;
    sessions[1] = user ? ctx->secondary_session : nullptr;
    for (int i = 0; i < 2; ++i) {
      if (!sessions[i]) continue;
      pools[i] = sessions[i]->channel_pool;
      sessions[i]->channel_pool = nullptr;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (!sessions[i]) continue;
    clearSessionChannelPool(&pools[i]);
    core_session_services_release_channels(sessions[i]);
  }
}
