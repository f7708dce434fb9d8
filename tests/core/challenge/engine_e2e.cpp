/*
 * Runs logins of the core against a test gateway and reads back what the host and the gateway saw.
 * A gateway and a host must both exist before start_login, which takes the port and fixtures from
 * one and the callback table from the other. The fixture holds one context, host and gateway at a
 * time, and replacing a host or gateway first goes through end_context. Afterwards the gateway's
 * request log is fetched as JSON over its command channel, while the free functions build
 * scenarios and examine calls, log lines and result words.
 */
#include "engine_e2e.h"
#include "core/challenge/challenge_engine.h"

#include <json-c/json.h>

#include <cctype>
#include <cstdlib>

#include "base/pellar/core_log.h"
#include "core/context/init_host.h"
#include "core/context/initialize.h"
#include "core/postlogin/postlogin_state.h"
#include "tunnels/tunnels.h"
#include "vunt/vunt.h"

namespace logintest {

using std::chrono::milliseconds;

// The context goes before the host, because its callback table and app context came from that
// host.
void EngineE2e::TearDown() {
  end_context();
  host_.reset();
  core_log_clear();
}

LoginHost& EngineE2e::new_host() {
  end_context();
  host_ = std::make_unique<LoginHost>();
  return *host_;
}

// Clears ctx_ and detaches the host before destroying the context, so a repeated call finds
// nothing left to destroy.
void EngineE2e::end_context() {
  if (ctx_) {
    vunt_runtime_t* runtime = inittest::runtime_of(ctx_);
    core_ctx_t* c = ctx_;
    ctx_ = nullptr;
    if (host_) host_->set_ctx(nullptr);
    if (runtime) inittest::run_on_loop(runtime, [&] { destroyCoreContext(&c); });
  }
  // EXPECT rather than ASSERT lets a timeout here still reach the frees below.
  EXPECT_TRUE(inittest::wait_until([] { return vunt_live_runtime_count() == 0; }));
  if (totp_) {
    std::free(totp_->app_uuid);
    std::free(totp_);
    totp_ = nullptr;
  }
}

gwt::TestGateway& EngineE2e::start_gateway(const std::string& scenario_text) {
  // A login still running against the gateway that goes now ends first: once its gateway is gone,
  // the core ends that context by itself and frees it, and the fixture would end it a second time.
  end_context();
  // The new gateway is constructed before the assignment destroys the previous one, so both exist
  // for a moment.
  gateway_ = std::make_unique<gwt::TestGateway>(gwt::TestGateway::Options{false, "none", scenario_text});
  return *gateway_;
}

void EngineE2e::start_login(LoginHost& host, const Script& script, bool accept_secure) {
  host.set_script(script);
  host.set_accept_secure(accept_secure);
  const core_callbacks_t table = host.login_table();
  const std::string agent = inittest::fixture_agent_info(gateway_->fixtures());
  core_challenge_install();
  core_postlogin_install();
  tunnels_install_hooks();
  // A failed ASSERT returns from this function only; the calling test carries on.
  ASSERT_EQ(coreInitializeEx(&ctx_, &totp_, agent.c_str(), nullptr, &table, "127.0.0.1", gateway_->port(), nullptr,
                             nullptr, nullptr, nullptr, nullptr, CORE_LOG_REQRESP, host.app_ctx(), nullptr),
            0);
  host.set_ctx(ctx_);
}

// The path is spliced in unescaped, so it must hold no quotes or backslashes; an empty one asks
// for every path.
gwt::Json EngineE2e::requests(const std::string& path) {
  gwt::Json answer = gateway_->command(path.empty() ? std::string(R"({"cmd": "requests"})")
                                                    : R"({"cmd": "requests", "path": ")" + path + "\"}");
  json_object* list = answer.get("requests");
  // The extra reference keeps the list alive once answer is released; a missing list becomes an
  // empty array.
  return gwt::Json(list ? json_object_get(list) : json_object_new_array());
}

std::vector<std::string> EngineE2e::paths() {
  gwt::Json list = requests("");
  std::vector<std::string> out;
  for (size_t i = 0; i < json_object_array_length(list.obj); ++i) {
    json_object* path = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(list.obj, i), "path", &path);
    out.emplace_back(json_object_get_string(path));
  }
  return out;
}

