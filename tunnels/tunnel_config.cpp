// The "tunnel_config" document of a session: the local-proxy settings, the access servers and the
// tunnelled services, read into the session's lists and written back when a session is saved.
#include <json-c/json.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "base/pellar/core_log.h"
#include "core/context/core_context.h"
#include "tunnels/tunnels.h"

namespace {

// Turns a JSON text into two heap arrays that end in a null entry, access servers and services,
// and back into JSON. Reading takes the proxy settings first, because services reached through the
// proxy copy its port. It then collects owned records in vectors, removes duplicates, and only
// when both arrays exist replaces the caller's lists. A service refers to its server by name
// alone, and writing uses that name to put it back under the right server.
enum {
  kErrNoMemory = 26,
  kErrNoServiceLeft = 77,
  kErrNoServiceListed = 176,
  kErrNotJson = 177,
  kErrServiceKeyMissing = 180,
  kErrKerberosMismatch = 181,
};

// Frees the record and its texts only; a listener the service still has is not closed here.
void free_service(core_service_t* service) {
  if (!service) return;
  std::free(service->service_name);
  std::free(service->target_host);
  std::free(service->access_server_name);
  std::free(service->spn);
  std::free(service->realm);
  std::free(service->ticket_fetcher_url);
  std::free(service);
}

void free_access_server(core_access_server_t* server) {
  if (!server) return;
  std::free(server->name);
  // Null when the entry had no endpoint array. The array is zeroed when allocated, so this loop
  // also ends correctly on a server whose reading broke off halfway.
  if (server->endpoints) {
    for (core_access_endpoint_t** e = server->endpoints; *e; ++e) {
      std::free((*e)->host);
      std::free(*e);
    }
    std::free(server->endpoints);
  }
  std::free(server);
}

// Lets unique_ptr own records made with calloc, together with the texts inside them, so every
// early return in the readers frees what was built.
struct service_deleter {
  void operator()(core_service_t* s) const { free_service(s); }
};
struct server_deleter {
  void operator()(core_access_server_t* s) const { free_access_server(s); }
};
using service_ptr = std::unique_ptr<core_service_t, service_deleter>;
using server_ptr = std::unique_ptr<core_access_server_t, server_deleter>;

// Takes the address of the list so that it can null the caller's pointer; a second call then does
// nothing.
void free_service_list(core_service_t*** list) {
  if (!list || !*list) return;
  for (core_service_t** s = *list; *s; ++s) free_service(*s);
  std::free(*list);
  *list = nullptr;
}

void free_server_list(core_access_server_t*** list) {
  if (!list || !*list) return;
  for (core_access_server_t** a = *list; *a; ++a) free_access_server(*a);
  std::free(*list);
  *list = nullptr;
}

// A member's text; NULL when the member is absent or JSON null.
const char* member_text(json_object* object, const char* key) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(object, key, &value) || !value) return nullptr;
  // Works for any JSON type: a port given as the number 8443 reads as "8443". The text belongs to
  // the document and must be copied to outlive it.
  return json_object_get_string(value);
}

bool is_empty(const char* text) { return !text || !*text; }

