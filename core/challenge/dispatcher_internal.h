// What the dispatcher's files share: the frame of one challenge being handed on, the outcome of
// a handling step, queueing onto the loop thread, and the restart rule. Internal to
// core/challenge.
#pragma once

#include <cstdint>
#include <string>

#include "core/challenge/challenge_model.h"
#include "core/context/core_callbacks.h"

typedef struct core_ctx_t core_ctx_t;

namespace dsp {

// One challenge on its way to the host. Everything the host sees is a copy taken under the
// context's lock; the frame releases its copies when it goes.
struct frame_t {
  core_ctx_t* ctx = nullptr;
  core_challenge_t* chlng = nullptr;          // copy of the current challenge
  core_challenge_response_t* obj = nullptr;   // the result-and-challenge object
  core_callbacks_t cb = {};                   // copy of the host's table
  void* host = nullptr;
  std::string user_id;
  bool has_user = false;
  int index = 0;          // position of the challenge in the batch
  int op_mode = 0;        // the batch's op mode (is_update_challenge at entry)
  int error = 0;          // packed error of the previous step
  int init_flag = 0;
  int offer_choice = 0;
  std::string chosen;
  bool has_chosen = false;
  int sdk_handles = 0;
  int mode = 0;

  frame_t() = default;
  frame_t(const frame_t&) = delete;
  frame_t& operator=(const frame_t&) = delete;
  ~frame_t();
  const char* user() const { return has_user ? user_id.c_str() : nullptr; }
  int status_code() const { return obj ? obj->status_code : 100; }
};

// How a handling step ended.
struct step_t {
  int error = 0;
  int operation = 0;
  bool restart = false;  // the restart rule applies (step F)
};
inline step_t done(int error = 0) { return step_t{error, 0, false}; }
inline step_t fail(int operation, int error) { return step_t{error, operation, true}; }

// Queues fn(ctx, record) onto the context's loop thread (queue_req_onto_vunt_channel). 0, or the
// queue's error (the record stays the caller's then).
typedef int (*step_fn_t)(core_ctx_t* ctx, void* record);
int queue_step(step_fn_t fn, core_ctx_t* ctx, void* record);
// Queues HandleNextChallenge with a copy of text. 0 or the queue's error.
int queue_next(core_ctx_t* ctx, const char* text);

// The restart rule: with the session's initial challenge, queues the restart that reports
// (1, 59, operation, error) with it; init_failure: the start-up cannot go on (the context is
// destroyed and pfnInitFailure raised; the context must not be used afterwards).
void end_with_error(core_ctx_t* ctx, int operation, int error, bool init_failure);

// Writes a response into pair `pair` of the challenge at `index` of the live batch (a copy; NULL
// clears it). false when the batch or the challenge is gone or memory is short.
bool set_live_response(core_ctx_t* ctx, int index, int pair, const char* text);

// The error field of a packed word (a plain number comes back as it is).
int error_of(int word);

// The per-type handlers (each ends the step its own way).
step_t handle_checkuser(frame_t& f);
step_t handle_password(frame_t& f);

// Raise the password prompt with the frame's object.
step_t raise_password(frame_t& f, int op_mode, int error);

}  // namespace dsp
