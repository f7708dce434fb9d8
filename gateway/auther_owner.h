// What the authers need of the channel's owner, the context named by the channel parameter
// "CORE_CTX": its lock, its proxy block and the sessions whose key info and ticket authenticate a
// gateway channel. The gateway knows nothing else of the context (not even its layout): the
// context registers one table at its start-up, before the first channel.
#pragma once

#include "gateway/proxy_settings.h"

typedef struct core_ctx_t core_ctx_t;

// One session as a gateway handshake sees it. Texts stay the session's: valid while the owner's
// lock is held.
typedef struct auther_session_view_t {
  int present;           // 1: the owner has this session
  const char* key_info;  // the session's key info ("INFOR"); NULL when it has none
  const char* ssnid;     // the ticket; ssnid NULL: no ticket yet
  const char* hashf;
  const char* rnnc;
} auther_session_view_t;

typedef struct auther_owner_hooks_t {
  // The owner's lock (recursive): every entry below is called with it held.
  void (*lock)(core_ctx_t* owner);
  void (*unlock)(core_ctx_t* owner);
  // The proxy block every gateway channel of the owner shares.
  core_proxy_ctx_t* (*proxy_block)(core_ctx_t* owner);
  // The application and the user session, and whether channels authenticate with the user
  // session's ticket.
  void (*sessions)(core_ctx_t* owner, auther_session_view_t* primary, auther_session_view_t* user,
                   int* user_ticket_channels);
  // The session token for server `server_name` (a new text the caller frees): 0, or an error.
  int (*session_token)(core_ctx_t* owner, const char* server_name, int force_primary, char** out);
} auther_owner_hooks_t;

// Registers the owner's table (copied; the first registration is kept).
void auther_register_owner_hooks(const auther_owner_hooks_t* hooks);
// The registered table, or NULL before registration.
const auther_owner_hooks_t* auther_owner_hooks(void);

// Holds the owner's lock for a scope; does nothing without an owner or a registered table.
class auther_owner_lock_t {
 public:
  explicit auther_owner_lock_t(core_ctx_t* owner);
  ~auther_owner_lock_t();
  auther_owner_lock_t(const auther_owner_lock_t&) = delete;
  auther_owner_lock_t& operator=(const auther_owner_lock_t&) = delete;

 private:
  core_ctx_t* owner_;
  const auther_owner_hooks_t* hooks_;
};
