#include "ui/challenges/app_widget.h"

AppWidget::AppWidget(QWidget* parent) : QWidget(parent) {}

AppWidget::~AppWidget() = default;

void AppWidget::handleChallenge(QORAAuthResponse* response) {
  // No challenge screen can take the record yet: it is released here so that nothing leaks.
  delete response;
}

void AppWidget::BringToTop() {
  showNormal();
  raise();
  activateWindow();
}
