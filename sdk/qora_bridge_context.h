// Reading the host context's pointers from the host functions.
//
// The core keeps the host context (bridge_ctx_t) for as long as its context lives, and its log
// entry keeps it process-wide, so a host function may run after the interface object is gone.
// QORAEx::DestroyInstance therefore empties the interface and callback pointers of every host
// context that names the object, and every host function reads them through these accessors:
// an emptied pointer means "drop the call". The loads are atomic because the emptying may happen
// on another thread than the one the core calls on.
#pragma once

#include "core/context/core_callbacks.h"

inline void* bridge_app_ctx(const bridge_ctx_t* ctx) {
  return ctx ? __atomic_load_n(&ctx->app_ctx, __ATOMIC_ACQUIRE) : nullptr;
}

// The QORAEx object of the newer path, or NULL (no context, older path, or destroyed).
inline QORAEx* bridge_interface_object(const bridge_ctx_t* ctx) {
  return ctx ? __atomic_load_n(&ctx->interface_object, __ATOMIC_ACQUIRE) : nullptr;
}

// The newer path's callbacks, only while its interface object is still attached.
inline QORACallbacksEx* bridge_callbacks(const bridge_ctx_t* ctx) {
  if (!bridge_interface_object(ctx)) return nullptr;
  return __atomic_load_n(&ctx->callbacks, __ATOMIC_ACQUIRE);
}

// The older path's object and callbacks (the callbacks only while the object is attached).
inline QORA* bridge_old_interface(const bridge_ctx_t* ctx) {
  return ctx ? __atomic_load_n(&ctx->old_interface, __ATOMIC_ACQUIRE) : nullptr;
}
inline QORACallbacks* bridge_old_callbacks(const bridge_ctx_t* ctx) {
  if (!bridge_old_interface(ctx)) return nullptr;
  return __atomic_load_n(&ctx->old_callbacks, __ATOMIC_ACQUIRE);
}

inline void bridge_store_interface(bridge_ctx_t* ctx, QORAEx* object, QORACallbacksEx* callbacks) {
  // The object goes last when attaching and first when detaching, so a reader that sees it set
  // also sees its callbacks.
  if (object) {
    __atomic_store_n(&ctx->callbacks, callbacks, __ATOMIC_RELEASE);
    __atomic_store_n(&ctx->interface_object, object, __ATOMIC_RELEASE);
  } else {
    __atomic_store_n(&ctx->interface_object, static_cast<QORAEx*>(nullptr), __ATOMIC_RELEASE);
    __atomic_store_n(&ctx->callbacks, callbacks, __ATOMIC_RELEASE);
  }
}

inline void bridge_store_old_interface(bridge_ctx_t* ctx, QORA* object) {
  __atomic_store_n(&ctx->old_interface, object, __ATOMIC_RELEASE);
}
