// The gate between the interface classes' calls into the core and the end of a core context.
//
// A core context may end on the core's own thread (session time-out, a session the gateway
// ended, the termination) while the application calls QORAEx or QORA from other threads: its
// GUI thread asks for session facts and services while the network thread is ending the core.
// A call must then never reach the freed context. Both sides pass this gate:
//  - a call reads the interface object's context pointer inside the gate (CoreUse) and is
//    counted while it runs with a context;
//  - the end empties the pointer inside the gate and waits until the calls counted on other
//    threads have returned (core_gate_end), before the context may go.
// A call therefore either finds no context ("not initialised") or finishes before the context
// is freed. While an end waits, calls that have not started yet wait for it to finish, so calls
// overlapping without pause on other threads cannot hold it off. Calls on the ending thread itself (made from inside a callback) are not waited for:
// the core frees a context on its own thread only after the callbacks have returned.
//
// The gate is process-wide and never held while the core or the application runs; a call
// holds only its count.
#pragma once

#include <functional>

typedef struct core_ctx_t core_ctx_t;
typedef struct totp_ctx_t totp_ctx_t;

// One call's hold on the contexts it read.
class CoreUse {
 public:
  // Runs `read` inside the gate: it returns the core context (NULL when there is none) and may
  // fill *totp with the time-based-code context.
  explicit CoreUse(const std::function<core_ctx_t*(totp_ctx_t** totp)>& read);
  ~CoreUse();
  CoreUse(CoreUse&& other) noexcept;
  CoreUse(const CoreUse&) = delete;
  CoreUse& operator=(const CoreUse&) = delete;
  CoreUse& operator=(CoreUse&&) = delete;

  core_ctx_t* core() const { return core_; }
  totp_ctx_t* totp() const { return totp_; }
  operator core_ctx_t*() const { return core_; }

 private:
  core_ctx_t* core_ = nullptr;
  totp_ctx_t* totp_ = nullptr;
  bool counted_ = false;
};

// Runs `forget` inside the gate (it empties the pointers through which calls find the ending
// contexts), then waits until no call counted on another thread runs any more.
void core_gate_end(const std::function<void()>& forget);
