/*
 * Wraps platform services for the core: their std::string results become QStrings, the directory
 * lookup is given its time limit in milliseconds from the settings, and the caps-lock state
 * becomes a toast.
 */
#include "appcore/app_settings.h"
#include "appcore/ui_seams.h"
#include "appcore/utils.h"
#include "platform/caps_lock.h"
#include "platform/directory_domain.h"
#include "platform/login_name.h"

namespace utils {

QString getSystemUserName() {
  return QString::fromStdString(platform_login_name().name());
}

QString getUserDnsDomain() {
  const int timeoutMs = static_cast<int>(AppSettings::Integer("app_directory_domain_timeout_ms"));
  return QString::fromStdString(platform_directory_domain(timeoutMs)).trimmed();
}

void CheckCapsLockState() {
  if (platform_caps_lock().isOn()) uiseam::ShowToast(QString(), QStringLiteral("CapsLock is on"));
}

}  // namespace utils
