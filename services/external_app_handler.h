// The launcher of external applications; lives on a thread of its own that the main window
// creates. For now its slots record their calls (services/service_call_log.h) and start nothing.
#pragma once

#include <QObject>
#include <QString>

class ExternalAppHandler : public QObject {
  Q_OBJECT

 public:
  ExternalAppHandler();

 public slots:
  void OpenExtApp(QString exeName, QString path, QString arguments);
  void SetExtAppPath(QString chosenFile, QString exeName, QString arguments);

 signals:
  // Executable name, log format with two text placeholders, path, folder to browse from,
  // arguments, log only.
  void HandleLogErrorAndAppError(QString exeName, QString logFormat, QString path, QString browseFolder,
                                 QString arguments, bool logOnly);
};
