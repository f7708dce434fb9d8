// What the connection-profile tests share: a fresh application folder with its INI file, a
// built-in document of our choosing, and a manager loaded from both.
#pragma once

#include "appcore/app_state_mgr.h"
#include "appcore/zvui_strings.h"
#include "ui/management/profiles/connection_profile_mgr.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>

namespace profiletest {

// The built-in document of the tests: one agent identity and one profile, "trevanaprod".
inline QByteArray BuiltInDocument() {
  return R"({"Zavrids": [{"Name": "trevanaprod", "Zavrid": "QlVJTFRJTg=="}, {"Name": "shared", "Zavrid": "QlVJTFQtU0hBUkVE"}],
             "Profiles": [{"Name": "trevanaprod", "Host": "gw.example.test", "Port": "443", "Zavrid": "trevanaprod"}]})";
}

// A profile resolved by name through the manager.
struct Resolved {
  bool found = false;
  ConnProfile_s profile;
  QString blob;
  SSLDetails_s ssl;
};
inline Resolved Resolve(ConnectionProfileMgr* mgr, const QString& name) {
  Resolved r;
  r.found = mgr->GetConnectionProfileByName(name, r.profile, r.blob, r.ssl);
  return r;
}

class ProfileWorld {
 public:
  // builtIn: the built-in document's text; a null array names a missing resource.
  explicit ProfileWorld(const QByteArray& ini = QByteArray(), const QByteArray& builtIn = BuiltInDocument()) {
    ConnectionProfileMgr::DestroyInstance();
    AppStateMgr::SetCurrentProfile(QString(), QString(), 0, QString(), QString(), QString(), QString(), 0);
    iniPath_ = dir_.path() + "/app.ini";
    AppStateMgr::SetIniFile(iniPath_);
    if (!ini.isNull()) write(iniPath_, NativeIni(ini));
    const QString builtInPath = dir_.path() + "/builtin.json";
    if (!builtIn.isNull()) write(builtInPath, builtIn);
    zvui::CONNECTION_PROFILE.setText(builtInPath);
  }
  ~ProfileWorld() {
    ConnectionProfileMgr::DestroyInstance();
    zvui::CONNECTION_PROFILE.setText(QStringLiteral(":/ConnectionProfile"));
  }

  ConnectionProfileMgr* mgr() { return ConnectionProfileMgr::GetInstance(); }
  QString iniPath() const { return iniPath_; }
  QString path(const QString& name) const { return dir_.path() + "/" + name; }
  QByteArray iniText() const {
    QFile f(iniPath_);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QVariant ini(const QString& key) const { return QSettings(iniPath_, QSettings::IniFormat).value(key); }
  QStringList iniGroups(const QString& group) const {
    QSettings s(iniPath_, QSettings::IniFormat);
    s.beginGroup(group);
    return s.childGroups();
  }
  // The tests write sections of child groups as "[Group/child]"; QSettings reads child groups
  // only in its own form, "[Group]" with "child\key=value".
  static QByteArray NativeIni(const QByteArray& text) {
    QByteArray out, prefix;
    for (const QByteArray& line : text.split('\n')) {
      if (line.startsWith('[') && line.endsWith(']')) {
        const QByteArray section = line.mid(1, line.size() - 2);
        const int slash = section.indexOf('/');
        prefix = slash < 0 ? QByteArray() : section.mid(slash + 1) + "\\";
        out += "[" + (slash < 0 ? section : section.left(slash)) + "]\n";
      } else if (!line.isEmpty()) {
        out += prefix + line + "\n";
      }
    }
    return out;
  }
  static void write(const QString& path, const QByteArray& data) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
  }

 private:
  QTemporaryDir dir_;
  QString iniPath_;
};

}  // namespace profiletest
