// The proxy manager: the user's proxy settings (INI group "Proxy" and the state store), the
// application-wide proxy of the application's own HTTP traffic, and the desktop's proxy
// setting, which it points at the session's local proxy when the gateway asks and always puts
// back. A plain class without state of its own; each caller creates one on the stack.
//
// Threads: everything runs on the GUI thread except CheckAndRevertSystemProxy, which the SDK
// controller also calls on its worker thread at log-off and termination. Each operation opens
// its own settings object over the INI file; the sequences that read and change the desktop's
// setting and the saved copy of it run one at a time, process-wide.
#pragma once

#include "appcore/app_types.h"

#include <QString>

class QSettings;

class ProxyMgr {
 public:
  ProxyMgr() = default;

  // ---- the user's proxy settings ----
  // Writes the record into group "Proxy" (the password goes to the protected store) and, once
  // the file took it, into the state store. False when the file is not writable or the write
  // failed (the state store keeps what it had).
  bool SetQSettings(QSettings* settings, AppProxy_s* proxy);
  // Reads group "Proxy" into the record and the state store; false, with the record untouched,
  // when the file cannot be read.
  bool GetQSettings(QSettings* settings, AppProxy_s* proxy);
  // Stores the record in the INI file; status says how it went ("Store Proxy Successful").
  bool StoreProxySettingInDatabase(QString& status, AppProxy_s* proxy);
  // Fills the record with the user's settings: from the state store once loaded in this run,
  // else from the INI file. The system mode (also the first-run default: no mode yet) takes the
  // desktop's current web proxy and stores it. True for the system mode and for a manual proxy
  // with a host.
  bool LoadProxySettingFromDatabase(AppProxy_s* proxy);
  // The process-wide proxy of the application's own HTTP traffic: none when noProxy, else an
  // HTTP proxy at host and port. A port outside 1-65535 is refused (logged); the proxy stays.
  void SetApplicationProxy(QString host, int port, bool noProxy);
  // Empty texts, port 0, no automatic detection.
  void ResetProxyCoordinates(AppProxy_s* proxy);
  // "IsSetGlobalProxy" of group "Proxy": whether the desktop's proxy was pointed at ours.
  bool WasGlobalProxyEnabled();
  void SetGlobalProxyEnabled(bool enabled);
  // The settings key of the system-proxy location: none on this platform (empty).
  QString GetRegistryKey();

  // ---- the desktop's proxy setting ----
  // The desktop's current web proxy into the record (host, port, user, password, exception
  // list; left as they were when there is none) and hostPort; the mode becomes "SYSTEM".
  bool GetSystemProxySpecs(AppProxy_s* proxy, QString& hostPort);
  // Saves the desktop's current setting as the target of the next revert.
  bool CheckCurrentProxy();
  // Writes the saved system proxy (the top-level keys of the INI file). exactState: the whole
  // former setting in its one-line form, restored exactly by the revert (empty: none).
  bool StoreSystemProxy(bool autoDetect, QString pacUrl, QString proxy, QString bypass, bool replace, bool disable,
                        QString user, QString password, QString exactState = QString());
  // Points the desktop's web proxies at proxy ("host:port") with the ";"-separated bypass
  // list, or turns them off (disable). Without keepSaved the saved system proxy is emptied.
  // The PAC URL and auto-detect are not used.
  bool SetGlobalSystemProxy(QString proxy, QString bypass, bool keepSaved, bool disable, QString user,
                            QString password, QString pacUrl, bool autoDetect);
  // Sets the application proxy back to the stored settings, then, when the desktop's proxy was
  // pointed at ours, puts the saved setting back (or turns the proxies off); without keepSaved
  // the saved copy is emptied afterwards.
  bool CheckAndRevertSystemProxy(bool keepSaved);

 private:
  // The application proxy from the state store's settings, or none.
  void applyStoredApplicationProxy();
};
