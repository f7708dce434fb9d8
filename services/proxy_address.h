// "host:port" texts of the proxy manager (the saved system proxy, the local proxy address).
// The port follows the last ":", so a host may itself hold colons; an IPv6 literal may also
// be written in brackets ("[::1]:3128"), and is written that way.
#pragma once

#include <QString>

namespace ProxyAddress {

struct HostPort {
  QString host;
  int port = 0;
};

// Without a ":" between a non-empty host and a non-empty port: empty host and port 0. A port
// that is not a decimal number reads as 0 (the host is kept).
HostPort Split(const QString& text);

// host ":" port, the host in brackets when it holds a ":".
QString Join(const QString& host, int port);

}  // namespace ProxyAddress
