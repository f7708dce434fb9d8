// Records of the access tunnels that a gateway session owns: the tunnelled services, the access
// servers, the local reverse-access proxy settings, the non-tunnel access rules, and the proxy and
// Kerberos credential stores. The session record (core/context/session_records.h) holds them and
// saves and restores them with a paused context.
#pragma once

#include <cstdint>

typedef struct vunt_coordinate_s vunt_coordinate_t;

// Service flag bits.
enum core_service_flag_t {
  CORE_SERVICE_STARTED = 0x01,
  CORE_SERVICE_LOCAL_ONLY = 0x02,
  CORE_SERVICE_AUTO_START = 0x04,
  CORE_SERVICE_PRIVY = 0x08,
};

// Port types of a service.
enum core_service_port_type_t {
  CORE_SERVICE_LOCAL_PROXY = 0,
  CORE_SERVICE_PORT_FORWARD = 1,
  CORE_SERVICE_REST = 2,
};

// One tunnelled service.
typedef struct core_service_t {
  char* service_name;        // "service_name"
  char* target_host;         // "masked_hnip"
  char* access_server_name;  // "access_name" of its access server
  char* spn;                 // "spn"
  char* realm;               // "realm"
  char* ticket_fetcher_url;  // "ticketFetcherURL"
  vunt_coordinate_t* listener;
  int32_t target_port;       // "masked_port"
  uint8_t flags;             // core_service_flag_t
  int32_t port_type;         // core_service_port_type_t
  int32_t local_port;
} core_service_t;

// One endpoint of an access server.
typedef struct core_access_endpoint_t {
  char* host;    // "access_hnip"
  int32_t port;  // "access_port"
} core_access_endpoint_t;

// One access server.
typedef struct core_access_server_t {
  char* name;                           // "access_name"
  core_access_endpoint_t** endpoints;   // NULL-terminated, or NULL
} core_access_server_t;

// The session's local reverse-access proxy.
typedef struct core_local_proxy_t {
  uint8_t flags;                 // bit 0: local connections only
  int32_t port;                  // "proxy_port"
  vunt_coordinate_t* listener;   // the running listener, NULL while stopped
} core_local_proxy_t;

// The session's non-tunnel access rules and access-log frequency.
typedef struct core_non_tunnel_config_t {
  int32_t default_access;  // 1 allow, 0 deny
  char** allow_list;       // NULL-terminated
  char** deny_list;        // NULL-terminated
  int32_t log_size;        // "log_frequency"."size"
  int32_t log_interval;    // "log_frequency"."interval"; 0 when logging is off
  int32_t logging;         // 1 when the configuration asked for access logs; written back so that
                           // a saved session reads back with logging off when it was off
} core_non_tunnel_config_t;

// One remembered proxy credential.
typedef struct core_cred_entry_t {
  char* hnip;       // target ("hnip")
  char* user_name;  // "userName"
  char* password;   // "password", protected with encrypt_data
  struct core_cred_entry_t* next;
} core_cred_entry_t;

// The session's proxy credential store: a list in insertion order.
typedef struct core_cred_store_t {
  core_cred_entry_t* head;
  core_cred_entry_t* tail;
  int32_t count;
} core_cred_store_t;

// A growable byte buffer.
typedef struct kesp_buffer_t {
  unsigned char* data;
  uint32_t length;
} kesp_buffer_t;

#define KRB_EXPIRY_TEXT_SIZE 16
#define KRB_MAX_SPN_ENTRIES 32

typedef struct krb_service_ticket_t {
  kesp_buffer_t* ticket;                       // DER bytes ("kb_svc_tckt")
  char expiry[KRB_EXPIRY_TEXT_SIZE];           // "kb_expiry_timestamp"
  int32_t enc_type;                            // "kb_enc_type"
  kesp_buffer_t* protocol_key;                 // "kb_protocol_key"
  kesp_buffer_t* ikey;                         // "kb_ikey"
  kesp_buffer_t* ekey;                         // "kb_ekey"
  kesp_buffer_t* ckey;                         // "kb_ckey"
  int32_t seq_num;                             // "kb_seq_num"
} krb_service_ticket_t;

typedef struct krb_spn_entry_t {
  kesp_buffer_t* spn;  // "spn"
  krb_service_ticket_t ticket;
} krb_spn_entry_t;

// One Kerberos credentials record.
typedef struct krb_creds_t {
  kesp_buffer_t* realm;      // "realm"
  kesp_buffer_t* user_name;  // "userName"
  kesp_buffer_t* password;   // "password", protected with encrypt_data
  kesp_buffer_t* tgt;        // "tgt"
  krb_spn_entry_t* entries[KRB_MAX_SPN_ENTRIES];  // "kb_spn_list"
  int32_t entry_count;
  struct krb_creds_t* next;
} krb_creds_t;

// The session's Kerberos credential store: a list in insertion order.
typedef struct krb_creds_store_t {
  krb_creds_t* head;
  krb_creds_t* tail;
  int32_t count;
} krb_creds_store_t;

// Opaque per-session maps of the local proxy (upstream channel pool, pending integrated-Windows-
// authentication requests).
struct kesp_pool_map_t;
struct multi_map_head;

typedef struct core_session_t core_session_t;

// What the tunnels keep in one gateway session. The session holds it behind its `tunnels` pointer
// (core/context/session_records.h); the tunnels make it with the session and release it with
// the session through the context's session-services table (core/context/session_services.h).
// Read and change it under the context's lock, as the session itself.
typedef struct core_session_tunnels_t {
  core_service_t** services;              // NULL-terminated
  core_access_server_t** access_servers;  // NULL-terminated
  core_local_proxy_t local_proxy;
  core_non_tunnel_config_t non_tunnel;
  core_cred_store_t* cred_store;
  krb_creds_store_t* kb_cred_store;
  struct kesp_pool_map_t* service_channels;  // tunnel channels per service (not saved)
  struct multi_map_head* iwa_requests;       // pending integrated-Windows-authentication requests
} core_session_tunnels_t;

// The session's tunnel record, made (allowing non-tunnel access until the gateway says otherwise)
// when the session has none yet. Never NULL for a session: like the text copies around its uses,
// a failed allocation of it is not survived.
core_session_tunnels_t* tunnels_of(core_session_t* session);
const core_session_tunnels_t* tunnels_of(const core_session_t* session);
