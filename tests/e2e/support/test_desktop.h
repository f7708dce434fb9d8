// The desktop around the program under test, as the user's session would have it: the desktop's
// proxy setting, a recording xdg-open first on PATH (what the program hands to the desktop, and
// as whom), and curl as the user's other programs that go through the program's port forwards
// and local proxy.
//
// Run as root (as CI runs), the program is given an invoking user, nobody (as pkexec would name
// the user who started it): downloads are opened as that user, never as root. The program then
// reaches the desktop's proxy setting as that user; without a session bus of nobody's it keeps
// the setting in its file backend in the application directory, which the test reads. Run as
// a user, the program is that user and reaches gsettings with its keyfile backend in a
// configuration home of the test, so the user's real setting is never touched.
#pragma once

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <unistd.h>

namespace e2e {

// The desktop's proxy setting, whichever way it is kept.
struct DesktopProxy {
  QString mode;      // "none", "manual", "auto"
  QString httpHost;
  int httpPort = 0;
  QString text;      // all of it, for comparisons and failure messages
};

class TestDesktop {
 public:
  static constexpr const char* kNobody = "65534";

  TestDesktop() {
    // Reachable by the invoking user: the opener, its record and the settings' home.
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QDir().mkpath(configHome());
    QDir().mkpath(bin());
    QFile opener(bin() + "/xdg-open");
    if (opener.open(QIODevice::WriteOnly)) {
      // Its arguments and the user it runs as, one line per call.
      opener.write(QString("#!/bin/sh\nprintf '%s|%s\\n' \"$(id -u)\" \"$*\" >> '%1'\n").arg(openedLog()).toUtf8());
      opener.close();
      opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                            QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    }
    QFile log(openedLog());
    if (log.open(QIODevice::WriteOnly)) log.close();
    log.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther |
                       QFile::ReadGroup | QFile::WriteGroup);
  }

  static bool asRoot() { return ::geteuid() == 0; }
  // The user the program opens things as.
  static QString openerUid() { return asRoot() ? QString(kNobody) : QString::number(::getuid()); }

  // What the program's environment gets and loses.
  QMap<QString, QString> environment() const {
    QMap<QString, QString> env{{"PATH", bin() + ":" + qEnvironmentVariable("PATH")}};
    if (asRoot()) {
      env.insert("PKEXEC_UID", kNobody);
    } else {
      env.insert("GSETTINGS_BACKEND", "keyfile");
      env.insert("XDG_CONFIG_HOME", configHome());
    }
    return env;
  }
  static QStringList removedEnvironment() {
    QStringList gone{"DBUS_SESSION_BUS_ADDRESS", "SUDO_UID"};
    if (!asRoot()) gone << "PKEXEC_UID";
    return gone;
  }

  // gsettings on the test's desktop (run as a user only): "set" returns whether it worked, "get"
  // the value as gsettings prints it ("'manual'", "3128"), empty on failure.
  bool set(const QString& schema, const QString& key, const QString& value) { return run({"set", schema, key, value}, nullptr); }
  QString get(const QString& schema, const QString& key) {
    QString out;
    return run({"get", schema, key}, &out) ? out : QString();
  }

  // The proxy setting as the program left it: in its file backend when its log names one,
  // else in gsettings.
  DesktopProxy proxy(const QByteArray& clientLog) {
    DesktopProxy p;
    const QRegularExpressionMatch file =
        QRegularExpression("desktop proxy setting is reached through file ([^\\s:]+)").match(QString::fromUtf8(clientLog));
    if (file.hasMatch()) {
      QFile f(file.captured(1));
      p.text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
      QMap<QString, QString> fields;
      for (const QString& pair : p.text.split('&')) fields.insert(pair.section('=', 0, 0), pair.section('=', 1));
      p.mode = p.text.isEmpty() ? QString("none") : fields.value("mode");
      p.httpHost = fields.value("http-host");
      p.httpPort = fields.value("http-port").toInt();
      return p;
    }
    p.mode = get("org.gnome.system.proxy", "mode").remove('\'');
    p.httpHost = get("org.gnome.system.proxy.http", "host").remove('\'');
    p.httpPort = get("org.gnome.system.proxy.http", "port").toInt();
    QStringList lines;
    for (const char* schema : {"org.gnome.system.proxy", "org.gnome.system.proxy.http", "org.gnome.system.proxy.https"}) {
      QString out;
      run({"list-recursively", schema}, &out);
      lines << out;
    }
    p.text = lines.join('\n');
    return p;
  }

  // The lines xdg-open recorded: "uid|arguments".
  QStringList opened() const {
    QFile file(openedLog());
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  // curl's body for the address (through the proxy when one is given; never through one of the
  // environment's); empty on failure.
  static QByteArray curl(const QString& url, const QString& proxy = QString()) {
    QStringList args{"-s", "-f", "--max-time", "20"};
    if (proxy.isEmpty()) {
      args << "--noproxy" << "*";
    } else {
      args << "-x" << proxy;
    }
    args << url;
    QProcess p;
    p.start("curl", args);
    if (!p.waitForFinished(25000) || p.exitCode() != 0) return QByteArray();
    return p.readAllStandardOutput();
  }

 private:
  QString configHome() const { return dir_.path() + "/config"; }
  QString bin() const { return dir_.path() + "/bin"; }
  QString openedLog() const { return dir_.path() + "/opened.log"; }

  bool run(const QStringList& args, QString* out) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("GSETTINGS_BACKEND", "keyfile");
    env.insert("XDG_CONFIG_HOME", configHome());
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start("gsettings", args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
    if (out) *out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    return true;
  }

  QTemporaryDir dir_;
};

}  // namespace e2e
