// The desktop's proxy setting (what browsers and other programs of the user follow): read it,
// point it at a proxy of ours or turn it off, and later put the saved setting back exactly.
// On Linux:
// - GNOME's settings (schema org.gnome.system.proxy and its http, https, ftp and socks
//   children) through the `gsettings` tool, run as the invoking user with that user's session
//   (its session bus, or an explicit GSETTINGS_BACKEND such as a keyfile); every change is read
//   back and compared;
// - where that is not reachable, a file in the application directory that records the state
//   that would have been set, and answers it when read.
// The http proxy's authentication password is read (it is part of the desktop's reading of
// the proxy) but never written, never part of a saved state, and never on a command line.
// Tests use the recording fake of tests/platform/fakes/recording_system_proxy.h, which holds a
// current state and keeps every state applied.
#pragma once

#include "platform/invoking_user.h"
#include "platform/secret_text.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class SystemProxyMode { None, Manual, Auto };

struct ProxyEndpoint {
  std::string host;
  int port = 0;
  bool operator==(const ProxyEndpoint& o) const { return host == o.host && port == o.port; }
  bool operator!=(const ProxyEndpoint& o) const { return !(*this == o); }
};

// Everything the desktop keeps about its proxy, except the password.
struct SystemProxyState {
  SystemProxyMode mode = SystemProxyMode::None;
  std::string pac_url;                    // used in Auto mode
  std::vector<std::string> ignore_hosts;  // hosts and networks that bypass the proxies
  bool use_same_proxy = true;
  ProxyEndpoint http, https, ftp, socks;
  bool http_enabled = false;              // an older switch that some programs still read
  bool use_authentication = false;        // the http proxy wants a user and password
  std::string authentication_user;

  bool operator==(const SystemProxyState& o) const;
  bool operator!=(const SystemProxyState& o) const { return !(*this == o); }
};

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;
  // The current state; with password given, also the http proxy's password when
  // authentication is on (empty otherwise).
  virtual bool read(SystemProxyState* state, SecretText* password, std::string* error) = 0;
  // Makes state the desktop's setting, every field of it (the password is left as it is).
  virtual bool apply(const SystemProxyState& state, std::string* error) = 0;
  // For logs: which backend this is.
  virtual std::string describe() const = 0;
};

struct GsettingsProxyOptions {
  std::string program = "gsettings";  // a path, or a name on the user's PATH
  EnvEntries extra_env;               // added to the tool's environment (e.g. a keyfile backend)
  int timeout_ms = 5000;              // longest wait for one run of the tool
};

class GsettingsSystemProxy : public SystemProxy {
 public:
  explicit GsettingsSystemProxy(GsettingsProxyOptions options);
  bool read(SystemProxyState* state, SecretText* password, std::string* error) override;
  bool apply(const SystemProxyState& state, std::string* error) override;
  std::string describe() const override;

 private:
  GsettingsProxyOptions options_;
};

// True when gsettings can be run as the invoking user, knows the proxy schema, may write it,
// and has somewhere to keep it (the user's session bus or an explicit backend).
bool platform_gsettings_proxy_reachable(const GsettingsProxyOptions& options, std::string* why_not);

// Records states in a file (0600, replaced atomically); a missing file reads as no proxy.
class FileSystemProxy : public SystemProxy {
 public:
  explicit FileSystemProxy(std::string path);
  bool read(SystemProxyState* state, SecretText* password, std::string* error) override;
  bool apply(const SystemProxyState& state, std::string* error) override;
  std::string describe() const override;

 private:
  std::string path_;
  std::mutex mutex_;
};

struct SystemProxyOptions {
  std::string app_dir;                          // where the file backend keeps its record
  std::string file_name = "system_proxy.state";
  GsettingsProxyOptions gsettings;
};

// gsettings when reachable, else the file backend; *why (when given) says why the file backend
// was chosen.
std::unique_ptr<SystemProxy> platform_open_system_proxy(const SystemProxyOptions& options,
                                                        std::string* why = nullptr);

// The process-wide backend: the one installed last (the application installs the one it
// opened at start, tests a fake); null before any. Not owned.
SystemProxy* platform_system_proxy();
void platform_set_system_proxy(SystemProxy* proxy);

// current with http and https pointed at host:port, the given ignore-hosts, mode manual and
// no authentication. The ftp and socks proxies stay only when they were in use (manual mode),
// so only the web proxies change for the user's programs.
SystemProxyState platform_proxy_pointed_at(const SystemProxyState& current, const std::string& host,
                                           int port, const std::vector<std::string>& ignore_hosts);

// current with no proxy in use: mode none, the http and https proxies cleared, the given
// ignore-hosts.
SystemProxyState platform_proxy_turned_off(const SystemProxyState& current,
                                           const std::vector<std::string>& ignore_hosts);

// False (with the reason) for a state no backend can hold: a port outside 0-65535.
bool platform_proxy_state_valid(const SystemProxyState& state, std::string* error);

// One line of text that holds a state exactly (for a settings file), and back. from_text
// refuses text it cannot read whole.
std::string platform_proxy_state_to_text(const SystemProxyState& state);
bool platform_proxy_state_from_text(const std::string& text, SystemProxyState* state);

const char* platform_proxy_mode_name(SystemProxyMode mode);  // "none", "manual", "auto"
bool platform_proxy_mode_from_name(const std::string& name, SystemProxyMode* mode);
