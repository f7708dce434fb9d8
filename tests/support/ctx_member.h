// Tests name a field of the context, or of the challenge engine's or the post-login services'
// record that the context holds, by a member pointer of any of them; these give the field itself.
// Caller holds the context's lock.
#pragma once

#include "core/challenge/engine_state.h"
#include "core/context/core_context.h"
#include "core/postlogin/postlogin_state.h"

template <typename T>
T& ctx_member(core_ctx_t* ctx, T core_ctx_t::*member) {
  return ctx->*member;
}
template <typename T>
T& ctx_member(core_ctx_t* ctx, T core_engine_state_t::*member) {
  return ctx->engine->*member;
}
template <typename T>
T& ctx_member(core_ctx_t* ctx, T core_postlogin_state_t::*member) {
  return core_postlogin_state(ctx)->*member;
}
