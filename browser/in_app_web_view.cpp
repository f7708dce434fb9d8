#include "browser/in_app_web_view.h"

InAppWebView::InAppWebView(QWidget* parent) : QFrame(parent) {}

void InAppWebView::LoadUrl(const QString& /*url*/, AppTypes::QuickAppView /*view*/) {}
