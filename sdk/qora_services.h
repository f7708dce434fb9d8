// Conversions of the core's service records and privacy scopes for the interface classes.
#pragma once

#include "sdk/qora_records.h"

#include <vector>

typedef struct core_service_t core_service_t;

// One QORAService_s per entry of the NULL-terminated list, in order (none for NULL): the flag
// bits 0, 1 and 2 become accessStarted, localOnly and autoStart; port type 0 and 2 stay, any
// other becomes 1.
std::vector<QORAService_s> getQORAServiceList(core_service_t** services);
// The same conversion appended to *out; nothing for a list without entries.
void getQORAServices(core_service_t** services, std::vector<QORAService_s>* out);
QORAService_s convertCoreService(const core_service_t& service);

// The core's privacy scope of an SDK scope: 2, 4 and 8 unchanged, every other value 1 (the
// session key). The data-packet operations pass their scope through unchanged instead.
int getCorePrivacyScope(int scope);
