// The registered entries of the challenge engine.
#include "core/context/engine_hooks.h"

#include "base/pellar/registered_table.h"
#include "core/context/context_errors.h"
#include "core/context/core_context.h"

namespace {

// One table serves the whole process, and the functions below look it up again on each call.
// Callers test single entries for null, never the table, because kNone stands in until one is set.
core_registered_table<core_engine_hooks_t> g_hooks;
const core_engine_hooks_t kNone = {};

}  // namespace

// A null argument is ignored, so a table registered earlier stays in force.
void core_register_engine_hooks(const core_engine_hooks_t* hooks) {
  if (hooks) g_hooks.set(*hooks);
}

const core_engine_hooks_t* core_engine_hooks(void) {
  const core_engine_hooks_t* hooks = g_hooks.get();
  return hooks ? hooks : &kNone;
}

// With no state_new entry this still succeeds, and the context simply has no record. Only an entry
// that returns null gives CTX_ERR_NO_MEMORY.
int core_engine_state_attach(core_ctx_t* ctx) {
  const core_engine_hooks_t* hooks = core_engine_hooks();
  if (!ctx || !hooks->state_new) return 0;
  ctx->engine = hooks->state_new();
  return ctx->engine ? 0 : CTX_ERR_NO_MEMORY;
}

void core_engine_state_detach(core_ctx_t* ctx) {
  if (!ctx || !ctx->engine) return;
  const core_engine_hooks_t* hooks = core_engine_hooks();
  if (hooks->state_free) hooks->state_free(ctx->engine);
  // Clearing the pointer makes a second detach a no-op and turns the accessors below back to their
  // empty answers.
  ctx->engine = nullptr;
}

// A result of 0 is ambiguous: CORE_ENGINE_WORKFLOW_STATE can really be 0, and a context without a
// record gives the same.
int32_t core_engine_value(core_ctx_t* ctx, core_engine_value_t which) {
  const auto value = core_engine_hooks()->value;
  return ctx && ctx->engine && value ? value(ctx, which) : 0;
}

void core_engine_set_value(core_ctx_t* ctx, core_engine_value_t which, int32_t value) {
  const auto set_value = core_engine_hooks()->set_value;
  if (ctx && ctx->engine && set_value) set_value(ctx, which, value);
}

const char* core_engine_text(core_ctx_t* ctx, core_engine_text_t which) {
  const auto text = core_engine_hooks()->text;
  return ctx && ctx->engine && text ? text(ctx, which) : nullptr;
}
