// Helpers of the local proxy's end-to-end tests: a session with the "portal" local-proxy service
// (portal.example.test:80 on access-east), curl through the session's local proxy, and the test
// gateway's tunnel counts and origin records.
#pragma once

#include <strings.h>

#include <string>
#include <vector>

#include "tunnels/tunnel_e2e_support.h"

namespace proxytest {

using namespace tunneltest;

inline constexpr char kPortal[] = "portal.example.test:80";
inline constexpr char kPortalService[] =
    R"({"service_name": "portal", "masked_hnip": "portal.example.test", "masked_port": "80",
        "service_type": "proxy", "start_mode": "auto", "service_privy": "public"})";

inline Session::Options portal_options(const std::string& extra = "{}") {
  Session::Options o;
  o.extra = extra;
  o.add_services = {{"access-east", kPortalService}};
  return o;
}

inline uint16_t proxy_port(Session& s) { return s.service("portal").localPort; }

// curl through the local proxy: the body, then the status code on the last line.
inline std::string curl(Session& s, const std::string& args) {
  return run("curl -s --max-time 10 -w '\\n%{http_code}' -x http://127.0.0.1:" + std::to_string(proxy_port(s)) + " " +
             args);
}

inline std::string status_of(const std::string& out) {
  const size_t nl = out.rfind('\n');
  return nl == std::string::npos ? out : out.substr(nl + 1);
}

inline long long granted(Session& s, const std::string& target) {
  gwt::Json answer = s.cmd(R"({"cmd": "tunnels"})");
  json_object* counts = answer.get("counts");
  json_object* one = nullptr;
  json_object* n = nullptr;
  if (!counts || !json_object_object_get_ex(counts, target.c_str(), &one) ||
      !json_object_object_get_ex(one, "granted", &n)) {
    return 0;
  }
  return json_object_get_int64(n);
}

inline std::vector<gwt::Json> records(Session& s, const std::string& cmd, const std::string& member,
                               const std::string& extra = "") {
  gwt::Json answer = s.cmd(R"({"cmd": ")" + cmd + "\"" + extra + "}");
  std::vector<gwt::Json> out;
  json_object* list = answer.get(member.c_str());
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    out.emplace_back(json_object_get(json_object_array_get_idx(list, i)));
  }
  return out;
}

inline std::vector<gwt::Json> origin_requests(Session& s, const std::string& origin) {
  return records(s, "origin_requests", "requests", R"(, "origin": ")" + origin + "\"");
}

// The header of an origin record's request ("" when absent).
inline std::string header_of(const gwt::Json& record, const std::string& name) {
  json_object* headers = record.get("headers");
  for (size_t i = 0; headers && i < json_object_array_length(headers); ++i) {
    json_object* pair = json_object_array_get_idx(headers, i);
    if (strcasecmp(json_object_get_string(json_object_array_get_idx(pair, 0)), name.c_str()) == 0) {
      return json_object_get_string(json_object_array_get_idx(pair, 1));
    }
  }
  return "";
}

}  // namespace proxytest
