// Helpers of the platform-services tests: a temporary application folder whose INI file the
// state store names, the application log captured in a file, and files that the current
// thread may not write even as root.
#pragma once

#include "appcore/app_state_mgr.h"
#include "appcore/zv_logging.h"
#include "tests/support/log_capture.h"

#include <QByteArray>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// A fresh application folder with an INI file (content as given) that the state store names,
// and proxy settings that were never loaded in this run.
class TempIni {
 public:
  explicit TempIni(const QByteArray& content = QByteArray()) {
    path_ = dir_.path() + QStringLiteral("/client.ini");
    write(content);
    AppStateMgr::SetIniFile(path_);
    AppStateMgr::ForgetProxySettings();
  }
  void write(const QByteArray& content) {
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(content);
  }
  QByteArray text() const {
    QFile file(path_);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QString value(const QString& key) const { return QSettings(path_, QSettings::IniFormat).value(key).toString(); }
  bool contains(const QString& key) const { return QSettings(path_, QSettings::IniFormat).contains(key); }
  const QString& path() const { return path_; }
  QString folder() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QString path_;
};

// File permissions count for the current thread as for an ordinary user: a root test process
// takes the file-system identity of nobody and nogroup (which also drops root's override of
// permissions), so a file without write permission really cannot be written.
class OrdinaryFileAccess {
 public:
  OrdinaryFileAccess() : root_(::geteuid() == 0) {
    if (root_) {
      ::setfsgid(65534);
      ::setfsuid(65534);
    }
  }
  ~OrdinaryFileAccess() {
    if (root_) {
      ::setfsuid(0);
      ::setfsgid(0);
    }
  }
  OrdinaryFileAccess(const OrdinaryFileAccess&) = delete;
  OrdinaryFileAccess& operator=(const OrdinaryFileAccess&) = delete;

 private:
  bool root_;
};
