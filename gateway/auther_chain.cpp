// The chain operations, the set-up of each auther from the channel and the core context, and the
// pass-through auther.
#include <cstdarg>
#include <cstdlib>

#include "base/pellar/core_log.h"
#include "gateway/auther.h"
#include "gateway/auther_owner.h"
#include "gateway/gateway_handshake.h"
#include "gateway/proxy_auther.h"
#include "vunt/vunt.h"

namespace {

// The channel parameter that points at the channel's current auther, so that a clean-up handler
// can release a chain that never finished.
const char kChainParameter[] = "AUTHER_CHAIN";

// The authenticator entry the channel calls: runs the registered auther's step.
int auther_trampoline(vunt_channel_t* channel, void* ctx) {
  auther_t* auther = static_cast<auther_t*>(ctx);
  // -1 is neither wait nor done, so the channel fails.
  if (!auther || !auther->step) return -1;
  // The step may release this auther on its way through initiate_next_auther, so nothing here may
  // touch it afterwards.
  return auther->step(channel, auther);
}

// Must change together with the channel's authenticator: a stale pointer here would make
// auther_release_channel_chain release an auther twice.
void track_current(vunt_channel_t* channel, auther_t* auther) {
  if (auther) {
    vunt_channel_set_parameter(channel, kChainParameter, auther, nullptr);
  } else {
    void* old = nullptr;
    vunt_channel_remove_parameter(channel, kChainParameter, &old);
  }
}

void release_one(auther_t** auther) {
  if (!auther || !*auther) return;
  if ((*auther)->release) {
    (*auther)->release(auther);
  } else {
    std::free(*auther);
  }
  *auther = nullptr;
}

int alloc_of_type(int type, auther_t** out) {
  switch (type) {
    case AUTHER_PASS:
      return da_alloc(out);
    case AUTHER_PROXY:
      return pa_alloc(out);
    case AUTHER_GATEWAY:
      return gq_alloc(out);
    case AUTHER_TLS:
      return sa_alloc(out);
    default:
      return AUTHER_ERR_TYPE;
  }
}

// Type 2: chooses the session whose key info and ticket authenticate the channel.
int setup_gateway(vunt_channel_t* channel) {
  void* value = nullptr;
  intptr_t use_primary = 0;
  // Removed as it is read, so the flag steers one gateway set-up and does not carry over to a
  // later one on this channel.
  if (vunt_channel_remove_parameter(channel, "USE_PRIMARY", &value) == 0) use_primary = reinterpret_cast<intptr_t>(value);
  const intptr_t set_credential = auther_get_int_parameter(channel, "IS_SET_CREDENTIAL_CHLNG");
  value = nullptr;
  const auther_owner_hooks_t* owner = auther_owner_hooks();
  if (vunt_channel_get_parameter(channel, "CORE_CTX", &value) != 0 || !value || !owner) return AUTHER_ERR_NO_CORE_CTX;
  core_ctx_t* ctx = static_cast<core_ctx_t*>(value);

  bool log_ssn_token_header = false;
  int rc = 0;
  {
    // The session views point at texts the sessions own, so the choice and the parameters made
    // from it stay within this guard's scope.
    auther_owner_lock_t guard(ctx);
    auther_session_view_t primary = {}, user = {};
    int user_ticket_channels = 0;
    owner->sessions(ctx, &primary, &user, &user_ticket_channels);
    const auther_session_view_t* session = &primary;
    bool secondary = false;
    // The user session is taken only when nothing forces the primary one and either a
    // set-credential challenge is under way or exactly one user ticket channel is counted. With a
    // count of 2 and no such challenge, the primary session is used.
    if (user.present && use_primary == 0 && user.key_info && (set_credential == 1 || user_ticket_channels == 1)) {
      vunt_channel_set_parameter(channel, "IS_SECONDARY_CHANNEL", reinterpret_cast<void*>(1), nullptr);
      session = &user;
      secondary = true;
    }
    // An empty key info text is refused like a missing one. The check above only rules out a null
    // text for the user session, so an empty one ends here with 488 and does not fall back to the
    // primary session.
    if (!session->present || !session->key_info || !*session->key_info) {
      rc = AUTHER_ERR_NO_KEY_INFO;
    } else {
      // The texts stay the session's; the handshake copies what it keeps beyond this step.
      vunt_channel_set_parameter(channel, "INFOR", const_cast<char*>(session->key_info), nullptr);
      // A session with an ssnid also needs a token for this server. The four session parameters
      // are set only once both the server name and the token are there, so a failure leaves none
      // of them half set.
      if (session->ssnid) {
        const char* server_name = auther_get_text_parameter(channel, "SERVERNAME");
        char* token = nullptr;
        if (!server_name) {
          rc = AUTHER_ERR_NO_SERVERNAME;
        } else if (owner->session_token(ctx, server_name, static_cast<int>(use_primary), &token) != 0 || !token) {
          rc = AUTHER_ERR_NO_SESSION_TOKEN;
        } else {
          vunt_channel_set_parameter(channel, "ssnid", const_cast<char*>(session->ssnid), nullptr);
          if (session->hashf) vunt_channel_set_parameter(channel, "hashf", const_cast<char*>(session->hashf), nullptr);
          if (session->rnnc) vunt_channel_set_parameter(channel, "rnnc", const_cast<char*>(session->rnnc), nullptr);
          vunt_channel_set_parameter(channel, "ssntoken", token, nullptr);
        }
      } else if (secondary) {
        static char kTrue[] = "true";
        vunt_channel_set_parameter(channel, "ADD-SSN-TOKEN", kTrue, nullptr);
        log_ssn_token_header = true;
      }
    }
  }
  // Logged from a flag so that the call happens after the guard's scope has ended.
  if (log_ssn_token_header) core_log(CORE_LOG_REQRESP, "Adding SSN TOKEN HEADER");
  return rc;
}

// Type 1: the proxy auther works on the core context's proxy block.
int setup_proxy(vunt_channel_t* channel) {
  void* value = nullptr;
  const auther_owner_hooks_t* owner = auther_owner_hooks();
  if (vunt_channel_get_parameter(channel, "CORE_CTX", &value) != 0 || !value || !owner) return AUTHER_ERR_NO_CORE_CTX;
  core_ctx_t* ctx = static_cast<core_ctx_t*>(value);
  auther_owner_lock_t guard(ctx);
  core_proxy_ctx_t* block = owner->proxy_block(ctx);
  if (!block->proxy.host || !*block->proxy.host) return AUTHER_ERR_NO_PROXY_HOST;
  // The parameter holds the core's own block, not a copy, so the proxy auther works on state that
  // belongs to the core context.
  vunt_channel_set_parameter(channel, "PROXY_CTX", block, nullptr);
  return 0;
}

}  // namespace

