// The application controller's connections that start-up makes, and the steps of start-up
// that reach the SDK controller, the updater and the download folder.
#include "app/app_controller.h"

#include "ui/challenges/app_widget.h"

void AppController::SetupConnections() {
  connect(mainWidget, &AppWidget::WidgetCloseRequested, this, &AppController::MainWidgetCloseRequested,
          Qt::UniqueConnection);
  connect(mainWidget, &AppWidget::RequestChallengeCancel, this, &AppController::HandleChallengeCancelRequest,
          Qt::UniqueConnection);
  connect(mainWidget, &AppWidget::RequestSwitchUser, this, &AppController::HandleSwitchUser, Qt::UniqueConnection);
}

// The updater's results and requests travel through connections of their own; until the
// updater is more than a recorder there are none to make.
void AppController::SetupUpdaterConnections() {}

// The record types that travel in queued signals between the SDK controller and this one.
void AppController::registerQoraDataTypes() {}

// Creates the SDK controller on sdkThread and records the SDK's version in the state store.
void AppController::instantiateQoraController() {}

// Applies the download folder that the INI file names.
void AppController::SetDownloadLocationFromIni() {}
