/*
 * Picks the source of the log-in name at each call: the installed override if there is one,
 * otherwise a shared default that reads the environment.
 */
#include "platform/login_name.h"

#include <atomic>
#include <cstdlib>

std::string EnvironmentLoginName::name() {
  const char* value = std::getenv("LOGNAME");
  return value ? std::string(value) : std::string();
}

namespace {
std::atomic<LoginName*> g_login_override{nullptr};
}

LoginName& platform_login_name() {
  if (LoginName* installed = g_login_override.load()) return *installed;
  static EnvironmentLoginName environment;
  return environment;
}

// The pointer is stored without taking ownership, so source must stay alive while it is installed
// or in use.
void platform_set_login_name(LoginName* source) {
  g_login_override.store(source);
}
