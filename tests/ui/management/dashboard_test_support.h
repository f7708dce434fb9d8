// Shared by the tests of the dashboard and its screens: a temporary application folder with an
// INI file set in the state store, and a capture of the application log.
#pragma once

#include "app/core/app_state_mgr.h"
#include "app/core/zv_logging.h"

#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>

// The application log goes to a temporary file for the fixture's lifetime.
class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { ZvLogging::setupLogSystem(file_, nullptr); }
  ~LogCapture() {
    ZvLogging::setupLogSystem(nullptr, nullptr);
    if (file_) std::fclose(file_);
  }
  QString text() const {
    std::fflush(file_);
    std::rewind(file_);
    QByteArray all;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, static_cast<int>(n));
    std::fseek(file_, 0, SEEK_END);
    return QString::fromUtf8(all);
  }
  bool contains(const QString& line) const { return text().contains(line); }

 private:
  FILE* file_;
};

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
