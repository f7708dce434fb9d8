/*
 * Turns JSON files into the structs the host works from: a connection profile and the challenge
 * answers. Each loader parses its file into one json-c document, copies the wanted members into
 * `out` and drops the document before returning, so the pointers the lookup helpers pass around
 * must not outlive it. Members are read as text and converted afterwards, so a port may be a
 * number or a quoted number. Failures come back as false with a reason in `why`; a profile may be
 * partly filled by then, so use it only after true.
 */
#include "examples/example_profile.h"

#include <json-c/json.h>

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace example {

namespace {

json_object* read_json(const std::string& path, std::string& why) {
  std::ifstream in(path);
  if (!in) {
    why = "cannot read " + path;
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  json_object* doc = json_tokener_parse(text.str().c_str());
  if (!doc || !json_object_is_type(doc, json_type_object)) {
    // Reached with null for malformed text and with a live value for, say, a top-level array;
    // json_object_put accepts both.
    json_object_put(doc);
    why = path + " is not a JSON object";
    return nullptr;
  }
  return doc;
}

std::string text_of(json_object* obj, const char* key) {
  json_object* value = nullptr;
  if (!obj || !json_object_object_get_ex(obj, key, &value) || !value) return std::string();
  const char* text = json_object_get_string(value);
  return text ? text : "";
}

json_object* array_of(json_object* obj, const char* key) {
  json_object* value = nullptr;
  if (!json_object_object_get_ex(obj, key, &value) || !json_object_is_type(value, json_type_array)) return nullptr;
  return value;
}

// The entry returned is borrowed from the document. An empty name matches the first entry, so a
// caller for whom empty means "none" has to test for that before calling. A null list gives null.
json_object* find_named(json_object* list, const std::string& name) {
  for (size_t i = 0; list && i < json_object_array_length(list); ++i) {
    json_object* entry = json_object_array_get_idx(list, i);
    if (name.empty() || text_of(entry, "Name") == name) return entry;
  }
  return nullptr;
}

// A missing member or text without leading digits gives 0, which the callers' 1..65535 checks
// refuse.
long port_of(json_object* obj, const char* key) { return std::strtol(text_of(obj, key).c_str(), nullptr, 10); }

// The profile's proxy; false with `why` when it names one badly.
bool load_proxy(json_object* profile, Proxy& out, std::string& why) {
  json_object* proxy = nullptr;
  // An absent or null "Proxy" counts as success and leaves `out` untouched.
  if (!json_object_object_get_ex(profile, "Proxy", &proxy) || !proxy) return true;
  if (!json_object_is_type(proxy, json_type_object)) return why = "\"Proxy\" is not an object", false;
  out.host = text_of(proxy, "Host");
  const long port = port_of(proxy, "Port");
  if (out.host.empty()) return why = "the proxy has no host", false;
  // Checked while still a long: cast to uint16_t first, 65979 would pass as 443.
  if (port < 1 || port > 65535) return why = "the proxy has no valid port", false;
  out.port = static_cast<uint16_t>(port);
  out.user = text_of(proxy, "User");
  out.password = text_of(proxy, "Password");
  if (json_object* bypass = array_of(proxy, "Bypass")) {
    for (size_t i = 0; i < json_object_array_length(bypass); ++i) {
      const char* entry = json_object_get_string(json_object_array_get_idx(bypass, i));
      if (entry && *entry) out.bypass.push_back(entry);
    }
  }
  return true;
}

}  // namespace

bool load_profile(const std::string& path, const std::string& name, Profile& out, std::string& why) {
  json_object* doc = read_json(path, why);
  if (!doc) return false;
  bool ok = false;
  json_object* profile = find_named(array_of(doc, "Profiles"), name);
  if (!profile) {
    why = name.empty() ? "the profile file has no profile" : "no profile called " + name;
  } else {
    out.name = text_of(profile, "Name");
    out.host = text_of(profile, "Host");
    const long port = port_of(profile, "Port");
    out.trust_root = text_of(profile, "TrustRoot");
    json_object* agent = find_named(array_of(doc, "Zavrids"), text_of(profile, "Zavrid"));
    out.agent_info = text_of(agent, "Zavrid");
    const std::string ssl_name = text_of(profile, "SSLCertificate");
    // Tested first because find_named would take an empty name as the first SSL entry and could
    // turn TLS on for a profile that names none.
    if (!ssl_name.empty()) {
      json_object* ssl = find_named(array_of(doc, "SSL"), ssl_name);
      // The text "1" and the number 1 both read as "1"; a JSON true reads as "true" and does not
      // count.
      if (ssl && text_of(ssl, "Enable") == "1") {
        out.ssl = true;
        // "EMPTY" is how profiles say "TLS without a client certificate".
        const std::string certificate = text_of(ssl, "certificate");
        if (!certificate.empty() && strcasecmp(certificate.c_str(), "EMPTY") != 0) {
          out.client_certificate = certificate;
          out.client_certificate_password = text_of(ssl, "password");
        }
      }
    }
    if (out.host.empty()) {
      why = "profile " + out.name + " has no host";
    } else if (port < 1 || port > 65535) {
      why = "profile " + out.name + " has no valid port";
    } else if (out.agent_info.empty()) {
      why = "profile " + out.name + " names no agent information";
    } else if (!out.trust_root.empty() && access(out.trust_root.c_str(), R_OK) != 0) {
      why = "profile " + out.name + ": cannot read the trust root " + out.trust_root;
    } else if (!load_proxy(profile, out.proxy, why)) {
      // load_proxy has left its own reason in `why`, which gets the profile's name in front, as in
      // "profile P: the proxy has no host".
      why = "profile " + out.name + ": " + why;
    } else {
      out.port = static_cast<uint16_t>(port);
      ok = true;
    }
  }
  // Frees the tree that profile points into, so it has to follow the last lookup.
  json_object_put(doc);
  return ok;
}

bool load_answers(const std::string& path, Answers& out, std::string& why) {
  json_object* doc = read_json(path, why);
  if (!doc) return false;
  struct Field {
    const char* key;
    std::string* target;
  } fields[] = {
      {"user", &out.user},
      {"password", &out.password},
      {"new_password", &out.new_password},
      {"activation_code", &out.activation_code},
      {"activation_choice", &out.activation_choice},
      {"device_name", &out.device_name},
      {"email_code", &out.email_code},
      {"sms_code", &out.sms_code},
  };
  for (const Field& f : fields) {
    json_object* value = nullptr;
    // An absent or null member keeps what `out` held, while an empty string in the file overwrites
    // it.
    if (json_object_object_get_ex(doc, f.key, &value) && value) *f.target = json_object_get_string(value);
  }
  json_object* secrets = nullptr;
  if (json_object_object_get_ex(doc, "secret_answers", &secrets) && json_object_is_type(secrets, json_type_object)) {
    json_object_object_foreach(secrets, question, answer) { out.secret_answers[question] = json_object_get_string(answer); }
  }
  json_object_put(doc);
  return true;
}

}  // namespace example
