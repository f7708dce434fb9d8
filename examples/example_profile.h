// What the example host is given: a connection profile (the JSON a profile file holds) and the
// answers it gives to the gateway's challenges.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace example {

// The HTTP proxy in front of the gateway (none when the host is empty).
struct Proxy {
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
  std::vector<std::string> bypass;  // hosts (wildcards allowed) reached without the proxy
};

// One connection profile: where the gateway is and the agent information that opens it.
struct Profile {
  std::string name;
  std::string host;
  uint16_t port = 0;
  std::string agent_info;
  bool ssl = false;  // an SSL entry is named and enabled: the connection uses TLS
  std::string client_certificate;  // empty (the profile's "EMPTY"): TLS without a client certificate
  std::string client_certificate_password;
  Proxy proxy;
  std::string trust_root;  // a PEM file of the authorities that may sign the gateway's certificate
};

// Reads the profile called `name` (the first one when empty) from a profile file:
// {"Zavrids": [{"Name", "Zavrid"}], "Profiles": [{"Name", "Host", "Port", "Zavrid",
// "SSLCertificate"?, "Proxy"?: {"Host", "Port", "User"?, "Password"?, "Bypass"?: [host]},
// "TrustRoot"?: path}], "SSL": [{"Name", "certificate", "password", "Enable"}]?}. The profile's
// "Zavrid" names the agent information. "Proxy" and "TrustRoot" are this program's own members
// (the application keeps its proxy and trust store elsewhere). false with `why` on any gap.
bool load_profile(const std::string& path, const std::string& name, Profile& out, std::string& why);

// The answers, by challenge kind. An empty answer means "not given".
struct Answers {
  std::string user;
  std::string password;
  std::string new_password;        // for a password update (expired, or set during activation)
  std::string activation_code;
  std::string activation_choice;   // the option to activate with; the first offered when empty
  std::string device_name;         // the proposed name when empty
  std::string email_code;
  std::string sms_code;
  std::map<std::string, std::string> secret_answers;  // question -> answer
};

// Reads answers from a JSON file: {"user", "password", "new_password", "activation_code",
// "activation_choice", "device_name", "email_code", "sms_code", "secret_answers": {question:
// answer}}; every member optional. Members in `out` that the file does not name stay.
bool load_answers(const std::string& path, Answers& out, std::string& why);

}  // namespace example
