/*
 * Builds a ready-filled core context for tests, so that a case can start in a chosen login state
 * without a real login. Fixed key texts are encrypted into the context first, then identity fields
 * and session tickets are filled in under the context lock. In the secondary state a second
 * session with its own key, ticket and credential stores is added. An optional fake host is
 * attached at the end, and the caller receives the owning pointer.
 */
#include "support/test_context.h"

#include <cstdlib>
#include <cstring>

#include "base/crypto/protected_text.h"
#include "core/challenge/challenge_engine.h"
#include "core/context/session_records.h"
#include "core/postlogin/postlogin_state.h"
#include "support/fake_host.h"
#include "tunnels/tunnels.h"

const char* const kTestAppSessionKey = "app-session-privacy-key-0123456789";
const char* const kTestUserSessionKey = "user-session-privacy-key-9876543210";
const char* const kTestDeviceKey = "device-privacy-key-abcdef";
const char* const kTestAgentKey = "agent-privacy-key-ghijkl";
const char* const kTestUserKey = "user-privacy-key-mnopqr";
const char* const kTestAppUuid = "5f0c7a52-6b1d-4a2e-9c33-0d4e5f607182";
const char* const kTestServerName = "GW-NODE-1";

// Ten lines result: uuid, id, "V6", then the seven fixed ones. Each ends with eol, the last
// included, so another eol changes every line break alike.
std::string make_split_key_text(const std::string& uuid, const std::string& id, const std::string& eol) {
  const char* lines[] = {"label-1", "prime256v1", "42", "Y2xpZW50LXByaXZhdGUta2V5", "shared-text",
                         "Z2F0ZXdheS1wdWJsaWMta2V5", "extra"};
  std::string text = uuid + eol + id + eol + "V6" + eol;
  for (const char* line : lines) text += std::string(line) + eol;
  return text;
}

// Encryption runs before the lock is taken, so the lock covers just the swap of pointer and
// length. The stored length is that of the encrypted text, not of the plain one. A null plain
// frees the old value and leaves null with length 0.
void set_protected_key(core_ctx_t* ctx, char* core_ctx_t::*field, int32_t core_ctx_t::*len_field,
                       const char* plain) {
  char* protected_text = nullptr;
  if (plain && intern_encrypt_secret_data(plain, &protected_text) != 0) std::abort();
  core_ctx_lock_t guard(ctx);
  core_free_secret(&(ctx->*field));
  ctx->*field = protected_text;
  ctx->*len_field = protected_text ? static_cast<int32_t>(std::strlen(protected_text)) : 0;
}

namespace {

void fill_ticket(core_session_ticket_t* ticket, const char* ssnid, const char* token) {
  core_session_ticket_clear(ticket);
  ticket->hashf = core_strdup("SHA-256");
  ticket->ssnid = core_strdup(ssnid);
  ticket->rnnc = core_strdup("nonce-1");
  // Three zeroed slots for two tokens leave a null entry at the end. The node under test comes
  // second, so code that takes the first token without comparing names gets "other-token".
  ticket->ssntoken = static_cast<core_ssntoken_t**>(std::calloc(3, sizeof(core_ssntoken_t*)));
  ticket->ssntoken[0] = static_cast<core_ssntoken_t*>(std::calloc(1, sizeof(core_ssntoken_t)));
  ticket->ssntoken[0]->gw_name = core_strdup("OTHER-NODE");
  ticket->ssntoken[0]->token = core_strdup("other-token");
  ticket->ssntoken[1] = static_cast<core_ssntoken_t*>(std::calloc(1, sizeof(core_ssntoken_t)));
  ticket->ssntoken[1]->gw_name = core_strdup(kTestServerName);
  ticket->ssntoken[1]->token = core_strdup(token);
}

}  // namespace

core_ctx_ptr make_test_context(FakeHost* host, int state) {
  core_challenge_install();
  core_postlogin_install();
  tunnels_install_hooks();
  core_ctx_t* raw = nullptr;
  const std::string key = make_split_key_text();
  if (coreAllocAndInitcoreContext(&raw, key.c_str(), nullptr, nullptr, "gw.example.test", 8443, nullptr) != 0) {
    std::abort();
  }
  core_ctx_ptr ctx(raw);
  // These calls take the context lock themselves, so they stay outside the locked block below.
  set_protected_key(raw, &core_ctx_t::app_session_key, &core_ctx_t::app_session_key_len, kTestAppSessionKey);
  set_protected_key(raw, &core_ctx_t::user_session_key, &core_ctx_t::user_session_key_len, kTestUserSessionKey);
  set_protected_key(raw, &core_ctx_t::device_key, &core_ctx_t::device_key_len, kTestDeviceKey);
  set_protected_key(raw, &core_ctx_t::agent_key, &core_ctx_t::agent_key_len, kTestAgentKey);
  set_protected_key(raw, &core_ctx_t::user_key, &core_ctx_t::user_key_len, kTestUserKey);
  {
    core_ctx_lock_t guard(raw);
    raw->core_state = state;
    raw->app_uuid = core_strdup(kTestAppUuid);
    raw->app_id = core_strdup("agent-app-id");
    raw->device_id = core_strdup("device-77");
    // The same name as the second token entry in fill_ticket(), so a lookup by server name can
    // match.
    raw->auth_server_name = core_strdup(kTestServerName);
    raw->primary_user_id = core_strdup("puid-1");
    raw->user_id = core_strdup("alice");
    fill_ticket(&raw->primary_session->ticket, "app-ssn", "app-token");
    if (state == CORE_CTX_STATE_SECONDARY) {
      raw->secondary_session = core_session_new();
      char* user_key = nullptr;
      const std::string user_split_key = make_split_key_text("11111111-2222-3333-4444-555555555555", "user-id");
      intern_encrypt_secret_data(user_split_key.c_str(), &user_key);
      // The session keeps this pointer itself, so it must not be freed here.
      raw->secondary_session->zavrid_info = user_key;
      fill_ticket(&raw->secondary_session->ticket, "user-ssn", "user-token");
      initCredentialStore(&tunnels_of(raw->secondary_session)->cred_store);
      initKerberosCredsStore(&tunnels_of(raw->secondary_session)->kb_cred_store);
    }
  }
  // Attached after the guard's scope has ended, once all fields are filled.
  if (host) host->attach(raw);
  return ctx;
}
