// The fixture of the engine's end-to-end tests: the test gateway with a scenario, one login host
// and its core context at a time, and what the gateway recorded (paths, bodies, what it found
// wrong in each request). The context ends before its host, and the test waits for the runtime
// to be gone.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context/totp_context.h"
#include "core/context/core_context.h"
#include "gateway/gateway_test_support.h"
#include "login_host.h"

namespace logintest {

class EngineE2e : public ::testing::Test {
 protected:
  void TearDown() override;

  // A fresh host for one login (the previous context ends first).
  LoginHost& new_host();
  void end_context();
  gwt::TestGateway& start_gateway(const std::string& scenario_text);
  // Initialises the core against the gateway (the host's secure store accepted or not); the first
  // challenge follows on its own.
  void start_login(LoginHost& host, const Script& script, bool accept_secure = false);

  // Every request's path, in order.
  std::vector<std::string> paths();
  // The bodies of the requests to a path, in order, parsed (an unparsable body gives an empty
  // object).
  std::vector<gwt::Json> bodies(const std::string& path);
  // The requests to a path (the gateway's records), in order.
  gwt::Json requests(const std::string& path);
  // What the gateway found wrong in any request, one line per request ("" when nothing).
  std::string problems();
  bool reply(const std::string& rule);
  int state();
  // What a failed wait shows: the paths asked, what the gateway found wrong, the core's last lines.
  std::string story(const LoginHost& host);

  std::unique_ptr<gwt::TestGateway> gateway_;
  std::unique_ptr<LoginHost> host_;
  core_ctx_t* ctx_ = nullptr;
  totp_ctx_t* totp_ = nullptr;
};

// A gateway scenario of the given users (a JSON object text) and login flows.
std::string users_scenario(const char* users, const std::string& login);
// The password user "alice" of the scenarios: her login id, password and secret answers.
Script alice_base_script();

// Waits until the loop thread has run everything queued so far.
void settle(core_ctx_t* ctx);
// The n-th call (from 1) of a challenge entry.
std::optional<FakeHost::ChallengeCall> nth_call(const std::vector<FakeHost::ChallengeCall>& calls,
                                                const std::string& entry, int n);
// True when a line holds one of the secrets.
bool contains_secret(const std::vector<std::string>& lines, const std::vector<std::string>& secrets);

// A packed error word taken apart.
struct Decoded {
  int layer, api, operation, error;
};
Decoded decode(int w);

}  // namespace logintest
