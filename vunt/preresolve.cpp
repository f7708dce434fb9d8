// The start-up pre-resolution of the gateway host: initialisation asks for it from its own thread
// right after the runtime started; the lookup itself runs on the loop thread. Until it has an
// outcome the initial connect (command 5) waits, parked, so that it finds the answer in the DNS
// cache instead of resolving the host a second time.
#include "vunt/vunt_internal.h"

#include <event2/dns.h>
#include <event2/util.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool is_literal(const char* host) {
  // Sized for the larger IPv6 form so that both parses fit. The bytes are thrown away; the return
  // value is the answer.
  unsigned char buf[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host, buf) == 1 || inet_pton(AF_INET6, host, buf) == 1;
}

std::string preresolve_host(vunt_runtime_t* runtime) {
  // The host is copied under the lock because vunt_resolve_hnip may replace and free the record
  // from another thread. No record or no host gives an empty string.
  std::lock_guard<std::mutex> guard(*runtime->dns_lock);
  return runtime->preresolve && runtime->preresolve->host ? runtime->preresolve->host : std::string();
}

// Completion of the pre-resolution (unified_preresolver_cb).
void unified_preresolver_cb(int result, struct evutil_addrinfo* addresses, vunt_runtime_t* runtime) {
  std::string host = preresolve_host(runtime);
  VUNT_LOG("unified_preresolver_cb Pre-DNS result = %d, Error(if any) while resolving %s -> (%s)", result, host.c_str(),
           result != 0 ? evutil_gai_strerror(result) : "");
  const struct evutil_addrinfo* chosen = intern_first_inet_address(result, addresses);
  if (chosen) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* addr = chosen->ai_family == AF_INET
                           ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr)
                           : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr);
    inet_ntop(chosen->ai_family, addr, text, sizeof(text));
    VUNT_LOG(chosen->ai_family == AF_INET ? "LE Pre-Resolved IPv4 address for host \"%s\" is [%s]"
                                          : "LE Pre-Resolved IPv6 address for host \"%s\" is [%s]",
             host.c_str(), text);
    // The address goes into the cache before the pre-resolution is declared finished, because
    // finishing releases the parked connect, which is meant to find it there.
    add_hostname_in_dns_cache(runtime, host.c_str(), text, chosen->ai_family == AF_INET6 ? 1 : 0);
  } else {
    VUNT_LOG("libevent prefetch_dns result returned with - EAI_NODATA");
  }
  // Reached on failure too; otherwise a parked connect would wait for an answer that no longer
  // comes.
  intern_preresolve_finished(runtime);
}

void preresolve_answer(int result, struct evutil_addrinfo* addresses, void* arg) {
  vunt_dns_lookup_t* lookup = static_cast<vunt_dns_lookup_t*>(arg);
  vunt_runtime_t* runtime = lookup->runtime;
  // Everything needed from the lookup is read before it is deleted. An abandoned one belongs to a
  // runtime whose resolver libevent_dns_free is taking down, so its answer is dropped, but the
  // address list is still freed.
  bool wanted = !lookup->abandoned;
  runtime->dns_lookups->erase(lookup);
  delete lookup;
  if (wanted) unified_preresolver_cb(result, addresses, runtime);
  if (addresses) evutil_freeaddrinfo(addresses);
}

// Loop thread: starts the lookup that vunt_resolve_hnip asked for.
int start_preresolve_lookup(void* arg1, void*) {
  vunt_runtime_t* runtime = static_cast<vunt_runtime_t*>(arg1);
  std::string host = preresolve_host(runtime);
  int preference = vunt_get_ip_protocol_preference(runtime);
  if (host.empty() || !runtime->dns_base || evdns_base_count_nameservers(runtime->dns_base) == 0) {
    unified_preresolver_cb(EVUTIL_EAI_FAIL, nullptr, runtime);
    return 0;
  }
  // Listed in dns_lookups before the query starts, since preresolve_answer erases it from there
  // and libevent_dns_free must find it to mark it abandoned. The request field is null because no
  // connect request travels with this lookup.
  vunt_dns_lookup_t* lookup = new (std::nothrow) vunt_dns_lookup_t{runtime, nullptr, false};
  if (lookup) {
    try {
      runtime->dns_lookups->insert(lookup);
    } catch (const std::bad_alloc&) {
      delete lookup;
      lookup = nullptr;
    }
  }
  if (!lookup) {
    unified_preresolver_cb(EVUTIL_EAI_MEMORY, nullptr, runtime);
    return 0;
  }
  intern_set_dns_options(runtime);
  struct evutil_addrinfo hints;
  std::memset(&hints, 0, sizeof(hints));
  hints.ai_flags = EVUTIL_AI_ADDRCONFIG;  // only families configured on this machine
  hints.ai_family = preference == 1 ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // A null return means that the call is already done and preresolve_answer may have deleted the
  // lookup, so lookup is not used after this.
  if (!evdns_getaddrinfo(runtime->dns_base, host.c_str(), nullptr, &hints, preresolve_answer, lookup)) {
    VUNT_LOG("LE Pre-DNS lookup returned immediately");
  }
  return 0;
}

}  // namespace

