// Helpers of the challenge engine's tests: gateway JSON fixtures, replies of one challenge, and a
// test context with a real runtime whose loop thread runs the dispatcher.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context/core_context.h"
#include "support/fake_host.h"
#include "support/test_context.h"
#include "tests/support/ctx_member.h"

typedef struct vunt_runtime_s vunt_runtime_t;

// The text of tests/core/challenge/fixtures/<name>.
std::string read_fixture(const std::string& name);
// One element of fixtures/challenge_kinds.json as JSON text.
std::string kind_element(const std::string& kind);
// A reply whose "chlng" holds the elements (JSON texts) in order; chlng_idx is renumbered.
std::string reply_with(const std::vector<std::string>& elements, int status_code = 100);

// The protected form of a text, as the context keeps its secrets; "" when it could not be made.
std::string protect(const char* text);
// The plain text of a protected form; "<undecryptable>" when it cannot be opened.
std::string unprotect(const char* text);

// Replaces a text field of the context under its lock.
template <typename Member>
void set_ctx_text(core_ctx_t* ctx, Member field, const char* text) {
  core_ctx_lock_t guard(ctx);
  core_replace_text(&ctx_member(ctx, field), text);
}

// The packed word (layer 1) of an API, operation and error.
int word(int api, int operation, int error);

// A test context in the primary state with a running runtime: the dispatcher's queued steps run on
// the runtime's loop thread. The host gets the challenge entries and the platform "MACOS". The
// context is destroyed on its loop thread when the fixture goes (unless released).
class LoopContext {
 public:
  explicit LoopContext(FakeHost* host, int state = CORE_CTX_STATE_PRIMARY);
  ~LoopContext();
  LoopContext(const LoopContext&) = delete;
  LoopContext& operator=(const LoopContext&) = delete;

  core_ctx_t* get() const { return ctx_; }
  core_ctx_t* operator->() const { return ctx_; }
  // Runs fn on the loop thread and waits for it.
  void run_on_loop(const std::function<void()>& fn) const;
  // Waits until every step queued so far (and the steps they queued, a few rounds deep) ran.
  void drain() const;
  // The context went away by itself (start-up failure): the fixture only waits for the runtime.
  void forget() { ctx_ = nullptr; }

 private:
  core_ctx_t* ctx_ = nullptr;
  int runtimes_before_ = 0;
};
