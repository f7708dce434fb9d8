// The seam through which the SDK controller restores the system proxy before the SDK ends a
// session. The proxy manager lives in the widget half of the program; it installs itself here
// at start-up, tests install a recorder. Without an installed instance nothing is restored and
// a log record says so.
#pragma once

namespace proxyseam {

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;
  // Puts back a system proxy the application replaced; bLogOff tells a log-off from the end of
  // the SDK.
  virtual void CheckAndRevertSystemProxy(bool bLogOff) = 0;
};

// Install (null removes). The caller keeps ownership; uninstall before deleting.
void SetSystemProxy(SystemProxy* proxy);
SystemProxy* GetSystemProxy();

void CheckAndRevertSystemProxy(bool bLogOff);

}  // namespace proxyseam
