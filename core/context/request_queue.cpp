// The queue entry of the request path: a step handed to the loop thread as a core request.
#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "core/context/core_context.h"
#include "core/context/request_path.h"
#include "vunt/vunt.h"

namespace {

// The runtime frees the core request with free() once it has run (or when it shuts down with the
// request still queued), so the entry lives in the same allocation: nothing of it can leak.
struct queued_entry_t {
  vunt_core_request_t request;  // first member: the runtime's record
  core_queued_handler_fn handler;
  core_ctx_t* ctx;
  void* record;
};

int run_queued_entry(void* arg1, void* /*arg2*/) {
  queued_entry_t* entry = static_cast<queued_entry_t*>(arg1);
  if (entry && entry->handler) entry->handler(entry->ctx, entry->record);
  return 0;
}

}  // namespace

int queue_req_onto_vunt_channel(core_queued_handler_fn handler, core_ctx_t* ctx, void* record) {
  if (!ctx) return REQ_ERR_NO_CONTEXT;
  queued_entry_t* entry = static_cast<queued_entry_t*>(std::calloc(1, sizeof(queued_entry_t)));
  if (!entry) return REQ_ERR_NO_MEMORY;
  entry->request.function = run_queued_entry;
  entry->request.arg1 = entry;
  entry->handler = handler;
  entry->ctx = ctx;
  entry->record = record;

  vunt_runtime_t* runtime = nullptr;
  {
    core_ctx_lock_t guard(ctx);
    runtime = ctx->runtime;
  }
  const int rc = vunt_queue_core_request(runtime, &entry->request);
  if (rc != 0) std::free(entry);
  return rc;
}

void core_free_connect_request(core_connect_request_t** record) {
  if (!record || !*record) return;
  core_forget_connect((*record)->ctx, *record);
  std::free((*record)->server_name);
  std::free((*record)->host);
  std::free(*record);
  *record = nullptr;
}

void core_free_queued_request(core_queued_request_t** record) {
  if (!record || !*record) return;
  core_queued_request_t* r = *record;
  if (r->request) {
    if (r->request_len > 0) OPENSSL_cleanse(r->request, static_cast<size_t>(r->request_len));
    std::free(r->request);
  }
  std::free(r);
  *record = nullptr;
}
