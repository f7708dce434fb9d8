// The resolution step of a connect request: a literal address goes straight to the connect
// attempt; a name is looked up in the family and mode that the request's state selects, and the
// outcome of the lookup decides between the connect attempt, another try and the final failure.
// Normal lookups ask the resolver base as it stands; fallback lookups first rebuild its server
// set from the assembled list (which by then holds the application's servers) and send a plain
// A or AAAA query.
#include "vunt/vunt_internal.h"

#include "base/pellar/core_settings.h"

#include <event2/dns.h>
#include <event2/event.h>
#include <event2/util.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Parses an IPv4 or IPv6 literal into addr with the port set; false for anything else.
bool parse_literal(const char* text, uint16_t port, sockaddr_storage* addr, socklen_t* len) {
  // Clears the whole storage first, so that the fields not set below, such as the IPv6 scope and
  // flow label, are zero. The port arrives in host byte order and is stored in network order.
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

// Wraps the request in a record that serves as the callback argument and is listed in dns_lookups,
// where libevent_dns_free finds it. Returns null when memory runs out, with nothing left behind
// and the request still in the caller's hands.
vunt_dns_lookup_t* track_lookup(vunt_runtime_t* runtime, vunt_connect_request_t* request) {
  vunt_dns_lookup_t* lookup = new (std::nothrow) vunt_dns_lookup_t{runtime, request, false};
  if (!lookup) return nullptr;
  try {
    runtime->dns_lookups->insert(lookup);
  } catch (const std::bad_alloc&) {
    delete lookup;
    return nullptr;
  }
  return lookup;
}

// Takes the lookup out of the books; returns whether its runtime still wants the answer.
bool finish_lookup(vunt_dns_lookup_t* lookup, vunt_connect_request_t** out_request) {
  *out_request = lookup->request;
  // Read before the delete. The record is gone after this whatever the result, so the caller goes
  // on with *out_request alone.
  bool wanted = !lookup->abandoned;
  lookup->runtime->dns_lookups->erase(lookup);
  delete lookup;
  return wanted;
}

// Answer of a normal-mode lookup.
void gai_answer(int result, struct evutil_addrinfo* addresses, void* arg) {
  vunt_connect_request_t* request = nullptr;
  if (!finish_lookup(static_cast<vunt_dns_lookup_t*>(arg), &request)) {
    intern_free_connect_request(request);
  } else {
    libevent_do_async_gai(result, addresses, request);
  }
  // The list belongs to this callback. libevent_do_async_gai copies the address it uses, so the
  // list can go once it returns.
  if (addresses) evutil_freeaddrinfo(addresses);
}

// Answer of a fallback query (libevent_dns_callback).
void libevent_dns_callback(int result, char type, int count, int ttl, void* addresses, void* arg) {
  vunt_connect_request_t* request = nullptr;
  if (!finish_lookup(static_cast<vunt_dns_lookup_t*>(arg), &request)) {
    intern_free_connect_request(request);
    return;
  }
  VUNT_LOG("LE: result: %d, type: %d, count: %d, ttl: %d, resolving %s -> (%s) ", result, static_cast<int>(type),
           count, ttl, request->host, evdns_err_to_string(result));
  VUNT_LOG("LE: %p", addresses);

  if (result != 0) {
    if (result == DNS_ERR_TIMEOUT) {
      VUNT_LOG("LE: [Timed out] ");
    } else {
      VUNT_LOG("LE: [Error code %d] ", result);
    }
    libevent_do_async_gai(result, nullptr, request);
    return;
  }
  if (ttl < 0) {
    VUNT_LOG("Invalid dns resolution ttl - %d", ttl);
    // Result 0 without addresses yields no usable address in libevent_do_async_gai and so takes
    // the same path as a failed lookup.
    libevent_do_async_gai(0, nullptr, request);
    return;
  }

  sockaddr_storage addr;
  std::memset(&addr, 0, sizeof(addr));
  struct evutil_addrinfo info;
  std::memset(&info, 0, sizeof(info));
  bool have = false;
  if (type == DNS_IPv4_A && addresses) {
    const struct in_addr* list = static_cast<const struct in_addr*>(addresses);
    // Takes the first address that converts, by way of text and back, which lets parse_literal
    // fill in family, port and length. An answer with three addresses thus uses just the first,
    // unless its conversion fails.
    for (int i = 0; i < count && !have; ++i) {
      char text[INET_ADDRSTRLEN] = {0};
      if (!inet_ntop(AF_INET, &list[i], text, sizeof(text))) continue;
      VUNT_LOG("LE: resolved IPv4: %s(%s) ", text, request->host);
      socklen_t len = 0;
      if (parse_literal(text, request->port, &addr, &len)) {
        info.ai_family = AF_INET;
        info.ai_addrlen = len;
        have = true;
      }
    }
  } else if (type == DNS_IPv6_AAAA && addresses) {
    const struct in6_addr* list = static_cast<const struct in6_addr*>(addresses);
    for (int i = 0; i < count && !have; ++i) {
      char text[INET6_ADDRSTRLEN] = {0};
      if (!inet_ntop(AF_INET6, &list[i], text, sizeof(text))) continue;
      VUNT_LOG("LE: resolved IPv6: %s(%s) ", text, request->host);
      socklen_t len = 0;
      if (parse_literal(text, request->port, &addr, &len)) {
        info.ai_family = AF_INET6;
        info.ai_addrlen = len;
        have = true;
      }
    }
  } else if (type == DNS_PTR) {
    if (count != 1) VUNT_LOG("LE: not even 1 resolution : (%s) ", request->host);
  } else {
    VUNT_LOG("LE: invalid type resolved");
  }
  if (!have) {
    libevent_do_async_gai(0, nullptr, request);
    return;
  }
  info.ai_socktype = SOCK_STREAM;
  info.ai_protocol = IPPROTO_TCP;
  // info and addr live in this stack frame, which is enough because libevent_do_async_gai copies
  // the address out of them before it uses it.
  info.ai_addr = reinterpret_cast<struct sockaddr*>(&addr);
  libevent_do_async_gai(0, &info, request);
}

// A resolver base without servers would keep a lookup waiting for ever: such a lookup fails.
bool has_name_servers(vunt_runtime_t* runtime) {
  if (runtime->dns_base && evdns_base_count_nameservers(runtime->dns_base) > 0) return true;
  VUNT_LOG("LE no DNS server to ask");
  return false;
}

// Starts a lookup of the request's host in one family, normal or fallback mode.
void libevent_resolve_dns(vunt_runtime_t* runtime, vunt_connect_request_t* request, int family, bool fallback) {
  if (!fallback) {
    intern_set_dns_options(runtime);
    VUNT_LOG("LE about to resolve hostname (%s) using %d", request->host, family);
    if (!has_name_servers(runtime)) {
      libevent_do_async_gai(EVUTIL_EAI_FAIL, nullptr, request);
      return;
    }
    vunt_dns_lookup_t* lookup = track_lookup(runtime, request);
    if (!lookup) {
      libevent_do_async_gai(EVUTIL_EAI_MEMORY, nullptr, request);
      return;
    }
    struct evutil_addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_flags = EVUTIL_AI_CANONNAME;
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // The answer may arrive before the call returns; the lookup is not touched afterwards.
    if (!evdns_getaddrinfo(runtime->dns_base, request->host, nullptr, &hints, gai_answer, lookup)) {
      VUNT_LOG("LE async dns lookup returned immediately");
    }
    return;
  }

  VUNT_LOG("LE resetting dns base");
  // Clearing also suspends the queries in flight, so the new servers can be added before anything
  // is sent again. Queries wait until the resume below, which must therefore follow on this path.
  evdns_base_clear_nameservers_and_suspend(runtime->dns_base);
  libevent_nameserver_ip_add(runtime, intern_get_dns_server_list(runtime));
  intern_set_dns_options(runtime);
  evdns_base_resume(runtime->dns_base);
  VUNT_LOG(family == AF_INET ? "LE about to resolve hostname (%s) using IPv4FB"
                             : "LE about to resolve hostname (%s) using IPv6FB",
           request->host);
  if (!has_name_servers(runtime)) {
    libevent_do_async_gai(DNS_ERR_UNKNOWN, nullptr, request);
    return;
  }
  vunt_dns_lookup_t* lookup = track_lookup(runtime, request);
  struct evdns_request* pending = nullptr;
  if (lookup) {
    pending = family == AF_INET
                  ? evdns_base_resolve_ipv4(runtime->dns_base, request->host, 0, libevent_dns_callback, lookup)
                  : evdns_base_resolve_ipv6(runtime->dns_base, request->host, 0, libevent_dns_callback, lookup);
  }
  if (!pending) {
    // Not started (no memory): no answer will come.
    if (lookup) {
      vunt_connect_request_t* same = nullptr;
      // Takes the unused record out of dns_lookups, where it would otherwise stay until
      // libevent_dns_free and have its request freed a second time. same is the request already at
      // hand.
      finish_lookup(lookup, &same);
    }
    libevent_do_async_gai(DNS_ERR_UNKNOWN, nullptr, request);
  }
}

// Locks because the setter may run on another thread. dns_lock must exist:
// vunt_get_ip_protocol_preference checks it before calling, intern_connect_hnip relies on it.
int preference_of(vunt_runtime_t* runtime) {
  std::lock_guard<std::mutex> guard(*runtime->dns_lock);
  return runtime->ip_protocol_preference;
}

}  // namespace