// ---- parameters -------------------------------------------------------------------------------

void auther_set_error(vunt_channel_t* channel, int code) {
  // A stored 0 could not be told from an absent parameter by auther_get_error.
  if (!channel || code == 0) return;
  vunt_channel_set_parameter(channel, "error", reinterpret_cast<void*>(static_cast<intptr_t>(code)), nullptr);
}

int auther_get_error(vunt_channel_t* channel) {
  return static_cast<int>(auther_get_int_parameter(channel, "error"));
}

// The number is held in the pointer value itself and must never be dereferenced. A stored 0 and an
// absent parameter look the same.
intptr_t auther_get_int_parameter(vunt_channel_t* channel, const char* name) {
  void* value = nullptr;
  if (vunt_channel_get_parameter(channel, name, &value) != 0) return 0;
  return reinterpret_cast<intptr_t>(value);
}

const char* auther_get_text_parameter(vunt_channel_t* channel, const char* name) {
  void* value = nullptr;
  if (vunt_channel_get_parameter(channel, name, &value) != 0) return nullptr;
  return static_cast<const char*>(value);
}

// ---- the chain ------------------------------------------------------------------------------------

int auther_alloc_list(vunt_channel_t* channel, int count, const int* types) {
  if (!channel) return AUTHER_ERR_NO_CHANNEL;
  // The narrowing turns a negative count into a large one: -1 becomes 65535 and is refused by the
  // upper bound.
  const uint16_t n = static_cast<uint16_t>(count);
  if (n < 1 || n > 4 || !types) return AUTHER_ERR_COUNT;

  auther_t* first = nullptr;
  auther_t* last = nullptr;
  int rc = 0;
  for (uint16_t i = 0; i < n && rc == 0; ++i) {
    const int type = types[i];
    auther_t* auther = nullptr;
    if (type < AUTHER_PASS || type > AUTHER_TLS) {
      // The code tells whether anything had been built: types {2, 9} give 6, while {9} alone gives
      // 7.
      rc = first ? AUTHER_ERR_TYPE : AUTHER_ERR_FIRST;
      break;
    }
    const int alloc_rc = alloc_of_type(type, &auther);
    if (alloc_rc != 0 || !auther) {
      rc = first ? (alloc_rc != 0 ? alloc_rc : -1) : AUTHER_ERR_FIRST;
      release_one(&auther);
      break;
    }
    if (last) {
      last->next = auther;
    } else {
      first = auther;
    }
    last = auther;
  }
  // Only the first auther is prepared here. Later ones are set up when their turn comes, so they
  // see the sessions and parameters as they are at that moment.
  if (rc == 0) rc = auther_setup(channel, first);
  // The code goes back to the caller only; unlike a failure in initiate_next_auther, it is not
  // stored in "error".
  if (rc != 0) {
    // Nothing of a failed chain is kept: the channel never sees it.
    free_all_auther(channel, first);
    vunt_channel_set_authenticator(channel, nullptr, nullptr);
    track_current(channel, nullptr);
  }
  return rc;
}

