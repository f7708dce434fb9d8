// The session timers registered at session creation, the storage self-test and the device tag.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/pellar/core_log.h"
#include "base/pellar/core_settings.h"
#include "core/context/app_session.h"
#include "core/context/core_context.h"
#include "core/context/lifecycle_hooks.h"
#include "core/context/record_store.h"
#include "core/context/session_records.h"
#include "core/context/session_services.h"
#include "core/context/session_timers.h"
#include "vunt/vunt.h"

namespace {

// Registers the timers of a new session, probes whether the host's secure storage works, and
// stores and fetches the device tag. Both the registration and the storage test copy what they
// need from the context under its lock and release it before calling out. The timers depend on the
// settings having been read first, and the tag on the device id already being in the context.
// Timer failures are logged and do not stop the remaining registrations.
const char kDeviceTagName[] = "DEVICETAG";
const char kDummy[] = "DUMMY";
const char kWarn[] = "WARN   ";

void access_log_timer_cb(void* ctx) { core_run_flush_access_log_hooks(static_cast<core_ctx_t*>(ctx)); }

// Copies a zero-terminated list up to its first zero, so that the timers can be registered without
// holding the lock. A null list gives an empty vector.
std::vector<int> intervals_of(const int* list) {
  std::vector<int> out;
  for (const int* p = list; p && *p; ++p) out.push_back(*p);
  return out;
}

// The notice timers of one kind: one per interval before the time-out, or the default lead.
void register_notices(vunt_runtime_t* runtime, core_ctx_t* ctx, int timeout, const std::vector<int>& intervals,
                      bool has_list, int type, vunt_timer_ex_fn handler, const char* kind) {
  // The caller passes whether a list was configured, since an empty vector alone would not tell
  // that apart from an absent list.
  if (has_list) {
    core_log(CORE_LOG_DEBUG, "Registering for %s timeout tickles", kind);
    for (int before : intervals) {
      // Intervals count back from the time-out: with a time-out of 300 s and an interval of 60,
      // the notice is registered for 240 s.
      const int seconds = timeout - before;
      core_log(CORE_LOG_DEBUG, "Registering for %s timeout tickle for inetrval - %d", kind, seconds);
      const int rc = vunt_register_timer_event(runtime, nullptr, handler, seconds, type, ctx);
      if (rc != 0) {
        core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to register %s timeout tickle event (time_interval-%d), error - %d",
                        kind, before, rc);
      }
    }
    return;
  }
  // Without a list there is a single notice, placed the configured lead time before the time-out.
  const int lead = static_cast<int>(core_setting_int("core_notice_lead_s"));
  const int rc = vunt_register_timer_event(runtime, nullptr, handler, timeout - lead, type, ctx);
  if (rc != 0) {
    core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to register default %s timeout tickle event, error - %d", kind, rc);
  }
}

}  // namespace

void core_register_session_timers(core_ctx_t* ctx) {
  if (!ctx) return;
  vunt_runtime_t* runtime = nullptr;
  int idle = 0, hard = 0, dfp = 0, access_log = 0;
  std::vector<int> idle_notices, hard_notices;
  bool idle_list = false, hard_list = false;
  {
    // Values and lists are copied together, so the registrations below work from one consistent
    // state even if the context changes meanwhile.
    core_ctx_lock_t guard(ctx);
    runtime = ctx->runtime;
    idle = ctx->session_idle_timeout;
    hard = ctx->session_timeout;
    dfp = ctx->dfp_time_interval;
    access_log = core_session_services_describe(ctx->primary_session).access_log_interval;
    idle_list = ctx->idle_notice_intervals != nullptr;
    hard_list = ctx->hard_notice_intervals != nullptr;
    idle_notices = intervals_of(ctx->idle_notice_intervals);
    hard_notices = intervals_of(ctx->hard_notice_intervals);
  }
  // The idle, session and device-details timers share one callback and differ in their type and
  // interval.
  int rc = vunt_register_timer_event(runtime, core_send_device_details_cb, nullptr, idle, VUNT_TIMER_IDLE, ctx);
  if (rc != 0) core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to register session idle timeout event, error - %d", rc);
  rc = vunt_register_timer_event(runtime, core_send_device_details_cb, nullptr, hard, VUNT_TIMER_SESSION, ctx);
  if (rc != 0) core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to register session timeout event, error - %d", rc);
  rc = vunt_register_timer_event(runtime, core_send_device_details_cb, nullptr, dfp, VUNT_TIMER_DEVICE_DETAILS, ctx);
  if (rc != 0) core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to register dfp timer event, error - %d", rc);
  rc = vunt_register_timer_event(runtime, access_log_timer_cb, nullptr, access_log, VUNT_TIMER_ACCESS_LOG, ctx);
  if (rc != 0) core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to register audit log timer event, error - %d", rc);
  // The notice timers use the extended handler argument and leave the plain callback null, the
  // reverse of the four timers above.
  register_notices(runtime, ctx, idle, idle_notices, idle_list, VUNT_TIMER_IDLE_NOTICE,
                   core_send_idle_timeout_notify_probe_cb, "idle");
  register_notices(runtime, ctx, hard, hard_notices, hard_list, VUNT_TIMER_HARD_NOTICE,
                   core_send_hard_timeout_notify_probe_cb, "hard");
}

