/*
 * Reads the command line and settles whether this process is the launcher or runs the application.
 * The two sides of a relaunch share one table of session options: the launcher turns its
 * environment into options with SessionArguments, and the relaunched process turns them back with
 * Parse and ApplySessionOptions. The loops that parse options start at index 1, past the program
 * path, and let takeValue move their own index over a separate value.
 */
#include "appcore/launch_options.h"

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
bool takeValue(const QStringList& args, int& i, const QString& name, QString& value) {
  const QString& arg = args.at(i);
  if (arg == name) {
    // As the last argument, the option still counts as recognised but value keeps what it held.
    // Otherwise the next argument is taken as the value, even when it begins with dashes.
    if (i + 1 < args.size()) value = args.at(++i);
    return true;
  }
  // The "=" belongs to the prefix, so "--profiles=x" is not mistaken for "--profile". "--profile="
  // gives an empty value.
  if (arg.startsWith(name + QLatin1Char('='))) {
    value = arg.mid(name.size() + 1);
    return true;
  }
  return false;
}

// The index of the session option arg is, or -1; its value in value.
int sessionOption(const QStringList& args, int& i, QString& value) {
  const auto& table = SessionOptions();
  for (size_t k = 0; k < table.size(); ++k) {
    if (takeValue(args, i, table[k].second, value)) return static_cast<int>(k);
  }
  return -1;
}

QString absolute(const QString& path) {
  // An empty path stays empty, so that it still reads as not given instead of resolving to the
  // current folder.
  return path.isEmpty() ? path : QFileInfo(QDir::current(), path).absoluteFilePath();
}

}  // namespace

const std::vector<std::pair<const char*, QString>>& SessionOptions() {
  static const std::vector<std::pair<const char*, QString>> table{
      {"DISPLAY", QStringLiteral("--display")},
      {"XAUTHORITY", QStringLiteral("--xauthority")},
      {"WAYLAND_DISPLAY", QStringLiteral("--wayland-display")},
      {"XDG_RUNTIME_DIR", QStringLiteral("--xdg-runtime-dir")},
      {"LOGNAME", QStringLiteral("--logname")},
  };
  return table;
}

Options Parse(const QStringList& arguments) {
  Options options;
  std::vector<QString> session(SessionOptions().size());
  // Kept apart from the values, because "--display=" is given with an empty value and must still
  // reach the environment.
  std::vector<bool> given(SessionOptions().size(), false);
  for (int i = 1; i < arguments.size(); ++i) {
    if (arguments.at(i) == kNoElevation) {
      options.noElevation = true;
      continue;
    }
    if (takeValue(arguments, i, kAppDir, options.appDir)) continue;
    if (takeValue(arguments, i, kProfile, options.profile)) continue;
    QString value;
    const int k = sessionOption(arguments, i, value);
    if (k >= 0) {
      session[k] = value;
      given[k] = true;
    }
  }
  // Emits in table order, whatever the order typed, with one entry per variable.
  for (size_t k = 0; k < session.size(); ++k) {
    if (given[k]) options.session.emplace_back(QString::fromLatin1(SessionOptions()[k].first), session[k]);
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
  // The marker is tested first, so a relaunched process never becomes a launcher again, even when
  // it did not get root.
  if (HasRelaunchMarker(arguments)) return Path::Privileged;
  if (isRoot || noElevationEnv || Parse(arguments).noElevation) return Path::Privileged;
  return Path::Launcher;
}

bool NoElevationFromEnvironment() {
  return qgetenv(kNoElevationEnv) == "1";
}

QStringList ForwardedOptions(const QStringList& arguments, QStringList* dropped) {
  QStringList forwarded;
  for (int i = 1; i < arguments.size(); ++i) {
    QString value;
    if (takeValue(arguments, i, kAppDir, value)) {
      forwarded << kAppDir << absolute(value);
    } else if (takeValue(arguments, i, kProfile, value)) {
      forwarded << kProfile << absolute(value);
    } else if (sessionOption(arguments, i, value) < 0 && dropped) {
      // The session's values are the launcher's own (SessionArguments), not what was typed.
      *dropped << arguments.at(i);
    }
  }
  return forwarded;
}

QStringList SessionArguments() {
  QStringList args;
  for (const auto& entry : SessionOptions()) {
    // The "=" form keeps each variable in one argument, and a variable that is set but empty is
    // carried too.
    if (qEnvironmentVariableIsSet(entry.first)) args << entry.second + QLatin1Char('=') + qEnvironmentVariable(entry.first);
  }
  return args;
}

QStringList KnownArguments(const QStringList& arguments) {
  QStringList known;
  if (arguments.isEmpty()) return known;
  known << arguments.first();
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments.at(i);
    QString value;
    const int start = i;
    if (arg == kRelaunchMarker || arg == kNoElevation) {
      known << arg;
    } else if (takeValue(arguments, i, kAppDir, value) || takeValue(arguments, i, kProfile, value) ||
               sessionOption(arguments, i, value) >= 0) {
      // Copies the option as it was written: one argument for "--profile=x" (start equals i), two
      // for "--profile x", where takeValue moved i.
      for (int k = start; k <= i; ++k) known << arguments.at(k);
    }
  }
  return known;
}

void ApplySessionOptions(const Options& options) {
  // Overwrites a variable that already exists; variables without an option stay as they are.
  for (const auto& entry : options.session) qputenv(entry.first.toLatin1().constData(), entry.second.toLocal8Bit());
}

}  // namespace LaunchOptions
