// The launcher of external applications. It lives on a thread of its own that the main window
// creates, is reached only through queued signals and answers only through
// HandleLogErrorAndAppError, so slow look-ups and starts never block the window.
//
// An open request names the application, a path text ("execute" or "system" for the program
// search, else ";"-separated candidate folders, backslashes read as "/") and an argument text
// (";"-separated, each part one argument as it is). The launcher tries the program search or
// the candidates, then the folder remembered in the INI group "ExternalApplications"; when
// nothing started it asks the main window to let the user locate the program, and remembers
// the folder of a located program that started.
//
// Only applications on the allow-list (services/external_app_allow_list.h) start; others are
// reported and stop there. Programs start as the invoking user with an argument vector, never
// through a shell (platform/user_launcher.h). A candidate's "%NAME%" segment stands for the
// invoking user's environment variable NAME (HOME, USER, ...); an unknown one fails the
// candidate.
#pragma once

#include <QObject>
#include <QString>

class ExternalAppHandler : public QObject {
  Q_OBJECT

 public:
  ExternalAppHandler();

  // The folder remembered for the application, or empty.
  QString GetExePath(QString name);
  // Remembers the folder for the application; false when the INI file is not there or not
  // writable.
  bool SetExePath(QString name, QString folder);

 public slots:
  // True when a process was started.
  bool OpenExtApp(QString aExeName, QString aExePath, QString aExeArgs);
  // The file the user located (empty: cancelled) for the expected name; true when it started.
  bool SetExtAppPath(QString qszAppPath, QString qszExeName, QString qszExeArgs);

 signals:
  // With bIsLogError a failure to log: qszErrMsg's "%s" placeholders stand for qszExeName and
  // qszAppPath, in that order. Without it nothing started: the receiver offers to locate
  // qszExeName, starting in qszAppPathFromConfig, and answers through SetExtAppPath with
  // qszExeName and qszExeArgs.
  void HandleLogErrorAndAppError(QString qszExeName, QString qszErrMsg, QString qszAppPath,
                                 QString qszAppPathFromConfig, QString qszExeArgs, bool bIsLogError);

 private:
  void logError(const QString& exeName, const QString& message, const QString& appPath = QString());
};
