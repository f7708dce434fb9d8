// A frame that shows one web page inside the main window. A placeholder: it loads nothing yet.
#pragma once

#include "app/core/app_types.h"

#include <QFrame>
#include <QString>

class InAppWebView : public QFrame {
  Q_OBJECT

 public:
  explicit InAppWebView(QWidget* parent = nullptr);

  void LoadUrl(const QString& url, AppTypes::QuickAppView view);

 signals:
  // The registration page asks to return to the login challenges.
  void ShowCheckUserFrame();
};
