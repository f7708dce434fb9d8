// Status records to the context's status handler, and the payload they carry.
#include "core/context/status_report.h"

#include <cstdlib>
#include <initializer_list>

#include "core/context/core_context.h"
#include "core/context/status_payload.h"

// Splits status delivery in two: core_status_target copies the handler and the fixed record fields
// under the context's lock, and core_status_deliver later calls the handler without it. A NULL
// context gives a target with no handler, for which delivery returns false. The payload travels as
// a bare pointer, and delivery does not free it.
core_status_target_t core_status_target(core_ctx_t* ctx, bool with_context) {
  core_status_target_t target;
  if (!ctx) return target;
  core_ctx_lock_t guard(ctx);
  target.status_cb = ctx->status_cb;
  target.record.core_ctx = with_context ? ctx : nullptr;
  target.record.app_ctx = ctx->app_context;
  target.record.host_status_cb = ctx->host_status_cb;
  return target;
}

bool core_status_deliver(const core_status_target_t& target, int error, int status_type, void* payload) {
  if (!target.status_cb) return false;
  // A copy is filled in, so one target can serve several deliveries.
  core_status_t_ record = target.record;
  record.error = static_cast<unsigned int>(error);
  record.status_type = status_type;
  record.payload = payload;
  core_ctx_assert_unlocked();
  target.status_cb(record);
  return true;
}

// ---- status payload -------------------------------------------------------------------------

core_status_payload_t* core_new_status_payload(void) {
  return static_cast<core_status_payload_t*>(std::calloc(1, sizeof(core_status_payload_t)));
}

// Unset texts are NULL from calloc and std::free accepts NULL, so a partly filled payload can be
// freed. The holder is emptied, so a second call through it does nothing.
void core_free_status_payload(core_status_payload_t** payload) {
  if (!payload || !*payload) return;
  core_status_payload_t* p = *payload;
  std::free(p->services);  // the array only: the records belong to their session
  std::free(p->chlng_text);
  std::free(p->message);
  for (char* text : {p->text_1, p->text_2, p->text_3, p->text_4, p->text_5}) std::free(text);
  std::free(p);
  *payload = nullptr;
}
