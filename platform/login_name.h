// The user's log-in name: "LOGNAME", which the privileged relaunch forwards from the user's
// session (so a process running as root still names the user who started it).
#pragma once

#include <string>

class LoginName {
 public:
  virtual ~LoginName() = default;
  virtual std::string name() = 0;  // empty when unknown
};

class EnvironmentLoginName : public LoginName {
 public:
  std::string name() override;
};

// The process-wide source (EnvironmentLoginName unless a test installed another); setting null
// restores the default.
LoginName& platform_login_name();
void platform_set_login_name(LoginName* source);
