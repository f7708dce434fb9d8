// The host contexts the interface layer hands to the core, and every host function's way into
// the application through one.
//
// The core keeps a host context (bridge_ctx_t) as long as its context lives, and its log entry
// keeps it process-wide, so a host function may run after the interface object is gone and on
// any thread. Two rules make that safe:
//  - A host function reaches the application only inside a HostCall, which reads the context's
//    pointers under one lock and counts the call while it runs.
//  - Destroying an interface object detaches it (empties the pointers of every host context
//    that names it) and then waits until the calls already running on other threads have
//    returned. Calls on the destroying thread itself (an object destroyed from inside a
//    callback) are not waited for. From then on every host function drops its call.
//
// Host contexts are never released: they are kept here, reachable, for the life of the process.
#pragma once

#include "core/context/core_callbacks.h"

class QORACallbacks;
class QORACallbacksEx;
class QORA;
class QORAEx;

// Built by the interface object's initialisation and handed to the core as the application
// context of every callback (the core keeps it as an untyped pointer and never looks inside).
// Lives as long as the core context that carries it.
typedef struct bridge_ctx_t {
  void* app_ctx;                      // the application's own context, handed back unchanged
  QORACallbacks* old_callbacks;       // older path only
  QORA* old_interface;                // older path only
  QORAEx* interface_object;           // newer path only
  QORACallbacksEx* callbacks;         // newer path only; never NULL when interface_object is set
} bridge_ctx_t;

// A new host context for the newer path, attached to the object and its callbacks.
bridge_ctx_t* host_context_create(QORAEx* object, QORACallbacksEx* callbacks, void* app_ctx);
// A new host context for the older path, attached to the older object and its callbacks.
bridge_ctx_t* host_context_create_older(QORA* object, QORACallbacks* callbacks, void* app_ctx);

// Detaches every host context that names the object and waits for the calls running through
// them on other threads. Call without holding locks a callback might need.
void host_context_detach(QORAEx* object);

// The same for an older object: every host context that names it lets it go, then the calls
// running on other threads are waited for.
void host_context_detach_older(QORA* object);

// Waits until no host call runs on another thread (without detaching anything).
void host_context_wait_idle();

// The older object leaves this host context (its calls are dropped from now on), when the context
// still names `expected`. True for the one caller that took it out: that caller ends the object.
bool host_context_take_older(const bridge_ctx_t* ctx, QORA* expected);

// One use of a host context. Empty (every pointer NULL) without a context or once detached.
class HostCall {
 public:
  explicit HostCall(const void* host);
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

  const bridge_ctx_t* context() const { return ctx_; }
  void* app_ctx() const { return app_ctx_; }
  // The newer path: the QORAEx object and its callbacks (both set or both NULL).
  QORAEx* object() const { return object_; }
  QORACallbacksEx* callbacks() const { return callbacks_; }
  // The older path.
  QORA* old_object() const { return old_object_; }
  QORACallbacks* old_callbacks() const { return old_callbacks_; }

 private:
  const bridge_ctx_t* ctx_ = nullptr;
  void* app_ctx_ = nullptr;
  QORAEx* object_ = nullptr;
  QORACallbacksEx* callbacks_ = nullptr;
  QORA* old_object_ = nullptr;
  QORACallbacks* old_callbacks_ = nullptr;
  bool counted_ = false;
};
