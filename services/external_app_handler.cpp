#include "services/external_app_handler.h"

#include "services/service_call_log.h"

ExternalAppHandler::ExternalAppHandler() : QObject(nullptr) {}

void ExternalAppHandler::OpenExtApp(QString exeName, QString path, QString arguments) {
  ServiceCallLog::Record(QStringLiteral("ExternalAppHandler::OpenExtApp(%1,%2,%3)").arg(exeName, path, arguments));
}

void ExternalAppHandler::SetExtAppPath(QString chosenFile, QString exeName, QString arguments) {
  ServiceCallLog::Record(
      QStringLiteral("ExternalAppHandler::SetExtAppPath(%1,%2,%3)").arg(chosenFile, exeName, arguments));
}
