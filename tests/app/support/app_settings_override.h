// Overrides single entries of the shared settings for the application half for the lifetime of
// the object (a file named by CORE_SETTINGS_FILE, as the program reads it), e.g. to shorten a
// wait. The previous value of the variable comes back afterwards.
#pragma once

#include "appcore/app_settings.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <string>

class AppSettingsOverride {
 public:
  // values: {key: value}; each becomes {"value": value} in the override file.
  explicit AppSettingsOverride(const QJsonObject& values) {
    const char* old = std::getenv("CORE_SETTINGS_FILE");
    hadPrevious_ = old != nullptr;
    if (old) previous_ = old;
    QJsonObject file;
    for (auto it = values.begin(); it != values.end(); ++it) {
      file.insert(it.key(), QJsonObject{{"value", it.value()}});
    }
    const QString path = dir_.filePath("settings.json");
    QFile out(path);
    if (out.open(QIODevice::WriteOnly)) out.write(QJsonDocument(file).toJson());
    out.close();
    setenv("CORE_SETTINGS_FILE", path.toLocal8Bit().constData(), 1);
    AppSettings::Reload();
  }
  ~AppSettingsOverride() {
    if (hadPrevious_) {
      setenv("CORE_SETTINGS_FILE", previous_.c_str(), 1);
    } else {
      unsetenv("CORE_SETTINGS_FILE");
    }
    AppSettings::Reload();
  }
  AppSettingsOverride(const AppSettingsOverride&) = delete;
  AppSettingsOverride& operator=(const AppSettingsOverride&) = delete;

 private:
  QTemporaryDir dir_;
  bool hadPrevious_ = false;
  std::string previous_;
};
