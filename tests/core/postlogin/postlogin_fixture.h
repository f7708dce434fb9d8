// The fixture of the post-login services' core tests: a context initialised against the test
// gateway (its application session and channels are real) and then given what a logged-in user's
// context holds (state 4, login id "alice", primary user "puid-1", the user session's key, the
// login password, the saved password challenge, the authentication type and authenticator). The
// gateway answers the post-login requests with canned replies, so each case scripts exactly the
// reply it needs; the host records every entry the core calls.
//
// Without a user session a log-off cannot reach the gateway: it ends the context instead, which
// is how a case sees that the core logged the user off.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/context/core_context.h"
#include "core/context/init_host.h"
#include "core/postlogin/postlogin_state.h"
#include "gateway/gateway_test_support.h"
#include "tests/support/ctx_member.h"

namespace pltest {

using Call = FakeHost::ChallengeCall;
using inittest::HostEvent;

// The user's login password and the saved password challenge of the fixture.
extern const char* const kPassword;
extern const char* const kPassChallenge;

struct Identity {
  int auth_type = CORE_CHLNG_AUTH_PASSWORDLESS;  // chlng_auth_type
  int configured = CORE_LDA_PASSWORD;            // authenticated_with_type
  int flags = 0x3;                               // auth_flags: password set, device token set
  std::vector<std::string> device_capabilities = {"Password"};
};

class PostLoginCore : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void TearDown() override;

  // A new host and context for the identity (the previous one ends first).
  void start(const Identity& identity = Identity());
  // Ends the context (unless the core already ended it) and waits for its runtime to go.
  void end();

  // A reply rule for the gateway (JSON object text); true when accepted.
  bool reply(const std::string& rule);
  // A canned reply to the next request on the path: the body (JSON text) once.
  bool reply_once(const std::string& path, const std::string& body);
  // The gateway's records of the requests to a path, in order.
  gwt::Json requests(const std::string& path);
  std::vector<gwt::Json> bodies(const std::string& path);
  // Waits until the gateway has n requests to the path.
  bool wait_requests(const std::string& path, int n = 1);

  // Status records of a type that reached the host, in order.
  std::vector<HostEvent> statuses(int type) const;
  bool wait_status(int type, int n = 1) const;
  // The core ended the context (a log-off without a user session ends it).
  bool wait_ended(int timeout_ms = 10000) const;
  bool ended() const;
  // The host's calls of one entry; waits for the nth.
  std::vector<Call> calls(const std::string& entry) const;
  bool wait_call(const std::string& entry, size_t nth = 1, Call* out = nullptr) const;
  // Waits until every step the loop thread has queued so far ran (a few rounds deep).
  void settle() const;

  // Field access under the context's lock.
  template <typename Member, typename T>
  void set(Member field, T value) {
    core_ctx_lock_t guard(ctx_);
    ctx_member(ctx_, field) = value;
  }
  template <typename Member>
  auto get(Member field) const {
    core_ctx_lock_t guard(ctx_);
    return ctx_member(ctx_, field);
  }
  template <typename Member>
  void set_text(Member field, const char* text) {
    core_ctx_lock_t guard(ctx_);
    core_replace_text(&ctx_member(ctx_, field), text);
  }
  // Gives the context an authenticate-and-sign step-up record.
  void set_stepup(int level, int authenticator, const std::string& payload, const std::string& reason);
  bool has_stepup() const;
  // Gives the context a pending notification answer of the level.
  void set_pending_notification(int level);

  // The signing key: a user session (its key id names the user in the key's checksum) and the
  // user's privacy key that protects the stored key.
  void give_user_session();
  // Runs the login's certificate upload; the gateway accepts uploads from then on.
  void upload_now();
  bool accept_uploads();
  // Uploads a key and waits until the host stores it.
  void store_key();
  int uploads();
  std::string stored_blob();

  static gwt::TestGateway* gateway_;
  std::unique_ptr<inittest::InitHost> host_;
  core_ctx_t* ctx_ = nullptr;
  vunt_runtime_t* runtime_ = nullptr;
  std::string app_uuid_;
};

// Base64 both ways, and an RSA SHA-256 signature (Base64) over the data checked with the key of a
// certificate (PEM).
std::string b64_decode(const std::string& text);
std::string b64_encode(const std::string& data);
bool verifies(const std::string& cert_pem, const std::string& data, const std::string& signature_b64);

// The packed word (layer 1) and a word taken apart.
int core_word(int api, int operation, int error);
inittest::Decoded decode(int word);
// True when the information entries hold the value "DeviceLDA".
bool offers_device_lda(const Call& call);

}  // namespace pltest
