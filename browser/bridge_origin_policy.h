// Which pages may see the application's JavaScript objects: only pages of the gateway itself
// (the current connection profile's host) and pages at an origin that the gateway's own
// configuration names (the web dashboard's address, the addresses of its buttons), plus the
// program's own compiled-in pages. Every other page, whatever opened it, gets none: the
// objects start programs, open windows and answer questions about the logged-in user.
#pragma once

#include <QStringList>
#include <QUrl>

namespace BridgeOriginPolicy {

// True when a document at url may be given the objects.
bool IsTrusted(const QUrl& url);
// The origins ("scheme://host:port") that the gateway's configuration names right now.
QStringList ConfiguredOrigins();

}  // namespace BridgeOriginPolicy
