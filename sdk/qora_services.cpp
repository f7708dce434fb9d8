#include "sdk/qora_services.h"

#include "tunnels/tunnel_records.h"

QORAService_s convertCoreService(const core_service_t& service) {
  QORAService_s out;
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

void getQORAServices(core_service_t** services, std::vector<QORAService_s>* out) {
  if (!services || !out) return;
  for (core_service_t** s = services; *s; ++s) out->push_back(convertCoreService(**s));
}

int getCorePrivacyScope(int scope) {
  switch (scope) {
    case QORA_PRIVACY_SCOPE_DEVICE:
    case QORA_PRIVACY_SCOPE_USER:
    case QORA_PRIVACY_SCOPE_AGENT:
      return scope;
    default:
      return QORA_PRIVACY_SCOPE_SESSION;
  }
}
