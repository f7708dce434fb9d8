/*
 * Builds gateway scenarios and drives one login host and core context per test against the test
 * gateway, then turns the gateway's answers into plain structs. A test starts a gateway, makes a
 * host, starts the login and then waits on host calls or on recorded requests. Waiting for a host
 * call goes through the host, while request records come from JSON commands sent to the gateway.
 * Teardown ends the context before it examines the host, so calls made while the context ends are
 * judged too.
 */
#include "engine_e2e_support.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "base/pellar/core_log.h"
#include "core/context/init_host.h"
#include "core/context/initialize.h"
#include "vunt/vunt.h"

namespace enginetest {

std::string scenario_with(const std::string& file, const std::string& patch) {
  const std::string text = gwt::read_file(std::string(QORA_SOURCE_DIR) + "/tests/testgateway/scenarios/" + file);
  json_object* doc = json_tokener_parse(text.c_str());
  json_object* add = json_tokener_parse(patch.c_str());
  if (!doc || !add) throw std::runtime_error("scenario text does not parse");
  // The merge goes one level deep: with {"login": {"a": 1}} in the file and {"login": {"b": 2}} in
  // the patch, login keeps a and gains b, but an object under a shared inner key is replaced
  // whole.
  json_object_object_foreach(add, key, value) {
    json_object* existing = nullptr;
    if (json_object_is_type(value, json_type_object) && json_object_object_get_ex(doc, key, &existing) &&
        json_object_is_type(existing, json_type_object)) {
      json_object_object_foreach(value, inner_key, inner_value) {
        // The add takes over a reference while the patch tree still holds its own, so
        // json_object_get adds one; without it the two puts below would release the value twice.
        json_object_object_add(existing, inner_key, json_object_get(inner_value));
      }
    } else {
      json_object_object_add(doc, key, json_object_get(value));
    }
  }
  // The serialised text belongs to doc, so it is copied into out before doc is released.
  std::string out = json_object_to_json_string_ext(doc, JSON_C_TO_STRING_PLAIN);
  json_object_put(doc);
  json_object_put(add);
  return out;
}

std::string Recorded::header(const std::string& name) const {
  std::string out;
  for (const auto& h : headers) {
    // The loop does not stop at a match, which is what makes the last header of a repeated name
    // win.
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) out = h.second;
  }
  return out;
}

void EngineE2e::TearDown() {
  end_context();
  if (host_) {
    // The core never calls the host while it holds a context lock.
    std::string locked;
    for (const std::string& entry : host_->locked_entries()) locked += entry + " ";
    EXPECT_EQ(locked, "");
    EXPECT_EQ(host_->locked_calls(), 0);
  }
  logintest::EngineE2e::TearDown();
}

logintest::LoginHost& EngineE2e::new_host(const std::string& platform) {
  logintest::LoginHost& host = logintest::EngineE2e::new_host();
  host.enable_sim_binding_entries();
  host.enable_identity_entries();
  host.set_platform(platform);
  // A fingerprint that is JSON carries the device tag: the gateway then keeps the device's id and
  // key across sessions, and records sealed under the device key open at the next start.
  host.set_fingerprint(R"({"AppName": "QoraEngineTest", "OsVersion": "Debian 12"})");
  return host;
}

Call EngineE2e::wait_call(const std::string& entry, size_t nth, milliseconds timeout) {
  Call c;
  if (!host_->wait_challenge_call(entry, nth, &c, static_cast<int>(timeout.count()))) {
    // The failure is not fatal: the test goes on with a default Call, so later checks on it may
    // fail as well.
    ADD_FAILURE() << "no call " << nth << " of " << entry << "\n" << story();
  }
  return c;
}

size_t EngineE2e::count_calls(const std::string& entry) const { return host_->challenge_count(entry); }

bool EngineE2e::wait_requests(const std::string& path, int count, int timeout_s) {
  // The path is spliced into the command unescaped, so it must hold no quotes or backslashes.
  gwt::Json answer = gateway_->command(R"({"cmd": "wait", "what": "requests", "path": ")" + path +
                                       R"(", "count": )" + std::to_string(count) +
                                       R"(, "timeout_s": )" + std::to_string(timeout_s) + "}");
  return answer.flag("ok");
}

std::vector<Recorded> EngineE2e::requests(const std::string& path) {
  gwt::Json answer = gateway_->command(path.empty() ? std::string(R"({"cmd": "requests"})")
                                                    : R"({"cmd": "requests", "path": ")" + path + R"("})");
  std::vector<Recorded> out;
  json_object* list = answer.get("requests");
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* r = json_object_array_get_idx(list, i);
    Recorded rec;
    json_object* v = nullptr;
    if (json_object_object_get_ex(r, "path", &v)) rec.path = json_object_get_string(v);
    if (json_object_object_get_ex(r, "body", &v) && v) rec.body = json_object_get_string(v);
    rec.problems = json_object_object_get_ex(r, "problems", &v) && v ? json_object_to_json_string(v) : "[]";
    if (json_object_object_get_ex(r, "headers", &v) && json_object_is_type(v, json_type_array)) {
      for (size_t h = 0; h < json_object_array_length(v); ++h) {
        json_object* pair = json_object_array_get_idx(v, h);
        if (json_object_array_length(pair) < 2) continue;
        rec.headers.emplace_back(json_object_get_string(json_object_array_get_idx(pair, 0)),
                                 json_object_get_string(json_object_array_get_idx(pair, 1)));
      }
    }
    out.push_back(rec);
  }
  return out;
}

std::string EngineE2e::story() {
  std::string out = "host calls:";
  if (host_) {
    for (const Call& c : host_->challenge_calls()) out += " " + c.entry;
  }
  out += "\npaths:";
  for (const Recorded& r : requests()) out += " " + r.path;
  out += "\nproblems:\n" + problems() + "log tail:\n";
  if (host_) {
    std::vector<std::string> lines;
    for (const auto& l : host_->log_lines()) {
      if (l.find(" : VUNT    : ") == std::string::npos) lines.push_back(l);
    }
    // With 55 lines kept the loop starts at 15; with 40 or fewer it starts at 0, which also keeps
    // the unsigned subtraction from wrapping.
    for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
      out += lines[i].substr(0, 300) + "\n";
    }
  }
  return out;
}

}  // namespace enginetest