// A JSON number or a text of digits, read as a decimal number. Non-digits, and values that do
// not fit a 32-bit number, give 0.
int32_t decimal_of(const char* text) {
  if (!text) return 0;
  // strtoll sets errno on overflow but does not reset it on success, so an old error would
  // otherwise turn a good number into 0.
  errno = 0;
  // Reading stops at the first character that does not fit: "443x" gives 443, "x443" gives 0.
  const long long value = std::strtoll(text, nullptr, 10);
  // 2147483648 is one more than the largest 32-bit value and gives 0 here; the cast alone could
  // make it negative.
  if (errno != 0 || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

// An absent member gives 0, since decimal_of accepts NULL.
int32_t decimal_member(json_object* object, const char* key) { return decimal_of(member_text(object, key)); }

// A flag that is on unless the member says "false" (any case); an absent member keeps it on.
bool unless_false(json_object* object, const char* key) {
  const char* text = member_text(object, key);
  // A JSON false also reads as the text "false" and turns the flag off; "0" or "no" leave it on.
  return !(text && strcasecmp(text, "false") == 0);
}

bool text_is(json_object* object, const char* key, const char* expected) {
  const char* text = member_text(object, key);
  return text && strcasecmp(text, expected) == 0;
}

// A copy of a text, or NULL for NULL; *ok turns false when memory runs out.
char* copy_text(const char* text, bool* ok) {
  // NULL is not a failure and leaves *ok alone. As *ok is never set back to true, a caller can
  // make several copies and test it once.
  if (!text) return nullptr;
  char* copy = core_strdup(text);
  if (!copy) *ok = false;
  return copy;
}

// NULL-terminated heap array of the records (the array takes them over); NULL without memory.
template <typename T, typename D>
T** to_list(std::vector<std::unique_ptr<T, D>>& records) {
  // One slot more than there are records, zeroed by calloc: three records give four slots, the
  // last being the terminator.
  T** list = static_cast<T**>(std::calloc(records.size() + 1, sizeof(T*)));
  // The vector still owns its records at this point, so they are freed with it.
  if (!list) return nullptr;
  for (size_t i = 0; i < records.size(); ++i) list[i] = records[i].release();
  records.clear();
  return list;
}

// One access server of a "tunnel_access" entry: its name and endpoints in order. Endpoints
// without a host or a port are left out: there is nothing to connect to.
int read_access_server(json_object* entry, server_ptr* out) {
  // Zeroed memory matters: on an early return the deleter walks a half-built record and must find
  // null where nothing was set.
  server_ptr server(static_cast<core_access_server_t*>(std::calloc(1, sizeof(core_access_server_t))));
  if (!server) return kErrNoMemory;
  bool ok = true;
  server->name = copy_text(member_text(entry, "access_name"), &ok);
  if (!ok) return kErrNoMemory;
  json_object* endpoints = nullptr;
  // A server without an endpoint array is kept, with a null endpoints pointer.
  if (json_object_object_get_ex(entry, "access_hnip_port", &endpoints) &&
      json_object_is_type(endpoints, json_type_array)) {
    const size_t n = json_object_array_length(endpoints);
    server->endpoints = static_cast<core_access_endpoint_t**>(std::calloc(n + 1, sizeof(core_access_endpoint_t*)));
    if (!server->endpoints) return kErrNoMemory;
    // Counts the kept endpoints apart from i, so that skipping leaves no gap, which would end the
    // list early. With items 0 and 2 usable out of three, they land in slots 0 and 1.
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
      json_object* item = json_object_array_get_idx(endpoints, i);
      const char* host = member_text(item, "access_hnip");
      const char* port = member_text(item, "access_port");
      if (!host || !port) {
        core_log(CORE_LOG_DEBUG, "Access server %s: endpoint %zu without host or port left out",
                 server->name ? server->name : "", i);
        continue;
      }
      auto* endpoint = static_cast<core_access_endpoint_t*>(std::calloc(1, sizeof(core_access_endpoint_t)));
      if (!endpoint) return kErrNoMemory;
      server->endpoints[used++] = endpoint;  // owned by the server from here on
      endpoint->port = decimal_of(port);
      endpoint->host = copy_text(host, &ok);
      if (!ok) return kErrNoMemory;
    }
  }
  *out = std::move(server);
  return 0;
}

// One service object of an access server's "tunnel_list".
int read_service(json_object* item, const char* access_name, const core_local_proxy_t& proxy, service_ptr* out) {
  const char* name = member_text(item, "service_name");
  const char* host = member_text(item, "masked_hnip");
  const char* port = member_text(item, "masked_port");
  // Only presence is required: a port that is there but cannot be read as a number becomes 0
  // further down.
  if (!name || !host || !port) return kErrServiceKeyMissing;
  const char* spn = member_text(item, "spn");
  const char* realm = member_text(item, "realm");
  const char* fetcher = member_text(item, "ticketFetcherURL");
  // Counts the Kerberos members that are not empty; all three or none must be set. An spn and a
  // realm without a fetcher give 2 and are refused.
  const int kerberos_set = !is_empty(spn) + !is_empty(realm) + !is_empty(fetcher);
  if (kerberos_set != 0 && kerberos_set != 3) return kErrKerberosMismatch;

  service_ptr service(static_cast<core_service_t*>(std::calloc(1, sizeof(core_service_t))));
  if (!service) return kErrNoMemory;
  bool ok = true;
  service->service_name = copy_text(name, &ok);
  service->target_host = copy_text(host, &ok);
  // A copy of the server's name and not a pointer to the server, so a server dropped as a
  // duplicate leaves nothing dangling and the two lists can be freed in any order.
  service->access_server_name = copy_text(access_name, &ok);
  if (kerberos_set == 3) {
    service->spn = copy_text(spn, &ok);
    service->realm = copy_text(realm, &ok);
    service->ticket_fetcher_url = copy_text(fetcher, &ok);
  }
  // One test covers all the copies above.
  if (!ok) return kErrNoMemory;
  service->target_port = decimal_of(port);

  uint8_t flags = 0;
  // The type is compared without regard to case. Any value but "portf" and "rest", or none at all,
  // takes the last branch.
  if (text_is(item, "service_type", "portf")) {
    service->port_type = CORE_SERVICE_PORT_FORWARD;
    service->local_port = decimal_member(item, "portf_port");
    if (unless_false(item, "portf_localhost_only")) flags |= CORE_SERVICE_LOCAL_ONLY;
  } else if (text_is(item, "service_type", "rest")) {
    service->port_type = CORE_SERVICE_REST;
    service->local_port = 0;
  } else {
    // Reached through the session's local proxy: its port and its reach.
    service->port_type = CORE_SERVICE_LOCAL_PROXY;
    // Copied when the text is read: with a proxy_port of 8080 the service gets local port 8080,
    // and a later change of the proxy's port does not reach it.
    service->local_port = proxy.port;
    if (proxy.flags & 0x01) flags |= CORE_SERVICE_LOCAL_ONLY;
  }
  // Records only the wish to start. CORE_SERVICE_STARTED is not set here, so
  // getServiceStatusByName gives 1 for a service just read.
  if (text_is(item, "start_mode", "auto")) flags |= CORE_SERVICE_AUTO_START;
  // The writer says "privy"; a gateway may say "true".
  if (text_is(item, "service_privy", "true") || text_is(item, "service_privy", "privy")) flags |= CORE_SERVICE_PRIVY;
  service->flags = flags;
  service->listener = nullptr;
  *out = std::move(service);
  return 0;
}

// Access servers without duplicates: a server named exactly like an earlier one is left out.
void dedupServerContainer(std::vector<server_ptr>& servers) {
  std::vector<server_ptr> kept;
  for (server_ptr& server : servers) {
    bool seen = false;
    for (const server_ptr& k : kept) {
      // Names must match in case as well. The first server of a name wins, and the endpoints of a
      // later one are not merged into it: A, B, A gives A, B.
      seen = seen || (k->name && server->name && std::strcmp(k->name, server->name) == 0) ||
             (!k->name && !server->name);
    }
    if (!seen) kept.push_back(std::move(server));
  }
  servers.swap(kept);
}

// NULL equals nothing, not even another NULL, so missing texts do not make two services clash.
bool same_text(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// Services without duplicates: a service that shares its name, or its target host, port and
// port type, with any other service of the list is left out together with all of them (the
// gateway named two services ambiguously; neither can be told apart from the other).
void dedupServiceContainer(std::vector<service_ptr>& services) {
  if (services.size() < 2) return;
  // Clashes are marked first and removed afterwards. With three services of one name, removing the
  // first pair at once would let the third stay.
  std::vector<bool> clash(services.size(), false);
  for (size_t i = 0; i < services.size(); ++i) {
    for (size_t j = i + 1; j < services.size(); ++j) {
      const core_service_t& a = *services[i];
      const core_service_t& b = *services[j];
      const bool same_name = same_text(a.service_name, b.service_name);
      const bool same_target = same_text(a.target_host, b.target_host) && a.target_port == b.target_port &&
                               a.port_type == b.port_type;
      // Clashes spread through a shared partner: if A and B share a name and B and C share a
      // target, all three go, although A and C have nothing in common.
      if (same_name || same_target) clash[i] = clash[j] = true;
    }
  }
  std::vector<service_ptr> kept;
  for (size_t i = 0; i < services.size(); ++i) {
    if (clash[i]) {
      core_log(CORE_LOG_DEBUG, "Service %s left out: another service has its name or its target",
               services[i]->service_name);
      continue;
    }
    kept.push_back(std::move(services[i]));
  }
  services.swap(kept);
}

json_object* decimal_text(int32_t value) {
  // Large enough for the longest value: "-2147483648" takes 11 characters and a NUL.
  char buf[15];
  std::snprintf(buf, sizeof(buf), "%d", value);
  return json_object_new_string(buf);
}

// NULL is written as an empty text, because JSON null would read back as absent and read_service
// would refuse the service.
json_object* text_or_empty(const char* text) { return json_object_new_string(text ? text : ""); }

// One access-server object with an empty "tunnel_list" per server, in list order.
json_object* serializeAccessServers(core_access_server_t** servers) {
  // The list must not be null; serialize_tunnel_config checks that before calling.
  json_object* array = json_object_new_array();
  for (core_access_server_t** a = servers; *a; ++a) {
    json_object* server = json_object_new_object();
    json_object_object_add(server, "access_name", text_or_empty((*a)->name));
    json_object* endpoints = json_object_new_array();
    for (core_access_endpoint_t** e = (*a)->endpoints; e && *e; ++e) {
      json_object* endpoint = json_object_new_object();
      json_object_object_add(endpoint, "access_hnip", text_or_empty((*e)->host));
      json_object_object_add(endpoint, "access_port", decimal_text((*e)->port));
      json_object_array_add(endpoints, endpoint);
    }
    json_object_object_add(server, "access_hnip_port", endpoints);
    // serialize_tunnel_config later looks this array up by its key and adds the services to it, so
    // it must exist even for a server without any.
    json_object_object_add(server, "tunnel_list", json_object_new_array());
    json_object_array_add(array, server);
  }
  return array;
}

json_object* create_tunnel_list_node(const core_service_t& service) {
  json_object* node = json_object_new_object();
  json_object_object_add(node, "service_name", text_or_empty(service.service_name));
  json_object_object_add(node, "masked_hnip", text_or_empty(service.target_host));
  json_object_object_add(node, "masked_port", decimal_text(service.target_port));
  // Stands for every port type other than the two tested below. Only these services write a local
  // port and reach: a proxy service gets both from the document's proxy settings, and a rest
  // service has port 0.
  const char* type = "portf";
  if (service.port_type == CORE_SERVICE_LOCAL_PROXY) {
    type = "proxy";
  } else if (service.port_type == CORE_SERVICE_REST) {
    type = "rest";
  } else {
    json_object_object_add(node, "portf_port", decimal_text(service.local_port));
    json_object_object_add(node, "portf_localhost_only",
                           json_object_new_string((service.flags & CORE_SERVICE_LOCAL_ONLY) ? "true" : "false"));
  }
  json_object_object_add(node, "service_type", json_object_new_string(type));
  // What runs when the session is saved starts again when it is read back.
  json_object_object_add(node, "start_mode",
                         json_object_new_string((service.flags & CORE_SERVICE_STARTED) ? "auto" : "manual"));
  json_object_object_add(node, "service_privy",
                         json_object_new_string((service.flags & CORE_SERVICE_PRIVY) ? "privy" : "public"));
  // Left out when empty. The reader accepts these three only together, so a service it built
  // writes either all of them or none.
  if (!is_empty(service.spn)) json_object_object_add(node, "spn", json_object_new_string(service.spn));
  if (!is_empty(service.realm)) json_object_object_add(node, "realm", json_object_new_string(service.realm));
  if (!is_empty(service.ticket_fetcher_url)) {
    json_object_object_add(node, "ticketFetcherURL", json_object_new_string(service.ticket_fetcher_url));
  }
  return node;
}

}  // namespace

int deserialize_tunnel_config(const char* text, core_service_t*** services, core_access_server_t*** access_servers,
                              core_local_proxy_t* local_proxy) {
  // An empty text is success and changes nothing, not even *local_proxy.
  if (!text || !*text) return 0;
  json_object* doc = json_tokener_parse(text);
  if (!doc || !json_object_is_type(doc, json_type_object)) {
    json_object_put(doc);
    return kErrNotJson;
  }
  // Releases the document on every return below. Texts taken from it are valid only until then,
  // which is why the records hold copies.
  struct doc_holder {
    json_object* obj;
    ~doc_holder() { json_object_put(obj); }
  } holder{doc};

  core_local_proxy_t proxy = {};
  proxy.port = decimal_member(doc, "proxy_port");
  proxy.flags = unless_false(doc, "proxy_localhost_only") ? 0x01 : 0x00;
  proxy.listener = nullptr;
  // Written before any service is looked at, so *local_proxy is changed even when an error
  // follows. read_config passes a local copy for that reason to matter little: it drops the copy
  // on error.
  if (local_proxy) *local_proxy = proxy;

  json_object* access = nullptr;
  // Without access servers the call succeeds and the caller's existing lists stay as they are.
  if (!json_object_object_get_ex(doc, "tunnel_access", &access) || !json_object_is_type(access, json_type_array) ||
      json_object_array_length(access) == 0) {
    return 0;
  }
  const size_t entries = json_object_array_length(access);
  // Counts the services of every entry, including entries without a name that are left out later.
  // One nameless entry with two services gives 2 here, passes this test, and ends as
  // kErrNoServiceLeft.
  size_t listed = 0;
  for (size_t i = 0; i < entries; ++i) {
    json_object* list = nullptr;
    if (json_object_object_get_ex(json_object_array_get_idx(access, i), "tunnel_list", &list) &&
        json_object_is_type(list, json_type_array)) {
      listed += json_object_array_length(list);
    }
  }
  if (listed == 0) return kErrNoServiceListed;

  // Entries without a name name no server that a service could be tunnelled through: they are
  // left out together with their services.
  std::vector<server_ptr> servers;
  for (size_t i = 0; i < entries; ++i) {
    json_object* entry = json_object_array_get_idx(access, i);
    if (is_empty(member_text(entry, "access_name"))) continue;
    server_ptr server;
    const int rc = read_access_server(entry, &server);
    if (rc != 0) return rc;
    servers.push_back(std::move(server));
  }

  std::vector<service_ptr> read;
  for (size_t i = 0; i < entries; ++i) {
    json_object* entry = json_object_array_get_idx(access, i);
    const char* access_name = member_text(entry, "access_name");
    json_object* list = nullptr;
    if (!json_object_object_get_ex(entry, "tunnel_list", &list) || !json_object_is_type(list, json_type_array)) {
      continue;
    }
    if (is_empty(access_name)) {
      core_log(CORE_LOG_DEBUG, "Access server entry %zu without access_name left out with its services", i);
      continue;
    }
    for (size_t k = 0; k < json_object_array_length(list); ++k) {
      service_ptr service;
      const int rc = read_service(json_object_array_get_idx(list, k), access_name, proxy, &service);
      if (rc != 0) return rc;  // the built records go with the vectors; the lists stay as they were
      read.push_back(std::move(service));
    }
  }

  dedupServerContainer(servers);
  // Even an empty vector gives an array holding just the terminator, so null can only mean that
  // memory ran out.
  core_access_server_t** server_list = to_list(servers);
  if (!server_list) return kErrNoMemory;
  dedupServiceContainer(read);
  core_service_t** service_list = nullptr;
  // Null is kept for the case that no service is left; the test inside tells it apart from running
  // out of memory.
  if (!read.empty()) {
    service_list = to_list(read);
    if (!service_list) {
      free_server_list(&server_list);
      return kErrNoMemory;
    }
  }

  // Nothing below allocates, so the exchange cannot stop halfway for lack of memory. A caller that
  // passes null for a list has the new one freed instead.
  if (access_servers) {
    free_server_list(access_servers);
    *access_servers = server_list;
  } else {
    free_server_list(&server_list);
  }
  if (services) free_service_list(services);
  // By now the old services are freed and the new servers are in place, so with this error the
  // caller holds servers without services and still has to free them.
  if (!service_list) return kErrNoServiceLeft;
  if (services) {
    *services = service_list;
  } else {
    free_service_list(&service_list);
  }
  return 0;
}

int serialize_tunnel_config(core_service_t** services, core_access_server_t** access_servers,
                            uint8_t local_proxy_flags, int32_t local_proxy_port, char** out) {
  json_object* doc = json_object_new_object();
  json_object_object_add(doc, "proxy_port", decimal_text(local_proxy_port));
  json_object_object_add(doc, "proxy_localhost_only",
                         json_object_new_string((local_proxy_flags & 1) ? "true" : "false"));
  // Without at least one service and one server "tunnel_access" is left out, which the reader
  // accepts as a document with proxy settings only.
  if (services && services[0] && access_servers && access_servers[0]) {
    json_object* array = serializeAccessServers(access_servers);
    for (core_service_t** s = services; *s; ++s) {
      json_object* home = nullptr;
      // Stops at the first server whose name matches; unlike the duplicate check, the comparison
      // ignores case.
      for (size_t i = 0; i < json_object_array_length(array) && !home; ++i) {
        json_object* server = json_object_array_get_idx(array, i);
        const char* name = member_text(server, "access_name");
        if ((*s)->access_server_name && name && strcasecmp(name, (*s)->access_server_name) == 0) home = server;
      }
      if (!home) {
        // Unreachable without its server: writing it elsewhere would tunnel it through another.
        core_log(CORE_LOG_DEBUG, "Service %s has no access server %s; not saved", (*s)->service_name,
                 (*s)->access_server_name ? (*s)->access_server_name : "");
        continue;
      }
      json_object* list = nullptr;
      json_object_object_get_ex(home, "tunnel_list", &list);
      // The array takes over the new node, and the whole tree is released through doc at the end.
      json_object_array_add(list, create_tunnel_list_node(**s));
    }
    json_object_object_add(doc, "tunnel_access", array);
  } else {
    core_log(CORE_LOG_DEBUG, "ServiceLIst and/or AccessServerList Empty");
  }
  // The printed text belongs to doc and goes with it below, so the caller gets a copy, which save
  // releases with free.
  if (out) {
    *out = core_strdup(json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
  }
  json_object_put(doc);
  return 0;
}

// Accepts lists that were never filled and leaves both pointers null, so error paths can call it
// whatever had been read.
int clean_tunnel_config(core_service_t*** services, core_access_server_t*** access_servers) {
  free_service_list(services);
  free_server_list(access_servers);
  return 0;
}

// Gives 0 for an unknown name, 1 for a service that is not started and 2 for a started one. With
// 0, *out is not written; otherwise it points into the list and is valid only as long as the list
// is. Case matters in the name.
int getServiceStatusByName(core_service_t** services, const char* name, core_service_t** out) {
  if (!services || !name) return 0;
  for (core_service_t** s = services; *s; ++s) {
    if (!same_text((*s)->service_name, name)) continue;
    if (out) *out = *s;
    return ((*s)->flags & CORE_SERVICE_STARTED) ? 2 : 1;
  }
  return 0;
}
