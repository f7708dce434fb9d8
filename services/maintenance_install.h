// The work of the maintenance tool (services/maintenance_tool_main.cpp): it reads the updater's
// arguments, waits until no program of its install tree runs any more, and installs the files
// of the unpacked update package (the repository) into that tree.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace MaintenanceInstall {

// The tool's arguments: "--updater", "--add-repository=file:///<folder>" and optionally
// "--script <file>", in any order.
struct Request {
  bool valid = false;
  QString repository;  // an absolute folder
  QString script;      // empty when none was given
  QString error;       // why the arguments are not valid
};
Request ParseArguments(const QStringList& arguments);  // without the program's name

// Process ids of running programs whose executable lies inside the tree, but not exceptPid.
QList<qint64> ProgramsRunningFrom(const QString& tree, qint64 exceptPid);

// Polls until no program of the tree runs; false when some still run after timeoutMs.
bool WaitForProgramsToEnd(const QString& tree, qint64 exceptPid, qint64 timeoutMs, int pollMs);

// Copies every file of the repository to the same place in the tree, replacing what is there,
// except the script file. The whole repository is checked before anything is written: a link,
// a special file, an entry not owned by the tool's user, or a target that would leave the tree
// (through a ".." or a link inside the tree) refuses the install with an error. Files are
// staged beside their targets and renamed into place last. False with an error on refusal or
// failure.
bool InstallRepository(const QString& repository, const QString& tree, const QString& script, QString* error);

}  // namespace MaintenanceInstall
