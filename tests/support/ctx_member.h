// Tests name a field of the context, or of the challenge engine's record that the context holds,
// by a member pointer of either; these give the field itself. Caller holds the context's lock.
#pragma once

#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"

template <typename T>
T& ctx_member(core_ctx_t* ctx, T core_ctx_t::*member) {
  return ctx->*member;
}
template <typename T>
T& ctx_member(core_ctx_t* ctx, T core_engine_state_t::*member) {
  return ctx->engine->*member;
}
