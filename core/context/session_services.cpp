// The registered table of the session's services, and the calls that go through it.
#include "core/context/session_services.h"

#include <mutex>
#include <utility>

namespace {

// Forwards the context's requests to function pointers held in one process-wide table. Two helpers
// copy that table under the mutex and run the entry from the copy, so an entry may call back into
// these functions without deadlock. A missing entry gives a result of 0 or no call, so 0 does not
// prove that a service ran.
std::mutex g_mutex;
// Null entries until registration, which is what sends early calls to the fallback. Touched only
// with g_mutex held.
core_session_services_t g_services{};

// A copy of the table, so that no entry runs under the registry's lock.
core_session_services_t services() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_services;
}

// Runs an entry of the table, or answers `fallback` when no table or no such entry is registered.
template <typename R, typename... P, typename... A>
R call_or(R (*core_session_services_t::*entry)(P...), R fallback, A&&... args) {
  // The test and the call use this one copy, so a registration on another thread cannot change the
  // entry between them.
  const auto t = services();
  return t.*entry ? (t.*entry)(std::forward<A>(args)...) : fallback;
}

template <typename... P, typename... A>
void call(void (*core_session_services_t::*entry)(P...), A&&... args) {
  const auto t = services();
  if (t.*entry) (t.*entry)(std::forward<A>(args)...);
}

}  // namespace

void core_register_session_services(const core_session_services_t* table) {
  // A null table leaves the former one in force; to switch services off, register a table of null
  // entries.
  if (!table) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces the whole table: an entry that is null in the new one is not kept from the old.
  g_services = *table;
}

int core_session_services_open(core_session_t* session) {
  return call_or(&core_session_services_t::open, 0, session);
}

int core_session_services_open_stores(core_session_t* session) {
  return call_or(&core_session_services_t::open_stores, 0, session);
}

void core_session_services_reset_stores(core_session_t* session) {
  call(&core_session_services_t::reset_stores, session);
}

void core_session_services_release(core_session_t* session) { call(&core_session_services_t::release, session); }

void core_session_services_release_channels(core_session_t* session) {
  if (session) call(&core_session_services_t::release_channels, session);
}

void core_session_services_stop(core_session_t* session) {
  // switch_session and coreTerminateSession may pass a null session, so it stops here.
  if (session) call(&core_session_services_t::stop, session);
}

int core_session_services_start_local_proxy(core_ctx_t* ctx) {
  return call_or(&core_session_services_t::start_local_proxy, 0, ctx);
}

int core_session_services_start_auto_services(core_ctx_t* ctx) {
  return call_or(&core_session_services_t::start_auto_services, 0, ctx);
}

int core_session_services_started(core_ctx_t* ctx, core_service_t*** out, int* count) {
  // Cleared first, so without a registered entry the caller sees an empty list and not stale
  // values.
  if (out) *out = nullptr;
  if (count) *count = 0;
  return call_or(&core_session_services_t::started_services, 0, ctx, out, count);
}

core_session_services_view_t core_session_services_describe(const core_session_t* session) {
  core_session_services_view_t view{};
  if (session) call(&core_session_services_t::describe, session, &view);
  return view;
}

// `which` names a session member of the context, not a session, so the entry can look the session
// up under its own lock. non_tunnel_failed must not be null.
int core_session_services_read_config(core_ctx_t* ctx, core_session_t* core_ctx_t::*which, const char* tunnel_text,
                                      const char* non_tunnel_text, bool* non_tunnel_failed) {
  *non_tunnel_failed = false;
  return call_or(&core_session_services_t::read_config, 0, ctx, which, tunnel_text, non_tunnel_text,
                 non_tunnel_failed);
}

int core_session_services_save(const core_session_t* session, core_session_services_saved_t* out) {
  *out = core_session_services_saved_t{};
  return call_or(&core_session_services_t::save, 0, session, out);
}

int core_session_services_restore_config(core_ctx_t* ctx, core_session_t* session, const char* tunnel_text,
                                         const char* non_tunnel_text) {
  return call_or(&core_session_services_t::restore_config, 0, ctx, session, tunnel_text, non_tunnel_text);
}

int core_session_services_restore_stores(core_session_t* session, json_object* cred_store,
                                         json_object* kb_cred_store) {
  return call_or(&core_session_services_t::restore_stores, 0, session, cred_store, kb_cred_store);
}

void core_session_services_discard_access_log(void) { call(&core_session_services_t::discard_access_log); }
