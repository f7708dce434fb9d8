// The desktop's proxy through GNOME's settings, read and written with the `gsettings` tool run
// as the invoking user.
#include "platform/gvariant_text.h"
#include "platform/system_proxy.h"
#include "platform/user_process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

namespace {

const char kRoot[] = "org.gnome.system.proxy";
const char kHttp[] = "org.gnome.system.proxy.http";
const char kHttps[] = "org.gnome.system.proxy.https";
const char kFtp[] = "org.gnome.system.proxy.ftp";
const char kSocks[] = "org.gnome.system.proxy.socks";
const char kPasswordKey[] = "authentication-password";

// One key of the schema and the field of the state it holds. The table's order is the order of
// writing: the proxies first, the mode last, so programs that follow the settings never see the
// new mode with old proxies.
struct KeyField {
  const char* schema;
  const char* key;
  // The field as the tool's text, and back (false when the text is not a value of the key).
  std::function<std::string(const SystemProxyState&)> print;
  std::function<bool(const std::string&, SystemProxyState*)> parse;
};

KeyField string_key(const char* schema, const char* key, std::string SystemProxyState::*field) {
  return {schema, key, [field](const SystemProxyState& s) { return gvariant_quote(s.*field); },
          [field](const std::string& t, SystemProxyState* s) { return gvariant_parse_string(t, &(s->*field)); }};
}

KeyField bool_key(const char* schema, const char* key, bool SystemProxyState::*field) {
  return {schema, key, [field](const SystemProxyState& s) { return std::string(s.*field ? "true" : "false"); },
          [field](const std::string& t, SystemProxyState* s) { return gvariant_parse_bool(t, &(s->*field)); }};
}

void endpoint_keys(std::vector<KeyField>* keys, const char* schema, ProxyEndpoint SystemProxyState::*field) {
  keys->push_back({schema, "host", [field](const SystemProxyState& s) { return gvariant_quote((s.*field).host); },
                   [field](const std::string& t, SystemProxyState* s) {
                     return gvariant_parse_string(t, &(s->*field).host);
                   }});
  keys->push_back({schema, "port", [field](const SystemProxyState& s) { return std::to_string((s.*field).port); },
                   [field](const std::string& t, SystemProxyState* s) {
                     return gvariant_parse_int(t, &(s->*field).port);
                   }});
}

const std::vector<KeyField>& key_table() {
  static const std::vector<KeyField> keys = [] {
    std::vector<KeyField> k;
    endpoint_keys(&k, kHttp, &SystemProxyState::http);
    k.push_back(bool_key(kHttp, "enabled", &SystemProxyState::http_enabled));
    k.push_back(bool_key(kHttp, "use-authentication", &SystemProxyState::use_authentication));
    k.push_back(string_key(kHttp, "authentication-user", &SystemProxyState::authentication_user));
    endpoint_keys(&k, kHttps, &SystemProxyState::https);
    endpoint_keys(&k, kFtp, &SystemProxyState::ftp);
    endpoint_keys(&k, kSocks, &SystemProxyState::socks);
    k.push_back({kRoot, "ignore-hosts",
                 [](const SystemProxyState& s) { return gvariant_string_array(s.ignore_hosts); },
                 [](const std::string& t, SystemProxyState* s) {
                   return gvariant_parse_string_array(t, &s->ignore_hosts);
                 }});
    k.push_back(string_key(kRoot, "autoconfig-url", &SystemProxyState::pac_url));
    k.push_back(bool_key(kRoot, "use-same-proxy", &SystemProxyState::use_same_proxy));
    k.push_back({kRoot, "mode",
                 [](const SystemProxyState& s) { return gvariant_quote(platform_proxy_mode_name(s.mode)); },
                 [](const std::string& t, SystemProxyState* s) {
                   std::string name;
                   return gvariant_parse_string(t, &name) && platform_proxy_mode_from_name(name, &s->mode);
                 }});
    return k;
  }();
  return keys;
}

bool is_socket(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string first_line(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

// Runs the tool as the invoking user.
class Runner {
 public:
  explicit Runner(const GsettingsProxyOptions& options) : options_(options) {}

  bool prepare(std::string* error) {
    if (!platform_invoking_user(&user_, error)) return false;
    env_ = platform_user_environment(user_, platform_process_environment(), options_.extra_env);
    return true;
  }

  const EnvEntries& env() const { return env_; }
  const InvokingUser& user() const { return user_; }

  bool run(const std::vector<std::string>& args, RunResult* result, std::string* error) {
    ProcessSpec spec;
    spec.argv.push_back(options_.program);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = env_;
    *result = platform_run_as_user(user_, spec, options_.timeout_ms);
    if (!result->ran || result->timed_out) {
      if (error) *error = result->error;
      return false;
    }
    if (result->exit_code != 0) {
      if (error) {
        *error = "gsettings " + (args.empty() ? std::string() : args[0]) + " failed";
        const std::string detail = first_line(result->err);
        if (!detail.empty()) *error += ": " + detail;
      }
      return false;
    }
    return true;
  }

 private:
  const GsettingsProxyOptions& options_;
  InvokingUser user_;
  EnvEntries env_;
};

// Reads every key of the schema and its children in one run of the tool.
bool read_state(Runner& runner, SystemProxyState* state, SecretText* password, std::string* error) {
  RunResult result;
  if (!runner.run({"list-recursively", kRoot}, &result, error)) return false;
  std::map<std::string, std::string> values;  // "schema key" -> value text
  SecretText password_text;
  size_t start = 0;
  const std::string& out = result.out;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const size_t first = out.find(' ', start);
    const size_t second = first == std::string::npos || first >= end ? std::string::npos : out.find(' ', first + 1);
    if (second != std::string::npos && second < end) {
      const std::string schema = out.substr(start, first - start);
      const std::string key = out.substr(first + 1, second - first - 1);
      if (schema == kHttp && key == kPasswordKey) {
        password_text.assign(out.data() + second + 1, end - second - 1);
      } else {
        values[schema + " " + key] = out.substr(second + 1, end - second - 1);
      }
    }
    start = end + 1;
  }
  platform_wipe(&result.out);

  SystemProxyState read;
  for (const KeyField& field : key_table()) {
    auto found = values.find(std::string(field.schema) + " " + field.key);
    if (found == values.end() || !field.parse(found->second, &read)) {
      if (error) *error = std::string("cannot read ") + field.schema + " " + field.key;
      return false;
    }
  }
  if (password) {
    password->clear();
    if (read.use_authentication && !password_text.empty()) {
      std::string clear;
      clear.reserve(password_text.size());
      if (gvariant_parse_string(password_text.str(), &clear)) password->assign(clear.data(), clear.size());
      platform_wipe(&clear);
    }
  }
  *state = read;
  return true;
}

}  // namespace

GsettingsSystemProxy::GsettingsSystemProxy(GsettingsProxyOptions options) : options_(std::move(options)) {}

std::string GsettingsSystemProxy::describe() const { return "gsettings " + std::string(kRoot); }

bool GsettingsSystemProxy::read(SystemProxyState* state, SecretText* password, std::string* error) {
  Runner runner(options_);
  return runner.prepare(error) && read_state(runner, state, password, error);
}

bool GsettingsSystemProxy::apply(const SystemProxyState& state, std::string* error) {
  // Checked before anything is written, so a refused state leaves no half-changed setting.
  if (!platform_proxy_state_valid(state, error)) return false;
  Runner runner(options_);
  SystemProxyState current;
  if (!runner.prepare(error) || !read_state(runner, &current, nullptr, error)) return false;
  // Only keys that change are written: each is one run of the tool.
  for (const KeyField& field : key_table()) {
    const std::string wanted = field.print(state);
    if (field.print(current) == wanted) continue;
    RunResult result;
    if (!runner.run({"set", field.schema, field.key, wanted}, &result, error)) return false;
  }
  SystemProxyState after;
  if (!read_state(runner, &after, nullptr, error)) return false;
  if (after != state) {
    for (const KeyField& field : key_table()) {
      if (field.print(after) != field.print(state)) {
        if (error) *error = std::string("the desktop did not keep ") + field.schema + " " + field.key;
        return false;
      }
    }
  }
  return true;
}

bool platform_gsettings_proxy_reachable(const GsettingsProxyOptions& options, std::string* why_not) {
  Runner runner(options);
  if (!runner.prepare(why_not)) return false;
  std::string path;
  platform_env_entry(runner.env(), "PATH", &path);
  const std::string program = platform_find_program(options.program, path);
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
    if (why_not) *why_not = options.program + " is not installed";
    return false;
  }
  // Without a session bus the settings daemon cannot take a change, unless a backend that
  // needs none was chosen.
  std::string backend, bus, runtime;
  const bool explicit_backend = platform_env_entry(runner.env(), "GSETTINGS_BACKEND", &backend) && !backend.empty();
  const bool has_bus = (platform_env_entry(runner.env(), "DBUS_SESSION_BUS_ADDRESS", &bus) && !bus.empty()) ||
                       (platform_env_entry(runner.env(), "XDG_RUNTIME_DIR", &runtime) && !runtime.empty() &&
                        is_socket(runtime + "/bus"));
  if (backend == "memory") {
    if (why_not) *why_not = "the memory backend keeps no settings";
    return false;
  }
  if (!explicit_backend && !has_bus) {
    if (why_not) *why_not = "no session bus of user " + runner.user().name;
    return false;
  }
  RunResult result;
  if (!runner.run({"writable", kRoot, "mode"}, &result, why_not)) return false;
  if (first_line(result.out) != "true") {
    if (why_not) *why_not = std::string(kRoot) + " is not writable";
    return false;
  }
  // GLib falls back to a backend that forgets everything when it finds no real one.
  if (result.err.find("'memory' GSettings backend") != std::string::npos) {
    if (why_not) *why_not = "gsettings has no backend that keeps settings";
    return false;
  }
  return true;
}
