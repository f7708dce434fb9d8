/*
 * Starts external programs as the invoking user and reports failures through one signal.
 * OpenExtApp checks the allow-list, then tries the program search or the given folders, then the
 * folder that GetExePath reads from the INI file; the first start that works ends the request.
 * When none works, the signal asks for a file, and SetExtAppPath starts the chosen one and stores
 * its folder through SetExePath, where the next OpenExtApp finds it. The class has no fields: the
 * INI group carries the state between calls.
 */
#include "services/external_app_handler.h"

#include "appcore/app_ini.h"
#include "appcore/app_state_mgr.h"
#include "appcore/utils.h"
#include "platform/user_launcher.h"
#include "services/external_app_allow_list.h"
#include "services/service_call_log.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace {

const QString kBundleMarker = QStringLiteral(".app");

// Trimmed, split at ";", empty parts dropped; each part is one argument as it is.
std::vector<std::string> argumentList(const QString& text) {
  std::vector<std::string> arguments;
  // Only the ends of the whole text are trimmed, so "-a; b;;" gives "-a" and " b" with its leading
  // space.
  for (const QString& part : text.trimmed().split(QLatin1Char(';'), Qt::SkipEmptyParts))
    arguments.push_back(part.toStdString());
  return arguments;
}

// Where a bundle keeps its program: "<bundle>/Contents/MacOS/<name before .app>".
QString bundleProgramSuffix(const QString& name) {
  // "Foo.app" gives "/Contents/MacOS/Foo"; a name without the marker gives an empty suffix, so
  // callers can append the result unconditionally.
  const int marker = name.indexOf(kBundleMarker);
  return marker < 0 ? QString() : QStringLiteral("/Contents/MacOS/") + name.left(marker);
}

struct Program {
  QString path;
  QString workingFolder;
};

// A folder completed into the program to start: the name appended unless the folder names it
// already, then a bundle's inner program; the folder as given is the working folder.
Program completeFolder(const QString& folder, const QString& name) {
  // With name "Foo.app", "/Applications" becomes "/Applications/Foo.app/Contents/MacOS/Foo", while
  // "/Applications/Foo.app" gets only the inner part appended. The working folder is
  // "/Applications" in the first case and the bundle in the second.
  Program program{folder, folder};
  if (!folder.contains(name)) program.path += QLatin1Char('/') + name;
  program.path += bundleProgramSuffix(name);
  return program;
}

bool startAsUser(const QString& program, const std::vector<std::string>& arguments, const QString& workingFolder) {
  LaunchRequest request;
  request.program = program.toStdString();
  request.arguments = arguments;
  request.working_dir = workingFolder.toStdString();
  return platform_user_launcher().start(request).started;
}

// The candidate with every "%NAME%" replaced by the invoking user's variable NAME; false when
// a name is unknown (or the user cannot be told).
bool expandUserVariables(const QString& candidate, QString* expanded) {
  static const QRegularExpression segment(QStringLiteral("%([0-9A-Za-z\\/]*)%"));
  QRegularExpressionMatchIterator matches = segment.globalMatch(candidate);
  // Without a segment the user is not looked up, so a plain folder works even when the user cannot
  // be told.
  if (!matches.hasNext()) {
    *expanded = candidate;
    return true;
  }
  InvokingUser user;
  std::string error;
  if (!platform_invoking_user(&user, &error)) return false;
  const EnvEntries env = platform_user_environment(user, platform_process_environment(),
                                                   {"HOME=" + user.home, "USER=" + user.name});
  QString out;
  // The end of the last segment copied: for "%HOME%/bin" with HOME=/home/u it becomes 6, and the
  // rest "/bin" is appended after the loop.
  int done = 0;
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    std::string value;
    const QString name = match.captured(1);
    if (name.isEmpty() || !platform_env_entry(env, name.toStdString(), &value)) return false;
    out += candidate.mid(done, match.capturedStart() - done) + QString::fromStdString(value);
    done = match.capturedEnd();
  }
  *expanded = out + candidate.mid(done);
  return true;
}

}  // namespace

// No parent: Qt does not move an object that has one to another thread.
ExternalAppHandler::ExternalAppHandler() : QObject(nullptr) {}

void ExternalAppHandler::logError(const QString& exeName, const QString& message, const QString& appPath) {
  emit HandleLogErrorAndAppError(exeName, message, appPath, QString(), QString(), true);
}

