// Conversions of the core's service records and privacy scopes for the interface classes, and
// the service look-ups that both interface classes share.
#pragma once

#include "sdk/qora_records.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct core_service_t core_service_t;
typedef struct core_ctx_t core_ctx_t;

// One QORAService_s per entry of the NULL-terminated list, in order (none for NULL): the flag
// bits 0, 1 and 2 become accessStarted, localOnly and autoStart; port type 0 and 2 stay, any
// other becomes 1.
std::vector<QORAService_s> getQORAServiceList(core_service_t** services);
// The same conversion appended to *out; nothing for a list without entries.
void getQORAServices(core_service_t** services, std::vector<QORAService_s>* out);
QORAService_s convertCoreService(const core_service_t& service);

// The look-ups behind getServiceByServiceName, getServiceByTargetCoordinate and getAllServices of
// both interface classes, after their own argument checks; each returns the core's result word.
// The core hands out its own records, which its network thread frees when the session's list is
// replaced: they are converted under the core context's lock, and only while the core still
// holds them (a record gone meanwhile is left out, as if the look-up had come after the change).
//
// By name (the name already trimmed): on success, when the record's name equals `name` exactly,
// `service` gets serviceName, targetHost, targetPort, accessStarted, portType and localPort (its
// localOnly and autoStart stay); otherwise it is untouched.
int lookUpServiceByName(core_ctx_t* ctx, const std::string& name, QORAService_s& service);
// By target (the host already trimmed): on success `services` is replaced by the conversion.
int lookUpServicesByTarget(core_ctx_t* ctx, const std::string& host, uint16_t port,
                           std::vector<QORAService_s>& services);
// All of them: on success `services` receives the conversion (left as it is otherwise).
int lookUpAllServices(core_ctx_t* ctx, std::vector<QORAService_s>& services);

// Starts (start true) or stops the service named in the record through the core
// (coreServiceAccessStart / coreServiceAccessStop), passing a temporary core record with its
// name, target host, target port and local port, released afterwards. The core's result word;
// no_memory when the temporary record cannot be made.
int startOrStopService(core_ctx_t* ctx, const QORAService_s& service, bool start, int no_memory);

// The core's privacy scope of an SDK scope: 2, 4 and 8 unchanged, every other value 1 (the
// session key). The data-packet operations pass their scope through unchanged instead.
int getCorePrivacyScope(int scope);