// Returns 0 when a lookup was handed to the loop thread. VUNT_ERR_NO_PRERESOLVE covers every other
// outcome, including a literal address, which needs no lookup.
int vunt_resolve_hnip(vunt_runtime_t* runtime, const char* host) {
  if (!host || !*host) {
    VUNT_LOG("Pre-DNS resolution not possible hnip invalid/empty");
    return VUNT_ERR_NO_PRERESOLVE;
  }
  if (!runtime || !runtime->dns_lock) {
    VUNT_LOG("Pre-DNS resolution not possible vunt not initialized");
    return VUNT_ERR_NO_PRERESOLVE;
  }
  VUNT_LOG("LE performing DNS prefetch for host [%s]", host);
  vunt_preresolve_t* pre = static_cast<vunt_preresolve_t*>(std::calloc(1, sizeof(vunt_preresolve_t)));
  char* copy = pre ? strdup(host) : nullptr;
  if (!copy) {
    std::free(pre);
    return VUNT_ERR_NO_PRERESOLVE;
  }
  pre->host = copy;
  bool literal = is_literal(host);
  if (literal) {
    VUNT_LOG("Pre-DNS resolution not required for HNIP is - %s", host);
    // A literal is recorded as finished from the start, so intern_preresolve_park does not hold a
    // connect back for it.
    pre->flags |= VUNT_PRERESOLVE_FINISHED;
  }

  vunt_preresolve_t* replaced = nullptr;
  {
    // The swap is made under the lock and the loser is freed after it. replaced is the old record,
    // or the new one when an earlier lookup is still running, or null when there was no record.
    std::lock_guard<std::mutex> guard(*runtime->dns_lock);
    if (runtime->preresolve && !(runtime->preresolve->flags & VUNT_PRERESOLVE_FINISHED)) {
      replaced = pre;  // one is still running: it stays the one an initial connect waits for
    } else {
      replaced = runtime->preresolve;
      runtime->preresolve = pre;
    }
  }
  if (replaced) {
    bool refused = replaced == pre;
    std::free(replaced->host);
    std::free(replaced);
    if (refused) {
      VUNT_LOG("Pre-DNS resolution already running");
      return VUNT_ERR_NO_PRERESOLVE;
    }
  }
  if (literal) return VUNT_ERR_NO_PRERESOLVE;

  // The record exists before this returns, so an initial connect queued afterwards finds it. The
  // lookup starts on the loop thread; should it be answered at once there, the pre-resolution
  // has finished before any later command runs and the initial connect simply goes ahead.
  vunt_core_request_t* start = static_cast<vunt_core_request_t*>(std::calloc(1, sizeof(vunt_core_request_t)));
  if (start) {
    start->function = start_preresolve_lookup;
    start->arg1 = runtime;
  }
  if (!start || vunt_queue_core_request(runtime, start) != 0) {
    std::free(start);
    std::lock_guard<std::mutex> guard(*runtime->dns_lock);
    if (runtime->preresolve == pre) pre->flags |= VUNT_PRERESOLVE_FINISHED;
    return VUNT_ERR_NO_PRERESOLVE;
  }
  return 0;
}

void intern_preresolve_finished(vunt_runtime_t* runtime) {
  vunt_connect_request_t* parked = nullptr;
  {
    std::lock_guard<std::mutex> guard(*runtime->dns_lock);
    vunt_preresolve_t* pre = runtime->preresolve;
    if (!pre) return;
    // Setting the flag and taking the parked request in one locked section leaves no gap:
    // intern_preresolve_park either stored its request before this, and it is picked up here, or
    // it sees the flag and returns false.
    pre->flags |= VUNT_PRERESOLVE_FINISHED;
    parked = pre->pending_request;
    pre->pending_request = nullptr;
  }
  if (!parked) return;
  VUNT_LOG("LE Pre-Resolved proceeding to connect to host \"%s\" on [%s]", parked->host,
           parked->ip_text ? parked->ip_text : "");
  // If the command cannot be sent, the request is failed here, because pending_request no longer
  // holds it and nothing else would end it.
  if (do_send_command(runtime, VUNT_CMD_INIT_CONNECT, parked) != 0) intern_connect_fail(parked, VUNT_ERR_BADF);
}

// True hands the request to the pre-resolution record, which sends it on when finished or frees it
// in intern_preresolve_free. False leaves it with the caller: there is no record, it has finished,
// or it already holds a request.
bool intern_preresolve_park(vunt_runtime_t* runtime, vunt_connect_request_t* request) {
  std::lock_guard<std::mutex> guard(*runtime->dns_lock);
  vunt_preresolve_t* pre = runtime->preresolve;
  if (!pre || (pre->flags & VUNT_PRERESOLVE_FINISHED) || pre->pending_request) return false;
  pre->pending_request = request;
  return true;
}

void intern_preresolve_free(vunt_runtime_t* runtime) {
  vunt_preresolve_t* pre = nullptr;
  if (runtime->dns_lock) {
    std::lock_guard<std::mutex> guard(*runtime->dns_lock);
    pre = runtime->preresolve;
    runtime->preresolve = nullptr;
  } else {
    pre = runtime->preresolve;
    runtime->preresolve = nullptr;
  }
  if (!pre) return;
  // A request still parked at this point was never sent on, so it is freed together with the
  // record.
  intern_free_connect_request(pre->pending_request);
  std::free(pre->host);
  std::free(pre);
}
