// The registered table of the session's services, and the calls that go through it.
#include "core/context/session_services.h"

#include <mutex>

namespace {

std::mutex g_mutex;
core_session_services_t g_services{};

// A copy of the table, so that no entry runs under the registry's lock.
core_session_services_t services() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_services;
}

}  // namespace

void core_register_session_services(const core_session_services_t* table) {
  if (!table) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_services = *table;
}

int core_session_services_open(core_session_t* session) {
  const auto t = services();
  return t.open ? t.open(session) : 0;
}

int core_session_services_open_stores(core_session_t* session) {
  const auto t = services();
  return t.open_stores ? t.open_stores(session) : 0;
}

void core_session_services_reset_stores(core_session_t* session) {
  const auto t = services();
  if (t.reset_stores) t.reset_stores(session);
}

void core_session_services_release(core_session_t* session) {
  const auto t = services();
  if (t.release) t.release(session);
}

void core_session_services_release_channels(core_session_t* session) {
  const auto t = services();
  if (session && t.release_channels) t.release_channels(session);
}

void core_session_services_stop(core_session_t* session) {
  const auto t = services();
  if (session && t.stop) t.stop(session);
}

int core_session_services_start_local_proxy(core_ctx_t* ctx) {
  const auto t = services();
  return t.start_local_proxy ? t.start_local_proxy(ctx) : 0;
}

int core_session_services_start_auto_services(core_ctx_t* ctx) {
  const auto t = services();
  return t.start_auto_services ? t.start_auto_services(ctx) : 0;
}

int core_session_services_started(core_ctx_t* ctx, core_service_t*** out, int* count) {
  const auto t = services();
  if (t.started_services) return t.started_services(ctx, out, count);
  if (out) *out = nullptr;
  if (count) *count = 0;
  return 0;
}

core_session_services_view_t core_session_services_describe(const core_session_t* session) {
  core_session_services_view_t view{};
  const auto t = services();
  if (session && t.describe) t.describe(session, &view);
  return view;
}

int core_session_services_read_config(core_ctx_t* ctx, core_session_t* core_ctx_t::*which, const char* tunnel_text,
                                      const char* non_tunnel_text, bool* non_tunnel_failed) {
  *non_tunnel_failed = false;
  const auto t = services();
  return t.read_config ? t.read_config(ctx, which, tunnel_text, non_tunnel_text, non_tunnel_failed) : 0;
}

int core_session_services_save(const core_session_t* session, core_session_services_saved_t* out) {
  *out = core_session_services_saved_t{};
  const auto t = services();
  return t.save ? t.save(session, out) : 0;
}

int core_session_services_restore_config(core_ctx_t* ctx, core_session_t* session, const char* tunnel_text,
                                         const char* non_tunnel_text) {
  const auto t = services();
  return t.restore_config ? t.restore_config(ctx, session, tunnel_text, non_tunnel_text) : 0;
}

int core_session_services_restore_stores(core_session_t* session, json_object* cred_store,
                                         json_object* kb_cred_store) {
  const auto t = services();
  return t.restore_stores ? t.restore_stores(session, cred_store, kb_cred_store) : 0;
}

void core_session_services_discard_access_log(void) {
  const auto t = services();
  if (t.discard_access_log) t.discard_access_log();
}
