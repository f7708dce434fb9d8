// The proxy state itself: comparison, the two changes the program makes, and its one-line
// text form.
#include "platform/percent_encoding.h"
#include "platform/system_proxy.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>

namespace {

// Values of the text form keep ":", "/" and "*" (hosts, URLs and patterns stay readable); the
// separators "&", "=", "," and "%" are always encoded.
std::string percent_encode(const std::string& text) { return platform_percent_encode(text, "/:*"); }

bool parse_port(const std::string& text, int* port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

bool parse_flag(const std::string& text, bool* flag) {
  if (text != "0" && text != "1") return false;
  *flag = text == "1";
  return true;
}

}  // namespace

bool SystemProxyState::operator==(const SystemProxyState& o) const {
  return mode == o.mode && pac_url == o.pac_url && ignore_hosts == o.ignore_hosts &&
         use_same_proxy == o.use_same_proxy && http == o.http && https == o.https && ftp == o.ftp &&
         socks == o.socks && http_enabled == o.http_enabled && use_authentication == o.use_authentication &&
         authentication_user == o.authentication_user;
}

bool platform_proxy_state_valid(const SystemProxyState& state, std::string* error) {
  for (const ProxyEndpoint* endpoint : {&state.http, &state.https, &state.ftp, &state.socks}) {
    if (endpoint->port < 0 || endpoint->port > 65535) {
      if (error) *error = "proxy port out of range: " + std::to_string(endpoint->port);
      return false;
    }
  }
  return true;
}

const char* platform_proxy_mode_name(SystemProxyMode mode) {
  switch (mode) {
    case SystemProxyMode::Manual: return "manual";
    case SystemProxyMode::Auto: return "auto";
    case SystemProxyMode::None: break;
  }
  return "none";
}

bool platform_proxy_mode_from_name(const std::string& name, SystemProxyMode* mode) {
  for (SystemProxyMode m : {SystemProxyMode::None, SystemProxyMode::Manual, SystemProxyMode::Auto}) {
    if (name == platform_proxy_mode_name(m)) {
      *mode = m;
      return true;
    }
  }
  return false;
}

SystemProxyState platform_proxy_pointed_at(const SystemProxyState& current, const std::string& host,
                                           int port, const std::vector<std::string>& ignore_hosts) {
  SystemProxyState next = current;
  if (current.mode != SystemProxyMode::Manual) {
    next.ftp = ProxyEndpoint();
    next.socks = ProxyEndpoint();
  }
  next.mode = SystemProxyMode::Manual;
  next.http = ProxyEndpoint{host, port};
  next.https = ProxyEndpoint{host, port};
  next.http_enabled = true;
  next.use_authentication = false;
  next.ignore_hosts = ignore_hosts;
  return next;
}

SystemProxyState platform_proxy_turned_off(const SystemProxyState& current,
                                           const std::vector<std::string>& ignore_hosts) {
  SystemProxyState next = current;
  next.mode = SystemProxyMode::None;
  next.http = ProxyEndpoint();
  next.https = ProxyEndpoint();
  next.http_enabled = false;
  next.ignore_hosts = ignore_hosts;
  return next;
}

// "key=value" pairs joined by "&", values percent-encoded; the ignore-hosts are joined by ","
// after each was encoded (so a "," inside one stays apart).
std::string platform_proxy_state_to_text(const SystemProxyState& s) {
  std::string ignore;
  for (size_t i = 0; i < s.ignore_hosts.size(); ++i) {
    if (i) ignore += ',';
    // An empty entry must stay distinguishable from no entry at all.
    ignore += s.ignore_hosts[i].empty() ? std::string("%") : percent_encode(s.ignore_hosts[i]);
  }
  auto endpoint = [](const char* name, const ProxyEndpoint& e) {
    return std::string("&") + name + "-host=" + percent_encode(e.host) + "&" + name + "-port=" +
           std::to_string(e.port);
  };
  return std::string("mode=") + platform_proxy_mode_name(s.mode) + "&pac=" + percent_encode(s.pac_url) +
         "&ignore=" + (s.ignore_hosts.empty() ? std::string() : "," + ignore) +
         "&same=" + (s.use_same_proxy ? "1" : "0") + endpoint("http", s.http) + endpoint("https", s.https) +
         endpoint("ftp", s.ftp) + endpoint("socks", s.socks) + "&http-enabled=" + (s.http_enabled ? "1" : "0") +
         "&auth=" + (s.use_authentication ? "1" : "0") + "&auth-user=" + percent_encode(s.authentication_user);
}

bool platform_proxy_state_from_text(const std::string& text, SystemProxyState* out) {
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(start, end - start);
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (eq == std::string::npos) return false;
    fields[pair.substr(0, eq)] = pair.substr(eq + 1);
  }
  const char* required[] = {"mode", "pac", "ignore", "same", "http-host", "http-port", "https-host",
                            "https-port", "ftp-host", "ftp-port", "socks-host", "socks-port",
                            "http-enabled", "auth", "auth-user"};
  for (const char* key : required)
    if (!fields.count(key)) return false;

  SystemProxyState s;
  if (!platform_proxy_mode_from_name(fields["mode"], &s.mode) || !platform_percent_decode(fields["pac"], &s.pac_url) ||
      !parse_flag(fields["same"], &s.use_same_proxy) || !parse_flag(fields["http-enabled"], &s.http_enabled) ||
      !parse_flag(fields["auth"], &s.use_authentication) ||
      !platform_percent_decode(fields["auth-user"], &s.authentication_user))
    return false;
  struct {
    const char* name;
    ProxyEndpoint* endpoint;
  } endpoints[] = {{"http", &s.http}, {"https", &s.https}, {"ftp", &s.ftp}, {"socks", &s.socks}};
  for (auto& e : endpoints) {
    if (!platform_percent_decode(fields[std::string(e.name) + "-host"], &e.endpoint->host) ||
        !parse_port(fields[std::string(e.name) + "-port"], &e.endpoint->port))
      return false;
  }
  const std::string& ignore = fields["ignore"];
  if (!ignore.empty()) {
    if (ignore[0] != ',') return false;
    size_t at = 1;
    while (at <= ignore.size()) {
      size_t comma = ignore.find(',', at);
      if (comma == std::string::npos) comma = ignore.size();
      const std::string item = ignore.substr(at, comma - at);
      std::string host;
      if (item != "%" && !platform_percent_decode(item, &host)) return false;
      s.ignore_hosts.push_back(host);
      at = comma + 1;
    }
  }
  *out = s;
  return true;
}
