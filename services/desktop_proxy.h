// The proxy manager's reach into the desktop's proxy setting (platform/system_proxy.h, the
// process-wide backend): the reading of the web proxy that the proxy settings follow, and the
// change that points the web proxies at a proxy of ours or turns them off. The desktop is one
// "network service": its http and https proxies and its ignore-hosts.
#pragma once

#include "platform/system_proxy.h"

#include <QString>
#include <QStringList>

// The desktop's web proxy as the proxy settings see it.
struct DesktopProxyDetails {
  bool found = false;  // a proxy host came back
  QString host;
  int port = 0;
  QString user;      // with password: both or neither
  QString password;
  QString bypass;    // the ignore-hosts, each followed by ";"
};

// The proxy of one kind (which: the http or https endpoint) from a state that the desktop
// reported: a host only in manual mode; the user and password only when the desktop asks for
// authentication and has both.
DesktopProxyDetails detectProxyWithParams(const SystemProxyState& state, const SecretText& password,
                                          ProxyEndpoint SystemProxyState::*which);

// Reads the desktop's web (http) proxy; state (when given) receives the whole setting as read.
// False, with the reason, when there is no backend or it cannot be read: details then report
// no proxy.
bool getProxyDetails(DesktopProxyDetails* details, SystemProxyState* state, QString* error);

// Points the desktop's proxies at host:port (enable 1) with the bypass domains, or turns them
// off (any other enable) keeping the domains as ignore-hosts. mode selects the proxies when
// enabling: "BOTH" http and https, "HTTP" or "HTTPS" one of them, any other text none (only the
// domains change); compared ignoring case. Credentials are never handed to the desktop: its
// setting would keep the password in clear. Failures are logged; the result is always 1.
int setMacSystemProxy(const QString& mode, int enable, const QString& host, int port, const QString& user,
                      const QString& password, const QStringList& domains);

// Makes state the desktop's setting exactly; false (logged) when it could not.
bool applyDesktopProxyState(const SystemProxyState& state);
