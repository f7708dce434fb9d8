// Helpers of the engine's end-to-end tests beside the login road (identity verification, one-time
// passwords, security events, SIM binding): the test gateway with a scenario, a login host whose
// core context starts against it, and the gateway's records of what the client sent.
#pragma once

#include <gtest/gtest.h>

#include <json-c/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/context/core_context.h"
#include "engine_e2e.h"
#include "gateway/gateway_test_support.h"
#include "login_host.h"
#include "tests/support/ctx_member.h"

namespace enginetest {

using std::chrono::milliseconds;
using Call = FakeHost::ChallengeCall;

// A packed error word's fields.
using logintest::Decoded;
using logintest::decode;

// The text of a scenario file of the test gateway (tests/testgateway/scenarios/<name>) with the
// members of `patch` (a JSON object text) merged into it, one level deep per object member.
std::string scenario_with(const std::string& file, const std::string& patch);

// One request the gateway recorded: its path, body text and what it found wrong.
struct Recorded {
  std::string path;
  std::string body;
  std::string problems;  // JSON text of the "problems" list ("[]" when none)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header(const std::string& name) const;  // the last of that name, "" when absent
};

// The login tests' fixture with the SIM-binding and identity-verification entries of the host and
// the gateway's records taken apart.
class EngineE2e : public logintest::EngineE2e {
 protected:
  void TearDown() override;

  // A fresh host (the previous context must have ended) with the SIM-binding and
  // identity-verification result entries, on the given platform.
  logintest::LoginHost& new_host(const std::string& platform = "MACOS");
  // Initialises the core against the gateway with the host (secure storage accepted or not).
  void start(logintest::LoginHost& host, const logintest::Script& script, bool accept_secure) {
    start_login(host, script, accept_secure);
  }

  // The nth call (1-based) of a host entry, waiting for it; a failure names what happened.
  Call wait_call(const std::string& entry, size_t nth = 1, milliseconds timeout = milliseconds(30000));
  size_t count_calls(const std::string& entry) const;
  // Waits until the gateway recorded count requests of the path.
  bool wait_requests(const std::string& path, int count = 1, int timeout_s = 30);
  std::vector<Recorded> requests(const std::string& path = "");
  // A field of the context read under its lock.
  template <typename Member>
  auto field(Member member) {
    core_ctx_lock_t guard(ctx_);
    return ctx_member(ctx_, member);
  }
  template <typename Member>
  std::string text_field(Member member) {
    core_ctx_lock_t guard(ctx_);
    const char* v = ctx_member(ctx_, member);
    return v ? v : "<none>";
  }
  // What a failed wait shows: the host's calls, the paths asked, the problems, the core's last
  // log lines.
  std::string story();
};

}  // namespace enginetest
