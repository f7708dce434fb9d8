/*
 * Parses and builds "host:port" texts; Split and Join undo each other for a host with colons
 * because Join adds the brackets that Split strips.
 */
#include "services/proxy_address.h"

namespace ProxyAddress {

HostPort Split(const QString& text) {
  QString host;
  QString port;
  if (text.startsWith(QLatin1Char('['))) {
    const int close = text.indexOf(QLatin1Char(']'));
    if (close < 0 || text.mid(close + 1, 1) != QLatin1String(":")) return {};
    host = text.mid(1, close - 1);
    port = text.mid(close + 2);
  } else {
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) return {};
    host = text.left(colon);
    port = text.mid(colon + 1);
  }
  if (host.isEmpty() || port.isEmpty()) return {};
  bool ok = false;
  const int number = port.toInt(&ok, 10);
  // The range is not checked here: "80x" gives 0, but "70000" gives 70000.
  return {host, ok ? number : 0};
}

QString Join(const QString& host, int port) {
  const QString shown = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
  return shown + QLatin1Char(':') + QString::number(port);
}

}  // namespace ProxyAddress
