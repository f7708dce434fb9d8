// The resolution step of a connect request: a literal address goes straight to the connect
// attempt; a name is looked up in the family and mode that the request's state selects, and the
// outcome of the lookup decides between the connect attempt, another try and the final failure.
// The start-up pre-resolution parks the initial connect until it has an outcome.
//
// No asynchronous resolver is built yet: every lookup of a name fails at once, so connections
// are made to literal addresses and to names found in the runtime's DNS cache.
#include "vunt/vunt_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace {

// Parses an IPv4 or IPv6 literal into addr with the port set; false for anything else.
bool parse_literal(const char* text, uint16_t port, sockaddr_storage* addr, socklen_t* len) {
  std::memset(addr, 0, sizeof(*addr));
  sockaddr_in* a4 = reinterpret_cast<sockaddr_in*>(addr);
  if (inet_pton(AF_INET, text, &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    *len = sizeof(sockaddr_in);
    return true;
  }
  sockaddr_in6* a6 = reinterpret_cast<sockaddr_in6*>(addr);
  if (inet_pton(AF_INET6, text, &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    *len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Starts a lookup of the request's host in one family, normal or fallback mode.
void libevent_resolve_dns(vunt_runtime_t* runtime, vunt_connect_request_t* request, int family, bool fallback) {
  (void)runtime;
  (void)fallback;
  VUNT_LOG("LE about to resolve hostname (%s) using %d", request->host, family);
  libevent_do_async_gai(EVUTIL_EAI_FAIL, nullptr, request);
}

}  // namespace

int libevent_dns_init(vunt_runtime_t* runtime, struct event_base* base) {
  (void)base;
  VUNT_LOG("initializing EVDNS");
  runtime->dns_base = nullptr;
  return 0;
}

void libevent_dns_free(vunt_runtime_t* runtime) { runtime->dns_base = nullptr; }

void intern_connect_hnip(vunt_runtime_t* runtime, vunt_connect_request_t* request) {
  const char* target = request->ip_text ? request->ip_text : request->host;
  VUNT_DEBUG("Received connect request for hnip - %s", target);
  --request->ConnectRetryAttempt;

  sockaddr_storage addr;
  socklen_t len = 0;
  if (parse_literal(target, request->port, &addr, &len)) {
    request->retryDNS = 0;
    VUNT_NOTIFY("No Need to resolve DNS for host %s whose ip is %s, Invoke DNS callback", request->host, target);
    do_async_gai(request, reinterpret_cast<sockaddr*>(&addr), len);
    return;
  }

  int family;
  bool fallback = false;
  if (request->fallback_stage == 2) {
    family = AF_INET6;
    fallback = true;
    VUNT_LOG("LE Resolving IPV6FB DNS for %s", request->host);
  } else if (request->fallback_stage == 1) {
    family = AF_INET;
    fallback = true;
    VUNT_LOG("LE Resolving IPV4FB DNS for %s", request->host);
  } else if (request->use_ip_preference) {
    family = runtime->ip_protocol_preference == 1 ? AF_INET6 : AF_INET;
    VUNT_LOG(family == AF_INET6 ? "LE IP Proto Preference Resolving IPV6 DNS for %s"
                                : "LE IP Proto Preference Resolving IPV4 DNS for %s",
             request->host);
  } else if (request->retryDNS) {
    family = request->resolved_family == AF_INET6 ? AF_INET : AF_INET6;
    VUNT_LOG(family == AF_INET6 ? "LE Resolving IPV6 DNS for %s" : "LE Resolving IPV4 DNS for %s", request->host);
  } else {
    family = request->resolved_family == AF_INET6 ? AF_INET6 : AF_INET;
    VUNT_LOG(family == AF_INET6 ? "LE Resolving IPV6 DNS for %s" : "LE Resolving IPV4 DNS for %s", request->host);
  }
  libevent_resolve_dns(runtime, request, family, fallback);
}

void libevent_do_async_gai(int result, struct evutil_addrinfo* addresses, vunt_connect_request_t* request) {
  VUNT_LOG("libevent gai_result = %d, Error(if any) while resolving %s -> (%s)", result, request->host,
           result != 0 ? evutil_gai_strerror(result) : "");
  const struct evutil_addrinfo* chosen = nullptr;
  if (result == 0) {
    for (const struct evutil_addrinfo* ai = addresses; ai; ai = ai->ai_next) {
      if (ai->ai_addr && (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)) {
        chosen = ai;
        break;
      }
    }
  }
  if (chosen) {
    sockaddr_storage addr{};
    socklen_t len = chosen->ai_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    std::memcpy(&addr, chosen->ai_addr, len);
    char text[INET6_ADDRSTRLEN] = {0};
    if (chosen->ai_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(request->port);
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&addr)->sin_addr, text, sizeof(text));
    } else {
      reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(request->port);
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr, text, sizeof(text));
    }
    VUNT_LOG("We have one succesfull resolution");
    request->resolved_family = chosen->ai_family;
    request->resolved_once = 1;
    char* copy = strdup(text);
    if (copy) {
      std::free(request->ip_text);
      request->ip_text = copy;
    }
    VUNT_LOG(chosen->ai_family == AF_INET ? "LE Resolved IPv4 address for host \"%s\" is [%s]"
                                          : "LE Resolved IPv6 address for host \"%s\" is [%s]",
             request->host, text);
    intern_connect_resolved(request, reinterpret_cast<sockaddr*>(&addr), len, text);
    return;
  }

  request->ConnectRetryAttempt = 0;
  if (request->retryDNS) {
    VUNT_LOG("DNS failed retrying - result(%d), retryDNS(%d), ConnectRetryAttempt(%d)", result, request->retryDNS,
             request->ConnectRetryAttempt);
    intern_connect_to_server(request);
  } else if (request->resolved_once == 1) {
    VUNT_LOG("Connect failed and we have atleast 1 resolved IP, cleaningup and firing callback with netunreach");
    intern_connect_fail(request, VUNT_ERR_HOSTUNREACH);
  } else if (request->fallback_stage > 1) {
    VUNT_LOG("Resolution failed and we have no dns resolution, cleaningup and firing on connect callback with error");
    intern_connect_fail(request, VUNT_ERR_DNS_ALL_MODES_FAILED);
  } else {
    VUNT_LOG("Proceeding to fallback resolver");
    ++request->fallback_stage;
    intern_connect_to_server(request);
  }
}

void intern_preresolve_finished(vunt_runtime_t* runtime) {
  vunt_preresolve_t* pre = runtime->preresolve;
  if (!pre) return;
  pre->flags |= VUNT_PRERESOLVE_FINISHED;
  vunt_connect_request_t* parked = pre->pending_request;
  if (!parked) return;
  pre->pending_request = nullptr;
  VUNT_LOG("LE Pre-Resolved proceeding to connect to host \"%s\" on [%s]", parked->host,
           parked->ip_text ? parked->ip_text : "");
  if (do_send_command(runtime, VUNT_CMD_INIT_CONNECT, parked) != 0) intern_connect_fail(parked, VUNT_ERR_BADF);
}

void intern_preresolve_free(vunt_runtime_t* runtime) {
  vunt_preresolve_t* pre = runtime->preresolve;
  if (!pre) return;
  intern_free_connect_request(pre->pending_request);
  std::free(pre->host);
  std::free(pre);
  runtime->preresolve = nullptr;
}