// ---- resolver base ---------------------------------------------------------------------------------

void intern_set_dns_options(vunt_runtime_t* runtime) {
  if (!runtime->dns_base) return;
  long long ms = core_setting_int("vunt_dns_timeout_ms");
  if (ms < 1) ms = 1;
  char timeout[32];
  // evdns takes the timeout as text in seconds. The padded %03lld keeps the milliseconds in their
  // place: 2500 becomes 2.500 and 50 becomes 0.050, where without the padding it would read 0.50,
  // ten times as long. The clamp above keeps zero and negative settings out of the text.
  std::snprintf(timeout, sizeof(timeout), "%lld.%03lld", ms / 1000, ms % 1000);
  evdns_base_set_option(runtime->dns_base, "timeout", timeout);
  evdns_base_set_option(runtime->dns_base, "max-timeouts", "2");
  evdns_base_set_option(runtime->dns_base, "randomize-case", "0");
}

int libevent_dns_init(vunt_runtime_t* runtime, struct event_base* base) {
  VUNT_LOG("initializing EVDNS");
  // The system resolver configuration (its servers, options and hosts file), from the file the
  // settings name.
  runtime->dns_base = evdns_base_new(base, 0);
  if (!runtime->dns_base) return VUNT_ERR_DNS_BASE;
  std::string path = intern_resolv_conf_path();
  int rc = evdns_base_resolv_conf_parse(runtime->dns_base, DNS_OPTIONS_ALL, path.c_str());
  // A failed parse is logged and not fatal, because the servers of the assembled list are added
  // next.
  if (rc != 0) VUNT_LOG("resolver configuration %s read with result %d", path.c_str(), rc);
  libevent_nameserver_ip_add(runtime, intern_get_dns_server_list(runtime));
  intern_set_dns_options(runtime);
  return 0;
}

