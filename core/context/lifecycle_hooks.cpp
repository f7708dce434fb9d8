// The registered lifecycle hooks: a few fixed places, filled at start-up and read on every turn.
#include "core/context/lifecycle_hooks.h"

#include <array>
#include <mutex>
#include <vector>

namespace {

// At most eight different tables fit. Places are never given back, so a ninth different table is
// refused for the life of the process.
constexpr size_t kMaxTables = 8;

std::mutex g_mutex;
// Only the first g_count places are filled, and g_count only grows, so the order of the places is
// the order of registration. Both are guarded by g_mutex.
std::array<core_lifecycle_hooks_t, kMaxTables> g_tables{};
size_t g_count = 0;

// A copy of the tables, so that no hook runs under the registry's lock.
std::vector<core_lifecycle_hooks_t> tables() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return std::vector<core_lifecycle_hooks_t>(g_tables.begin(), g_tables.begin() + static_cast<long>(g_count));
}

// Two tables are the same only when all eleven entries match. An entry added to the struct must be
// compared here too, or a table that differs only in it is taken for a duplicate and dropped.
bool same(const core_lifecycle_hooks_t& a, const core_lifecycle_hooks_t& b) {
  return a.on_pause == b.on_pause && a.on_resume_local_proxy == b.on_resume_local_proxy &&
         a.on_resume_services == b.on_resume_services && a.on_flush_access_log == b.on_flush_access_log &&
         a.on_log_off_start == b.on_log_off_start && a.on_log_off == b.on_log_off &&
         a.on_session_expired == b.on_session_expired && a.on_login_reset == b.on_login_reset &&
         a.on_context_release == b.on_context_release && a.on_user_session_created == b.on_user_session_created &&
         a.on_login_complete == b.on_login_complete;
}

// Runs one entry of every table that has it.
void run_each(core_ctx_t* ctx, void (*core_lifecycle_hooks_t::*entry)(core_ctx_t*)) {
  // The loop walks a snapshot, so a hook may register a table without deadlock; that table first
  // runs at a later call.
  for (const auto& t : tables()) {
    if (t.*entry) (t.*entry)(ctx);
  }
}

}  // namespace

int core_register_lifecycle_hooks(const core_lifecycle_hooks_t* hooks) {
  if (!hooks) return 27;
  std::lock_guard<std::mutex> lock(g_mutex);
  // The search for a duplicate comes before the check for space, so an installer that runs again
  // gets 0 even when all eight places are taken.
  for (size_t i = 0; i < g_count; ++i) {
    if (same(g_tables[i], *hooks)) return 0;
  }
  if (g_count == kMaxTables) return 26;
  g_tables[g_count++] = *hooks;
  return 0;
}

void core_run_pause_hooks(core_ctx_t* ctx) { run_each(ctx, &core_lifecycle_hooks_t::on_pause); }

int core_run_resume_local_proxy_hooks(core_ctx_t* ctx) {
  for (const auto& t : tables()) {
    const int rc = t.on_resume_local_proxy ? t.on_resume_local_proxy(ctx) : 0;
    if (rc != 0) return rc;
  }
  return 0;
}

int core_run_resume_services_hooks(core_ctx_t* ctx) {
  for (const auto& t : tables()) {
    const int rc = t.on_resume_services ? t.on_resume_services(ctx) : 0;
    if (rc != 0) return rc;
  }
  return 0;
}

void core_run_flush_access_log_hooks(core_ctx_t* ctx) { run_each(ctx, &core_lifecycle_hooks_t::on_flush_access_log); }

void core_run_session_expired_hooks(core_ctx_t* ctx) { run_each(ctx, &core_lifecycle_hooks_t::on_session_expired); }

int core_run_log_off_hooks(core_ctx_t* ctx, int (*next)(core_ctx_t* ctx)) {
  run_each(ctx, &core_lifecycle_hooks_t::on_log_off_start);
  // Only one table may take the log-off, because its hook receives next and with it the duty to
  // run it; calling a second hook could run next twice.
  for (const auto& t : tables()) {
    if (t.on_log_off) return t.on_log_off(ctx, next);
  }
  return next(ctx);
}

void core_run_login_reset_hooks(core_ctx_t* ctx) { run_each(ctx, &core_lifecycle_hooks_t::on_login_reset); }

void core_run_context_release_hooks(core_ctx_t* ctx) { run_each(ctx, &core_lifecycle_hooks_t::on_context_release); }

void core_run_user_session_created_hooks(core_ctx_t* ctx) {
  run_each(ctx, &core_lifecycle_hooks_t::on_user_session_created);
}

void core_run_login_complete_hooks(core_ctx_t* ctx) { run_each(ctx, &core_lifecycle_hooks_t::on_login_complete); }
