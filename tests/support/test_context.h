// Building blocks for tests of the core context: split-key texts and contexts in a chosen state
// with privacy keys, identities and a session ticket, released through destroyCoreContext.
#pragma once

#include <memory>
#include <string>

#include "core/context/core_context.h"

class FakeHost;

// A version-2 split-key text (lines ended by `eol`).
std::string make_split_key_text(const std::string& uuid = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9",
                                const std::string& id = "agent-app-id", const std::string& eol = "\n");

struct core_ctx_deleter {
  void operator()(core_ctx_t* ctx) const {
    core_ctx_t* c = ctx;
    destroyCoreContext(&c);
  }
};
using core_ctx_ptr = std::unique_ptr<core_ctx_t, core_ctx_deleter>;

// Plain privacy keys the test contexts carry (protected inside the context).
extern const char* const kTestAppSessionKey;
extern const char* const kTestUserSessionKey;
extern const char* const kTestDeviceKey;
extern const char* const kTestAgentKey;
extern const char* const kTestUserKey;
extern const char* const kTestAppUuid;
extern const char* const kTestServerName;

// A context for gateway "gw.example.test":8443 in the given state, with the five privacy keys,
// app_uuid, device id, primary user "puid-1", login id "alice", the application session's ticket
// (ssnid "app-ssn", token of kTestServerName "app-token") and, for state 4, a user session
// (ssnid "user-ssn", token "user-token"). With a host, the host is attached.
core_ctx_ptr make_test_context(FakeHost* host = nullptr, int state = CORE_CTX_STATE_PRIMARY);

// Replaces one protected privacy key of the context (under its lock).
void set_protected_key(core_ctx_t* ctx, char* core_ctx_t::*field, int32_t core_ctx_t::*len_field,
                       const char* plain);