void libevent_dns_free(vunt_runtime_t* runtime) {
  if (runtime->dns_base) {
    bool pending = runtime->dns_lookups && !runtime->dns_lookups->empty();
    if (pending) {
      // The marks have to be set before evdns_base_free, so that the callbacks it triggers see an
      // abandoned lookup and do not start a connect or another lookup on a resolver that is going
      // away.
      for (vunt_dns_lookup_t* lookup : *runtime->dns_lookups) lookup->abandoned = true;
    }
    // Pending lookups are failed; their answers are delivered by one more pass of the loop and
    // find themselves abandoned: they free what they carry and report nothing.
    evdns_base_free(runtime->dns_base, 1);
    runtime->dns_base = nullptr;
    if (pending && runtime->event_base) event_base_loop(runtime->event_base, EVLOOP_NONBLOCK);
  }
  if (runtime->dns_lookups) {
    // Sweeps up the records whose answer was not delivered above. The set is cleared after the
    // loop, since erasing inside it would disturb the iteration.
    for (vunt_dns_lookup_t* lookup : *runtime->dns_lookups) {
      intern_free_connect_request(lookup->request);
      delete lookup;
    }
    runtime->dns_lookups->clear();
  }
}

// ---- connect requests -----------------------------------------------------------------------------

void intern_connect_hnip(vunt_runtime_t* runtime, vunt_connect_request_t* request) {
  // An address in ip_text wins over the name. After a successful lookup it holds the address
  // found, so a later attempt that keeps it needs no new lookup.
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
  // The first case that holds decides: the fallback stage outranks the stored preference, which
  // outranks a retry. Stages 2 and 1 ask for IPv6 and IPv4 in fallback mode; the other cases are
  // normal lookups.
  if (request->fallback_stage == 2) {
    family = AF_INET6;
    fallback = true;
    VUNT_LOG("LE Resolving IPV6FB DNS for %s", request->host);
  } else if (request->fallback_stage == 1) {
    family = AF_INET;
    fallback = true;
    VUNT_LOG("LE Resolving IPV4FB DNS for %s", request->host);
  } else if (request->use_ip_preference) {
    family = preference_of(runtime) == 1 ? AF_INET6 : AF_INET;
    VUNT_LOG(family == AF_INET6 ? "LE IP Proto Preference Resolving IPV6 DNS for %s"
                                : "LE IP Proto Preference Resolving IPV4 DNS for %s",
             request->host);
  } else if (request->retryDNS) {
    // A retry turns to the other family: after AF_INET6 it asks for IPv4, and after AF_INET, or
    // with no family resolved so far, for IPv6.
    family = request->resolved_family == AF_INET6 ? AF_INET : AF_INET6;
    VUNT_LOG(family == AF_INET6 ? "LE Resolving IPV6 DNS for %s" : "LE Resolving IPV4 DNS for %s", request->host);
  } else {
    // Without a retry the family resolved before is kept, and IPv4 is used when there is none.
    family = request->resolved_family == AF_INET6 ? AF_INET6 : AF_INET;
    VUNT_LOG(family == AF_INET6 ? "LE Resolving IPV6 DNS for %s" : "LE Resolving IPV4 DNS for %s", request->host);
  }
  libevent_resolve_dns(runtime, request, family, fallback);
}