bool ExternalAppHandler::OpenExtApp(QString aExeName, QString aExePath, QString aExeArgs) {
  // The three-argument form of arg fills all places in one pass, so a "%1" inside a path or
  // argument is not replaced in turn.
  ServiceCallLog::Scope trace(QStringLiteral("ExternalAppHandler::OpenExtApp(%1,%2,%3)").arg(aExeName, aExePath, aExeArgs));
  const std::vector<std::string> arguments = argumentList(aExeArgs);
  const QString path = aExePath.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString name = aExeName.trimmed();
  const bool programSearch = path.compare(QLatin1String("execute"), Qt::CaseInsensitive) == 0 ||
                             path.compare(QLatin1String("system"), Qt::CaseInsensitive) == 0;

  if (name.isEmpty() && path.compare(QLatin1String("execute"), Qt::CaseInsensitive) != 0) {
    logError(QString(), QStringLiteral("Could not start External Application, as application name is empty"));
    return false;
  }
  // This stands before every way of starting, the remembered folder included, and a refusal does
  // not ask the user to locate the program.
  if (!ExternalAppAllowList::Allows(name)) {
    logError(name, QStringLiteral("Could not start External App %s, as it is not an allowed application"));
    return false;
  }

  if (programSearch) {
    if (startAsUser(name, arguments, QString())) return true;
    // No return here: after a failed search or a refused path the remembered folder is still
    // tried.
    logError(name, QStringLiteral("Could not start External App %s (System Path)"));
  } else if (!path.isEmpty() && !ExternalAppAllowList::AllowsPath(name, path)) {
    logError(name,
             QStringLiteral("Could not start External App %s from said path (%s), as the gateway's configuration does "
                            "not name that path"),
             path);
  } else if (!path.isEmpty()) {
    const QString candidateFailed = QStringLiteral("Could not start External App %s from said path (%s)");
    const QStringList candidates = path.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // A path of only ";" is not empty yet yields no candidate, so the loop would report nothing.
    if (candidates.isEmpty()) logError(name, candidateFailed, path);
    for (const QString& candidate : candidates) {
      QString folder;
      if (!expandUserVariables(candidate, &folder)) {
        logError(name, candidateFailed, candidate);
        continue;
      }
      const Program program = completeFolder(folder, name);
      if (QFile::exists(program.path) && startAsUser(program.path, arguments, program.workingFolder)) return true;
      logError(name, candidateFailed, program.path);
    }
  }

  const QString remembered = GetExePath(name);
  if (!remembered.isEmpty()) {
    const Program program = completeFolder(remembered, name);
    if (!QFile::exists(program.path)) {
      // The message has one "%s", filled from the first argument, so the path goes there instead
      // of the name.
      logError(program.path, QStringLiteral("Application path nor the executable does not exists at %s"), program.path);
    } else if (startAsUser(program.path, arguments, program.workingFolder)) {
      return true;
    } else {
      logError(name, QStringLiteral("Could not start External App %s (From INI)"));
    }
  }

  // The argument text goes out unsplit, because SetExtAppPath splits it itself when it comes back.
  emit HandleLogErrorAndAppError(name, QString(), QString(), QString(), aExeArgs, false);
  return false;
}

bool ExternalAppHandler::SetExtAppPath(QString qszAppPath, QString qszExeName, QString qszExeArgs) {
  ServiceCallLog::Scope trace(
      QStringLiteral("ExternalAppHandler::SetExtAppPath(%1,%2,%3)").arg(qszAppPath, qszExeName, qszExeArgs));
  const std::vector<std::string> arguments = argumentList(qszExeArgs);
  if (qszAppPath.isEmpty()) return false;
  const QString chosen = qszAppPath.split(QLatin1Char('/')).last();
  if (chosen.compare(qszExeName, Qt::CaseInsensitive) != 0) {
    logError(chosen, QStringLiteral("Wrong Exe name: %s selected instead of %s"), qszExeName);
    return false;
  }
  if (!ExternalAppAllowList::Allows(qszExeName)) {
    logError(qszExeName, QStringLiteral("Could not start External App %s, as it is not an allowed application"));
    return false;
  }
  const QString folder = QFileInfo(qszAppPath).absolutePath();
  // For a bundle the ".app" folder itself is the chosen path: "/Applications/Foo.app" is completed
  // to the program inside, while folder is "/Applications".
  const QString program = qszAppPath + bundleProgramSuffix(qszExeName);
  if (!startAsUser(program, arguments, folder)) {
    logError(QString(), QStringLiteral("Could not open the application. Please try again"));
    return false;
  }
  // Stored only after a start that worked, so a file that does not start is not remembered. A
  // failed store does not change the result.
  SetExePath(qszExeName, folder);
  return true;
}

// Empty stands for no entry as well as for a missing or unreadable INI file; only the latter two
// are logged, and OpenExtApp treats them alike.
QString ExternalAppHandler::GetExePath(QString name) {
  const QString iniPath = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(iniPath)) {
    logError(QString(), QStringLiteral("INI file not found."));
    return QString();
  }
  QSettings settings(iniPath, QSettings::IniFormat);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    logError(QString(), QStringLiteral("Load ExternalApplications Setting failed: status=%1").arg(settings.status()));
    return QString();
  }
  settings.beginGroup(AppIni::GRP_EXTERNAL_APPLICATIONS);
  const QString folder = settings.contains(name) ? settings.value(name, QString()).toString() : QString();
  settings.endGroup();
  return folder;
}

bool ExternalAppHandler::SetExePath(QString name, QString folder) {
  const QString iniPath = AppStateMgr::GetIniFile();
  if (!utils::checkFileExists(iniPath)) {
    logError(QString(), QStringLiteral("INI file not found."));
    return false;
  }
  QSettings settings(iniPath, QSettings::IniFormat);
  if (!settings.isWritable()) return false;
  settings.beginGroup(AppIni::GRP_EXTERNAL_APPLICATIONS);
  settings.setValue(name, folder);
  settings.endGroup();
  // Writes now, so that the status below covers the write.
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    logError(QString(), QStringLiteral("Store ExternalApplications Settings: status=%1").arg(settings.status()));
    return false;
  }
  return true;
}
