// Which pages may see the application's JavaScript objects: only pages of the gateway itself
// (the origin of the current connection profile: https, or http for a profile without TLS, its
// host and port), the program's registration page on the connected host, pages at an origin
// that the gateway's own configuration names (the web dashboard's address, the addresses of its
// buttons), and the program's own compiled-in pages. Origins are compared whole: scheme, host
// and port. Every other page, whatever opened it, gets none: the
// objects start programs, open windows and answer questions about the logged-in user.
#pragma once

#include <QStringList>
#include <QUrl>

namespace BridgeOriginPolicy {

// True when a document at url may be given the objects.
bool IsTrusted(const QUrl& url);
// The origins ("scheme://host:port") that the gateway's configuration names right now.
QStringList ConfiguredOrigins();
// The origin of the current connection profile's gateway; empty without a profile.
QString GatewayOrigin();
// The origin of the registration and recovery page (https, the connected host, the port of the
// setting "app_registration_port").
QString RegistrationOrigin();

}  // namespace BridgeOriginPolicy
