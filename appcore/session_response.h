// What the application reads from the SDK's challenge response of the session results
// (initialised, logged in, logged off): the session's local proxy and the two JSON texts the
// gateway sent with the session. The SDK record keeps them in general-purpose fields; these
// names say which field holds what.
#pragma once

#include "sdk/qora_records.h"

#include <QString>

namespace SessionResponse {

// The local proxy port of the session; 0 (or a number outside the port range) when it has none.
inline int LocalProxyPort(const QORAChallengeResponse_s& r) { return r.responseValue; }
// The flag of the local proxy's settings.
inline bool LocalProxyFlag(const QORAChallengeResponse_s& r) { return r.responseFlagA; }
// Whether the gateway asks for the system proxy to point at the local proxy.
inline bool SystemWideProxy(const QORAChallengeResponse_s& r) { return r.responseFlagB; }
// The application settings at initialisation, the user settings at login (JSON text).
inline QString SettingsText(const QORAChallengeResponse_s& r) { return QString::fromStdString(r.responseTextB); }
// The gateway's configuration list at login (JSON text).
inline QString ConfigurationText(const QORAChallengeResponse_s& r) { return QString::fromStdString(r.responseTextC); }

}  // namespace SessionResponse
