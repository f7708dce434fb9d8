// Shared by the tests of the dashboard and its screens: a temporary application folder with an
// INI file set in the state store, the capture of the application log (LogCapture) and service
// records.
#pragma once

#include "appcore/app_state_mgr.h"
#include "services/services_test_support.h"

#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

// A fresh application folder whose INI file the state store points at.
class TempAppDir {
 public:
  TempAppDir() {
    AppStateMgr::SetIniFile(iniPath());
    AppStateMgr::SetAppDirPath(dir_.path());
  }
  QString path() const { return dir_.path(); }
  QString iniPath() const { return dir_.filePath(QStringLiteral("qora-client.ini")); }
  void write(const QByteArray& text) const {
    QFile f(iniPath());
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
  }
  QString value(const QString& key) const {
    QSettings settings(iniPath(), QSettings::IniFormat);
    return settings.value(key).toString();
  }

 private:
  QTemporaryDir dir_;
};

inline QORAService_s serviceRecord(const char* name, int portType, bool started, uint16_t port) {
  QORAService_s s;
  s.serviceName = name;
  s.portType = portType;
  s.accessStarted = started;
  s.localPort = port;
  return s;
}
