/*
 * Reads the command line for three purposes: the options, the choice between launcher and
 * application, and the arguments handed to the relaunched process. Parse and ForwardedOptions both
 * go through takeValue, so they recognise an option and its value in the same way.
 */
#include "app/core/launch_options.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace LaunchOptions {

const QString kRelaunchMarker = QStringLiteral("launchDesktopApp");
const char* const kNoElevationEnv = "QORA_NO_ELEVATION";

namespace {

const QLatin1String kNoElevation("--no-elevation");
const QLatin1String kAppDir("--app-dir");
const QLatin1String kProfile("--profile");

// The value of "--name VALUE" or "--name=VALUE" at index i (advancing i past a separate
// value); false when the argument is not that option.
bool takeValue(const QStringList& args, int& i, QLatin1String name, QString& value) {
  const QString& arg = args.at(i);
  if (arg == name) {
    // The next argument is taken whatever it looks like. A name at the very end still counts as
    // the option but leaves value as it was.
    if (i + 1 < args.size()) value = args.at(++i);
    return true;
  }
  if (arg.startsWith(name + QLatin1Char('='))) {
    // Skips the name and the equals sign: "--app-dir=/x" has a 9-character name, so the value
    // starts at 10 and is "/x".
    value = arg.mid(name.size() + 1);
    return true;
  }
  return false;
}

QString absolute(const QString& path) {
  // Empty stays empty, so a missing value does not turn into a path.
  return path.isEmpty() ? path : QFileInfo(QDir::current(), path).absoluteFilePath();
}

}  // namespace

Options Parse(const QStringList& arguments) {
  Options options;
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments.at(i) == kNoElevation) {
      options.noElevation = true;
      continue;
    }
    if (takeValue(arguments, i, kAppDir, options.appDir)) continue;
    takeValue(arguments, i, kProfile, options.profile);
  }
  return options;
}

bool HasRelaunchMarker(const QStringList& arguments) {
  if (arguments.size() < 2) return false;
  for (const QString& arg : arguments) {
    if (arg.contains(kRelaunchMarker, Qt::CaseSensitive)) return true;
  }
  return false;
}

Path Decide(const QStringList& arguments, bool isRoot, bool noElevationEnv) {
  // Holds even without root rights, so a relaunched process never acts as launcher again and
  // cannot relaunch itself endlessly.
  if (HasRelaunchMarker(arguments)) return Path::Privileged;
  if (isRoot || noElevationEnv || Parse(arguments).noElevation) return Path::Privileged;
  return Path::Launcher;
}

bool NoElevationFromEnvironment() {
  return qgetenv(kNoElevationEnv) == "1";
}

QStringList ForwardedOptions(const QStringList& arguments) {
  QStringList forwarded;
  for (int i = 1; i < arguments.size(); ++i) {
    QString value;
    if (takeValue(arguments, i, kAppDir, value)) {
      // Either spelling goes out as two entries: run in /home/u, "--app-dir=data" becomes
      // "--app-dir" and "/home/u/data". Repeats keep their order, so the last one still wins.
      forwarded << kAppDir << absolute(value);
    } else if (takeValue(arguments, i, kProfile, value)) {
      forwarded << kProfile << absolute(value);
    } else {
      forwarded << arguments.at(i);
    }
  }
  return forwarded;
}

}  // namespace LaunchOptions