std::vector<gwt::Json> EngineE2e::bodies(const std::string& path) {
  gwt::Json list = requests(path);
  std::vector<gwt::Json> out;
  for (size_t i = 0; i < json_object_array_length(list.obj); ++i) {
    json_object* body = nullptr;
    json_object_object_get_ex(json_object_array_get_idx(list.obj, i), "body", &body);
    gwt::Json parsed = gwt::Json::parse(body ? json_object_get_string(body) : "");
    // An absent or unparsable body becomes an empty object, so index i still belongs to request i.
    if (!parsed.obj) parsed = gwt::Json(json_object_new_object());
    out.push_back(std::move(parsed));
  }
  return out;
}

std::string EngineE2e::problems() { return gateway_->problems(); }

// The rule is inserted as raw JSON, not as a quoted string.
bool EngineE2e::reply(const std::string& rule) {
  return gateway_->command(R"({"cmd": "reply", "rule": )" + rule + "}").flag("ok");
}

int EngineE2e::state() { return ctx_ ? inittest::state_of(ctx_) : -1; }

std::string EngineE2e::story(const LoginHost& host) {
  std::string out = "paths:";
  for (const auto& p : paths()) out += " " + p;
  out += "\nproblems:\n" + problems() + "log tail:\n";
  // The core's own lines (the runtime's are left out).
  std::vector<std::string> lines;
  for (const auto& l : host.log_lines()) {
    if (l.find(" : VUNT    : ") == std::string::npos) lines.push_back(l);
  }
  // Shows the last 60 kept lines: 75 start at index 15, and the size test stops fewer than 60 from
  // wrapping below zero.
  for (size_t i = lines.size() > 60 ? lines.size() - 60 : 0; i < lines.size(); ++i) out += lines[i].substr(0, 300) + "\n";
  return out;
}

std::string users_scenario(const char* users, const std::string& login) {
  return std::string(R"({"users": )") + users + R"(, "login": )" + login + "}";
}

Script alice_base_script() {
  Script s;
  s.login_id = "alice";
  s.passwords = {"Pw-alice-4711"};
  s.answers = {{"Name of your first pet?", "pet-654ded"}, {"City you were born in?", "city-8f45ed"}};
  return s;
}

// Sends three empty tasks through the loop in turn, giving queued callbacks and their follow-ups a
// chance to run.
void settle(core_ctx_t* ctx) {
  vunt_runtime_t* runtime = ctx ? inittest::runtime_of(ctx) : nullptr;
  for (int i = 0; runtime && i < 3; ++i) inittest::run_on_loop(runtime, [] {});
}

std::optional<FakeHost::ChallengeCall> nth_call(const std::vector<FakeHost::ChallengeCall>& calls,
                                                const std::string& entry, int n) {
  for (const auto& c : calls) {
    // n counts from 1 and drops only on a matching entry: with n = 2 the first match leaves 1, the
    // second reaches 0 and is returned.
    if (c.entry == entry && --n == 0) return c;
  }
  return std::nullopt;
}

// A secret shown in a log line stands as a word of its own. The line's time stamp (with its
// microseconds) is left out, and a match inside a longer run of letters and digits (a number, a
// pointer, Base64 text) does not count: six-digit codes turn up there by chance.
bool contains_secret(const std::vector<std::string>& lines, const std::vector<std::string>& secrets) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (const auto& line : lines) {
    const size_t tag = line.find(" : ");
    const std::string text = tag == std::string::npos ? line : line.substr(tag);
    for (const auto& secret : secrets) {
      for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
        const size_t end = at + secret.size();
        // An edge counts as joined only if the secret's own character there is alphanumeric:
        // 246810 inside 92468107 is ignored, while "Fresh-9x!" may be followed by anything.
        // Secrets must not be empty.
        const bool alone_before = at == 0 || !word_char(text[at - 1]) || !word_char(secret.front());
        const bool alone_after = end >= text.size() || !word_char(text[end]) || !word_char(secret.back());
        if (alone_before && alone_after) return true;
      }
    }
  }
  return false;
}

// Unpacks 3, 7, 8 and 13 bits from the top down, leaving out the sign bit: 272654340 gives 1, 2, 3
// and 4.
Decoded decode(int w) { return {(w >> 28) & 7, (w >> 21) & 0x7F, (w >> 13) & 0xFF, w & 0x1FFF}; }

}  // namespace logintest
