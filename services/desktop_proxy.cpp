/*
 * Reads and changes the desktop's proxy setting through the backend that platform_system_proxy()
 * returns, converting between Qt strings and the std::string state. A read fetches the whole state
 * and then picks one endpoint out of it. A change starts from the current state, works out the
 * next one and hands it over whole to applyDesktopProxyState.
 */
#include "services/desktop_proxy.h"

#include "appcore/zv_logging.h"

#include <cstdio>

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

std::vector<std::string> toStd(const QStringList& list) {
  std::vector<std::string> out;
  out.reserve(size_t(list.size()));
  for (const QString& item : list) out.push_back(item.toStdString());
  return out;
}

SystemProxy* backend(QString* error) {
  SystemProxy* proxy = platform_system_proxy();
  if (!proxy && error) *error = QStringLiteral("no desktop proxy setting is reachable");
  return proxy;
}

}  // namespace

DesktopProxyDetails detectProxyWithParams(const SystemProxyState& state, const SecretText& password,
                                          ProxyEndpoint SystemProxyState::*which) {
  DesktopProxyDetails out;
  const ProxyEndpoint& endpoint = state.*which;
  // A host left in the state while the mode is not manual is ignored, so the caller gets the
  // default details with found false and port 0.
  if (state.mode != SystemProxyMode::Manual || endpoint.host.empty()) return out;
  out.found = true;
  out.host = text(endpoint.host);
  out.port = endpoint.port;
  // Hosts "localhost" and "example.org" give "localhost;example.org;", and an empty list gives an
  // empty text.
  for (const std::string& entry : state.ignore_hosts) out.bypass += text(entry) + QLatin1Char(';');
  if (state.use_authentication && !state.authentication_user.empty() && !password.empty()) {
    out.user = text(state.authentication_user);
    out.password = QString::fromUtf8(password.data(), int(password.size()));
  }
  return out;
}

bool getProxyDetails(DesktopProxyDetails* details, SystemProxyState* state, QString* error) {
  *details = DesktopProxyDetails();
  SystemProxy* proxy = backend(error);
  if (!proxy) return false;
  // The read fills locals first, so a failure leaves the caller's state untouched, although
  // details has already been reset.
  SystemProxyState read;
  SecretText password;
  std::string why;
  if (!proxy->read(&read, &password, &why)) {
    if (error) *error = text(why);
    return false;
  }
  *details = detectProxyWithParams(read, password, &SystemProxyState::http);
  if (state) *state = read;
  return true;
}

bool applyDesktopProxyState(const SystemProxyState& state) {
  QString error;
  SystemProxy* proxy = backend(&error);
  std::string why;
  if (proxy && proxy->apply(state, &why)) return true;
  // Without a backend, error already holds the reason from backend(); only a failed apply replaces
  // it.
  if (proxy) error = text(why);
  TSLOG_ERROR("Unable to change the desktop proxy setting: %s", error.toUtf8().constData());
  return false;
}

int setMacSystemProxy(const QString& mode, int enable, const QString& host, int port, const QString& user,
                      const QString& password, const QStringList& domains) {
  // Missing credentials only cause this message: the change goes ahead, and neither value is used
  // below.
  if (user.isEmpty() || password.isEmpty()) std::printf("setMacSystemProxy - proxy creds not available\n");
  QString error;
  SystemProxy* proxy = backend(&error);
  SystemProxyState current;
  std::string why;
  // No password is requested because only the setting is needed. Clearing proxy sends a failed
  // read through the same exit as a missing backend, before anything is written.
  if (proxy && !proxy->read(&current, nullptr, &why)) {
    proxy = nullptr;
    error = text(why);
  }
  if (!proxy) {
    TSLOG_ERROR("Unable to read the desktop proxy setting: %s", error.toUtf8().constData());
    return 1;
  }
  const std::vector<std::string> ignore = toStd(domains);
  const bool both = mode.compare(QLatin1String("BOTH"), Qt::CaseInsensitive) == 0;
  const bool http = both || mode.compare(QLatin1String("HTTP"), Qt::CaseInsensitive) == 0;
  const bool https = both || mode.compare(QLatin1String("HTTPS"), Qt::CaseInsensitive) == 0;
  SystemProxyState next;
  // enable is tested before mode, so turning off takes the same path for "HTTP" as for "BOTH".
  if (enable != 1) {
    next = platform_proxy_turned_off(current, ignore);
  } else if (http || https) {
    next = platform_proxy_pointed_at(current, host.toStdString(), port, ignore);
    // A web proxy that is not to change keeps what it had, when it was in use at all.
    const bool wasManual = current.mode == SystemProxyMode::Manual;
    // With mode "HTTP", https keeps its current endpoint if the desktop was in manual mode;
    // otherwise it is emptied, so a leftover host from an inactive setting is not carried over.
    if (!http) next.http = wasManual ? current.http : ProxyEndpoint();
    if (!https) next.https = wasManual ? current.https : ProxyEndpoint();
  } else {
    next = current;
    next.ignore_hosts = ignore;
  }
  applyDesktopProxyState(next);
  return 1;
}
