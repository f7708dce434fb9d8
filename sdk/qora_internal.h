// What the host functions of the interface layer need of QORA objects beyond their public
// operations: their core-context field and their end, both reached through the object's host
// context inside a host call (so the object cannot be deleted under them).
#pragma once

#include "core/context/core_callbacks.h"
#include "sdk/host/host_context.h"
#include "sdk/core_call_gate.h"
#include "sdk/qora.h"

struct QORAAccess {
  // A new host context for the object and its callbacks (initialize and resume; tests attach
  // objects without a core).
  static bridge_ctx_t* attach(QORA* object, QORACallbacks* callbacks, void* app_ctx);
  // The context that reported to the host context's object becomes its current one (NULL empties
  // the field). A context the object has let go for good is not taken back.
  static void setCoreContext(const bridge_ctx_t* host, core_ctx_t* core);
  // The core context is being destroyed: the host context's object forgets it for good.
  static void forgetCoreContext(const bridge_ctx_t* host);
  // The core behind the host context has ended (terminate, pause, session time-out): the object
  // forgets its context, leaves the host context and is deleted, at once or, when operations
  // still run on it, as the last of them returns. Nothing when the host context no longer names
  // an object (the application deleted it, or another end came first).
  static void end(const bridge_ctx_t* host);
  // The object has ended without its host context (a failed initialisation or resume): it
  // forgets its context and is deleted, at once or as its last running operation returns.
  static void finish(QORA* object);
  // A creating call's result: the context the core handed out (unless the core has let it go
  // already) and a time-based-code context. The object's host context.
  static const bridge_ctx_t* adopt(QORA* object, core_ctx_t* core, totp_ctx_t* totp);
  // Whether the object has ended (it is deleted, or will be as its last operation returns).
  static bool ended(QORA* object);
  // Objects alive now (for tests).
  static int liveObjects();
};

// One operation running on an object: while it lasts, an end reported by the core does not
// delete the object; the operation that finishes last deletes it.
class QORAOperation {
 public:
  explicit QORAOperation(QORA* object);
  ~QORAOperation();
  QORAOperation(const QORAOperation&) = delete;
  QORAOperation& operator=(const QORAOperation&) = delete;

  // The object's core context now, read inside the gate: it cannot go while the hold lasts.
  CoreUse core() const;
  // The object forgets its context for good (after a successful pause or terminate).
  void forgetCore() const;

 private:
  QORA* object_;
};
