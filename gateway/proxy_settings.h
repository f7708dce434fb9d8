// The proxy settings of the gateway connections and the block the proxy auther shares with the
// context that owns them. The context keeps one (core_ctx_t::proxy_ctx); the proxy auther works
// on it through the channel's owner (gateway/auther_owner.h).
#pragma once

#include <cstdint>

// The proxy settings of a gateway connection (user name and password as protected text).
typedef struct core_proxy_record_t {
  char* host;
  uint32_t port;
  char* user_name;      // protected text
  char* password;       // protected text
  char** bypass_list;   // NULL-terminated, owned
} core_proxy_record_t;

// The proxy block, shared by every gateway channel of the context through the channel parameter
// "PROXY_CTX": the proxy auther counts its attempts and remembers the scheme in it. Lock the
// channel's owner (the context) to read or change it.
typedef struct core_proxy_ctx_t {
  int32_t uses_proxy;      // 1: gateway connections go through `proxy`
  int32_t reconnect;       // 1: the proxy auther asked for a new connection
  int32_t auth_scheme;     // 0 none, 1 Basic, 2 Digest, 4 NTLM
  int32_t attempts_left;   // proxy answers that may still be read while counting (8 at start)
  int32_t count_attempts;  // 1 until the first 200 answer
  core_proxy_record_t proxy;
} core_proxy_ctx_t;
