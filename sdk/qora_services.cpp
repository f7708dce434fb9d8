/*
 * Looks services up in the core, converts the core's records into QORAService_s values, and starts
 * or stops a service named by such a value. The look-ups receive pointers to records the core
 * still owns, so they take the context lock and confirm that a record is current before reading
 * it; the arrays holding those pointers are freed here. Every conversion ends in
 * convertCoreService. Core result words go back unchanged, leaving their translation to the
 * callers.
 */
#include "sdk/qora_services.h"

#include "core/context/core_context.h"
#include "tunnels/service_access.h"
#include "tunnels/tunnel_records.h"

#include <cstdlib>

namespace {

// The conversion of the records of a look-up that the core still holds; the array is released.
std::vector<QORAService_s> convert_current(core_ctx_t* ctx, core_service_t** list) {
  std::vector<QORAService_s> out;
  if (!list) return out;
  {
    core_ctx_lock_t guard(ctx);
    for (core_service_t** s = list; *s; ++s) {
      // The check must come before the record is read and under the same lock, or the record could
      // be freed in between. Three entries of which one is gone give a list of two.
      if (core_service_is_current(ctx, *s)) out.push_back(convertCoreService(**s));
    }
  }
  std::free(list);
  return out;
}

}  // namespace

QORAService_s convertCoreService(const core_service_t& service) {
  QORAService_s out;
  // Building a std::string from a null pointer is undefined, so an absent text becomes "".
  out.serviceName = service.service_name ? service.service_name : "";
  out.targetHost = service.target_host ? service.target_host : "";
  out.targetPort = static_cast<uint16_t>(service.target_port);
  out.accessStarted = (service.flags & CORE_SERVICE_STARTED) != 0;
  out.localOnly = (service.flags & CORE_SERVICE_LOCAL_ONLY) != 0;
  out.autoStart = (service.flags & CORE_SERVICE_AUTO_START) != 0;
  out.portType = service.port_type == 0 ? 0 : service.port_type == 2 ? 2 : 1;
  out.localPort = static_cast<uint16_t>(service.local_port);
  return out;
}

std::vector<QORAService_s> getQORAServiceList(core_service_t** services) {
  std::vector<QORAService_s> out;
  getQORAServices(services, &out);
  return out;
}

// Takes no lock and frees nothing, so the caller must keep the list and its records alive during
// the call.
void getQORAServices(core_service_t** services, std::vector<QORAService_s>* out) {
  if (!services || !out) return;
  for (core_service_t** s = services; *s; ++s) out->push_back(convertCoreService(**s));
}

int lookUpServiceByName(core_ctx_t* ctx, const std::string& name, QORAService_s& service) {
  core_service_t* found = nullptr;
  const int result = coreGetServiceByServiceName(ctx, name.c_str(), &found);
  if (result != 0 || !found) return result;
  core_ctx_lock_t guard(ctx);
  // The order counts: found may be stale, so its name is read only after the currency check. A
  // miss returns result, which is 0 at this point, with service untouched.
  if (!core_service_is_current(ctx, found) || !found->service_name || name != found->service_name) return result;
  const QORAService_s converted = convertCoreService(*found);
  service.serviceName = converted.serviceName;
  service.targetHost = converted.targetHost;
  service.targetPort = converted.targetPort;
  service.accessStarted = converted.accessStarted;
  service.portType = converted.portType;
  service.localPort = converted.localPort;
  return result;
}

int lookUpServicesByTarget(core_ctx_t* ctx, const std::string& host, uint16_t port,
                           std::vector<QORAService_s>& services) {
  core_service_t** found = nullptr;
  const int result = coreGetServiceByTargetCoordinate(ctx, host.c_str(), port, &found);
  if (result != 0) {
    std::free(found);
    services.clear();
    return result;
  }
  if (found) services = convert_current(ctx, found);
  return result;
}

int lookUpAllServices(core_ctx_t* ctx, std::vector<QORAService_s>& services) {
  core_service_t** all = nullptr;
  const int result = coreGetAllServices(ctx, &all);
  if (result != 0) {
    std::free(all);
    return result;
  }
  if (all) services = convert_current(ctx, all);
  return result;
}

int startOrStopService(core_ctx_t* ctx, const QORAService_s& service, bool start, int no_memory) {
  // Zeroed so that the fields not set below, such as flags and port_type, hold 0.
  core_service_t key = {};
  key.service_name = core_strdup(service.serviceName.c_str());
  key.target_host = core_strdup(service.targetHost.c_str());
  key.target_port = service.targetPort;
  key.local_port = service.localPort;
  int result = no_memory;
  // If either copy failed the core is not called; the other copy is still freed below, and free
  // ignores the null one.
  if (key.service_name && key.target_host) {
    result = start ? coreServiceAccessStart(ctx, &key) : coreServiceAccessStop(ctx, &key);
  }
  std::free(key.service_name);
  std::free(key.target_host);
  return result;
}

int getCorePrivacyScope(int scope) {
  switch (scope) {
    case QORA_PRIVACY_SCOPE_DEVICE:
    case QORA_PRIVACY_SCOPE_USER:
    case QORA_PRIVACY_SCOPE_AGENT:
      return scope;
    default:
      // A combination such as 2 | 4 = 6 matches no case and ends here too.
      return QORA_PRIVACY_SCOPE_SESSION;
  }
}