// Returns a pointer into the caller's list, valid as long as that list is. Entries without an
// address or of another family are skipped; a nonzero result gives null whatever the list holds.
const struct evutil_addrinfo* intern_first_inet_address(int result, const struct evutil_addrinfo* addresses) {
  if (result != 0) return nullptr;
  for (const struct evutil_addrinfo* ai = addresses; ai; ai = ai->ai_next) {
    if (ai->ai_addr && (ai->ai_family == AF_INET || ai->ai_family == AF_INET6)) return ai;
  }
  return nullptr;
}

// Common end of normal and fallback lookups: a usable address leads to the connect attempt,
// anything else to one of the four branches at the bottom. The callers here do not touch the
// request after this returns.
void libevent_do_async_gai(int result, struct evutil_addrinfo* addresses, vunt_connect_request_t* request) {
  VUNT_LOG("libevent gai_result = %d, Error(if any) while resolving %s -> (%s)", result, request->host,
           result != 0 ? evutil_gai_strerror(result) : "");
  const struct evutil_addrinfo* chosen = intern_first_inet_address(result, addresses);
  if (chosen) {
    sockaddr_storage addr{};
    socklen_t len = chosen->ai_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    // The copy is there because the port gets written into it: normal lookups name no service, so
    // their addresses lack the request's port.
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
    // If the copy fails, the old ip_text stays and the connect still goes ahead with the address
    // at hand.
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
  // A pending retryDNS is tested before the failure cases, so that the request gets its further
  // lookup before it is given up.
  if (request->retryDNS) {
    VUNT_LOG("DNS failed retrying - result(%d), retryDNS(%d), ConnectRetryAttempt(%d)", result, request->retryDNS,
             request->ConnectRetryAttempt);
    intern_connect_to_server(request);
  } else if (request->resolved_once == 1) {
    VUNT_LOG("Connect failed and we have atleast 1 resolved IP, cleaningup and firing callback with netunreach");
    // An address was found for this request earlier, so the name did resolve: the fallback stages
    // are skipped and the request ends as an unreachable host.
    intern_connect_fail(request, VUNT_ERR_HOSTUNREACH);
  } else if (request->fallback_stage > 1) {
    VUNT_LOG("Resolution failed and we have no dns resolution, cleaningup and firing on connect callback with error");
    intern_connect_fail(request, VUNT_ERR_DNS_ALL_MODES_FAILED);
  } else {
    VUNT_LOG("Proceeding to fallback resolver");
    // Stage 0 becomes 1, the IPv4 fallback; if that fails, 1 becomes 2, the IPv6 fallback; a
    // failure at stage 2 meets the test above and ends with VUNT_ERR_DNS_ALL_MODES_FAILED.
    ++request->fallback_stage;
    intern_connect_to_server(request);
  }
}

// ---- IP-family preference ---------------------------------------------------------------------------

void vunt_set_ip_protocol_preference(vunt_runtime_t* runtime, int preference) {
  // Before the lock exists a preference is dropped without notice, and the getter answers 0.
  if (!runtime || !runtime->dns_lock) return;
  std::lock_guard<std::mutex> guard(*runtime->dns_lock);
  runtime->ip_protocol_preference = preference;
}

int vunt_get_ip_protocol_preference(vunt_runtime_t* runtime) {
  if (!runtime || !runtime->dns_lock) return 0;
  return preference_of(runtime);
}

int vunt_apply_stored_ip_protocol_preference(vunt_runtime_t* runtime, const char* record_text) {
  // IPV6 in any capitalisation gives 1; other text, or no record at all, gives 0, which selects
  // IPv4 in the lookups.
  int preference = record_text && strcasecmp(record_text, "IPV6") == 0 ? 1 : 0;
  VUNT_DEBUG("DNS proto pref fetched - %s:%d", record_text ? record_text : "NULL", preference);
  vunt_set_ip_protocol_preference(runtime, preference);
  return preference;
}

const char* vunt_ip_protocol_preference_to_store(vunt_runtime_t* runtime, const char* host) {
  int is_ipv6 = 0;
  fetch_ip_protocol_from_dns_cache(runtime, host, &is_ipv6);
  VUNT_DEBUG("DNS proto pref to store - %d", is_ipv6);
  vunt_set_ip_protocol_preference(runtime, is_ipv6 ? 1 : 0);
  // vunt_apply_stored_ip_protocol_preference turns these two texts back into 1 and 0. They are
  // string literals, so the caller must not free them.
  return is_ipv6 ? "IPV6" : "IPV4";
}