// Once the arguments are valid the result is 0, and the outcome is read from *out_tag: null
// without a fetch entry, otherwise the tag or one of two marker texts. A caller must therefore
// compare the text to notice a failure.
int intern_fetch_device_tag(core_ctx_t* ctx, char** out_tag) {
  if (!ctx) return 48;
  if (!out_tag) return 27;
  *out_tag = nullptr;
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  if (!ref.fetch) return 0;
  // The name must be built as in core_storage_self_test_and_device_tag, or the stored tag would
  // not be found.
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, kDeviceTagName);
  core_secret_t plain;
  const int rc = core_record_fetch_protected(ref, name, 1, &plain);
  if (rc == 0) {
    *out_tag = core_strdup(plain.c_str());
  } else if (rc == CORE_RECORD_NOT_FOUND) {
    *out_tag = core_strdup("NOT_AVAILABLE");
  } else {
    core_log(CORE_LOG_DEBUG, "Decryption of the device tag has failed.");
    *out_tag = core_strdup("TAG_DEC_FAILED");
  }
  return 0;
}

// Returns non-zero for a null context or when storing the device tag fails. A failed probe still
// returns 0 and shows in secure_storage_available instead.
int core_storage_self_test_and_device_tag(core_ctx_t* ctx) {
  if (!ctx) return 48;
  pfnStoreCRData_t old_store = nullptr;
  pfnClearCRData_t old_clear = nullptr;
  std::string app_id, device_id;
  bool has_device_id = false;
  {
    core_ctx_lock_t guard(ctx);
    // Reset first, so that a result from an earlier session cannot outlive a probe that now fails.
    ctx->secure_storage_available = 0;
    old_store = ctx->callbacks.pfnStoreCRData;
    old_clear = ctx->callbacks.pfnClearCRData;
    if (ctx->app_id) app_id = ctx->app_id;
    has_device_id = core_copy_text(ctx->device_id, &device_id);
  }
  const core_store_ref_t ref = core_ctx_store_ref(ctx);
  bool available = false;
  // The host's entries are called below without the lock, so a callback that comes back into the
  // context does not meet a lock held by this thread.
  core_ctx_assert_unlocked();
  if (ref.store) {
    core_log(CORE_LOG_DEBUG, "Checking if secure device capabilities ");
    // A successful write of a dummy record is the whole test; the record is then removed if the
    // host has a clear entry, and the outcome of that removal does not count.
    if (ref.store(ref.app_ctx, kDummy, kDummy, 1) == 0) {
      available = true;
      if (ref.clear) {
        core_log(CORE_LOG_DEBUG, "Clear dummy data");
        ref.clear(ref.app_ctx, kDummy);
      }
    }
  } else if (old_store) {
    core_log(CORE_LOG_DEBUG, "Checking if old secure device capabilities");
    if (old_store(ctx, ref.app_ctx, kDummy, app_id.c_str(), kDummy) == 0) {
      available = true;
      if (old_clear) {
        core_log(CORE_LOG_DEBUG, "Clear dummy data");
        old_clear(ctx, ref.app_ctx, kDummy, app_id.c_str());
      }
    }
  }
  if (available) {
    core_ctx_lock_t guard(ctx);
    ctx->secure_storage_available = 1;
  }
  // The tag goes through the newer store entry, so a host with just the older one gets the
  // availability flag but no stored tag.
  if (!available || !ref.store || !has_device_id) return 0;
  const std::string name = core_record_name(ref.has_app_uuid ? ref.app_uuid.c_str() : nullptr, kDeviceTagName);
  // The stored value is the device id itself, kept in protected form under the tag's record name.
  const int rc = core_record_store_protected(ref, name, device_id.c_str(), 1);
  if (rc != 0) core_log_tagged(CORE_LOG_WARN, kWarn, "Unable to store the device tag, error - %d", rc);
  return rc;
}