int auther_alloc(vunt_channel_t* channel, int count, ...) {
  const uint16_t n = static_cast<uint16_t>(count);
  int types[4] = {-1, -1, -1, -1};
  // For a count out of range the variable arguments are left unread, and auther_alloc_list refuses
  // the count.
  if (n >= 1 && n <= 4) {
    va_list ap;
    va_start(ap, count);
    for (uint16_t i = 0; i < n; ++i) types[i] = va_arg(ap, int);
    va_end(ap);
  }
  return auther_alloc_list(channel, count, types);
}

int auther_setup(vunt_channel_t* channel, auther_t* auther) {
  if (!channel) return AUTHER_ERR_NO_CHANNEL;
  if (!auther) return AUTHER_ERR_FIRST;
  int rc = 0;
  // Pass-through and TLS authers need nothing prepared here and are simply registered.
  if (auther->type == AUTHER_GATEWAY) {
    rc = setup_gateway(channel);
  } else if (auther->type == AUTHER_PROXY) {
    rc = setup_proxy(channel);
  }
  if (rc != 0) return rc;
  // Registration comes last, so a failed preparation leaves the previous authenticator in place;
  // the callers here clear it themselves.
  vunt_channel_set_authenticator(channel, auther_trampoline, auther);
  track_current(channel, auther);
  return 0;
}

// Frees the auther it is given, so a step must return this result at once and not use its auther
// or state again. For types {1, 3, 2}, the proxy step ends here, its auther is freed, and the TLS
// step is prepared and run inside the same call.
int initiate_next_auther(vunt_channel_t* channel, auther_t* auther) {
  if (!auther) return 2;
  auther_t* next = auther->next;
  auther->next = nullptr;
  // Until the set-up below succeeds or a clearing branch runs, the channel still refers to the
  // freed auther, so each path from here must replace or clear that registration.
  release_one(&auther);
  if (!next) {
    // The channel never calls a finished chain again; nothing of it is left to point at.
    vunt_channel_set_authenticator(channel, nullptr, nullptr);
    track_current(channel, nullptr);
    return AUTHER_DONE;
  }
  // The successor runs only when it could be prepared: an unprepared gateway handshake would
  // run without its session (or without key info), so a failed preparation fails the channel.
  const int rc = auther_setup(channel, next);
  if (rc != 0) {
    // Has to come before the release below, since it reads next->type.
    core_log(CORE_LOG_NETWORK, "Preparing authenticator of type %d failed with %d", next->type, rc);
    auther_set_error(channel, rc);
    free_all_auther(channel, next);
    vunt_channel_set_authenticator(channel, nullptr, nullptr);
    track_current(channel, nullptr);
    return -1;
  }
  // Run now because the channel would otherwise call it only on the next readable event, and a
  // step that has to send first would wait for input that may not come.
  return next->step ? next->step(channel, next) : -1;
}

// Does not touch the channel: callers clear the authenticator and the tracking parameter
// themselves.
int free_all_auther(vunt_channel_t* channel, auther_t* auther) {
  (void)channel;
  while (auther) {
    auther_t* next = auther->next;
    auther->next = nullptr;
    release_one(&auther);
    auther = next;
  }
  return 0;
}

bool auther_release_channel_chain(vunt_channel_t* channel) {
  if (!channel) return false;
  void* current = nullptr;
  // Taking the parameter out makes a second call find nothing and return false. It points at the
  // current auther, and those before it are already released, so freeing from here on covers what
  // is left.
  if (vunt_channel_remove_parameter(channel, kChainParameter, &current) != 0 || !current) return false;
  vunt_channel_set_authenticator(channel, nullptr, nullptr);
  free_all_auther(channel, static_cast<auther_t*>(current));
  return true;
}

// ---- pass-through ---------------------------------------------------------------------------------

int da_alloc(auther_t** out) {
  if (!out) return -1;
  // The zeroed memory gives null `next` and `state`, which the end-of-chain test relies on.
  auther_t* auther = static_cast<auther_t*>(std::calloc(1, sizeof(auther_t)));
  if (!auther) return -1;
  auther->type = AUTHER_PASS;
  auther->step = da_run;
  auther->release = da_release;
  *out = auther;
  return 0;
}

// Completes without reading input, so a chain of types {0, 0} runs through in one call and returns
// 1.
int da_run(vunt_channel_t* channel, auther_t* auther) { return initiate_next_auther(channel, auther); }

int da_release(auther_t** auther) {
  if (!auther || !*auther) return -1;
  std::free(*auther);
  *auther = nullptr;
  return 0;
}
