// The runtime's DNS cache: one address per host (names compare without case), the last one that
// connected or the one the start-up pre-resolution found. Entries never expire; a failed connect
// to the cached address removes it.
#include "vunt/vunt_internal.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

void add_hostname_in_dns_cache(vunt_runtime_t* runtime, const char* host, const char* ip_text, int is_ipv6) {
  if (!runtime || !runtime->dns_cache || !host || !ip_text) return;
  try {
    auto it = runtime->dns_cache->find(host);
    if (it != runtime->dns_cache->end()) {
      if (strcasecmp(it->second.ip_text.c_str(), ip_text) != 0) {
        it->second.ip_text = ip_text;
        VUNT_NOTIFY("Update IP \"%s\" for host \"%s\" protocol [%d] in DNS cache", ip_text, host, is_ipv6);
      }
      it->second.is_ipv6 = is_ipv6;
      return;
    }
    runtime->dns_cache->emplace(host, vunt_dns_cache_entry_t{host, ip_text, is_ipv6});
    VUNT_NOTIFY("Add IP \"%s\" for host \"%s\" protocol [%d] in DNS cache", ip_text, host, is_ipv6);
  } catch (const std::bad_alloc&) {
    // The cache only saves a lookup; without the entry the next connect resolves again.
  }
}

void remove_hostname_from_dns_cache(vunt_runtime_t* runtime, const char* host, const char* ip_text) {
  if (!runtime || !runtime->dns_cache || !host) return;
  auto it = runtime->dns_cache->find(host);
  if (it == runtime->dns_cache->end()) return;
  if (ip_text && it->second.ip_text != ip_text) return;
  VUNT_NOTIFY("Remove entry from DNS cache for host \"%s\"", host);
  runtime->dns_cache->erase(it);
}

void fetch_ip_from_dns_cache(vunt_runtime_t* runtime, const char* host, char** out_ip_text) {
  if (!runtime || !runtime->dns_cache || !host || !out_ip_text) return;
  auto it = runtime->dns_cache->find(host);
  if (it == runtime->dns_cache->end()) return;
  char* copy = strdup(it->second.ip_text.c_str());
  if (copy) *out_ip_text = copy;
}

void fetch_ip_protocol_from_dns_cache(vunt_runtime_t* runtime, const char* host, int* out_is_ipv6) {
  if (!out_is_ipv6) return;
  *out_is_ipv6 = 0;
  if (!runtime || !runtime->dns_cache || !host) return;
  auto it = runtime->dns_cache->find(host);
  if (it != runtime->dns_cache->end()) *out_is_ipv6 = it->second.is_ipv6;
}

void intern_dns_cache_clear(vunt_runtime_t* runtime) {
  if (runtime && runtime->dns_cache) runtime->dns_cache->clear();
}
