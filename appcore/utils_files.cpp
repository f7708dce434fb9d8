/*
 * Reads whole text files and single INI values. An INI lookup first asks only for the file's
 * folder, then lets QSettings read the file.
 */
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "appcore/zv_logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace utils {

QString ReadDataFromFile(QString path) {
  if (path.trimmed().isEmpty()) {
    TSLOG_WARN("File name is empty");
    return QString();
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    TSLOG_WARN("Unable to open file for reading");
    return QString();
  }
  QByteArray bytes = file.readAll();
  const int zero = bytes.indexOf('\0');
  if (zero >= 0) bytes.truncate(zero);
  return QString::fromUtf8(bytes);
}

bool checkFileExists(QString path) {
  // For "/a/b.ini" this asks for "/a".
  return QFileInfo(path).absoluteDir().exists();
}

bool getIniConfigStr(QString group, QString key, QString defaultValue, QString& value, QString& error) {
  value.clear();
  error.clear();
  const QString ini = AppStateMgr::GetIniFile();
  if (!checkFileExists(ini)) {
    error = QStringLiteral("INI file not found");
    return false;
  }
  // QSettings takes a missing file for an empty one without an error, so with the folder there and
  // no file the default comes back.
  QSettings settings(ini, QSettings::IniFormat);
  settings.sync();
  if (settings.status() == QSettings::NoError) {
    settings.beginGroup(group);
    value = settings.value(key, defaultValue).toString().trimmed();
    settings.endGroup();
  }
  return true;
}

}  // namespace utils
