// The registered table of the channels' owner.
#include "gateway/auther_owner.h"

#include "base/pellar/registered_table.h"

namespace {

// Keeps the one table of owner callbacks through which the authers reach a channel's owner, and
// brackets scoped access with its lock and unlock entries.
core_registered_table<auther_owner_hooks_t> g_hooks;

}  // namespace

void auther_register_owner_hooks(const auther_owner_hooks_t* hooks) {
  if (hooks) g_hooks.set(*hooks);
}

const auther_owner_hooks_t* auther_owner_hooks(void) { return g_hooks.get(); }

auther_owner_lock_t::auther_owner_lock_t(core_ctx_t* owner) : owner_(owner), hooks_(auther_owner_hooks()) {
  if (owner_ && hooks_ && hooks_->lock) {
    hooks_->lock(owner_);
  } else {
    // A null owner_ tells the destructor that nothing was locked.
    owner_ = nullptr;
  }
}

auther_owner_lock_t::~auther_owner_lock_t() {
  if (owner_) hooks_->unlock(owner_);
}
