// The desktop-session stand-ins that the platform services work through: the protected
// credential store and the desktop's proxy setting (platform/credential_store.h,
// platform/system_proxy.h). The application opens them for its application directory at start;
// tests install fakes before, and then keep them.
#pragma once

#include <QString>

namespace SessionBackends {

// Opens and installs, as the process-wide ones, the credential store and the desktop proxy
// backend that are not installed yet, and logs which were chosen. They stay for the life of the
// process (the SDK worker thread reverts the desktop proxy up to its end).
void Install(const QString& appDir);

}  // namespace SessionBackends
