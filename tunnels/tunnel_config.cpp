// The "tunnel_config" document of a session: the local-proxy settings, and the services with
// their access servers. This build reads and writes the local-proxy part; services are not part
// of it yet, so a document that lists services (or lists to write) is answered with
// CORE_ERR_NOT_AVAILABLE.
#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/context/core_context.h"
#include "core/context/not_available.h"
#include "core/pellar/core_log.h"
#include "tunnels/tunnels.h"

namespace {

enum { kErrNotJson = 177 };

// A JSON number or a text of digits, read as a decimal number (non-digits give 0).
int32_t decimal_of(json_object* value) {
  if (!value) return 0;
  if (json_object_is_type(value, json_type_int)) return json_object_get_int(value);
  return static_cast<int32_t>(std::strtol(json_object_get_string(value), nullptr, 10));
}

void free_service(core_service_t* service) {
  std::free(service->service_name);
  std::free(service->target_host);
  std::free(service->access_server_name);
  std::free(service->spn);
  std::free(service->realm);
  std::free(service->ticket_fetcher_url);
  std::free(service);
}

void free_access_server(core_access_server_t* server) {
  std::free(server->name);
  if (server->endpoints) {
    for (core_access_endpoint_t** e = server->endpoints; *e; ++e) {
      std::free((*e)->host);
      std::free(*e);
    }
    std::free(server->endpoints);
  }
  std::free(server);
}

}  // namespace

int deserialize_tunnel_config(const char* text, core_service_t*** services, core_access_server_t*** access_servers,
                              core_local_proxy_t* local_proxy) {
  (void)services;
  (void)access_servers;
  if (!text || !*text) return 0;
  json_object* doc = json_tokener_parse(text);
  if (!doc) return kErrNotJson;
  if (local_proxy) {
    json_object* value = nullptr;
    local_proxy->port = json_object_object_get_ex(doc, "proxy_port", &value) ? decimal_of(value) : 0;
    local_proxy->flags = 1;  // local connections only unless the document says "false"
    if (json_object_object_get_ex(doc, "proxy_localhost_only", &value) &&
        strcasecmp(json_object_get_string(value), "false") == 0) {
      local_proxy->flags = 0;
    }
    local_proxy->listener = nullptr;
  }
  json_object* access = nullptr;
  const bool has_access = json_object_object_get_ex(doc, "tunnel_access", &access) &&
                          json_object_is_type(access, json_type_array) && json_object_array_length(access) > 0;
  json_object_put(doc);
  if (!has_access) return 0;
  core_log_not_available(__func__);
  return CORE_ERR_NOT_AVAILABLE;
}

int serialize_tunnel_config(core_service_t** services, core_access_server_t** access_servers,
                            uint8_t local_proxy_flags, int32_t local_proxy_port, char** out) {
  if (services && services[0] && access_servers) {
    core_log_not_available(__func__);
    return CORE_ERR_NOT_AVAILABLE;
  }
  core_log(CORE_LOG_DEBUG, "ServiceLIst and/or AccessServerList Empty");
  if (!out) return 0;
  json_object* doc = json_object_new_object();
  char port[15];
  std::snprintf(port, sizeof(port), "%d", local_proxy_port);
  json_object_object_add(doc, "proxy_port", json_object_new_string(port));
  json_object_object_add(doc, "proxy_localhost_only", json_object_new_string((local_proxy_flags & 1) ? "true" : "false"));
  *out = core_strdup(json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
  json_object_put(doc);
  return 0;
}

int clean_tunnel_config(core_service_t*** services, core_access_server_t*** access_servers) {
  if (services && *services) {
    for (core_service_t** s = *services; *s; ++s) free_service(*s);
    std::free(*services);
    *services = nullptr;
  }
  if (access_servers && *access_servers) {
    for (core_access_server_t** a = *access_servers; *a; ++a) free_access_server(*a);
    std::free(*access_servers);
    *access_servers = nullptr;
  }
  return 0;
}
