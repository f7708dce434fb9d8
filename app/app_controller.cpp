#include "app/app_controller.h"

#include "app/core/app_ini.h"
#include "app/core/app_state_mgr.h"
#include "app/core/zv_logging.h"

AppController::AppController(QObject* parent) : QObject(parent) {}

void AppController::SetupLoggingFramework(QString defaultAppName) {
  ZvLogging::openLogFiles(AppStateMgr::GetAppDirPath(), defaultAppName);
}

void AppController::ReadLoggingLevel() {
  QORALoggingLevel level = AppStateMgr::GetLoggingLevel();
  if (AppIni::ReadSdkLoggingLevel(AppStateMgr::GetIniFile(), level)) AppStateMgr::SetLoggingLevel(level);
}

void AppController::WriteLogsToFile(QORALoggingLevel /*level*/, QString line) {
  ZvLogging::writeSdkLine(line.trimmed());
}
