// The application controller: builds and wires the application, runs start-up and exit and
// handles every result the SDK reports. Its logging members open the two log files and carry
// the SDK's lines into the SDK log.
#pragma once

#include "sdk/qora_enums.h"

#include <QObject>
#include <QString>

class AppController : public QObject {
  Q_OBJECT

 public:
  explicit AppController(QObject* parent = nullptr);

  // Creates "logs/" in the application directory and opens the application log (named after
  // the application) and the SDK log.
  void SetupLoggingFramework(QString defaultAppName);
  // Reads the SDK's log level from the INI file ("LOGGING"/"Level", default "NOTIFY") into the
  // state store; an unreadable file keeps the earlier level.
  void ReadLoggingLevel();

 public slots:
  // One line of the SDK, written literally to the SDK log (the level is not used).
  void WriteLogsToFile(QORALoggingLevel level, QString line);
};
