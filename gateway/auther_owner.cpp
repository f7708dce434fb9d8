// The registered table of the channels' owner.
#include "gateway/auther_owner.h"

#include <atomic>
#include <mutex>

namespace {

auther_owner_hooks_t g_hooks = {};
// Written once before the flag publishes it: readers on any thread need no lock.
std::atomic<bool> g_registered{false};
std::mutex g_register_lock;

}  // namespace

void auther_register_owner_hooks(const auther_owner_hooks_t* hooks) {
  if (!hooks) return;
  std::lock_guard<std::mutex> guard(g_register_lock);
  if (g_registered.load(std::memory_order_relaxed)) return;
  g_hooks = *hooks;
  g_registered.store(true, std::memory_order_release);
}

const auther_owner_hooks_t* auther_owner_hooks(void) {
  return g_registered.load(std::memory_order_acquire) ? &g_hooks : nullptr;
}

auther_owner_lock_t::auther_owner_lock_t(core_ctx_t* owner) : owner_(owner), hooks_(auther_owner_hooks()) {
  if (owner_ && hooks_ && hooks_->lock) {
    hooks_->lock(owner_);
  } else {
    owner_ = nullptr;
  }
}

auther_owner_lock_t::~auther_owner_lock_t() {
  if (owner_) hooks_->unlock(owner_);
}
